/*
 * Runs a child on a pseudo-terminal and drives it. The constructor starts it with forkpty and
 * makes the master side non-blocking. readOnce is the one place that polls, reads and appends to
 * out_ (dropping '\r' on request), and it latches ended_ once output ends. expect, readSome, wait
 * and runPty all loop over readOnce in bounded slices of time. pos_ marks how much output expects
 * have consumed, and status_ keeps the decoded exit so that wait and the destructor reap the child
 * only once.
 */
#include "terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "waiting.h"

namespace quarntest {
namespace {

// Turns a waitpid status into the exit code 0..255, or 128 + signal when killed (SIGKILL gives
// 137), or -1 otherwise.
int decode(int st) {
  return WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
}

}  // namespace

Pty::Pty(const std::vector<std::string>& argv, const std::vector<std::string>& env,
         const std::string& cwd, const PtyOptions& options)
    : dropCr_(options.dropCarriageReturns) {
  struct winsize ws;
  memset(&ws, 0, sizeof ws);
  ws.ws_row = options.rows;
  ws.ws_col = options.cols;
  // When both are 0, no size is passed and the terminal keeps its own.
  bool sized = options.rows != 0 || options.cols != 0;
  // The pointer arrays are built before the fork, so the child only has to exec; they point into
  // argv and env, which outlive the call.
  std::vector<char*> a, e;
  for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const std::string& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  pid_ = forkpty(&fd_, nullptr, nullptr, sized ? &ws : nullptr);
  if (pid_ < 0) throw std::runtime_error(std::string("forkpty: ") + strerror(errno));
  if (pid_ == 0) {
    sigset_t none;
    sigemptyset(&none);
    // The child inherits the test's signal mask and dispositions; clearing them lets a typed
    // Ctrl-C deliver SIGINT.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGINT, SIG_DFL);
    // Exit 126 (bad directory) and 127 (failed exec) tell the two failures apart in the status
    // that wait reports.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(a[0], a.data(), e.data());
    _exit(127);
  }
  // Non-blocking, so a read after poll cannot hang; readOnce treats EAGAIN as no data yet.
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty() {
  // status_ < 0 means wait never reaped the child.
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (fd_ >= 0) close(fd_);
}

int Pty::readOnce(int waitMs) {
  if (ended_) return -1;
  struct pollfd p = {fd_, POLLIN, 0};
  int r = poll(&p, 1, waitMs);
  // A timeout and a poll error both count as nothing yet; a hang-up makes poll ready, and the read
  // then ends the output.
  if (r <= 0) return 0;
  char buf[4096];
  ssize_t n = read(fd_, buf, sizeof buf);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  if (n <= 0) {  // EIO once no process holds the terminal any more
    ended_ = true;
    return -1;
  }
  for (ssize_t i = 0; i < n; ++i) {
    if (!dropCr_ || buf[i] != '\r') out_ += buf[i];
  }
  return static_cast<int>(n);
}

bool Pty::readSome(int waitMs) { return readOnce(waitMs) >= 0; }

bool Pty::expect(const std::string& text, int limitMs) {
  int64_t end = nowMs() + limitMs;
  for (;;) {
    size_t at = out_.find(text, pos_);
    if (at != std::string::npos) {
      pos_ = at + text.size();
      return true;
    }
    int64_t left = end - nowMs();
    // Each read waits at most 100 ms: with 250 ms left, the reads wait 100, 100, then 50.
    if (left <= 0 || readOnce(static_cast<int>(left < 100 ? left : 100)) < 0) break;
  }
  size_t at = out_.find(text, pos_);
  if (at == std::string::npos) return false;
  pos_ = at + text.size();
  return true;
}

bool Pty::send(const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd_, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      struct pollfd p = {fd_, POLLOUT, 0};
      // Gives up when a full terminal buffer does not drain within 5 s.
      if (poll(&p, 1, 5000) <= 0) return false;
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int Pty::wait(int limitMs) {
  if (status_ >= 0) return status_;
  int64_t end = nowMs() + limitMs;
  int st = 0;
  // Output up to its end; a program that has ended while something it started
  // still holds the terminal is reaped without waiting for that.
  while (nowMs() < end) {
    int got = readOnce(100);
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      // After reaping, drains the output still buffered, in short 20 ms waits.
      while (readOnce(20) > 0) {
      }
      status_ = decode(st);
      return status_;
    }
    // Once output has ended, readOnce returns at once, so this short pause keeps the loop from
    // spinning.
    if (got < 0) poll(nullptr, 0, 20);  // output ended: only the exit is missing
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &st, 0);
  // Reported as killed, whatever waitpid returned.
  status_ = 128 + SIGKILL;
  return status_;
}

PtyResult runPty(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& dir,
                 const std::function<void(const std::string&, int, pid_t)>& step, int64_t limitMs) {
  PtyResult r;
  PtyOptions o;
  // 200 columns; the rows keep the default of 24.
  o.cols = 200;
  Pty p(argv, env, dir, o);
  int64_t end = nowMs() + limitMs;
  for (;;) {
    int64_t left = end - nowMs();
    if (left <= 0) {
      r.timedOut = true;
      kill(p.pid(), SIGKILL);
      break;
    }
    // false means the output has ended; the wait after the loop then reaps the program.
    if (!p.readSome(static_cast<int>(left < 100 ? left : 100))) break;
    // step runs after every slice, even one in which nothing arrived.
    if (step) step(p.output(), p.fd(), p.pid());
  }
  // After a timeout this reaps the killed program, which decodes to 128 + SIGKILL.
  r.status = p.wait();
  r.out = p.output();
  return r;
}

}  // namespace quarntest
