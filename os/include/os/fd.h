// The bottom of the suite: an owning descriptor and whole reads and writes.
// Both halves of the suite (the class-based tools on common/ and the
// procedural ones on libcommon/) use these instead of writing their own.
#ifndef QUARN_OS_FD_H
#define QUARN_OS_FD_H

#include <stddef.h>

#include <string>

namespace quarn {
namespace os {

// A descriptor closed when it goes out of scope (or is reset), unless it was
// released. -1 stands for none.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes the descriptor held (if any) and holds `fd` instead.
  void reset(int fd = -1);
  // Gives up ownership: the caller closes the descriptor returned.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Writes all `n` bytes, going on after signals and short writes. false (errno
// set) when a write fails or writes nothing; part may have been written.
bool writeAll(int fd, const void* data, size_t n);
bool writeAll(int fd, const std::string& data);

// Reads until the end of `fd`, appending to `out`, going on after signals.
// false (errno set) when a read fails, or (errno EFBIG) when `out` would grow
// past `limit` bytes; what was read stays in `out`.
bool readAll(int fd, std::string& out, size_t limit);

}  // namespace os
}  // namespace quarn

#endif  // QUARN_OS_FD_H
