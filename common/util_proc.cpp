#include "util_proc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "log.h"
#include "os/child.h"
#include "os/fd.h"
#include "paths.h"
#include "temp.h"

using quarn::os::Child;
using quarn::os::ExecPlan;
using quarn::os::UniqueFd;

namespace {

// Splits bytes into lines as they arrive; keeps the first `max` lines (all
// when negative) and drops the rest. Line ends ("\n", "\r\n") are removed.
class LineCollector {
 public:
  LineCollector(StringList& out, int max) : m_out(out), m_max(max) {}
  void feed(const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (data[i] == '\n') {
        emit();
      } else if (keeping()) {
        m_partial.push_back(data[i]);  // a line that is dropped is not stored
      }
    }
  }
  void finish() {
    if (!m_partial.empty()) emit();
  }

 private:
  bool keeping() const { return m_max < 0 || static_cast<int>(m_out.size()) < m_max; }
  void emit() {
    if (!m_partial.empty() && m_partial.back() == '\r') m_partial.pop_back();
    if (keeping()) m_out.push_back(m_partial);
    m_partial.clear();
  }
  StringList& m_out;
  int m_max;
  std::string m_partial;
};

// Reads `fd` to its end into `lines`.
void readAllLines(int fd, LineCollector& lines) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    lines.feed(buf, static_cast<size_t>(n));
  }
  lines.finish();
}

double monotonicSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// "/bin/sh -c cmd" with standard output on `out`, standard error on `err`
// (/dev/null, never left closed, so that a file the command opens can never
// become its error output) and everything else the caller's. A shell that
// cannot be executed exits with `execFailureExit`.
ExecPlan shellPlan(const char* cmd, int out, int err, int execFailureExit) {
  ExecPlan plan;
  plan.program = "/bin/sh";
  plan.argv = {"sh", "-c", cmd};
  plan.stdio[1] = out;
  plan.stdio[2] = err;
  plan.closeOthers = false;
  plan.execFailureExit = execFailureExit;
  return plan;
}

// Starts `plan`; true when a child runs or ran (a failed exec counts: the
// child has ended with the plan's exit code), false when none could be made.
bool startShell(Child& child, const ExecPlan& plan) {
  return child.start(plan) || child.execErrno() != 0;
}

}  // namespace

// ---- command execution -------------------------------------------------------

int exitStatus(int wstat) {
  gLog.tlog("   WIFEXITED:%d WEXITSTATUS:%d", WIFEXITED(wstat) ? 1 : 0, WEXITSTATUS(wstat));
  gLog.tlog(" WIFSIGNALED:%d    WTERMSIG:%d", WIFSIGNALED(wstat) ? 1 : 0, WTERMSIG(wstat));
  gLog.tlog("  WIFSTOPPED:%d    WSTOPSIG:%d", WIFSTOPPED(wstat) ? 1 : 0, WSTOPSIG(wstat));
  if ((wstat & 0x7f) != 0) return -1;
  return (wstat >> 8) & 0xff;
}

int execGetLines(StringList& out, const char* cmd, int maxLines, StringList* err, int maxErrLines) {
  if (cmd == nullptr) {
    QRN_ILOG("invalid param");
    return -1;
  }
  QRN_TLOG("execGetLines():count=%d,%s", maxLines, cmd);
  out.clear();
  if (err) err->clear();

  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) {
    QRN_ILOG("%s:failed to pipe():%s", "QRN90003L", strerror(errno));
    return -1;
  }
  UniqueFd readEnd(p[0]), writeEnd(p[1]);

  CTemp temp;
  UniqueFd errFd;
  if (err) {
    std::string errPath;
    int fd = -1;
    if (temp.getTempFile(errPath, "execGetLines",
                         quarn::paths::sysPath(quarn::paths::kTmpDir).c_str(), &fd)) {
      errFd.reset(fd);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    } else {
      QRN_ILOG("%s:failed to fopen():%s,%s", "QRN90006L", "execGetLines", strerror(errno));
    }
  }

  Child child;
  if (!startShell(child, shellPlan(cmd, writeEnd.get(),
                                   errFd.valid() ? errFd.get() : quarn::os::kDevNull, 1))) {
    QRN_ILOG("%s:failed to exec(%s):%s", "QRN90005L", cmd, strerror(errno));
    return -1;
  }
  const pid_t pid = child.pid();
  writeEnd.reset();
  LineCollector lines(out, maxLines);
  readAllLines(readEnd.get(), lines);
  readEnd.reset();

  int wstat = 0;
  if (child.wait(-1, wstat) < 0) {
    QRN_ILOG("%s:waitpid(pid=%d) : %s", "QRN90004L", static_cast<int>(pid), strerror(errno));
    wstat = -1;
  }
  QRN_TLOG("%s:pid=%d,wstat=%08x", "QRN90004L", static_cast<int>(pid), wstat);
  QRN_TLOG("%s:com=%s", "QRN90004L", cmd);

  if (err && errFd.valid()) {
    if (lseek(errFd.get(), 0, SEEK_SET) == 0) {
      LineCollector errLines(*err, maxErrLines);
      readAllLines(errFd.get(), errLines);
    } else {
      QRN_ILOG("%s:failed to fopen():%s,%s", "QRN90007L", "execGetLines", strerror(errno));
    }
  }
  return exitStatus(wstat);
}

