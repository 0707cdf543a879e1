/*
 * Formats through vsnprintf into a 512-byte stack buffer and, when the text does not fit, once
 * more into a heap buffer sized from the first call's count.
 */
#include "os/format.h"

#include <stdio.h>

#include <vector>

namespace quarn {
namespace os {

std::string vformat(const char* format, va_list args) {
  if (format == nullptr) return std::string();
  va_list copy;
  va_copy(copy, args);
  char small[512];
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  // n leaves out the terminator: 511 characters fit, while 512 need the second buffer of 513
  // bytes.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::vector<char> big(static_cast<size_t>(n) + 1);
  va_copy(copy, args);
  int m = vsnprintf(big.data(), big.size(), format, copy);
  va_end(copy);
  if (m < 0) return std::string();
  return std::string(big.data(), static_cast<size_t>(n));
}

}  // namespace os
}  // namespace quarn
