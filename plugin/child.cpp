#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

extern char** environ;

namespace quarnplug {
namespace {

// How long a started child may take to reach its exec, and how long a group
// that was sent SIGTERM gets before SIGKILL.
constexpr int kExecSeconds = 10;
constexpr int kTermGraceSeconds = 5;

long long nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleepMs(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// A descriptor closed on every return.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void reset(int f = -1) {
    if (fd >= 0) ::close(fd);
    fd = f;
  }
};

// Everything the child needs, prepared before fork: after fork in a
// multi-threaded process the child may only make async-signal-safe calls.
struct ExecPlan {
  std::vector<char*> argv;
  int devNull = -1;
  int out = -1;        // standard output, or -1 for /dev/null
  int errReport = -1;  // write end of the pipe that reports a failed exec
  int maxFd = 1024;    // highest descriptor to close when close_range is missing
};

bool makePlan(const std::vector<std::string>& argv, int out, ExecPlan& plan, Fd& devNull) {
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return false;
  for (const std::string& a : argv) plan.argv.push_back(const_cast<char*>(a.c_str()));
  plan.argv.push_back(nullptr);
  devNull.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (devNull.fd < 0) return false;
  plan.devNull = devNull.fd;
  plan.out = out;
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
    plan.maxFd = rl.rlim_cur > (1u << 20) ? (1 << 20) : static_cast<int>(rl.rlim_cur);
  } else {
    plan.maxFd = 1 << 20;
  }
  return true;
}

// Child side: standard streams, no other descriptor, default signals, exec.
// Only async-signal-safe calls. Never returns.
[[noreturn]] void execChild(const ExecPlan& plan) {
  // Lift every source descriptor above 2 first, so that the dup2 calls below
  // cannot overwrite one another (the agent may run with 0-2 closed).
  int devNull = fcntl(plan.devNull, F_DUPFD_CLOEXEC, 3);
  int out = plan.out >= 0 ? fcntl(plan.out, F_DUPFD_CLOEXEC, 3) : devNull;
  int report = fcntl(plan.errReport, F_DUPFD_CLOEXEC, 3);
  if (devNull < 0 || out < 0 || report < 0 || dup2(devNull, 0) < 0 || dup2(out, 1) < 0 ||
      dup2(devNull, 2) < 0) {
    _exit(127);
  }
  if (report != 3) {
    if (dup3(report, 3, O_CLOEXEC) < 0) _exit(127);
    report = 3;
  }
  if (syscall(SYS_close_range, 4u, ~0u, 0u) != 0) {
    for (int fd = 4; fd < plan.maxFd; ++fd) ::close(fd);
  }

  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  execve(plan.argv[0], plan.argv.data(), environ);
  int err = errno;
  ssize_t ignored = write(report, &err, sizeof err);
  (void)ignored;
  _exit(127);
}

// fork() with every signal blocked around it, so that no handler of the
// agent runs in the child before its dispositions are reset.
pid_t forkQuiet() {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  pid_t pid = fork();
  if (pid != 0) pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return pid;
}

// Parent side of the exec report: true when the child reached its exec (the
// pipe ended without a word), false when it reported a failure.
bool execSucceeded(int readEnd) {
  std::string report;
  if (!readBounded(readEnd, sizeof(int), kExecSeconds, report)) {
    // No answer in time: the child is still on its way; treat as started.
    return true;
  }
  return report.empty();
}

// Waits at most `seconds` for `pid`; 1 reaped (status in wstat), 0 still
// running, -1 cannot be waited for.
int waitFor(pid_t pid, int seconds, int& wstat) {
  const long long deadline = nowMs() + static_cast<long long>(seconds) * 1000;
  long pause = 5;
  for (;;) {
    pid_t r = waitpid(pid, &wstat, WNOHANG);
    if (r == pid) return 1;
    if (r < 0 && errno != EINTR) return -1;
    if (r == 0) {
      long long left = deadline - nowMs();
      if (left <= 0) return 0;
      sleepMs(pause < left ? pause : static_cast<long>(left));
      if (pause < 200) pause *= 2;
    }
  }
}