namespace {
volatile sig_atomic_t g_stopCommands = 0;
}  // namespace

void stopCommands() { g_stopCommands = 1; }

bool commandsStopped() { return g_stopCommands != 0; }

int execGetLinesTimeout(StringList& out, const char* cmd, int seconds, int termGraceSeconds) {
  if (cmd == nullptr) {
    QRN_ILOG("invalid param");
    return -1;
  }
  if (g_stopCommands) {
    QRN_ILOG("%s:Command  STOPPED (not started):%s", "QRN90004L", cmd);
    out.clear();
    return -1;
  }
  QRN_TLOG("execGetLinesTimeout() command:[%s]", cmd);
  QRN_ILOG("%s:com=%s", "QRN90004L", cmd);
  out.clear();
  if (seconds < 1 || seconds > 7200) seconds = 7200;
  if (termGraceSeconds < 0) termGraceSeconds = 0;

  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) {
    QRN_ILOG("%s:failed to pipe():%s", "QRN90003L", strerror(errno));
    return -1;
  }
  UniqueFd readEnd(p[0]), writeEnd(p[1]);
  ExecPlan plan = shellPlan(cmd, writeEnd.get(), quarn::os::kDevNull, 1);
  plan.group = ExecPlan::kNewSession;
  Child child;
  if (!startShell(child, plan)) {
    QRN_ILOG("%s:failed to exec(%s):%s", "QRN90005L", cmd, strerror(errno));
    return -1;
  }
  const pid_t pid = child.pid();
  writeEnd.reset();
  fcntl(readEnd.get(), F_SETFL, fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);

  // Output is read while waiting, so a command that writes more than the pipe
  // holds keeps running. The loop ends when the child is reaped and its
  // output has ended; a process of the group that keeps the pipe open after
  // the child ended is ended by the time limit like the child itself.
  LineCollector lines(out, -1);
  const double start = monotonicSeconds();
  double signalled = 0;
  int phase = 0;  // 0 running, 1 SIGTERM sent, 2 SIGKILL sent
  bool reaped = false, eof = false;
  int wstat = -1;
  for (;;) {
    if (!reaped) {
      int r = child.tryReap(wstat);
      if (r == 1) {
        reaped = true;
      } else if (r < 0) {
        QRN_ILOG("%s:waitpid(pid=%d) : %s", "QRN90004L", static_cast<int>(pid), strerror(errno));
        reaped = true;
        wstat = -1;
      }
    }
    if (reaped && eof) break;
    const double now = monotonicSeconds();
    if (phase == 0 && g_stopCommands) {
      // The caller is being ended: so is its command, without waiting long.
      child.signal(SIGTERM);
      QRN_ILOG("%s:Command  STOPPED (send SIGTERM)", "QRN90004L");
      phase = 1;
      signalled = now;
      if (termGraceSeconds > kStopGraceSeconds) termGraceSeconds = kStopGraceSeconds;
    } else if (phase == 0 && now - start >= seconds) {
      child.signal(SIGTERM);
      QRN_ILOG("%s:Command  TIMEOUT (send SIGTERM)", "QRN90004L");
      phase = 1;
      signalled = now;
    } else if (phase == 1 && now - signalled >= termGraceSeconds) {
      child.signal(SIGKILL);
      QRN_ILOG("%s:Command  TIMEOUT (send SIGKILL)", "QRN90004L");
      phase = 2;
      signalled = now;
    } else if (phase == 2 && reaped && now - signalled >= 2) {
      break;  // the pipe is held by something outside the killed group
    }
    if (eof) {
      poll(nullptr, 0, 50);
      continue;
    }
    struct pollfd pfd = {readEnd.get(), POLLIN, 0};
    int ready = poll(&pfd, 1, reaped ? 200 : 100);
    if (ready <= 0) continue;
    char buf[4096];
    for (;;) {
      ssize_t n = read(readEnd.get(), buf, sizeof buf);
      if (n > 0) {
        lines.feed(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) eof = true;
      if (n < 0 && errno == EINTR) continue;
      break;
    }
  }
  lines.finish();
  QRN_ILOG("%s:pid=%d,wstat=%08x", "QRN90004L", static_cast<int>(pid), wstat);
  return exitStatus(wstat);
}

