// File-system helpers of the class-based tools: directories, sizes and the
// guarded deletion that keeps a root tool from deleting "/", a shallow system
// directory, or anything outside the named tree.
//
// Failures are logged to gLog with a tag "QRN900nnL" and a source position,
// and reported by the result (-1, 0 or an empty value); nothing throws.
#ifndef QUARN_COMMON_UTIL_FS_H
#define QUARN_COMMON_UTIL_FS_H

#include <string>

#include "util_text.h"

// ---- directories and deletion ---------------------------------------------------

/// Creates `path` with mode 0755; with `recursive` 1 also every missing
/// parent (an existing directory is then no error). 0 or -1.
int makeDir(const std::string& path, int recursive);
/// Creates `dst` like makeDir(dst, 1) with the owner and permission bits of `src`. 0 or -1.
int dupDir(const char* src, const char* dst);
/// The deletion guard on the textual canonical path: 1 allowed, 0 refused
/// ("/", fewer than two names under /tmp, fewer than three elsewhere).
int isAllowDelete(const std::string& path);
/// Deletes a file (recursive 0) or a whole tree (recursive 1). The guard is
/// applied to the canonical path and to the path as the system resolves its
/// parent directories; the removal works on that resolved path and never
/// follows a symbolic link or enters another file system inside the tree.
/// 0 when everything was removed, -1 at the first failure (entries removed
/// before stay removed), 0 without deleting anything when the guard refuses.
int removeFiles(const char* path, int recursive);

namespace quarn {
/// Seam for tests: the unlinkat(2) that removeFiles uses (null restores it).
using UnlinkAtFn = int (*)(int dirfd, const char* name, int flags);
void setUnlinkAtForTest(UnlinkAtFn fn);
}  // namespace quarn

#endif  // QUARN_COMMON_UTIL_FS_H
