// Opens that no other user of the server can redirect: the tools run as root
// in directories others may write, so a name is never followed through a
// link, never waited on as a FIFO, and a new file appears under its name only
// complete.
#ifndef QUARN_OS_OPEN_H
#define QUARN_OS_OPEN_H

#include <sys/types.h>

#include <string>

namespace quarn {
namespace os {

/// Opens `path` for appending (close-on-exec), creating it with `mode` when
/// `create` and it is missing. Refuses a symbolic link at the last name (ELOOP),
/// does not wait on a FIFO without a reader (ENXIO) and accepts only a regular
/// file (EINVAL otherwise). The descriptor, or -1 with errno set.
int openForAppend(const std::string& path, bool create, mode_t mode = 0644);

/// Creates a new file for writing (close-on-exec, plus `flags`) in the
/// directory `dirfd` under a fresh name: `prefix` followed by random letters
/// and digits, made with O_CREAT|O_EXCL|O_NOFOLLOW, so nothing found there is
/// opened. `prefix` may hold directories below `dirfd` (AT_FDCWD: the working
/// directory). The mode is `mode` as the umask leaves it. Sets `name` to the
/// name made (relative to `dirfd`); the descriptor, or -1 with errno set
/// (EEXIST when every name tried was taken).
int openFreshAt(int dirfd, const std::string& prefix, mode_t mode, std::string& name,
                int flags = 0);

/// Gives the entry `fresh` of `dirfd` the name `name` there. With `replace`
/// whatever has that name is replaced in one step (rename); without, nothing
/// is replaced (errno EEXIST), also on file systems without the no-replace
/// rename (a second name, then `fresh` removed). true, or false with errno set
/// and `fresh` left for the caller to remove.
bool renameIntoPlace(int dirfd, const std::string& fresh, const std::string& name, bool replace);

}  // namespace os
}  // namespace quarn

#endif  // QUARN_OS_OPEN_H
