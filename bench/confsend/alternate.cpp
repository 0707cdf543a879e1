// bench_alternate RUNS -- PROGRAM [ARG...] -- PROGRAM [ARG...]
// Runs the two programs (no shell, output discarded) RUNS times each, taking
// turns, after a tenth as many warm-up runs each, and prints the median,
// fastest and slowest run of each and the ratio of the medians (first /
// second). Every run must end with status 0.
#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Seconds one run of `argv` took, or -1 when it failed to start or did not
// end with status 0.
double runOnce(char* const* argv) {
  double t0 = now();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  double t1 = now();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t1 - t0 : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 0;
  std::vector<std::vector<char*>> cmds;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      cmds.emplace_back();
    } else if (!cmds.empty()) {
      cmds.back().push_back(argv[i]);
    }
  }
  if (runs < 9 || cmds.size() != 2 || cmds[0].empty() || cmds[1].empty()) {
    std::fprintf(stderr,
                 "usage: bench_alternate RUNS(>=9) -- PROGRAM [ARG...] -- PROGRAM [ARG...]\n");
    return 2;
  }
  for (auto& c : cmds) c.push_back(nullptr);
  std::vector<double> times[2];
  const int warm = runs / 10;
  for (int r = 0; r < warm + runs; ++r) {
    for (int i = 0; i < 2; ++i) {
      double t = runOnce(cmds[i].data());
      if (t < 0) {
        std::fprintf(stderr, "%s failed\n", cmds[i][0]);
        return 1;
      }
      if (r >= warm) times[i].push_back(t);
    }
  }
  std::printf("%d runs each, taking turns, after %d warm-up runs each\n", runs, warm);
  std::printf("%-28s %9s %9s %9s\n", "", "median", "min", "max");
  for (int i = 0; i < 2; ++i) {
    const char* name =
        std::strrchr(cmds[i][0], '/') ? std::strrchr(cmds[i][0], '/') + 1 : cmds[i][0];
    std::printf("%-28s %9.3f %9.3f %9.3f ms\n", name, median(times[i]) * 1e3,
                *std::min_element(times[i].begin(), times[i].end()) * 1e3,
                *std::max_element(times[i].begin(), times[i].end()) * 1e3);
  }
  std::printf("ratio of medians: %.2f\n", median(times[0]) / median(times[1]));
  return 0;
}
