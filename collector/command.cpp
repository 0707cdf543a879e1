#include "command.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "log_write.h"
#include "os/child.h"
#include "os/fd.h"

namespace {

// After SIGTERM a command has this long to end before SIGKILL; after SIGKILL
// its direct child has this long to be reaped.
constexpr long kGraceMs = 5000;

unsigned gOverruns = 0;

// Process groups of the commands now running, for endRunningCommands(): read
// from a signal handler, so plain words of sig_atomic_t.
constexpr int kGroupSlots = 4;
volatile sig_atomic_t gGroups[kGroupSlots];
// How long endRunningCommands() lets a group end after SIGTERM.
constexpr long kStopGraceMs = 2000;

void rememberGroup(pid_t group) {
  for (volatile sig_atomic_t& slot : gGroups) {
    if (slot == 0) {
      slot = group;
      return;
    }
  }
}

void forgetGroup(pid_t group) {
  for (volatile sig_atomic_t& slot : gGroups) {
    if (slot == group) slot = 0;
  }
}

using quarn::os::monotonicMs;

void napMs(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Where commands are searched when PATH leaves nothing usable.
constexpr const char kDefaultPath[] = "/usr/sbin:/usr/bin:/sbin:/bin";

}  // namespace

std::string safeSearchPath(const char* path) {
  std::string out;
  std::string text = path != nullptr ? path : "";
  size_t start = 0;
  for (;;) {
    size_t colon = text.find(':', start);
    std::string entry =
        text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!entry.empty() && entry[0] == '/') {
      if (!out.empty()) out += ':';
      out += entry;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out.empty() ? std::string(kDefaultPath) : out;
}

int CommandPipe::timeLimit() {
#ifdef QUARN_SANDBOX_ROOT
  if (const char* v = getenv("QUARN_COMMAND_TIME_LIMIT")) {
    char* end = nullptr;
    long n = strtol(v, &end, 10);
    if (*v != '\0' && *end == '\0' && n > 0 && n <= 86400) return static_cast<int>(n);
  }
#endif
  return kCommandTimeLimit;
}

unsigned CommandPipe::overrunCount() { return gOverruns; }

CommandPipe::CommandPipe(const std::string& command) : m_command(command) {
  fflush(nullptr);  // a child must not inherit unwritten buffers
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  quarn::os::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  quarn::os::ExecPlan plan;
  plan.argv = {"sh", "-c", m_command};
  plan.program = "/bin/sh";
  plan.stdio[1] = writeEnd.get();
  // A group of its own, so that an overrunning command is ended with every
  // process it started.
  plan.group = quarn::os::ExecPlan::kNewGroup;
  // Otherwise the caller's descriptors, signal mask and ignored signals.
  plan.closeOthers = false;
  // The caller's environment, but commands are only ever looked up in
  // absolute directories: an empty or relative PATH entry would run what
  // lies in the working directory.
  plan.setEnv = true;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (strncmp(*e, "PATH=", 5) != 0) plan.env.emplace_back(*e);
  }
  plan.env.push_back("PATH=" + safeSearchPath(getenv("PATH")));
  if (!m_child.start(plan)) {
    const int e = errno;
    m_child.end(kGraceMs);  // a shell that could not be executed has ended
    m_waited = true;
    errno = e;
    return;
  }
  writeEnd.reset();
  m_fd = readEnd.release();
  rememberGroup(m_child.pid());
  m_deadlineMs = monotonicMs() + static_cast<long long>(timeLimit()) * 1000;
  cookie_io_functions_t io = {cookieRead, nullptr, nullptr, cookieClose};
  m_fp = fopencookie(this, "r", io);
  if (m_fp == nullptr) {
    int e = errno;
    close();
    errno = e;
  }
}

CommandPipe::~CommandPipe() { close(); }

ssize_t CommandPipe::cookieRead(void* cookie, char* buf, size_t size) {
  return static_cast<CommandPipe*>(cookie)->read(buf, size);
}

int CommandPipe::cookieClose(void* cookie) {
  CommandPipe* self = static_cast<CommandPipe*>(cookie);
  if (self->m_fd >= 0) ::close(self->m_fd);
  self->m_fd = -1;
  return 0;
}

long CommandPipe::remainingMs() const {
  long long left = m_deadlineMs - monotonicMs();
  return left <= 0 ? 0 : (left > INT_MAX ? INT_MAX : static_cast<long>(left));
}

ssize_t CommandPipe::read(char* buf, size_t size) {
  if (m_fd < 0) {
    errno = EBADF;
    return -1;
  }
  for (;;) {
    if (m_overran || remainingMs() == 0) {
      overrun();
      return -1;
    }
    struct pollfd p = {m_fd, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(remainingMs()));
    if (n < 0 && errno != EINTR) return -1;
    if (n <= 0) continue;
    ssize_t got = ::read(m_fd, buf, size);
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

void CommandPipe::overrun() {
  if (!m_overran) {
    m_overran = true;
    ++gOverruns;
    std::string shown;  // one log line, whatever the command holds
    for (char c : m_command) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
    gLogWrite.ErrLogWrite(
        "ERR_PIPEREAD: time limit of %d seconds exceeded, command ended \"cmd=%s\" (CommandPipe)",
        timeLimit(), shown.c_str());
    if (m_child.held()) {
      // SIGTERM to the group, SIGKILL to what is left of it after the
      // grace, the child reaped.
      const pid_t group = m_child.pid();
      if (m_child.end(kGraceMs)) forgetGroup(group);
    }
  }
  errno = ETIMEDOUT;
}

void endRunningCommands() {
  bool any = false;
  for (pid_t group : gGroups) {
    if (group > 0) {
      kill(-group, SIGTERM);
      any = true;
    }
  }
  if (!any) return;
  // The leaders are not reaped here, so their group ids stay theirs until
  // the SIGKILL below has reached whatever of each group is left.
  const long long until = monotonicMs() + kStopGraceMs;
  for (;;) {
    bool left = false;
    for (pid_t group : gGroups) {
      if (group <= 0) continue;
      siginfo_t info;
      info.si_pid = 0;
      if (waitid(P_PID, static_cast<id_t>(group), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == 0)
        left = true;
    }
    if (!left || monotonicMs() >= until) break;
    napMs(20);
  }
  for (pid_t group : gGroups) {
    if (group > 0) kill(-group, SIGKILL);
  }
}

int CommandPipe::close() {
  if (m_fp != nullptr) {
    fclose(m_fp);
    m_fp = nullptr;
  }
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  if (m_child.pid() < 0 || m_waited) return m_status;
  int st = -1;
  int r = m_overran ? 0 : m_child.wait(remainingMs(), st);
  if (r == 0) {
    overrun();  // ends the group and reaps the child
    r = m_child.wait(0, st);
    if (r == 0) m_child.release();  // cannot even be killed: leave it
  }
  m_waited = true;
  forgetGroup(m_child.pid());
  m_status = (r == 1 && !m_overran && st != -1 && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
  return m_status;
}

bool readLine(FILE* fp, std::string& line, size_t size) {
  line.clear();
  if (size < 2) return false;
  std::vector<char> buf(size);
  if (fgets(buf.data(), static_cast<int>(size), fp) == nullptr) return false;
  line.assign(buf.data());
  return true;
}

void utilEraseLastCRLF(std::string& text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
}

int System(const char* command, std::string* firstLine) {
  if (command == nullptr) return -1;
  CommandPipe pipe(command);
  if (pipe.get() == nullptr) return -1;
  std::string line;
  bool first = true;
  while (readLine(pipe.get(), line, 1024)) {
    if (first && firstLine != nullptr) {
      *firstLine = line;
      utilEraseLastCRLF(*firstLine);
    }
    first = false;
  }
  return pipe.close();
}

int GetCommandLine(const std::string& command, std::string& out, size_t size, const char* where) {
  out.clear();
  const std::string cmd = command + " 2>/dev/null";
  CommandPipe pipe(cmd);
  if (pipe.get() == nullptr) {
    gLogWrite.ErrLogWrite("ERR_PIPE: pipe error \"cmd=%s\" (%s)", cmd.c_str(), where);
    return -13;
  }
  std::string line;
  bool readFailed = !readLine(pipe.get(), line, size) && !feof(pipe.get());
  pipe.close();
  if (readFailed || pipe.overran()) {
    gLogWrite.ErrLogWrite("ERR_PIPEREAD: fget error (%s)", where);
    return -14;
  }
  size_t nl = line.find('\n');
  if (nl != std::string::npos) line.erase(nl);
  out = line;
  return 0;
}

int GetHostName(std::string& host, const char* where) {
  return GetCommandLine("uname -n", host, 512, where);
}
