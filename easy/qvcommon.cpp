// Message translation and small output helpers of the easy-collection tools.
#include "qvcommon.h"

#include <errno.h>
#include <fcntl.h>
#include <libintl.h>
#include <locale.h>
#include <signal.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "os/fd.h"
#include "os/names.h"
#include "os/open.h"

extern "C" {

int qvInitLocale(const char* domain) {
  int ok = setlocale(LC_ALL, "") != NULL;
  if (domain != NULL && domain[0] != '\0') {
    bindtextdomain(domain, QV_LOCALE_DIR);
    textdomain(domain);
  }
  return ok ? 1 : 0;
}

const char* qvTr(const char* text) {
  if (text == NULL || text[0] == '\0') return text;
  const char* t = gettext(text);
  return (t == NULL || t[0] == '\0') ? text : t;
}

int qvWriteAll(int fd, const void* buf, size_t n) {
  // Returns 0 only when quarn::os::writeAll reports success, so callers test the result against 0
  // or -1 rather than a byte count.
  return quarn::os::writeAll(fd, buf, n) ? 0 : -1;
}

void qvPutEscaped(FILE* out, const char* s) {
  // The byte is read as unsigned char, so bytes 0x80 and up fail the control test below and are
  // written unchanged.
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(s); *c; ++c) {
    switch (*c) {
      case '\\':
        fputs("\\\\", out);
        break;
      case '\n':
        fputs("\\n", out);
        break;
      case '\t':
        fputs("\\t", out);
        break;
      case '\r':
        fputs("\\r", out);
        break;
      default:
        // Other control bytes and DEL go out as three octal digits: 0x01 becomes "\001" and 0x7f
        // becomes "\177".
        if (*c < 0x20 || *c == 0x7f) {
          fprintf(out, "\\%03o", *c);
        } else {
          fputc(*c, out);
        }
    }
  }
}

int qvCatchSigint(void (*handler)(int)) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // sa_flags stays 0, so SA_RESTART is not set and a blocking call that the signal interrupts
  // returns EINTR.
  return sigaction(SIGINT, &sa, NULL);
}

void qvEndCommand(pid_t pid) {
  // The pid > 3 check also covers gChild being 0 (no command) and negative ids. kill(-pid) reaches
  // the whole process group; pid alone is signalled only when that fails.
  if (pid > 3 && kill(-pid, SIGTERM) != 0) kill(pid, SIGTERM);
}

int qvOpenTrusted(const char* path) {
  // O_NOFOLLOW turns a link into ELOOP, and O_NONBLOCK keeps the open from waiting on a FIFO with
  // no writer. The fstat below rejects such a FIFO.
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  int err = 0;
  if (fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
  } else if (st.st_uid != 0 && st.st_uid != getuid() && st.st_uid != geteuid()) {
    err = EPERM;
  } else if ((st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0)) {
    err = EACCES;
  }
  // Clears O_NONBLOCK only after every check has passed, so the caller gets a blocking descriptor.
  if (err == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) err = errno;
  if (err != 0) {
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

const char* qvTrustError(int err) {
  switch (err) {
    case ELOOP:
      return "a symbolic link";
    case EINVAL:
      return "not a regular file";
    case EPERM:
      return "owned by another user";
    case EACCES:
      return "writable by other users";
    default:
      return strerror(err);
  }
}

namespace {

// Creates `name`'s new content under a fresh hidden name beside it and
// renames it into place: whatever stood at the name before is replaced, never
// opened.
int createFresh(int dirfd, const char* name, mode_t mode) {
  std::string tmp;
  // mode & 0777 drops the setuid, setgid and sticky bits, both here and in fchmod.
  int fd = quarn::os::openFreshAt(dirfd, ".qvnew.", mode & 0777, tmp, O_NOCTTY);
  if (fd < 0) return -1;
  // The mode asked for, whatever the umask.
  if (fchmod(fd, mode & 0777) != 0 || !quarn::os::renameIntoPlace(dirfd, tmp, name, true)) {
    // errno is saved because unlinkat and close can change it. Removing the temporary name keeps
    // no hidden ".qvnew." file after a failure.
    int e = errno;
    unlinkat(dirfd, tmp.c_str(), 0);
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

}  // namespace

int qvOpenOutputAt(int dirfd, const char* name, int append, mode_t mode) {
  // A slash would let the name leave dirfd's directory, so only a bare name is accepted.
  if (name == NULL || name[0] == '\0' || strchr(name, '/') != NULL) {
    errno = EINVAL;
    return -1;
  }
  if (append) {
    int fd =
        openat(dirfd, name, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st;
      int err = 0;
      if (fstat(fd, &st) != 0) {
        err = errno;
      } else if (!S_ISREG(st.st_mode)) {
        err = EINVAL;
      } else if (st.st_uid != geteuid() || st.st_nlink != 1) {
        err = EPERM;
      } else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        err = errno;
      }
      if (err == 0) return fd;
      close(fd);
      errno = err;
      return -1;
    }
    // Only a missing file falls through to creation. A link at the name (ELOOP) or any other error
    // fails, and in append mode it is not replaced.
    if (errno != ENOENT) return -1;
  }
  return createFresh(dirfd, name, mode);
}

int qvOpenOutput(const char* path, int append, mode_t mode) {
  if (path == NULL || path[0] == '\0') {
    errno = ENOENT;
    return -1;
  }
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::string dir = quarn::os::dirName(p);
  std::string name = quarn::os::baseName(p);
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return -1;
  int fd = qvOpenOutputAt(dfd, name.c_str(), append, mode);
  int e = errno;
  close(dfd);
  errno = e;
  return fd;
}

FILE* qvOpenOutputFile(const char* path, int append, mode_t mode) {
  int fd = qvOpenOutput(path, append, mode);
  if (fd < 0) return NULL;
  // The stdio mode follows `append`, matching the O_APPEND or fresh-file descriptor.
  FILE* f = fdopen(fd, append ? "a" : "w");
  if (f == NULL) {
    int e = errno;
    close(fd);
    errno = e;
  }
  return f;
}

}  // extern "C"
