// Times reading a child's whole output through the library's readers against
// the fastest plain reader of the same child's output through a pipe: a bare
// read() loop on a pipe from "cat FILE" (started through /bin/sh, as the
// library starts it), and "cat FILE | cat > /dev/null". The child writing
// straight to /dev/null is shown too, as the floor without a pipe.
// Usage: libcommon_read_bench FILE [runs]
// Prints one line per method with the best time and the throughput, then the
// ratios of the library's readers to the fastest pipe reader (goal >= 0.9).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "libcommon.h"

static double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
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

  // 0 floor without a pipe, 1 bare read() loop, 2 cat | cat, 3 procGetOutput,
  // 4 procGetLines_cb.
  double best[5] = {1e9, 1e9, 1e9, 1e9, 1e9};
  for (int r = 0; r < runs; ++r) {
    double t[6];
    t[0] = now();
    if (procExec(catNull.c_str(), 7) != 0) return 1;
    t[1] = now();
    if (bareRead(cat.c_str()) != static_cast<long long>(st.st_size)) {
      fprintf(stderr, "bare read() loop read the wrong size\n");
      return 1;
    }
    t[2] = now();
    if (procExec(catCat.c_str(), 7) != 0) return 1;
    t[3] = now();
    char* data = nullptr;
    size_t size = 0;
    if (procGetOutput(cat.c_str(), &data, &size) != 0 || size != static_cast<size_t>(st.st_size)) {
      fprintf(stderr, "procGetOutput read %zu of %lld bytes\n", size, static_cast<long long>(st.st_size));
      return 1;
    }
    free(data);
    t[4] = now();
    Count c;
    if (procGetLines_cb(cat.c_str(), countLine, &c) != 0 || c.bytes != static_cast<size_t>(st.st_size)) {
      fprintf(stderr, "procGetLines_cb read %zu of %lld bytes\n", c.bytes, static_cast<long long>(st.st_size));
      return 1;
    }
    t[5] = now();
    for (int i = 0; i < 5; ++i) {
      if (t[i + 1] - t[i] < best[i]) best[i] = t[i + 1] - t[i];
    }
  }
  const char* names[5] = {"cat FILE > /dev/null", "read() loop on a pipe", "cat FILE | cat", "procGetOutput",
                          "procGetLines_cb"};
  for (int i = 0; i < 5; ++i) {
    printf("%-22s %8.3f s  %8.1f MB/s\n", names[i], best[i], mb / best[i]);
  }
  const double pipeBest = best[1] < best[2] ? best[1] : best[2];
  printf("fastest pipe reader: %s\n", best[1] < best[2] ? names[1] : names[2]);
  printf("ratio procGetOutput/fastest pipe reader:   %.2f (goal >= 0.9)\n", pipeBest / best[3]);
  printf("ratio procGetLines_cb/fastest pipe reader: %.2f (goal >= 0.9)\n", pipeBest / best[4]);
  return 0;
}
