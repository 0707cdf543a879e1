// printf-style formatting into a string of any length, for log lines and
// messages of both halves.
#ifndef QUARN_OS_FORMAT_H
#define QUARN_OS_FORMAT_H

#include <stdarg.h>

#include <string>

namespace quarn {
namespace os {

// The text `format` makes of `args`, however long; "" for a null format or an
// output error. `args` is only copied: the caller may use it again.
std::string vformat(const char* format, va_list args);

}  // namespace os
}  // namespace quarn

#endif  // QUARN_OS_FORMAT_H
