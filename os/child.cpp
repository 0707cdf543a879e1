#include "os/child.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "os/fd.h"

extern char** environ;

namespace quarn {
namespace os {
namespace {

// How long a started child may take to reach its exec before start() stops
// waiting for its report, and how long end() waits for the reaping after
// SIGKILL.
constexpr long kExecReportMs = 10000;
constexpr long kReapAfterKillMs = 5000;
// A child still held when its Child is destroyed gets this long after SIGTERM.
constexpr long kDestroyGraceMs = 5000;

void sleepMs(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Everything the child uses after fork, as plain values.
struct Setup {
  const char* program;
  char* const* argv;
  char* const* envp;
  int src[3];  // descriptor for 0..2, or kInherit
  int report;  // write end of the exec report pipe
  int maxFd;   // highest descriptor + 1 to close when close_range is missing
  ExecPlan::Group group;
  bool closeOthers;
  bool defaultSignals;
  bool defaultSigpipe;
  int failureExit;
  void (*hook)(void*);
  void* hookArg;
  sigset_t parentMask;
};

[[noreturn]] void failInChild(int report, int err, int exitCode) {
  ssize_t ignored = ::write(report, &err, sizeof err);
  (void)ignored;
  _exit(exitCode == kExitWithErrno ? (err & 0xff) : exitCode);
}

bool closeRange(unsigned first, unsigned last) {
#ifdef SYS_close_range
  return first > last || syscall(SYS_close_range, first, last, 0u) == 0;
#else
  (void)first;
  (void)last;
  return false;
#endif
}

// Child side, after fork with every signal blocked: only async-signal-safe
// calls. Never returns.
[[noreturn]] void runChild(const Setup& s) {
  if (s.group == ExecPlan::kNewGroup) {
    setpgid(0, 0);
  } else if (s.group == ExecPlan::kNewSession) {
    setsid();
  }
  if (!s.defaultSignals) {
    // The parent's handlers are not the child's: a handled signal takes its
    // default action until the exec (which would reset it anyway); ignored
    // ones stay ignored.
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction old;
      if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_DFL ||
          old.sa_handler == SIG_IGN)
        continue;
      struct sigaction dfl = {};
      dfl.sa_handler = SIG_DFL;
      sigemptyset(&dfl.sa_mask);
      sigaction(sig, &dfl, nullptr);
    }
    sigprocmask(SIG_SETMASK, &s.parentMask, nullptr);
  }
  if (s.hook != nullptr) s.hook(s.hookArg);

