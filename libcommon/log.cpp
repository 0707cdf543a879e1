// Logs and the level table (unit "log"; the wrappers are unit "libcommon").
#include "libcommon/log.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "internal.h"
#include "libcommon/text.h"
#include "libcommon/timefn.h"
#include "os/names.h"
#include "os/open.h"

static const char kUnit[] = "log";

Log EXlogApp = {0, -1, 0, {0}, {0}};
Log EXlogDbg = {0, -1, 0, {0}, {0}};
int EXlogLevel[LOG_LEVEL_COUNT];

int logInit(Log* l, const char* file, int mode) {
  LC_ASSERT(kUnit, l != NULL);
  LC_ASSERT(kUnit, file != NULL);
  memset(l, 0, sizeof *l);
  l->fd = -1;
  l->mode = static_cast<uint32_t>(mode);
  if (strlen(file) >= sizeof l->path) {
    // A cut name would open some other file: refuse it as open() would.
    fprintf(stderr, "*** failed to open(%s):%s\n", file, strerror(ENAMETOOLONG));
    l->reported = 1;
    return 0;
  }
  strlcpy(l->file, file, sizeof l->file);
  strlcpy(l->path, file, sizeof l->path);
  return openLog(l);
}

// Opens an existing log for appending: never through a link, never a FIFO or
// device (but the null device), only a file of this user with no other name. -1 with errno (ENOENT
// when there is none yet) or with *why set.
static int openExisting(const char* path, const char** why) {
  int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ELOOP) *why = "a symbolic link";
    // A FIFO without a reader, a device without its driver, a directory.
    if (errno == ENXIO || errno == EISDIR || errno == ENODEV) *why = "not a regular file";
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  if (S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3) {
    return fd;  // the null device: a log asked to go nowhere
  }
  if (!S_ISREG(st.st_mode)) {
    *why = "not a regular file";
  } else if (st.st_uid != geteuid()) {
    *why = "owned by another user";
  } else if (st.st_nlink != 1) {
    *why = "a file with other names";
  } else {
    return fd;
  }
  close(fd);
  return -1;
}

// Creates the log under a fresh hidden name beside it and moves it into place
// without replacing anything found there meanwhile. The descriptor, -1 with
// errno (EEXIST: another writer created the log first).
static int createNew(const char* path, mode_t mode) {
  std::string prefix = quarn::os::dirName(path) + "/." + quarn::os::baseName(path) + ".";
  std::string fresh;
  int fd = quarn::os::openFreshAt(AT_FDCWD, prefix, mode, fresh, O_APPEND);
  if (fd < 0) return -1;
  if (!quarn::os::renameIntoPlace(AT_FDCWD, fresh, path, false)) {
    int err = errno;
    unlink(fresh.c_str());
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

int openLog(Log* l) {
  LC_ASSERT(kUnit, l != NULL);
  l->fd = -1;
  if (l->path[0] == '\0') return 1;
  // The log may lie in a directory others can write: what is found at the
  // name is appended to only when it is this user's own regular file, and a
  // new log appears complete, with its mode, under its name. Close-on-exec:
  // the tools run children, which must not inherit the log.
  const char* why = NULL;
  int fd = -1;
  for (int attempt = 0; attempt < 3 && fd < 0 && why == NULL; ++attempt) {
    fd = openExisting(l->path, &why);
    if (fd >= 0 || why != NULL || errno != ENOENT) break;
    fd = createNew(l->path, static_cast<mode_t>(l->mode));
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    if (!l->reported) {
      char eb[128];
      fprintf(stderr, "*** failed to open(%s):%s\n", l->path,
              why != NULL ? why : lc::errText(errno, eb, sizeof eb));
      l->reported = 1;
    }
    return 0;
  }
  l->fd = fd;
  return 1;
}

int logTerm(Log* l) {
  LC_ASSERT(kUnit, l != NULL);
  if (l->fd >= 0) close(l->fd);
  l->fd = -1;
  return 1;
}

int log_va(Log* l, const char* file, int line, const char* fmt, va_list ap) {
  LC_ASSERT(kUnit, l != NULL);
  LC_ASSERT(kUnit, fmt != NULL);
  if (l->fd < 0) return 0;

  struct timeval tv;
  gettimeofday(&tv, NULL);
  struct tm tm;
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &tm);

  char stamp[64];
  snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d.%03d\t%05d,%p", tm.tm_year + 1900,
           tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
           static_cast<int>(tv.tv_usec / 1000), static_cast<int>(getpid()),
           reinterpret_cast<void*>(pthread_self()));
  char msg[1025];
  vsnprintf(msg, sizeof msg, fmt, ap);

  char out[1024];
  int n;
  if (file != NULL) {
    char where[64];
    snprintf(where, sizeof where, "(%s:%4d)", file, line);
    n = snprintf(out, sizeof out, "%s\t%s%s\n", stamp, where, msg);
  } else {
    n = snprintf(out, sizeof out, "%s\t%s\n", stamp, msg);
  }
  if (n < 0) return 1;
  if (n > static_cast<int>(sizeof out) - 1) {
    // Cut at 1023 bytes, but keep the line end: a line without one would run
    // into the next writer's line.
    n = sizeof out - 1;
    out[n - 1] = '\n';
  }
  // One write on an O_APPEND descriptor: whole lines even with several writers.
  ssize_t w;
  do {
    w = write(l->fd, out, static_cast<size_t>(n));
  } while (w < 0 && errno == EINTR);
  return 1;
}

