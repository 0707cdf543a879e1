#include "os/tree.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "os/fd.h"

namespace quarn {
namespace os {
namespace {

struct Walk {
  const TreeRules& rules;
  int checkDevFrom;  // the depth from which entries must be on their parent's device
  bool stopped = false;
  int firstErr = 0;

  // Records a failure; true when the walk is to stop.
  bool fail(const std::string& path, const char* call, int err) {
    if (firstErr == 0) firstErr = err != 0 ? err : EIO;
    if (rules.failed) rules.failed(path, call, err);
    if (rules.stopAtFailure) stopped = true;
    return stopped;
  }

  int unlinkEntry(const TreeEntry& e, int flags) {
    if (rules.unlink) return rules.unlink(e, flags);
    return unlinkat(e.dirfd, e.name, flags);
  }

  // The names in the directory open at `fd`, but "." and "..": read first,
  // so that removing does not disturb the reading.
  bool names(int fd, std::vector<std::string>& out) {
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return false;
    DIR* d = fdopendir(copy);
    if (d == nullptr) {
      close(copy);
      return false;
    }
    rewinddir(d);
    errno = 0;
    while (struct dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      out.push_back(e->d_name);
    }
    int err = errno;
    closedir(d);
    errno = err;
    return err == 0;
  }

  // Everything below the directory open at `fd` (found as `st`, at `path`).
  void emptyDir(int fd, const std::string& path, const struct stat& st, int depth) {
    std::vector<std::string> entries;
    if (!names(fd, entries)) {
      if (fail(path, "open", errno)) return;
    }
    for (const std::string& n : entries) {
      entry(fd, n.c_str(), path.empty() ? n : path + "/" + n, st.st_dev, depth + 1);
      if (stopped) return;
    }
  }

  void entry(int dirfd, const char* name, const std::string& path, dev_t parentDev, int depth) {
    struct stat st;
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      fail(path, "stat", errno);
      return;
    }
    TreeEntry e{dirfd, name, path, st, depth};
    TreeVisit visit = rules.visit ? rules.visit(e) : TreeVisit::kRemove;
    if (visit == TreeVisit::kSkip) return;
    if (!S_ISDIR(st.st_mode)) {
      if (visit == TreeVisit::kRemove && unlinkEntry(e, 0) != 0) fail(path, "unlink", errno);
      return;
    }
    if (rules.oneFileSystem && depth >= checkDevFrom && st.st_dev != parentDev) {
      fail(path, "device", EXDEV);
      return;
    }
    if (depth > rules.maxDepth) {
      fail(path, "depth", ELOOP);
      return;
    }
    UniqueFd fd(openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat now;
    if (!fd.valid()) {
      fail(path, "open", errno);
      return;
    }
    if (fstat(fd.get(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
      // Another directory took the name since it was looked at.
      fail(path, "open", ESTALE);
      return;
    }
    emptyDir(fd.get(), path, st, depth);
    if (stopped) return;
    fd.reset();
    if (visit == TreeVisit::kRemove && unlinkEntry(e, AT_REMOVEDIR) != 0)
      fail(path, "rmdir", errno);
  }
};

}  // namespace

int removeTreeAt(int dirfd, const char* name, const TreeRules& rules) {
  Walk walk{rules, 2};
  walk.entry(dirfd, name, name, 0, 1);
  if (walk.firstErr == 0) return 0;
  errno = walk.firstErr;
  return -1;
}

int emptyDirAt(int fd, const TreeRules& rules) {
  Walk walk{rules, 1};
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  walk.emptyDir(fd, std::string(), st, 0);
  if (walk.firstErr == 0) return 0;
  errno = walk.firstErr;
  return -1;
}

}  // namespace os
}  // namespace quarn
