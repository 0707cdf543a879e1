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
#include "paths.h"
#include "util_fd.h"

using quarn::Fd;

namespace {

std::string parentOf(const std::string& canonical) {
  auto pos = canonical.rfind('/');
  return pos == 0 || pos == std::string::npos ? "/" : canonical.substr(0, pos);
}

std::string baseOf(const std::string& canonical) {
  auto pos = canonical.rfind('/');
  return pos == std::string::npos ? canonical : canonical.substr(pos + 1);
}

quarn::UnlinkAtFn g_unlinkat = ::unlinkat;

// Guard without the trace and log lines (removeFiles applies it twice).
bool allowedCanonical(const std::string& canonical) {
  if (canonical == "/" || canonical.empty()) return false;
  StringList names;
  size_t start = 1;
  while (start <= canonical.size()) {
    size_t end = canonical.find('/', start);
    if (end == std::string::npos) end = canonical.size();
    if (end > start) names.push_back(canonical.substr(start, end - start));
    start = end + 1;
  }
  if (!names.empty() && names[0] == "tmp") return names.size() >= 2;
  return names.size() >= 3;
}

// Removes `name` below the open directory `parentFd`, depth first, without
// following symbolic links and without entering another file system.
int removeTree(int parentFd, const char* name, const std::string& shown, dev_t dev) {
  struct stat st;
  if (fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    QRN_ILOG("%s:failed to stat():%s,%s", "QRN90009L", shown.c_str(), strerror(errno));
    return -1;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (g_unlinkat(parentFd, name, 0) != 0) {
      QRN_ILOG("%s:failed to unlink():%s,%s", "QRN90009L", shown.c_str(), strerror(errno));
      return -1;
    }
    return 0;
  }
  if (st.st_dev != dev) {
    QRN_ILOG("%s:%s is on another file system, not removed", "QRN90009L", shown.c_str());
    return -1;
  }
  int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    QRN_ILOG("%s:failed to open():%s,%s", "QRN90009L", shown.c_str(), strerror(errno));
    return -1;
  }
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return -1;
  }
  StringList entries;
  while (struct dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    entries.push_back(e->d_name);
  }
  for (const std::string& entry : entries) {
    if (removeTree(dirfd(dir), entry.c_str(), shown + "/" + entry, dev) != 0) {
      closedir(dir);
      return -1;
    }
  }
  closedir(dir);
  if (g_unlinkat(parentFd, name, AT_REMOVEDIR) != 0) {
    QRN_ILOG("%s:failed to rmdir():%s,%s", "QRN90009L", shown.c_str(), strerror(errno));
    return -1;
  }
  return 0;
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
    size_t next = path.find('/', pos + 1);
    cur = path.substr(0, next);
    pos = next;
    if (cur.empty() || cur == "/" || cur.back() == '/') continue;
    if (mkdir(cur.c_str(), 0755) != 0) {
      struct stat st;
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
  if (realpath(parentOf(canonical).c_str(), resolved) == nullptr) {
    QRN_ILOG("%s:failed to resolve %s:%s", "QRN90009L", canonical.c_str(), strerror(errno));
    return -1;
  }
  std::string parent = resolved;
  std::string name = baseOf(canonical);
  std::string target = (parent == "/" ? "" : parent) + "/" + name;
  if (!allowedCanonical(target)) {
    QRN_ILOG("%s:%s too shallow to delete", "QRN90008L", target.c_str());
    return 0;
  }
  Fd parentFd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parentFd.get() < 0) return -1;
  if (recursive != 1) {
    struct stat st;
    if (fstatat(parentFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return -1;
    }
    return g_unlinkat(parentFd.get(), name.c_str(), 0) == 0 ? 0 : -1;
  }
  struct stat top;
  if (fstatat(parentFd.get(), name.c_str(), &top, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  QRN_ILOG("remove path=%s", target.c_str());
  return removeTree(parentFd.get(), name.c_str(), target, top.st_dev);
}
