// Helpers of the easy-collection tools' tests: a sandbox with the four tools
// installed and a working directory of their own (the tools read "./locale"
// and write "./qv.log" there), and runs in a pseudo-terminal.
#ifndef QUARN_EASY_EASYTEST_H
#define QUARN_EASY_EASYTEST_H

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "sandbox.h"

namespace easytest {

using quarntest::RunResult;
using quarntest::Sandbox;

inline int64_t nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A sandbox with qvcollect, qvcount, qvclean and prepare in the package's bin
// and a working directory ("/work" inside the root) holding the catalogues.
class EasyBox {
 public:
  EasyBox() {
    for (const char* t : {"qvcollect", "qvcount", "qvclean", "prepare"}) sb.installProgram(t);
    sb.mkdirs("/work");
    std::string src = quarntest::buildDir() + "/bin/locale";
    std::string cmd = "cp -R '" + src + "' '" + sb.path("/work") + "/locale'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot copy " << src;
  }
  std::string work() const { return sb.path("/work"); }
  std::string bin(const std::string& tool) const {
    return sb.path("/opt/velta/quarn/bin/" + tool);
  }
  // Runs a tool (or any program given with a path) in the working directory.
  RunResult run(std::vector<std::string> argv, const std::string& dir = "") const {
    if (argv.at(0).find('/') == std::string::npos) argv[0] = bin(argv[0]);
    std::vector<std::string> a = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"",
                                  dir.empty() ? work() : dir};
    a.insert(a.end(), argv.begin(), argv.end());
    return sb.run(a);
  }
  Sandbox sb;
};

// Waits for a spawned run at most limitMs: its status (as RunResult::status),
// or -1 when it was still running and has been killed.
inline int waitBounded(pid_t pid, int64_t limitMs) {
  int64_t end = nowMs() + limitMs;
  for (;;) {
    int st = 0;
    pid_t w = waitpid(pid, &st, WNOHANG);
    if (w == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (w < 0 || nowMs() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      return -1;
    }
    poll(nullptr, 0, 20);
  }
}

// Runs a tool in the working directory like EasyBox::run, output dropped, but
// never waits longer than limitMs (a run held by a FIFO gives -1).
inline int runBounded(const EasyBox& b, std::vector<std::string> argv, int64_t limitMs = 20000) {
  if (argv.at(0).find('/') == std::string::npos) argv[0] = b.bin(argv[0]);
  std::vector<std::string> a = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", b.work()};
  a.insert(a.end(), argv.begin(), argv.end());
  return waitBounded(b.sb.spawn(a), limitMs);
}

struct PtyResult {
  int status = -1;   // exit code, or 128 + signal
  std::string out;   // everything the terminal showed
  bool timedOut = false;
};

// Runs argv in a fresh pseudo-terminal (its own session, the terminal as its
// controlling one) in dir with env. `step` is called with the output so far
// after each read (and every 100 ms); it may write to the terminal through
// the given descriptor (for Ctrl-C). Everything ends after limitMs.
inline PtyResult runPty(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        const std::string& dir,
                        const std::function<void(const std::string&, int, pid_t)>& step = {},
                        int64_t limitMs = 60000) {
  PtyResult r;
  struct winsize ws = {};
  ws.ws_row = 24;
  ws.ws_col = 200;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return r;
  }
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGINT, SIG_DFL);
    execve(a[0], a.data(), e.data());
    _exit(127);
  }
  int64_t end = nowMs() + limitMs;
  for (;;) {
    int64_t left = end - nowMs();
    if (left <= 0) {
      r.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    struct pollfd pfd = {master, POLLIN, 0};
    int n = poll(&pfd, 1, static_cast<int>(left < 100 ? left : 100));
    if (n > 0) {
      char buf[4096];
      ssize_t k = read(master, buf, sizeof buf);
      if (k <= 0) break;  // EIO once the child side is closed
      r.out.append(buf, static_cast<size_t>(k));
    }
    if (step) step(r.out, master, pid);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  close(master);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
  return r;
}

// The redraws of a progress line: the texts between carriage returns.
inline std::vector<std::string> redraws(const std::string& out) {
  std::vector<std::string> v;
  size_t pos = 0;
  while ((pos = out.find('\r', pos)) != std::string::npos) {
    size_t end = out.find_first_of("\r\n", pos + 1);
    std::string s = out.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
    if (!s.empty()) v.push_back(s);
    pos = pos + 1;
  }
  return v;
}

// Tab-separated fields of a line.
inline std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> f;
  size_t pos = 0;
  for (;;) {
    size_t t = line.find('\t', pos);
    f.push_back(line.substr(pos, t == std::string::npos ? std::string::npos : t - pos));
    if (t == std::string::npos) break;
    pos = t + 1;
  }
  return f;
}

}  // namespace easytest

#endif  // QUARN_EASY_EASYTEST_H
