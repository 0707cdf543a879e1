/*
 * Closes owned descriptors and loops write(2) and read(2) over short transfers and EINTR until
 * every byte is written or the end of input is read.
 */
#include "os/fd.h"

#include <errno.h>
#include <unistd.h>

namespace quarn {
namespace os {

void UniqueFd::reset(int fd) {
  // Closing only a different descriptor keeps reset(get()) from closing the descriptor it goes on
  // holding.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

bool writeAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write of zero bytes would loop forever, so it counts as a failure with EIO.
    if (w == 0) {
      errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool writeAll(int fd, const std::string& data) { return writeAll(fd, data.data(), data.size()); }

bool readAll(int fd, std::string& out, size_t limit) {
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) return true;
    // The first test keeps the subtraction from wrapping; a chunk that would pass the limit is
    // refused whole and not appended.
    if (out.size() > limit || static_cast<size_t>(r) > limit - out.size()) {
      errno = EFBIG;
      return false;
    }
    out.append(buf, static_cast<size_t>(r));
  }
}

}  // namespace os
}  // namespace quarn
