// Times reading a child's whole output through the library's readers against
// the same child writing to /dev/null. Usage: libcommon_read_bench FILE [runs]
// Prints one line per method with the best time and the throughput, then the
// ratios to the plain cat.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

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

  double best[3] = {1e9, 1e9, 1e9};
  for (int r = 0; r < runs; ++r) {
    double t0 = now();
    if (procExec(catNull.c_str(), 7) != 0) return 1;
    double t1 = now();
    char* data = nullptr;
    size_t size = 0;
    if (procGetOutput(cat.c_str(), &data, &size) != 0 || size != static_cast<size_t>(st.st_size)) {
      fprintf(stderr, "procGetOutput read %zu of %lld bytes\n", size, static_cast<long long>(st.st_size));
      return 1;
    }
    free(data);
    double t2 = now();
    Count c;
    if (procGetLines_cb(cat.c_str(), countLine, &c) != 0 || c.bytes != static_cast<size_t>(st.st_size)) {
      fprintf(stderr, "procGetLines_cb read %zu of %lld bytes\n", c.bytes, static_cast<long long>(st.st_size));
      return 1;
    }
    double t3 = now();
    if (t1 - t0 < best[0]) best[0] = t1 - t0;
    if (t2 - t1 < best[1]) best[1] = t2 - t1;
    if (t3 - t2 < best[2]) best[2] = t3 - t2;
  }
  const char* names[3] = {"cat FILE > /dev/null", "procGetOutput", "procGetLines_cb"};
  for (int i = 0; i < 3; ++i) {
    printf("%-22s %8.3f s  %8.1f MB/s\n", names[i], best[i], mb / best[i]);
  }
  printf("ratio procGetOutput/cat:   %.2f\n", best[0] / best[1]);
  printf("ratio procGetLines_cb/cat: %.2f\n", best[0] / best[2]);
  return 0;
}