int execGetLine(const char* cmd, std::string& line) {
  line.clear();
  if (cmd == nullptr) {
    QRN_ILOG("invalid param");
    return -1;
  }
  FILE* fp = popen(cmd, "re");
  if (fp == nullptr) {
    QRN_ILOG("%s:failed to popen(%s):%s", "QRN90005L", cmd, strerror(errno));
    return -1;
  }
  char buf[1024];
  bool first = true;
  while (fgets(buf, sizeof buf, fp) != nullptr) {
    if (first) {
      eraseLastCRLF(buf);
      line = buf;
      first = false;
    }
  }
  int wstat = pclose(fp);
  if (wstat == -1) return -1;
  if ((wstat & 0x7f) != 0) return -1;
  return (wstat >> 8) & 0xff;
}

int execGetLine(const char* cmd, char* line) {
  std::string s;
  int rc = execGetLine(cmd, s);
  if (line != nullptr) {
    size_t n = s.size() < 1023 ? s.size() : 1023;
    memcpy(line, s.data(), n);
    line[n] = '\0';
  }
  return rc;
}

FILE* s_popen(const char* cmd, int* fd, int* pid) {
  if (cmd == nullptr) return nullptr;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) {
    QRN_ILOG("%s:failed to pipe():%s", "QRN90003L", strerror(errno));
    return nullptr;
  }
  UniqueFd readEnd(p[0]), writeEnd(p[1]);
  Child started;
  if (!startShell(started, shellPlan(cmd, writeEnd.get(), quarn::os::kInherit, 127))) {
    QRN_ILOG("%s:failed to exec(%s):%s", "QRN90005L", cmd, strerror(errno));
    return nullptr;
  }
  writeEnd.reset();
  FILE* fp = fdopen(readEnd.get(), "r");
  if (fp == nullptr) return nullptr;  // the child is ended and reaped with `started`
  readEnd.release();                  // the stream's now
  const pid_t child = started.release();
  if (fd) *fd = p[0];
  if (pid) *pid = child;
  return fp;
}

int s_pclose(FILE* stream, int fd, int pid) {
  if (stream != nullptr)
    fclose(stream);  // also closes fd, which belongs to the stream
  else if (fd >= 0)
    close(fd);
  if (pid <= 0) return -1;
  int wstat = 0;
  if (quarn::os::waitChild(pid, -1, wstat) < 0) {
    QRN_ILOG("%s:waitpid(pid=%d) : %s", "QRN90004L", pid, strerror(errno));
    return -1;
  }
  return wstat;
}

int s_system(const char* cmd) {
  if (cmd == nullptr) return -1;
  int fd = -1, pid = -1;
  FILE* fp = s_popen(cmd, &fd, &pid);
  if (fp == nullptr) return -1;
  char buf[512];
  while (fgets(buf, sizeof buf, fp) != nullptr) fputs(buf, stdout);
  fflush(stdout);
  return s_pclose(fp, fd, pid);
}

// ---- system queries -----------------------------------------------------------

std::string getHostname() {
  StringList out;
  execGetLines(out, "uname -n 2>/dev/null", 1);
  return out.empty() ? std::string() : out[0];
}

std::string getDomainname() {
  StringList out;
  execGetLines(out, "domainname 2>/dev/null", 1);
  return out.empty() ? std::string() : out[0];
}

int getFreeSize(const char* path) {
  if (path == nullptr) {
    QRN_ILOG("invalid param");
    return -1;
  }
  std::string cmd = "df -kP " + shellEsc(path, 1) + " 2>/dev/null";
  StringList out;
  int rc = execGetLines(out, cmd.c_str(), 2);
  if (rc != 0 || out.size() < 2) return -1;
  // Second line: file system, size, used, available, ...
  char fs[1024], size[64], used[64], avail[64];
  if (out[1].size() >= sizeof fs) return -1;
  if (sscanf(out[1].c_str(), "%1023s %63s %63s %63s", fs, size, used, avail) != 4) return -1;
  if (!isdigit(static_cast<unsigned char>(avail[0]))) return -1;
  long long kb = atoll(avail);
  return kb > INT_MAX ? INT_MAX : static_cast<int>(kb);
}

int getDirSize(const char* path) {
  if (path == nullptr) {
    QRN_ILOG("invalid param");
    return -1;
  }
  std::string cmd = "du -sk " + shellEsc(path, 1) + " 2>/dev/null";
  std::string line;
  execGetLine(cmd.c_str(), line);
  if (line.empty() || !isdigit(static_cast<unsigned char>(line[0]))) return -1;
  return atoi(line.c_str());
}

long long getFileSize(const char* path) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) {
    QRN_ILOG("get file size error(%s,%s)", path ? path : "(null)", strerror(errno));
    return -1;
  }
  return static_cast<long long>(st.st_size);
}