  int report = s.report;
  if (report <= 2) report = fcntl(report, F_DUPFD_CLOEXEC, 3);
  if (report < 0) _exit(s.failureExit == kExitWithErrno ? 127 : s.failureExit);
  // Every source above 2 first, so that no dup2 below overwrites another
  // source before it is used (the parent may run with 0-2 closed).
  int src[3];
  for (int i = 0; i < 3; ++i) {
    src[i] = s.src[i];
    if (src[i] >= 0 && src[i] <= 2) {
      src[i] = fcntl(src[i], F_DUPFD_CLOEXEC, 3);
      if (src[i] < 0) failInChild(report, errno, s.failureExit);
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (src[i] >= 0 && dup2(src[i], i) < 0) failInChild(report, errno, s.failureExit);
  }
  if (s.closeOthers) {
    const unsigned r = static_cast<unsigned>(report);
    if (!closeRange(3, r - 1) || !closeRange(r + 1, ~0u)) {
      for (int fd = 3; fd < s.maxFd; ++fd) {
        if (fd != report) ::close(fd);
      }
    }
  }
  if (s.defaultSignals) {
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
  } else if (s.defaultSigpipe) {
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGPIPE, &dfl, nullptr);
  }
  execve(s.program, s.argv, s.envp);
  failInChild(report, errno, s.failureExit);
}

int openFor(int index) {
  return ::open("/dev/null", (index == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
}

int highestFd() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
    return rl.rlim_cur > (1u << 20) ? (1 << 20) : static_cast<int>(rl.rlim_cur);
  }
  return 1 << 20;
}

// Reads the child's exec report: 0 when the pipe ended without a word (the
// exec succeeded) or nothing came in time, else the errno reported.
int readExecReport(int fd) {
  const long long deadline = monotonicMs() + kExecReportMs;
  int err = 0;
  size_t got = 0;
  char* p = reinterpret_cast<char*>(&err);
  for (;;) {
    const long long left = deadline - monotonicMs();
    if (left <= 0) return 0;
    struct pollfd pfd = {fd, POLLIN, 0};
    int r = poll(&pfd, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return 0;
    ssize_t n = ::read(fd, p + got, sizeof err - got);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return got == sizeof err ? err : 0;
    got += static_cast<size_t>(n);
    if (got == sizeof err) return err != 0 ? err : EIO;
  }
}

// True once `pid` has ended (or cannot be waited for), without reaping it.
bool hasEnded(pid_t pid) {
  siginfo_t info;
  info.si_pid = 0;
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno != EINTR;
  }
  return info.si_pid == pid;
}

}  // namespace

long long monotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int waitChild(pid_t pid, long timeoutMs, int& wstat) {
  int st = 0;
  if (timeoutMs < 0) {
    for (;;) {
      pid_t r = waitpid(pid, &st, 0);
      if (r == pid) {
        wstat = st;
        return 1;
      }
      if (r < 0 && errno != EINTR) return -1;
    }
  }
  const long long deadline = monotonicMs() + timeoutMs;
  for (long nap = 1;; nap = nap < 50 ? nap * 2 : 50) {
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      wstat = st;
      return 1;
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    const long long left = deadline - monotonicMs();
    if (left <= 0) return 0;
    sleepMs(nap < left ? nap : static_cast<long>(left));
  }
}

Child::~Child() {
  if (held()) end(kDestroyGraceMs);
}

bool Child::start(const ExecPlan& plan) {
  if (held() || (plan.program.empty() && (plan.argv.empty() || plan.argv[0].empty()))) {
    errno = EINVAL;
    return false;
  }
  std::vector<char*> argv;
  for (const std::string& a : plan.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (plan.setEnv) {
    for (const std::string& e : plan.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  Setup s = {};
  s.program = plan.program.empty() ? plan.argv[0].c_str() : plan.program.c_str();
  s.argv = argv.data();
  s.envp = plan.setEnv ? envp.data() : environ;
  UniqueFd devNull[3];
  for (int i = 0; i < 3; ++i) {
    s.src[i] = plan.stdio[i] >= 0 ? plan.stdio[i] : kInherit;
    if (plan.stdio[i] == kDevNull) {
      devNull[i].reset(openFor(i));
      if (!devNull[i].valid()) return false;
      s.src[i] = devNull[i].get();
    }
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  UniqueFd reportRead(fds[0]), reportWrite(fds[1]);
  s.report = reportWrite.get();
  s.maxFd = plan.closeOthers ? highestFd() : 0;
  s.group = plan.group;
  s.closeOthers = plan.closeOthers;
  s.defaultSignals = plan.defaultSignals;
  s.defaultSigpipe = plan.defaultSigpipe;
  s.failureExit = plan.execFailureExit;
  s.hook = plan.childHook;
  s.hookArg = plan.hookArg;

  // Every signal blocked across fork, so that no handler of the parent runs
  // in the child before the child has set its mask.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &s.parentMask);
  pid_t pid = fork();
  if (pid == 0) runChild(s);
  const int forkErr = errno;
  pthread_sigmask(SIG_SETMASK, &s.parentMask, nullptr);
  if (pid < 0) {
    errno = forkErr;
    return false;
  }
  // Both sides set the group, so it exists whichever runs first.
  if (plan.group == ExecPlan::kNewGroup) setpgid(pid, pid);
  reportWrite.reset();
  pid_ = pid;
  ownGroup_ = plan.group != ExecPlan::kSameGroup;
  reaped_ = false;
  status_ = -1;
  execErrno_ = readExecReport(reportRead.get());
  if (execErrno_ != 0) {
    errno = execErrno_;
    return false;
  }
  return true;
}

int Child::wait(long timeoutMs, int& wstat) {
  if (pid_ <= 0) {
    errno = ECHILD;
    return -1;
  }
  if (reaped_) {
    wstat = status_;
    return 1;
  }
  int st = 0;
  int r = waitChild(pid_, timeoutMs, st);
  if (r == 1) {
    reaped_ = true;
    status_ = st;
    wstat = st;
  } else if (r < 0) {
    const int e = errno;
    reaped_ = true;  // not ours any more: never signalled again
    status_ = -1;
    ownGroup_ = false;
    errno = e;
  }
  return r;
}

bool Child::signal(int sig) {
  if (pid_ > 0 && ownGroup_) return killpg(pid_, sig) == 0;
  if (held()) return kill(pid_, sig) == 0;
  errno = ESRCH;
  return false;
}

bool Child::end(long graceMs) {
  if (!held()) return true;
  signal(SIGTERM);
  const long long deadline = monotonicMs() + (graceMs > 0 ? graceMs : 0);
  bool ended = hasEnded(pid_);
  for (long nap = 1; !ended && monotonicMs() < deadline; nap = nap < 50 ? nap * 2 : 50) {
    sleepMs(nap);
    ended = hasEnded(pid_);
  }
  if (ownGroup_ || !ended) signal(SIGKILL);
  int st = 0;
  return wait(kReapAfterKillMs, st) == 1;
}

pid_t Child::release() {
  pid_t pid = pid_;
  pid_ = -1;
  reaped_ = false;
  ownGroup_ = false;
  return pid;
}

bool otherInstanceRuns() {
  struct stat self;
  if (stat("/proc/self/exe", &self) != 0) return true;  // cannot tell: assume so
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return true;
  const pid_t me = getpid();
  bool found = false;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    long pid = strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid == me) continue;
    struct stat st;
    const std::string exe = std::string("/proc/") + e->d_name + "/exe";
    if (stat(exe.c_str(), &st) == 0 && st.st_dev == self.st_dev && st.st_ino == self.st_ino) {
      found = true;
      break;
    }
  }
  closedir(proc);
  return found;
}

}  // namespace os
}  // namespace quarn