int logLevel(const int* levels, int count, int index) {
  LC_ASSERT(kUnit, levels != NULL);
  if (index < 0 || index >= count) return 0;
  return levels[index];
}

int logSetLevel(int* levels, int count, int index, int value) {
  LC_ASSERT(kUnit, levels != NULL);
  if (index < 0 || index >= count) return 0;
  levels[index] = value;
  return 1;
}

int initLogApp(const char* file, int mode) { return logInit(&EXlogApp, file, mode); }
int initLogDbg(const char* file, int mode) { return logInit(&EXlogDbg, file, mode); }

int termLog(void) {
  logTerm(&EXlogApp);
  logTerm(&EXlogDbg);
  return 1;
}

int logApp(int line, const char* file, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = log_va(&EXlogApp, file, line, fmt, ap);
  va_end(ap);
  return r;
}

int logDbg(int line, const char* file, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = log_va(&EXlogDbg, file, line, fmt, ap);
  va_end(ap);
  return r;
}

// Reads one number in C notation from [s, e), blanks around it allowed.
static int parseNumber(const char* s, const char* e, long* out) {
  while (s < e && (*s == ' ' || *s == '\t')) ++s;
  while (e > s && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\n' || e[-1] == '\r')) --e;
  if (s == e || e - s > 64) return 0;
  char tmp[65];
  memcpy(tmp, s, static_cast<size_t>(e - s));
  tmp[e - s] = '\0';
  if (tmp[0] == '+' || tmp[0] == ' ') return 0;
  errno = 0;
  char* end = NULL;
  long v = strtol(tmp, &end, 0);
  if (errno != 0 || end == tmp || *end != '\0') return 0;
  if (v < -2147483647L - 1 || v > 2147483647L) return 0;
  *out = v;
  return 1;
}

int initLogLevel(const char* text) {
  if (text == NULL) return 0;
  const char* end = text + strlen(text);
  const char* sep = strchr(text, '=');
  if (sep == NULL) sep = strchr(text, ',');
  long index = 0, value = 0;
  if (sep == NULL) {
    if (!parseNumber(text, end, &value)) return 0;
  } else {
    if (!parseNumber(text, sep, &index) || !parseNumber(sep + 1, end, &value)) return 0;
  }
  if (index < 0 || index >= LOG_LEVEL_COUNT) return 0;
  return logSetLevel(EXlogLevel, LOG_LEVEL_COUNT, static_cast<int>(index), static_cast<int>(value));
}
