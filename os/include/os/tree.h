// Removal of a directory tree by descriptor. Each directory is entered with
// openat(O_NOFOLLOW|O_DIRECTORY) from the descriptor of its parent and checked
// to be the one just looked at, and each entry is removed with unlinkat()
// relative to that descriptor: no name is resolved twice, no symbolic link is
// followed (a link is removed like a file), and a directory swapped in during
// the walk is not entered. What a caller may remove is its own rule, given as
// the `visit` of the rules.
#ifndef QUARN_OS_TREE_H
#define QUARN_OS_TREE_H

#include <sys/stat.h>

#include <climits>
#include <functional>
#include <string>

namespace quarn {
namespace os {

/// One entry met by the walk.
struct TreeEntry {
  int dirfd;                // the directory holding it
  const char* name;         // its name there
  const std::string& path;  // below where the walk began: "top", "top/a/b"
  const struct stat& st;    // as found, the link itself for a link
  int depth;                // 1 for what the walk began with
};

/// What becomes of an entry (and, for a directory, of what it holds).
enum class TreeVisit {
  kRemove,    // removed, a directory after all it holds
  kWalkOnly,  // a directory is walked, but kept itself
  kSkip,      // left as it is, a directory not entered
};

struct TreeRules {
  /// Directories deeper than this are left, not entered (a failure "depth").
  int maxDepth = INT_MAX;
  /// A directory on another file system than its parent is left (a failure
  /// "device").
  bool oneFileSystem = true;
  /// The first failure ends the walk; otherwise the walk goes on with the
  /// next entry.
  bool stopAtFailure = false;
  /// The entry's fate, asked before anything is done with it; none: remove.
  std::function<TreeVisit(const TreeEntry&)> visit;
  /// Removes the entry (flags 0 or AT_REMOVEDIR), as unlinkat(2) does; none:
  /// unlinkat(2) itself. A caller may report here, or only pretend (return 0).
  std::function<int(const TreeEntry&, int flags)> unlink;
  /// Told of each failure: `call` is "stat", "open", "unlink", "rmdir",
  /// "device" or "depth", `err` the errno.
  std::function<void(const std::string& path, const char* call, int err)> failed;
};

/// Removes the entry `name` of the open directory `dirfd` and, for a
/// directory, everything below it, by the `rules`. 0 when all that the rules
/// let go is gone; -1 (errno set) when something failed (what was removed
/// before stays removed).
int removeTreeAt(int dirfd, const char* name, const TreeRules& rules = TreeRules());

/// Removes everything below the open directory `fd` (kept itself) by the
/// `rules`; entries directly in it have depth 1 and their names as path.
/// 0 or -1 as removeTreeAt.
int emptyDirAt(int fd, const TreeRules& rules = TreeRules());

}  // namespace os
}  // namespace quarn

#endif  // QUARN_OS_TREE_H
