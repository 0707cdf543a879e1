#include "temp.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log.h"
#include "paths.h"
#include "util.h"

namespace {
constexpr int kAttempts = 10;

// rename() that fails instead of replacing an existing entry.
bool renameNoReplace(const std::string& from, const std::string& to) {
  return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}
}  // namespace

CTemp::CTemp() = default;

CTemp::~CTemp() { delTempFile(nullptr); }

int CTemp::getTempFile(std::string& out, const char* name, const char* dir, int* fd) {
  int rc = 0;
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
    if (!renameNoReplace(made, path)) {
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
    if (!renameNoReplace(made, path)) {
      QRN_ILOG("%s:failed to create dir:%s", "QRN90103L", path.c_str());
      rmdir(made.c_str());
      return 0;
    }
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
