/*
 * Opens files only when they are regular (and, on request, singly linked), copies whole files, and
 * replaces or moves a file so that readers see the old or the whole new one. copyFile opens its
 * source through openRegular and hands the descriptor to copyFd, which streams it with pump.
 * replaceFile writes a hidden temporary file beside the target, registers it with SignalCleanup
 * until it has been renamed or removed, then renames it over the target. moveFile tries rename()
 * first and falls back to replaceFile across file systems.
 */
#include "fileops.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "cleanup.h"
#include "os/fd.h"
#include "os/names.h"

namespace confsend {
namespace {

using quarn::os::UniqueFd;

// Closes `fd` now; close()'s result.
int closeNow(UniqueFd& fd) { return ::close(fd.release()); }

// The message is the action, the path and the system text for `err`, as in "open /a: " followed by
// the text for ENOENT.
std::string errText(const char* what, const std::string& path, int err) {
  return std::string(what) + " " + path + ": " + strerror(err);
}

// Copies everything readable from `in` to `out`.
CopyFailure pump(int in, const std::string& src, int out, const std::string& dst,
                 std::string& error) {
  // The 64 KiB buffer is reused for every read; a read of 0 bytes is end of input and the only
  // success.
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n == 0) return CopyFailure::kNone;
    if (n < 0) {
      // An interrupted read is retried, not reported.
      if (errno == EINTR) continue;
      error = errText("read", src, errno);
      return CopyFailure::kRead;
    }
    if (!quarn::os::writeAll(out, buf.data(), static_cast<size_t>(n))) {
      // errno is read as writeAll left it.
      error = errText("write", dst, errno);
      return CopyFailure::kWrite;
    }
  }
}

}  // namespace

bool TempDir::create(const std::string& pathTemplate, std::string& error) {
  // mkdtemp rewrites the X's in place, so it needs a writable NUL-terminated copy of the template.
  std::vector<char> name(pathTemplate.begin(), pathTemplate.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    error = strerror(errno);
    return false;
  }
  // m_path is set only on success, so created() stays false after a failure.
  m_path = name.data();
  return true;
}

int openRegular(const std::string& path, bool singleLink, std::string& error) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer (it is refused
  // below); it changes nothing for the regular file that is accepted.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    // ELOOP from O_NOFOLLOW means the last component is a symbolic link; errno is restored because
    // building the message may change it.
    error = err == ELOOP ? "open " + path + ": a symbolic link" : errText("open", path, err);
    errno = err;
    return -1;
  }
  struct stat st;
  // fstat checks the file actually opened, so the path cannot be swapped between the check and the
  // use.
  if (fstat(fd, &st) != 0) {
    int err = errno;
    error = errText("stat", path, err);
    ::close(fd);
    errno = err;
    return -1;
  }
  const char* refusal = nullptr;
  if (!S_ISREG(st.st_mode)) {
    refusal = "not a regular file";
  } else if (singleLink && st.st_nlink != 1) {
    refusal = "a file with other hard links";
  }
  if (refusal != nullptr) {
    error = "open " + path + ": " + refusal;
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

CopyFailure copyFile(const std::string& src, const std::string& dst, std::string& error) {
  UniqueFd in(openRegular(src, true, error));
  if (in.get() < 0) return CopyFailure::kRead;
  return copyFd(in.get(), src, dst, error);
}

CopyFailure copyFd(int in, const std::string& src, const std::string& dst, std::string& error) {
  struct stat st;
  // Rewinding lets a descriptor already read, as after a comparison, still be copied from its
  // first byte.
  if (fstat(in, &st) != 0 || lseek(in, 0, SEEK_SET) != 0) {
    error = errText("read", src, errno);
    return CopyFailure::kRead;
  }
  UniqueFd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.get() < 0) {
    error = errText("create", dst, errno);
    return CopyFailure::kWrite;
  }
  CopyFailure rc = pump(in, src, out.get(), dst, error);
  // Only the 0777 permission bits are copied here, while replaceFile keeps 07777.
  if (rc == CopyFailure::kNone && fchmod(out.get(), st.st_mode & 0777) != 0) {
    error = errText("chmod", dst, errno);
    rc = CopyFailure::kWrite;
  }
  // A failing close counts as a failed write and removes `dst`.
  if (rc == CopyFailure::kNone && closeNow(out) != 0) {
    error = errText("close", dst, errno);
    rc = CopyFailure::kWrite;
  }
  if (rc != CopyFailure::kNone) ::unlink(dst.c_str());
  return rc;
}

CopyFailure replaceFile(const std::string& src, const std::string& dst, std::string& error) {
  UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (in.get() < 0 || fstat(in.get(), &st) != 0) {
    error = errText("open", src, errno);
    return CopyFailure::kRead;
  }
  // The temporary sits in `dst`'s directory so the rename stays on one file system: "/d/f.csv"
  // gives "/d/.f.csv.XXXXXX".
  std::string tmpl = quarn::os::dirName(dst) + "/." + quarn::os::baseName(dst) + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  UniqueFd out(mkostemp(name.data(), O_CLOEXEC));
  if (out.get() < 0) {
    error = errText("create", tmpl, errno);
    return CopyFailure::kWrite;
  }
  const std::string tmp = name.data();
  // Registered so that a signal ending the process removes the partial file; dropped once it is
  // renamed or unlinked.
  SignalCleanup::add(tmp, false);
  CopyFailure rc = pump(in.get(), src, out.get(), tmp, error);
  if (rc == CopyFailure::kNone && fchmod(out.get(), st.st_mode & 07777) != 0) {
    error = errText("chmod", tmp, errno);
    rc = CopyFailure::kWrite;
  }
  // The data reaches the disk before the name points at it.
  if (rc == CopyFailure::kNone && fsync(out.get()) != 0) {
    error = errText("fsync", tmp, errno);
    rc = CopyFailure::kWrite;
  }
  if (rc == CopyFailure::kNone && closeNow(out) != 0) {
    error = errText("close", tmp, errno);
    rc = CopyFailure::kWrite;
  }
  if (rc == CopyFailure::kNone && ::rename(tmp.c_str(), dst.c_str()) != 0) {
    error = errText("rename to", dst, errno);
    rc = CopyFailure::kWrite;
  }
  if (rc != CopyFailure::kNone) ::unlink(tmp.c_str());
  SignalCleanup::drop(tmp);
  if (rc != CopyFailure::kNone) return rc;
  // Make the rename itself durable; a failure here loses nothing already done.
  UniqueFd dir(::open(quarn::os::dirName(dst).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The directory's fsync result is ignored.
  if (dir.get() >= 0) fsync(dir.get());
  return CopyFailure::kNone;
}

bool moveFile(const std::string& src, const std::string& dst, std::string& error) {
  if (::rename(src.c_str(), dst.c_str()) == 0) return true;
  // Only EXDEV (different file systems) falls back to copying; `src` is unlinked after a
  // successful replace, ignoring that result.
  if (errno != EXDEV) {
    error = errText("rename to", dst, errno);
    return false;
  }
  if (replaceFile(src, dst, error) != CopyFailure::kNone) return false;
  ::unlink(src.c_str());
  return true;
}

}  // namespace confsend
