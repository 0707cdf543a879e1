/*
 * Implements directory creation and guarded deletion. isAllowDelete and removeFiles share
 * allowedCanonical, the depth rule. removeFiles checks that rule on the textual canonical path and
 * again on the path with its parent resolved by realpath. It then opens that parent and removes
 * the last name relative to it, either directly or through removeTree, which configures
 * quarn::os::removeTreeAt and logs its failures. Every unlink goes through g_unlinkat so that
 * tests can make it fail.
 */
#include "util_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "log.h"
#include "os/fd.h"
#include "os/names.h"
#include "os/tree.h"
#include "paths.h"

namespace {

quarn::UnlinkAtFn g_unlinkat = ::unlinkat;

// Guard without the trace and log lines (removeFiles applies it twice).
bool allowedCanonical(const std::string& canonical) {
  if (canonical == "/" || canonical.empty()) return false;
  StringList names;
  size_t start = 1;
  // Splits on '/' and skips the empty names that repeated slashes produce. "/tmp//a" gives tmp and
  // a and is allowed; "/var/log" gives var and log and is refused, while "/var/log/x" is allowed.
  while (start <= canonical.size()) {
    size_t end = canonical.find('/', start);
    if (end == std::string::npos) end = canonical.size();
    if (end > start) names.push_back(canonical.substr(start, end - start));
    start = end + 1;
  }
  // Under /tmp two names are enough; everywhere else three are needed.
  if (!names.empty() && names[0] == "tmp") return names.size() >= 2;
  return names.size() >= 3;
}

// Removes `name` below the open directory `parentFd`, depth first, without
// following symbolic links and without entering another file system; the
// first failure ends it. `shown` is the path of `name` in the log lines.
int removeTree(int parentFd, const char* name, const std::string& shown) {
  quarn::os::TreeRules rules;
  rules.stopAtFailure = true;
  rules.unlink = [](const quarn::os::TreeEntry& e, int flags) {
    return g_unlinkat(e.dirfd, e.name, flags);
  };
  const std::string parent = quarn::os::dirName(shown);
  rules.failed = [&](const std::string& path, const char* call, int err) {
    // Failed paths are relative to the parent of `shown`, and "/" is not doubled. Parent "/tmp"
    // with path "x/y" gives "/tmp/x/y", and parent "/" gives "/x/y".
    std::string where = (parent == "/" ? std::string() : parent) + "/" + path;
    if (strcmp(call, "device") == 0) {
      QRN_ILOG("%s:%s is on another file system, not removed", "QRN90009L", where.c_str());
    } else if (strcmp(call, "rmdir") == 0 || strcmp(call, "unlink") == 0 ||
               strcmp(call, "stat") == 0 || strcmp(call, "open") == 0) {
      QRN_ILOG("%s:failed to %s():%s,%s", "QRN90009L", call, where.c_str(), strerror(err));
    }
  };
  return quarn::os::removeTreeAt(parentFd, name, rules);
}

}  // namespace

void quarn::setUnlinkAtForTest(UnlinkAtFn fn) { g_unlinkat = fn ? fn : ::unlinkat; }
// ---- directories and deletion ---------------------------------------------------

int makeDir(const std::string& path, int recursive) {
  if (path.empty()) return -1;
  if (recursive != 1) return mkdir(path.c_str(), 0755) == 0 ? 0 : -1;
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Walks each prefix that ends before a '/': for "/a/b/c" it makes "/a", "/a/b" and "/a/b/c".
    // Starting the search at pos+1 steps over a leading slash.
    size_t next = path.find('/', pos + 1);
    cur = path.substr(0, next);
    pos = next;
    if (cur.empty() || cur == "/" || cur.back() == '/') continue;
    if (mkdir(cur.c_str(), 0755) != 0) {
      struct stat st;
      // An existing prefix is accepted only if it is a directory; a file in the way fails the
      // call.
      if (errno != EEXIST || stat(cur.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    }
  }
  return 0;
}

int dupDir(const char* src, const char* dst) {
  if (src == nullptr || dst == nullptr) {
    QRN_ILOG("invalid param");
    return -1;
  }
  struct stat st;
  if (stat(dst, &st) == 0 && !S_ISDIR(st.st_mode)) {
    QRN_ILOG("destination:%s is already exist and it's file", dst);
    return -1;
  }
  if (stat(src, &st) != 0) {
    QRN_ILOG("%s:failed to stat():%s,%s", "QRN90001L", src, strerror(errno));
    return -1;
  }
  if (makeDir(dst, 1) != 0) {
    QRN_ILOG("%s:failed to makeDir():%s", "QRN90002L", dst);
    return -1;
  }
  // Copies the owner first and then the permission bits; the 07777 mask keeps setuid, setgid and
  // sticky.
  if (chown(dst, st.st_uid, st.st_gid) != 0 || chmod(dst, st.st_mode & 07777) != 0) {
    QRN_ILOG("%s:failed to chown/chmod():%s,%s", "QRN90002L", dst, strerror(errno));
    return -1;
  }
  return 0;
}

int isAllowDelete(const std::string& path) {
  std::string canonical = getCanonicalPath(path);
  if (!allowedCanonical(canonical)) {
    QRN_ILOG("%s:%s too shallow to delete", "QRN90008L", canonical.c_str());
    return 0;
  }
  return 1;
}

int removeFiles(const char* path, int recursive) {
  if (path == nullptr || *path == '\0') {
    QRN_ILOG("invalid param");
    return -1;
  }
  if (!isAllowDelete(path)) return 0;
  // The guard saw the textual path. Resolve the parent directories as the
  // system does and check again, so that a link or ".." in the path cannot
  // lead the removal above the depth the guard allows; then work on that
  // resolved path only.
  std::string canonical = getCanonicalPath(path);
  char resolved[PATH_MAX];
  // Only the parent is resolved; the last name stays as given, so a symbolic link there is handled
  // as the link itself.
  if (realpath(quarn::os::dirName(canonical).c_str(), resolved) == nullptr) {
    QRN_ILOG("%s:failed to resolve %s:%s", "QRN90009L", canonical.c_str(), strerror(errno));
    return -1;
  }
  std::string parent = resolved;
  std::string name = quarn::os::baseName(canonical);
  // For parent "/" this gives "/name" rather than "//name".
  std::string target = (parent == "/" ? "" : parent) + "/" + name;
  if (!allowedCanonical(target)) {
    QRN_ILOG("%s:%s too shallow to delete", "QRN90008L", target.c_str());
    return 0;
  }
  quarn::os::UniqueFd parentFd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parentFd.get() < 0) return -1;
  if (recursive != 1) {
    struct stat st;
    // Without recursion a directory is refused with EISDIR; a link to a directory is checked as a
    // link and unlinked.
    if (fstatat(parentFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return -1;
    }
    return g_unlinkat(parentFd.get(), name.c_str(), 0) == 0 ? 0 : -1;
  }
  struct stat top;
  // A missing target fails with -1 and errno from fstatat before anything is logged or removed.
  if (fstatat(parentFd.get(), name.c_str(), &top, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  QRN_ILOG("remove path=%s", target.c_str());
  return removeTree(parentFd.get(), name.c_str(), target);
}
