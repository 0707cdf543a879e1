// Times reading a child's whole output through the library's readers against
// the fastest plain reader of the same child's output through a pipe: a bare
// read() loop on a pipe from "cat FILE" (started through /bin/sh, as the
// library starts it), once on a pipe of the system's default size with 64 KB
// reads and once on a 1 MB pipe with 1 MB reads, as the library's readers
// use, and "cat FILE | cat > /dev/null". The child writing straight to
// /dev/null is shown too, as the floor without a pipe, and a read() loop (1 MB
// pipe) that keeps the whole output in memory allocated and touched before the
// runs: the ceiling for any reader that must hand the whole output back, as
// procGetOutput must (no allocation, no page faults, but every byte lands in
// memory that no cache holds).
// Usage: libcommon_read_bench FILE [runs]
// The methods take turns within each run, so that a change in the machine's
// load touches them alike. Prints one line per method with the median, the
// fastest and the slowest run, the throughput at the median and the median
// CPU time, then every run's time, then the ratios to the fastest pipe
// reader: its median against each reader's median (goal >= 0.9) and against
// each reader's slowest run (goal >= 0.7).
#include <fcntl.h>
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
#include <functional>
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

static double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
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

// The bare reader: "/bin/sh -c CMD" with its output on a pipe (of `pipeSize`
// bytes unless 0), read with read() of `chunk` bytes into `buf` (or, when
// `keep`, one after the other into `buf`, which holds `room` bytes) until the
// end; returns the bytes read, -1 on failure.
static long long plainRead(const char* cmd, int pipeSize, char* buf, size_t room, size_t chunk,
                           bool keep) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  if (pipeSize > 0) fcntl(fds[0], F_SETPIPE_SZ, pipeSize);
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
  ssize_t n = 0;
  for (;;) {
    char* to = keep ? buf + total : buf;
    size_t len = keep ? std::min(chunk, room - total) : chunk;
    if (len == 0 || (n = read(fds[0], to, len)) <= 0) break;
    total += static_cast<size_t>(n);
  }
  close(fds[0]);
  int st;
  waitpid(pid, &st, 0);
  return n < 0 ? -1 : static_cast<long long>(total);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FILE [runs]\n", argv[0]);
    return 2;
  }
  int runs = argc > 2 ? atoi(argv[2]) : 9;
  if (runs < 1) runs = 1;
  struct stat st;
  if (stat(argv[1], &st) != 0) {
    perror(argv[1]);
    return 2;
  }
  char esc[8192];
  shellEsc(argv[1], esc, sizeof esc);
  const std::string cat = std::string("cat ") + esc;
  const std::string catNull = cat + " > /dev/null";
  const std::string catCat = cat + " | cat > /dev/null";
  const size_t fileSize = static_cast<size_t>(st.st_size);
  const double mb = st.st_size / 1e6;

  static char small[1 << 20];
  // Huge pages where the system grants them, as procGetOutput asks for.
  const size_t heldSize = fileSize + 1;
  void* heldMap =
      mmap(nullptr, heldSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (heldMap == MAP_FAILED) {
    perror("mmap");
    return 1;
  }
  madvise(heldMap, heldSize, MADV_HUGEPAGE);
  char* held = static_cast<char*>(heldMap);
  memset(held, 1, heldSize);

  struct Method {
    const char* name;
    bool plainPipe;               // one of the plain readers through a pipe
    bool judged;                  // compared with the fastest of them
    std::function<size_t()> run;  // bytes read, or (size_t)-1 on failure
    std::vector<double> times, cpus;
  };
  auto exec = [](const std::string& c) {
    return procExec(c.c_str(), 7) == 0 ? size_t{0} : size_t(-1);
  };
  auto asSize = [](long long n) { return n < 0 ? size_t(-1) : static_cast<size_t>(n); };
  std::vector<Method> methods = {
      {"cat FILE > /dev/null",
       false,
       false,
       [&] { return exec(catNull) == 0 ? fileSize : 0; },
       {},
       {}},
      {"read() loop on a pipe",
       true,
       false,
       [&] { return asSize(plainRead(cat.c_str(), 0, small, 0, 1 << 16, false)); },
       {},
       {}},
      {"read() loop, 1 MB pipe",
       true,
       false,
       [&] { return asSize(plainRead(cat.c_str(), 1 << 20, small, 0, 1 << 20, false)); },
       {},
       {}},
      {"cat FILE | cat", true, false, [&] { return exec(catCat) == 0 ? fileSize : 0; }, {}, {}},
      {"read() into held memory",
       false,
       true,
       [&] { return asSize(plainRead(cat.c_str(), 1 << 20, held, heldSize, 1 << 20, true)); },
       {},
       {}},
      {"procGetOutput",
       false,
       true,
       [&] {
         char* data = nullptr;
         size_t size = 0;
         int rc = procGetOutput(cat.c_str(), &data, &size);
         free(data);
         return rc == 0 ? size : size_t(-1);
       },
       {},
       {}},
      {"procGetLines_cb",
       false,
       true,
       [&] {
         Count c;
         return procGetLines_cb(cat.c_str(), countLine, &c) == 0 ? c.bytes : size_t(-1);
       },
       {},
       {}},
  };
  for (int r = 0; r < runs; ++r) {
    for (Method& m : methods) {
      double t0 = now(), c0 = cpuTime();
      size_t got = m.run();
      double t1 = now(), c1 = cpuTime();
      if (got != fileSize) {
        fprintf(stderr, "%s read %zd of %zu bytes\n", m.name, static_cast<ssize_t>(got), fileSize);
        return 1;
      }
      m.times.push_back(t1 - t0);
      m.cpus.push_back(c1 - c0);
    }
  }
  // CPU: the time all processes of the method spent on a processor (median),
  // which the load of the machine disturbs less than the elapsed time.
  auto minOf = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  auto maxOf = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  printf("%d runs of %.0f MB         median      min      max  MB/s (median)  CPU (median)\n", runs,
         mb);
  const Method* fastest = nullptr;
  for (const Method& m : methods) {
    double med = median(m.times);
    printf("%-24s %8.3f %8.3f %8.3f  %8.1f       %8.3f s\n", m.name, med, minOf(m.times),
           maxOf(m.times), mb / med, median(m.cpus));
    if (m.plainPipe && (fastest == nullptr || med < median(fastest->times))) fastest = &m;
  }
  printf("seconds of each run, in the order run:\n");
  for (const Method& m : methods) {
    printf("  %-24s", m.name);
    for (double t : m.times) printf(" %.3f", t);
    printf("\n");
  }
  const double fastMedian = median(fastest->times);
  printf("fastest pipe reader (median): %s\n", fastest->name);
  printf("ratios to its median          median (goal >= 0.9)   slowest run (goal >= 0.7)\n");
  for (const Method& m : methods) {
    if (!m.judged) continue;
    printf("  %-26s %5.2f                  %5.2f\n", m.name, fastMedian / median(m.times),
           fastMedian / maxOf(m.times));
  }
  return 0;
}
