// replaceTemplate: any template, any buffer size; the result stays inside the
// buffer and is terminated.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "libcommon/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const std::string kLong(300, 'L');
  const char* const table[] = {"a", "xyz", "bb", "", "long", kLong.c_str(), "%", "pct", nullptr};
  size_t bufSize = data[0];
  std::string templ(reinterpret_cast<const char*>(data + 1), size - 1);
  // Exactly bufSize bytes on the heap: a write past it is caught.
  char* dst = static_cast<char*>(malloc(bufSize ? bufSize : 1));
  int n = replaceTemplate(templ.c_str(), table, dst, bufSize);
  if (n < 0) abort();
  if (bufSize > 0 && strlen(dst) >= bufSize) abort();
  free(dst);
  return 0;
}
