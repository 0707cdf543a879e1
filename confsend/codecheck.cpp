/*
 * Reads the whole file, checks that every byte is ASCII, and if so turns the first quoted "EUC" on
 * the first line into "ASCII". The rewritten text goes to a temporary file under the system
 * "/tmp", which gets the original's permission bits and owner and is then put in place by
 * moveFile. readWhole supplies the bytes and the stat that CheckAndConv copies the mode and owner
 * from. While the temporary file exists it is registered with SignalCleanup, and the Drop guard
 * removes it from that set on every return.
 */
#include "codecheck.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "cleanup.h"
#include "fileops.h"
#include "log_write.h"
#include "os/fd.h"
#include "paths.h"

namespace {

const char kEuc[] = "\"EUC\"";
const char kAscii[] = "\"ASCII\"";

// Reads the whole file (a regular file of its own, see openRegular); false
// on an open or read error.
bool readWhole(const std::string& path, std::string& out, struct stat& st) {
  std::string error;
  int fd = confsend::openRegular(path, true, error);
  if (fd < 0) return false;
  bool ok = fstat(fd, &st) == 0;
  // A 64 KiB stack buffer; a read interrupted by a signal (EINTR) is simply retried, while any
  // other error ends the loop with ok false.
  char buf[1 << 16];
  while (ok) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

bool CCodeCheck::CheckAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c & 0x80) return false;
  }
  return true;
}

int CCodeCheck::CheckAndConv(const std::string& newPath) {
  gLogWrite.RouteLogWrite("CCodeCheck::CheckAndConv start");
  std::string data;
  struct stat st;
  if (!readWhole(newPath, data, st)) {
    gLogWrite.ErrLogWrite("ERR_NEWFILEREAD: newfile open error (CCodeCheck::CheckAndConv)");
    return -11;
  }
  const bool ascii = CheckAscii(data);
  gLogWrite.RouteLogWrite("CCodeCheck::CheckAndConv EUC=%s", ascii ? "NO" : "YES");
  if (!ascii) return 0;

  // Without a newline the whole text counts as the first line, so "\"EUC\"" alone becomes
  // "\"ASCII\"".
  size_t lineEnd = data.find('\n');
  if (lineEnd == std::string::npos) lineEnd = data.size();
  size_t at = data.find(kEuc);
  // A quoted "EUC" that first appears past the first newline leaves the file untouched: in
  // "\"LX-HD\",EUC,\"x\"\n\"EUC\"\n" the match lies on line two, so 0 is returned.
  if (at == std::string::npos || at >= lineEnd) return 0;
  data.replace(at, strlen(kEuc), kAscii);

  std::string tmpl = quarn::paths::sysPath("/tmp") + "/quarnnewXXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  // mkostemp fills in the six X's; O_CLOEXEC keeps the descriptor out of any program started
  // later.
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    gLogWrite.ErrLogWrite("ERR_NEWFILEMAKE: mkstemp error \"%s\" (CCodeCheck::CheckAndConv):%s",
                          tmpl.c_str(), strerror(errno));
    return 1;
  }
  const std::string tmp = name.data();
  confsend::SignalCleanup::add(tmp, false);
  // The guard holds a reference to tmp and its destructor runs on every return below, so the
  // cleanup set never keeps this path once the function is done.
  struct Drop {
    const std::string& path;
    ~Drop() { confsend::SignalCleanup::drop(path); }
  } drop{tmp};
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits.
  bool ok = quarn::os::writeAll(fd, data) && fchmod(fd, st.st_mode & 07777) == 0;
  // Keep the owner that the collector gave the file (root can always do so).
  if (ok) ok = fchown(fd, st.st_uid, st.st_gid) == 0;
  ok = ok && fsync(fd) == 0;
  // Saves errno from the step that failed before close can overwrite it; a close error only counts
  // when every earlier step succeeded.
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  std::string error;
  if (!ok) {
    error = strerror(err);
  } else if (confsend::moveFile(tmp, newPath, error)) {
    return 0;
  }
  gLogWrite.ErrLogWrite("ERR_NEWFILEMAKE: write error \"%s to %s\" (CCodeCheck::CheckAndConv):%s",
                        tmp.c_str(), newPath.c_str(), error.c_str());
  ::unlink(tmp.c_str());
  return 1;
}
