// The owning descriptor of common/ is os::UniqueFd; this name is kept only
// for the process helpers that still include it.
#ifndef QUARN_COMMON_UTIL_FD_H
#define QUARN_COMMON_UTIL_FD_H

#include "os/fd.h"

namespace quarn {
using Fd = os::UniqueFd;
}  // namespace quarn

#endif  // QUARN_COMMON_UTIL_FD_H