// A start prepared before fork: the child's plan and both ends of the pipe
// on which the child reports a failed exec (the write end is the plan's
// errReport).
struct Launch {
  ExecPlan plan;
  Fd devNull;
  Fd readEnd;
  Fd writeEnd;
};

bool prepareLaunch(const std::vector<std::string>& argv, int outFd, Launch& l) {
  if (!makePlan(argv, outFd, l.plan, l.devNull)) return false;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  l.readEnd.reset(report[0]);
  l.writeEnd.reset(report[1]);
  l.plan.errReport = l.writeEnd.fd;
  return true;
}

}  // namespace

CChildProcess::~CChildProcess() {
  if (m_pid > 0) killAndReap();
}

int CChildProcess::start(const std::vector<std::string>& argv, int outFd) {
  if (m_pid > 0) return -1;
  Launch l;
  if (!prepareLaunch(argv, outFd, l)) return -1;

  pid_t pid = forkQuiet();
  if (pid < 0) return -1;
  if (pid == 0) {
    setpgid(0, 0);
    execChild(l.plan);
  }
  // Both sides set the group, so it exists whichever runs first.
  setpgid(pid, pid);
  l.writeEnd.reset();
  m_pid = pid;
  if (!execSucceeded(l.readEnd.fd)) {
    int wstat = 0;
    if (waitFor(pid, kExecSeconds, wstat) != 1) killAndReap();
    m_pid = -1;
    return -1;
  }
  return 0;
}

bool CChildProcess::wait(int seconds, int& wstat) {
  if (m_pid <= 0) return false;
  int r = waitFor(m_pid, seconds, wstat);
  if (r == 1) {
    m_pid = -1;
    return true;
  }
  if (r == 0) {
    killAndReap();
  } else {
    m_pid = -1;
  }
  return false;
}

void CChildProcess::killAndReap() {
  int wstat = 0;
  kill(-m_pid, SIGTERM);
  if (waitFor(m_pid, kTermGraceSeconds, wstat) == 0) {
    kill(-m_pid, SIGKILL);
    while (waitpid(m_pid, &wstat, 0) < 0 && errno == EINTR) {
    }
  }
  m_pid = -1;
}

int startDetached(const std::vector<std::string>& argv) {
  Launch l;
  if (!prepareLaunch(argv, -1, l)) return -1;

  pid_t pid = forkQuiet();
  if (pid < 0) return -1;
  if (pid == 0) {
    // A session of its own, then a second fork: the program's parent is gone
    // at once, so init (or the nearest subreaper) adopts and reaps it, and no
    // signal meant for the agent's group or terminal reaches it.
    setsid();
    pid_t grandchild = fork();
    if (grandchild < 0) {
      int err = errno;
      ssize_t ignored = write(l.plan.errReport, &err, sizeof err);
      (void)ignored;
      _exit(1);
    }
    if (grandchild > 0) _exit(0);
    execChild(l.plan);
  }
  l.writeEnd.reset();
  int wstat = 0;
  if (waitFor(pid, kExecSeconds, wstat) != 1) {
    // The intermediate process only forks and ends; one that does not end
    // is not left behind.
    kill(pid, SIGKILL);
    while (waitpid(pid, &wstat, 0) < 0 && errno == EINTR) {
    }
    return -1;
  }
  if (!WIFEXITED(wstat) || WEXITSTATUS(wstat) != 0) return -1;
  return execSucceeded(l.readEnd.fd) ? 0 : -1;
}

bool readBounded(int fd, size_t max, int seconds, std::string& out) {
  out.clear();
  const long long deadline = nowMs() + static_cast<long long>(seconds) * 1000;
  char buf[4096];
  for (;;) {
    long long left = deadline - nowMs();
    if (left <= 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) return false;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    if (n == 0) return true;
    size_t room = max - out.size();
    out.append(buf, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
  }
}

}  // namespace quarnplug
