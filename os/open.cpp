/*
 * Opens files for appending only when they are regular files reached without a link, creates files
 * under random names with O_EXCL, and moves them to their final names. openFreshAt retries random
 * names only on EEXIST; renameIntoPlace falls back from a no-replace rename to a hard link and an
 * unlink.
 */
#include "os/open.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace quarn {
namespace os {
namespace {

const char kNameChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kFreshAttempts = 100;
constexpr size_t kFreshLength = 10;

// Random letters and digits; where the kernel gives no random bytes, the
// time and a counter (O_EXCL keeps a guessed name harmless: it is not used).
std::string randomLetters() {
  unsigned char bytes[kFreshLength];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    static unsigned counter = 0;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    unsigned long long v = static_cast<unsigned long long>(ts.tv_nsec) ^
                           (static_cast<unsigned long long>(getpid()) << 20) ^ ++counter;
    for (unsigned char& b : bytes) {
      v = v * 6364136223846793005ULL + 1442695040888963407ULL;
      b = static_cast<unsigned char>(v >> 33);
    }
  }
  std::string out;
  // The size less one leaves out the array's terminating NUL, so each byte picks one of the 62
  // letters and digits.
  for (unsigned char b : bytes) out += kNameChars[b % (sizeof kNameChars - 1)];
  return out;
}

}  // namespace

int openForAppend(const std::string& path, bool create, mode_t mode) {
  // O_NONBLOCK makes a FIFO with no reader fail at once with ENXIO, and O_NOFOLLOW makes a link at
  // the last name fail with ELOOP.
  int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0);
  int fd = ::open(path.c_str(), flags, mode);
  if (fd < 0) return -1;
  struct stat st;
  // The open alone accepts devices such as /dev/null, so the type is checked on the opened
  // descriptor, not the name.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

int openFreshAt(int dirfd, const std::string& prefix, mode_t mode, std::string& name, int flags) {
  for (int attempt = 0; attempt < kFreshAttempts; ++attempt) {
    std::string candidate = prefix + randomLetters();
    int fd = openat(dirfd, candidate.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | flags, mode);
    if (fd >= 0) {
      name = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

bool renameIntoPlace(int dirfd, const std::string& fresh, const std::string& name, bool replace) {
  if (replace) return renameat(dirfd, fresh.c_str(), dirfd, name.c_str()) == 0;
  if (renameat2(dirfd, fresh.c_str(), dirfd, name.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // No such rename here: link(2) never replaces either.
  if (linkat(dirfd, fresh.c_str(), dirfd, name.c_str(), 0) != 0) return false;
  // The file already has its new name, so the removal's result does not change the answer.
  unlinkat(dirfd, fresh.c_str(), 0);
  return true;
}

}  // namespace os
}  // namespace quarn
