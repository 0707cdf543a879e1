// Helpers shared by the library's own units (not installed for the tools).
#ifndef QUARN_LIBCOMMON_INTERNAL_H
#define QUARN_LIBCOMMON_INTERNAL_H

#include "libcommon/assertion.h"
#include "libcommon/log.h"

// The library's own messages are written when entry 0 of the level table
// satisfies the condition; `lv` names that entry in the condition.
#define LC_LEVEL (EXlogLevel[0])
#define LC_LOG_APP(cond, unit, ...)                      \
  do {                                                   \
    if (cond) logApp(__LINE__, (unit), __VA_ARGS__);     \
  } while (0)
#define LC_LOG_DBG(cond, unit, ...)                      \
  do {                                                   \
    if (cond) logDbg(__LINE__, (unit), __VA_ARGS__);     \
  } while (0)

namespace lc {
// Kernel thread id (the "T=" of the assertion report, the seed of randSeed).
int threadId();
// strerror for the log lines, safe in several threads.
const char* errText(int err, char* buf, unsigned size);
}  // namespace lc

#endif
