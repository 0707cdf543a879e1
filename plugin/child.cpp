#include "child.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace quarnplug {
namespace {

using quarn::os::Child;
using quarn::os::ExecPlan;

// How long a started child may take to reach its exec, and how long a group
// that was sent SIGTERM gets before SIGKILL.
constexpr int kExecSeconds = 10;
constexpr long kTermGraceMs = 5000;

// The plan of every program started: argv[0] an absolute path, standard
// input and error on /dev/null, standard output on `out` (or /dev/null), no
// other descriptor, default signals.
bool makePlan(const std::vector<std::string>& argv, int out, ExecPlan& plan) {
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return false;
  plan.argv = argv;
  plan.stdio[0] = quarn::os::kDevNull;
  plan.stdio[1] = out >= 0 ? out : quarn::os::kDevNull;
  plan.stdio[2] = quarn::os::kDevNull;
  plan.closeOthers = true;
  plan.defaultSignals = true;
  plan.execFailureExit = 127;
  return true;
}

// In the child of startDetached, in its new session: a second fork. The
// program's parent is gone at once, so init (or the nearest subreaper) adopts
// and reaps it, and no signal meant for the agent's group or terminal
// reaches it. The grandchild goes on to the exec and reports on the pipe.
void detach(void*) {
  pid_t grandchild = fork();
  if (grandchild < 0) _exit(1);
  if (grandchild > 0) _exit(0);
}

}  // namespace

CChildProcess::~CChildProcess() = default;

int CChildProcess::start(const std::vector<std::string>& argv, int outFd) {
  if (m_child.held()) return -1;
  ExecPlan plan;
  if (!makePlan(argv, outFd, plan)) return -1;
  plan.group = ExecPlan::kNewGroup;
  if (!m_child.start(plan)) {
    // Not executed: the child has ended (or is ended) and is reaped.
    m_child.end(kTermGraceMs);
    return -1;
  }
  return 0;
}

bool CChildProcess::wait(int seconds, int& wstat) {
  if (!m_child.held()) return false;
  int r = m_child.wait(static_cast<long>(seconds) * 1000, wstat);
  if (r == 1) return true;
  if (r == 0) m_child.end(kTermGraceMs);
  return false;
}

int startDetached(const std::vector<std::string>& argv) {
  ExecPlan plan;
  if (!makePlan(argv, -1, plan)) return -1;
  plan.group = ExecPlan::kNewSession;
  plan.childHook = detach;
  Child intermediate;
  // Returns once the grandchild has executed the program (or failed to).
  const bool executed = intermediate.start(plan);
  int wstat = 0;
  // The intermediate process only forks and ends; one that does not end is
  // ended (with its session) on return.
  if (intermediate.wait(kExecSeconds * 1000L, wstat) != 1) return -1;
  if (!WIFEXITED(wstat) || WEXITSTATUS(wstat) != 0) return -1;
  return executed ? 0 : -1;
}

bool readBounded(int fd, size_t max, int seconds, std::string& out) {
  out.clear();
  const long long deadline = quarn::os::monotonicMs() + static_cast<long long>(seconds) * 1000;
  char buf[4096];
  for (;;) {
    long long left = deadline - quarn::os::monotonicMs();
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
