// Times reading a child's whole output through the library's readers against
// the fastest plain reader of the same child's output through a pipe: a bare
// read() loop on a pipe from "cat FILE" (started through /bin/sh, as the
// library starts it), and "cat FILE | cat > /dev/null". The child writing
// straight to /dev/null is shown too, as the floor without a pipe, and a
// read() loop that keeps the whole output in memory allocated and touched
// before the runs: the ceiling for any reader that must hand the whole output
// back, as procGetOutput must (no allocation, no page faults, but every byte
// lands in memory that no cache holds).
// Usage: libcommon_read_bench FILE [runs]
// The methods take turns within each run, so that a change in the machine's
// load touches them alike. Prints one line per method with the best and the
// median time and the throughput at the best, then the ratios of the
// library's readers to the fastest pipe reader (goal >= 0.9).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "libcommon.h"

static double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// CPU time of this process and its waited-for children, in seconds.
static double cpuTime() {
  struct rusage self, kids;
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &kids);
  auto sec = [](const struct timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
  return sec(self.ru_utime) + sec(self.ru_stime) + sec(kids.ru_utime) + sec(kids.ru_stime);
}

struct Count {
  size_t lines = 0;
  size_t bytes = 0;
};

static int countLine(char* line, int, void* arg) {
  auto* c = static_cast<Count*>(arg);
  ++c->lines;
  c->bytes += strlen(line);
  return 1;
}

// The bare reader: "/bin/sh -c CMD" with its output on a pipe, read with
// read() into one buffer until the end; returns the bytes read, -1 on failure.
static long long bareRead(const char* cmd) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execl("/bin/sh", "sh", "-c", cmd, (char*)nullptr);
    _exit(127);
  }
  close(fds[1]);
  static char buf[1 << 16];
  long long total = 0;
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) total += n;
  close(fds[0]);
  int st;
  waitpid(pid, &st, 0);
  return n < 0 ? -1 : total;
}

// The bare reader again, into `held` (at least the output's size) instead of
// one small buffer.
static long long heldRead(const char* cmd, char* held, size_t room) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execl("/bin/sh", "sh", "-c", cmd, (char*)nullptr);
    _exit(127);
  }
  close(fds[1]);
  size_t total = 0;
  ssize_t n;
  while (total < room && (n = read(fds[0], held + total, room - total)) > 0) total += static_cast<size_t>(n);
  close(fds[0]);
  int st;
  waitpid(pid, &st, 0);
  return static_cast<long long>(total);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FILE [runs]\n", argv[0]);
    return 2;
  }
  int runs = argc > 2 ? atoi(argv[2]) : 5;
  struct stat st;
  if (stat(argv[1], &st) != 0) {
    perror(argv[1]);
    return 2;
  }
  char esc[8192];
  shellEsc(argv[1], esc, sizeof esc);
  std::string cat = std::string("cat ") + esc;
  std::string catNull = cat + " > /dev/null";
  double mb = st.st_size / 1e6;

  std::string catCat = cat + " | cat > /dev/null";
  const size_t fileSize = static_cast<size_t>(st.st_size);
  // Huge pages where the system grants them, as procGetOutput asks for.
  const size_t heldSize = fileSize + 1;
  void* heldMap = mmap(nullptr, heldSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (heldMap == MAP_FAILED) {
    perror("mmap");
    return 1;
  }
  madvise(heldMap, heldSize, MADV_HUGEPAGE);
  char* held = static_cast<char*>(heldMap);
  memset(held, 1, heldSize);

  // 0 floor without a pipe, 1 bare read() loop, 2 cat | cat, 3 read() into
  // held memory, 4 procGetOutput, 5 procGetLines_cb.
  const int kMethods = 6;
  std::vector<double> times[kMethods], cpus[kMethods];
  for (int r = 0; r < runs; ++r) {
    double t[kMethods + 1], cpu[kMethods + 1];
    t[0] = now();
    cpu[0] = cpuTime();
    if (procExec(catNull.c_str(), 7) != 0) return 1;
    t[1] = now();
    cpu[1] = cpuTime();
    if (bareRead(cat.c_str()) != static_cast<long long>(fileSize)) {
      fprintf(stderr, "bare read() loop read the wrong size\n");
      return 1;
    }
    t[2] = now();
    cpu[2] = cpuTime();
    if (procExec(catCat.c_str(), 7) != 0) return 1;
    t[3] = now();
    cpu[3] = cpuTime();
    if (heldRead(cat.c_str(), held, heldSize) != static_cast<long long>(fileSize)) {
      fprintf(stderr, "read() into held memory read the wrong size\n");
      return 1;
    }
    t[4] = now();
    cpu[4] = cpuTime();
    char* data = nullptr;
    size_t size = 0;
    if (procGetOutput(cat.c_str(), &data, &size) != 0 || size != fileSize) {
      fprintf(stderr, "procGetOutput read %zu of %zu bytes\n", size, fileSize);
      return 1;
    }
    free(data);
    t[5] = now();
    cpu[5] = cpuTime();
    Count c;
    if (procGetLines_cb(cat.c_str(), countLine, &c) != 0 || c.bytes != fileSize) {
      fprintf(stderr, "procGetLines_cb read %zu of %zu bytes\n", c.bytes, fileSize);
      return 1;
    }
    t[6] = now();
    cpu[6] = cpuTime();
    for (int i = 0; i < kMethods; ++i) {
      times[i].push_back(t[i + 1] - t[i]);
      cpus[i].push_back(cpu[i + 1] - cpu[i]);
    }
  }
  double best[kMethods], median[kMethods], cpuMedian[kMethods];
  for (int i = 0; i < kMethods; ++i) {
    std::vector<double> c = cpus[i];
    std::sort(c.begin(), c.end());
    cpuMedian[i] = c.size() % 2 ? c[c.size() / 2] : (c[c.size() / 2 - 1] + c[c.size() / 2]) / 2;
    std::vector<double> v = times[i];
    std::sort(v.begin(), v.end());
    best[i] = v.front();
    median[i] = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  const char* names[kMethods] = {"cat FILE > /dev/null", "read() loop on a pipe", "cat FILE | cat",
                                 "read() into held memory", "procGetOutput", "procGetLines_cb"};
  // CPU: the time all processes of the method spent on a processor (median),
  // which the load of the machine disturbs less than the elapsed time.
  printf("%d runs of %.0f MB          best       median   MB/s at best   CPU (median)\n", runs, mb);
  for (int i = 0; i < kMethods; ++i) {
    printf("%-24s %8.3f s  %8.3f s  %8.1f     %8.3f s\n", names[i], best[i], median[i], mb / best[i],
           cpuMedian[i]);
  }
  const int fastest = best[1] < best[2] ? 1 : 2;
  const int fastestMedian = median[1] < median[2] ? 1 : 2;
  printf("fastest pipe reader: %s\n", names[fastest]);
  printf("ratios to the fastest pipe reader (goal >= 0.9)   best   median\n");
  for (int i = 3; i < kMethods; ++i) {
    printf("  %-46s %5.2f  %5.2f\n", names[i], best[fastest] / best[i], median[fastestMedian] / median[i]);
  }
  return 0;
}
