#include "libcommon/assertion.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "internal.h"
#include "os/fd.h"

namespace lc {
int threadId() { return static_cast<int>(syscall(SYS_gettid)); }

const char* errText(int err, char* buf, unsigned size) {
  // GNU strerror_r returns either buf or a static text.
  return strerror_r(err, buf, size);
}
}  // namespace lc

// The report is formatted on the stack and written with write(2) alone
// (os::writeAll is only write in a loop): the process may be in any state
// when a tool breaks a contract.
static void writeAll(const char* s, size_t n) { quarn::os::writeAll(STDERR_FILENO, s, n); }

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
