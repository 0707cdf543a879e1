#include "libcommon/assertion.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "internal.h"

namespace lc {
int threadId() { return static_cast<int>(syscall(SYS_gettid)); }

const char* errText(int err, char* buf, unsigned size) {
  // GNU strerror_r returns either buf or a static text.
  return strerror_r(err, buf, size);
}
}  // namespace lc

// The report is formatted on the stack and written with write(2): the process
// may be in any state when a tool breaks a contract.
static void writeAll(const char* s, size_t n) {
  while (n > 0) {
    ssize_t w = write(2, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}

extern "C" void lcAssertFail(const char* unit, int line, const char* cond) {
  char buf[1024];
  int n = snprintf(buf, sizeof buf, "*** assertion failed,P=%d,T=%d\n*** %s:%d(%s)\n",
                   static_cast<int>(getpid()), lc::threadId(), unit ? unit : "", line,
                   cond ? cond : "");
  if (n > static_cast<int>(sizeof buf) - 1) n = sizeof buf - 1;
  if (n > 0) writeAll(buf, static_cast<size_t>(n));
  abort();
}

extern "C" void lcAssertFailShort(const char* unit, int line) {
  char buf[512];
  int n = snprintf(buf, sizeof buf, "*** assertion failed\n*** %s:%d\n", unit ? unit : "", line);
  if (n > static_cast<int>(sizeof buf) - 1) n = sizeof buf - 1;
  if (n > 0) writeAll(buf, static_cast<size_t>(n));
  abort();
}
