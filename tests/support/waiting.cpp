/*
 * Test helpers that wait for process state with a time bound instead of sleeping. waitUntil is the
 * shared polling loop, and every other wait passes a condition to it. waitBounded reaps a child or
 * kills it. processEnded, runsProgram and holdsOpen read /proc/PID entries on each poll and
 * compare link targets with realpath-resolved paths.
 */
#include "waiting.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

namespace quarntest {

int64_t nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Converts to milliseconds and truncates the nanoseconds: 5 s and 2,500,000 ns give 5002.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool waitUntil(const std::function<bool()>& done, int64_t limitMs, int stepMs) {
  int64_t end = nowMs() + limitMs;
  for (;;) {
    if (done()) return true;
    // The last check after the deadline still counts a condition that became true during the final
    // sleep.
    if (nowMs() >= end) return done();
    // poll with no descriptors simply sleeps stepMs.
    poll(nullptr, 0, stepMs);
  }
}

int waitBounded(pid_t pid, int64_t limitMs) {
  int st = 0;
  pid_t w = -1;
  bool ended = waitUntil(
      [&] {
        w = waitpid(pid, &st, WNOHANG);
        // waitpid returns 0 while the child still runs. An error (-1) also ends the wait, but then
        // w differs from pid, so the child is killed.
        return w != 0;
      },
      limitMs);
  if (ended && w == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  kill(pid, SIGKILL);
  // The blocking waitpid after SIGKILL reaps the child so it does not stay a zombie.
  waitpid(pid, &st, 0);
  return -1;
}

namespace {

std::string linkTarget(const std::string& link) {
  char buf[4096];
  ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  // readlink writes no terminating null, so n gives the length. A failed read yields an empty
  // string.
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

bool processEnded(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return true;
  std::string line;
  std::getline(in, line);
  // The command name in parentheses may itself contain ')', so the state letter is taken two
  // characters after the last ')'.
  size_t close = line.rfind(')');
  return line.empty() ||
         (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z');
}

bool endsWithin(pid_t pid, int64_t limitMs) {
  return waitUntil([pid] { return processEnded(pid); }, limitMs);
}

// PATH with its links resolved (as /proc shows it), or PATH itself.
static std::string canonical(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string out = real;
  free(real);
  return out;
}

bool runsProgram(pid_t pid, const std::string& programPath, int64_t limitMs) {
  const std::string program = canonical(programPath);
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  return waitUntil([&] { return linkTarget(exe) == program; }, limitMs);
}

bool holdsOpen(pid_t pid, const std::string& path, int64_t limitMs) {
  const std::string file = canonical(path);
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  return waitUntil(
      [&] {
        bool found = false;
        if (DIR* d = opendir(fds.c_str())) {
          while (struct dirent* e = readdir(d)) {
            // Skips "." and "..".
            if (e->d_name[0] != '.' && linkTarget(fds + "/" + e->d_name) == file) found = true;
          }
          closedir(d);
        }
        return found;
      },
      limitMs);
}

}  // namespace quarntest
