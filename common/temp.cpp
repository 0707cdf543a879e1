/*
 * Makes uniquely named temporary files and directories and remembers them for removal. getTempFile
 * and getTempDir call getTemp_sub up to kAttempts times. Each attempt creates the entry with
 * mkostemp or mkdtemp and moves it to the same name plus "_" through renameNoReplace, which never
 * replaces an existing entry. Successful paths collect in m_paths, which delTempFile empties
 * through removeFiles; the destructor calls it with null. The rename goes through gRenameNoReplace
 * so that a test can change it.
 */
#include "temp.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log.h"
#include "paths.h"
#include "util_fs.h"

namespace {
constexpr int kAttempts = 10;

int systemRenameNoReplace(const char* from, const char* to) {
  return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
// The rename step that is actually called. A function set through tempSetRenameNoReplaceForTest
// must fail with -1 and errno set, because renameNoReplace reads errno right after the call.
int (*gRenameNoReplace)(const char*, const char*) = systemRenameNoReplace;

bool refusedByFileSystem(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// Gives the new entry `from` the name `to`, failing (errno EEXIST) instead of
// replacing an entry of that name. Where the file system refuses the rename
// flag, a file gets its name through link() and unlink(), or, without hard
// links, through an exclusive creation of `to` whose descriptor then replaces
// `*fd`; a directory through mkdir() and rmdir() of the empty original.
bool renameNoReplace(const std::string& from, const std::string& to, bool isDir, int* fd) {
  if (gRenameNoReplace(from.c_str(), to.c_str()) == 0) return true;
  // Any other error ends the step with errno kept, so the caller can log it and try a new name.
  // EEXIST is one such error, raised when the "_" name is already taken.
  if (!refusedByFileSystem(errno)) return false;
  if (isDir) {
    if (mkdir(to.c_str(), 0700) != 0) return false;
    rmdir(from.c_str());
    return true;
  }
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return true;
  }
  // EPERM from link() means the file system has no hard links, and only then, or on an unsupported
  // call, is exclusive creation tried. An EEXIST from link() ends here, so an existing name is
  // never taken over.
  if (errno != EPERM && !refusedByFileSystem(errno)) return false;
  int made = open(to.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (made < 0) return false;
  // The old descriptor refers to the file about to be unlinked, so it is swapped for the one on
  // the named file. That file is empty, like the one just made, so nothing written is lost.
  close(*fd);
  *fd = made;
  unlink(from.c_str());
  return true;
}
}  // namespace

void tempSetRenameNoReplaceForTest(int (*fn)(const char*, const char*)) {
  gRenameNoReplace = fn ? fn : systemRenameNoReplace;
}

CTemp::CTemp() = default;

CTemp::~CTemp() { delTempFile(nullptr); }

int CTemp::getTempFile(std::string& out, const char* name, const char* dir, int* fd) {
  int rc = 0;
  // Stops at the first attempt that returns 1, so after 10 failures rc is 0. A null name fails all
  // 10 attempts, and each one logs "invalid param".
  for (int i = 0; i < kAttempts && rc != 1; ++i) rc = getTemp_sub(out, name, dir, fd, false);
  return rc;
}

int CTemp::getTempDir(std::string& out, const char* name, const char* dir) {
  int rc = 0;
  for (int i = 0; i < kAttempts && rc != 1; ++i) rc = getTemp_sub(out, name, dir, nullptr, true);
  return rc;
}

int CTemp::getTemp_sub(std::string& out, const char* name, const char* dir, int* fd, bool isDir) {
  out.clear();
  if (fd) *fd = -1;
  if (name == nullptr) {
    QRN_ILOG("invalid param");
    return 0;
  }
  std::string prefix = dir ? dir : quarn::paths::sysPath(quarn::paths::kTmpDir);
  QRN_TLOG("getTemp_sub():prefix=%s,templ=%s", prefix.c_str(), name);

  struct stat st;
  if (stat(prefix.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      QRN_ILOG("%s:prefix:%s already exist and it's file", "QRN90100L", prefix.c_str());
      return 0;
    }
  } else if (makeDir(prefix, 1) != 0) {
    QRN_ILOG("%s:failed to makeDir:%s", "QRN90101L", prefix.c_str());
    return 0;
  }

  // For dir "/tmp" and name "plain" the template is "/tmp/plainXXXXXX". mkostemp or mkdtemp
  // replaces the six X's, and "_" is appended for the final name, so the result is "/tmp/plain"
  // plus six characters plus "_".
  std::string templ = prefix + "/" + name + "XXXXXX";
  if (templ.size() > 4095) {
    QRN_ILOG("%s:failed to mkstemp():%s:templ=%s", "QRN90102L", strerror(ENAMETOOLONG),
             templ.c_str());
    return 0;
  }
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  std::string path;
  int openFd = -1;
  if (!isDir) {
    openFd = mkostemp(buf.data(), O_CLOEXEC);
    if (openFd < 0) {
      QRN_ILOG("%s:failed to mkstemp():%s:templ=%s", "QRN90102L", strerror(errno), templ.c_str());
      return 0;
    }
    std::string made = buf.data();
    path = made + "_";
    if (!renameNoReplace(made, path, false, &openFd)) {
      QRN_ILOG("%s:failed to rename():%s to %s:%s", "QRN90104L", made.c_str(), path.c_str(),
               strerror(errno));
      close(openFd);
      unlink(made.c_str());
      return 0;
    }
    if (fd)
      *fd = openFd;
    else
      close(openFd);
  } else {
    if (mkdtemp(buf.data()) == nullptr) {
      QRN_ILOG("%s:failed to mkstemp():%s", "QRN90102L", strerror(errno));
      return 0;
    }
    std::string made = buf.data();
    path = made + "_";
    if (!renameNoReplace(made, path, true, nullptr)) {
      QRN_ILOG("%s:failed to create dir:%s", "QRN90103L", path.c_str());
      rmdir(made.c_str());
      return 0;
    }
    // mkdtemp and the mkdir fallback both create mode 0700, and this sets the 0755 that getTempDir
    // promises.
    chmod(path.c_str(), 0755);
  }
  out = path;
  m_paths.push_back(path);
  QRN_TLOG("getTemp_sub():exit=%d,type=%s,FD=%d,%s", 1, isDir ? " DIR" : "FILE",
           fd && !isDir ? *fd : -1, path.c_str());
  return 1;
}

int CTemp::delTempFile(const char* path) {
  if (!getEnvValue("QUARN_NOT_DEL_TEMP").empty()) return 0;
  for (auto it = m_paths.begin(); it != m_paths.end();) {
    // With a null path every entry matches and the loop removes all of them. With a path, only
    // equal strings match, and every duplicate goes.
    if (path != nullptr && *it != path) {
      ++it;
      continue;
    }
    QRN_TLOG("delTempFile:%s", it->c_str());
    removeFiles(it->c_str(), 1);
    it = m_paths.erase(it);
  }
  return 0;
}
