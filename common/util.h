// File, path and command utilities of the class-based tools, in three parts:
// util_proc.h (commands and system queries), util_fs.h (directories, sizes,
// guarded deletion) and util_text.h (text, time and environment helpers).
// A file of common/ includes the part it uses; the tools include this one.
#ifndef QUARN_COMMON_UTIL_H
#define QUARN_COMMON_UTIL_H

#include "util_fs.h"
#include "util_proc.h"
#include "util_text.h"

#endif  // QUARN_COMMON_UTIL_H
