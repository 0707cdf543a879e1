// Helpers shared by the library's own units (not installed for the tools).
#ifndef QUARN_LIBCOMMON_INTERNAL_H
#define QUARN_LIBCOMMON_INTERNAL_H

#include <stddef.h>

#include "libcommon/assertion.h"
#include "libcommon/log.h"

// The library's own messages are written when entry 0 of the level table
// satisfies the condition; `lv` names that entry in the condition.
#define LC_LEVEL (EXlogLevel[0])
#define LC_LOG_APP(cond, unit, ...)                  \
  do {                                               \
    if (cond) logApp(__LINE__, (unit), __VA_ARGS__); \
  } while (0)
#define LC_LOG_DBG(cond, unit, ...)                  \
  do {                                               \
    if (cond) logDbg(__LINE__, (unit), __VA_ARGS__); \
  } while (0)

namespace lc {
// Kernel thread id (the "T=" of the assertion report, the seed of randSeed).
int threadId();
// strerror for the log lines, safe in several threads.
const char* errText(int err, char* buf, unsigned size);

// Reads the lines of a descriptor as readlnDefault does over an Io without a
// time-out (same results, same log lines), through a larger read-ahead buffer
// so that a long output costs fewer reads. Owns its buffer, not the descriptor.
class LineReader {
 public:
  explicit LineReader(int fd);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  // One line with its newline into buf, NUL-terminated: IO_OK, IO_FULL (size
  // - 1 bytes without a newline), IO_EOF or IO_ERROR.
  int readLine(const char* file, int line, char* buf, size_t size);

 private:
  int fd_;
  char* data_;
  size_t capacity_;
  size_t fill_ = 0;
  size_t pos_ = 0;
  bool eof_ = false;
  char small_[8192];
};

// The next capacity of procGetOutput's buffer: `chunk` + 1 bytes first, then
// twice the last; 0 when twice the last no longer fits in a size_t.
size_t grownCapacity(size_t capacity, size_t chunk);
}  // namespace lc

#endif
