// Test helper: one log-writing process for the concurrency tests.
// Usage: log_stress_helper cc|rc WRITER LINES DELAY_MS
// Waits DELAY_MS, selects the writer variant (which rotates oversized logs),
// then writes LINES route-log lines "stress writer=WW line=LLLL <padding>".
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "log_write.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const bool cc = std::strcmp(argv[1], "cc") == 0;
  const int writer = std::atoi(argv[2]);
  const int lines = std::atoi(argv[3]);
  usleep(static_cast<useconds_t>(std::atoi(argv[4])) * 1000);
  if ((cc ? gLogWrite.initCC() : gLogWrite.initRC()) != 0) return 1;
  const std::string pad(60, 'p');
  for (int i = 0; i < lines; ++i) {
    gLogWrite.RouteLogWrite("stress writer=%02d line=%04d %s", writer, i, pad.c_str());
  }
  return 0;
}
