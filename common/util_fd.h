// A descriptor closed on scope exit (used inside common/ only).
#ifndef QUARN_COMMON_UTIL_FD_H
#define QUARN_COMMON_UTIL_FD_H

#include <unistd.h>

namespace quarn {

class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }
  void reset(int fd = -1) {
    if (m_fd >= 0) close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd;
};

}  // namespace quarn

#endif  // QUARN_COMMON_UTIL_FD_H
