// Path and file functions, directory creation and temporary names.
#include "libcommon/path.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "internal.h"
#include "libcommon/proc.h"
#include "libcommon/text.h"
#include "libcommon/timefn.h"
#include "os/names.h"
#include "paths.h"

static const char kUnit[] = "libcommon";

// Collapses each run of slashes to one and drops a trailing slash unless it is the whole path,
// working in place and returning the new length. For example, "//a//b/" becomes "/a/b" (4) and
// "///" becomes "/" (1).
int eraseExcessSlash(char* path) {
  LC_ASSERT("eraseExcessSlash", path != NULL);
  size_t o = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    // o never passes i, so the in-place write never overtakes the read, and an empty string stays
    // empty.
    if (path[i] == '/' && o > 0 && path[o - 1] == '/') continue;
    path[o++] = path[i];
  }
  if (o > 1 && path[o - 1] == '/') --o;
  path[o] = '\0';
  return static_cast<int>(o);
}

// Copies the last component into dst, truncated to size-1 bytes, and returns the bytes written.
// For example, "/x/abcdef" with size 3 gives "ab" and returns 2.
int baseName(const char* src, char* dst, size_t size) {
  LC_ASSERT("baseName", src != NULL);
  LC_ASSERT("baseName", dst != NULL);
  if (size == 0) return 0;
  std::string path = src;
  // One trailing "/" is the name's own ("a/b/" names b); "/" stays "/".
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  // "/" is kept as itself instead of being handed to quarn::os::baseName.
  std::string base = strcmp(src, "/") == 0 ? path : quarn::os::baseName(path);
  size_t n = base.size() < size - 1 ? base.size() : size - 1;
  memmove(dst, base.data(), n);
  dst[n] = '\0';
  return static_cast<int>(n);
}

// Collapses slashes in a heap copy first, so quarn::os::dirName sees "/a/b" for "//a//b/". The
// result is truncated like baseName's: "/abcdef/x" with size 3 gives "/a" and 2. An allocation
// failure yields "" and 0.
int dirName(const char* path, char* dst, size_t size) {
  LC_ASSERT(kUnit, path != NULL);
  LC_ASSERT(kUnit, dst != NULL);
  if (size == 0) return 0;
  char* copy = strdup(path);
  if (copy == NULL) {
    dst[0] = '\0';
    return 0;
  }
  eraseExcessSlash(copy);
  strlcpy(dst, quarn::os::dirName(copy).c_str(), size);
  free(copy);
  return static_cast<int>(strlen(dst));
}

// Cuts path in place at its last slash and returns 1, so "a/b/c" becomes "a/b". "/" and a name
// with no slash return 0 and are left unchanged.
int parentPath(char* path) {
  LC_ASSERT(kUnit, path != NULL);
  char* slash = strrchr(path, '/');
  if (slash == NULL || strcmp(path, "/") == 0) return 0;
  // The parent of a top-level name is the root, not the empty text.
  if (slash == path) {
    path[1] = '\0';
  } else {
    *slash = '\0';
  }
  return 1;
}

// Returns the resolved length. When resolution fails or the result would not fit size, it returns
// 0 and copies src itself (truncated) into dst.
int realPath(const char* src, char* dst, size_t size) {
  LC_ASSERT("realPath", src != NULL);
  LC_ASSERT("realPath", dst != NULL);
  if (size == 0) return 0;
  char resolved[PATH_MAX];
  if (realpath(src, resolved) == NULL || strlen(resolved) >= size) {
    strlcpy(dst, src, size);
    return 0;
  }
  strlcpy(dst, resolved, size);
  return static_cast<int>(strlen(dst));
}

int isDir(const char* path) {
  LC_ASSERT(kUnit, path != NULL);
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

// Counts anything stat accepts that is not a directory, such as devices and FIFOs. Because stat
// follows links, a link to a file counts as well.
int isFile(const char* path) {
  LC_ASSERT(kUnit, path != NULL);
  struct stat st;
  return stat(path, &st) == 0 && !S_ISDIR(st.st_mode) ? 1 : 0;
}

int isAccessible(const char* path, int mode) {
  LC_ASSERT(kUnit, path != NULL);
  return access(path, mode) == 0 ? 1 : 0;
}

int isExecutable(const char* path) {
  LC_ASSERT(kUnit, path != NULL);
  if (access(path, X_OK) != 0) return 0;
  // access() grants X_OK to the super-user for any file with no execute bit.
  if (geteuid() == 0) {
    struct stat st;
    if (stat(path, &st) != 0 || (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) return 0;
  }
  return 1;
}

// Runs mkdir through the shell with all output discarded and returns 1 only on exit status 0. An
// existing directory, or a missing parent when parents is 0, therefore gives 0.
int makeDir(const char* path, mode_t mode, int parents) {
  LC_ASSERT(kUnit, path != NULL);
  if (path[0] == '\0') return 0;
  // A name beginning with "-" would be read as an option.
  const char* lead = path[0] == '-' ? "./" : "";
  size_t escSize = strlen(path) * 3 + 1;
  char* esc = static_cast<char*>(malloc(escSize));
  if (esc == NULL) return 0;
  shellEsc(path, esc, escSize);
  char modeText[16];
  // Mode 0 means 0777; otherwise only the permission and special bits are passed, as four octal
  // digits, so 0750 gives "-m 0750".
  snprintf(modeText, sizeof modeText, "-m %4.4o",
           mode != 0 ? static_cast<unsigned>(mode & 07777) : 0777u);
  char* cmd = format("mkdir %s %s %s%s", parents ? "-p" : "", modeText, lead, esc);
  free(esc);
  if (cmd == NULL) return 0;
  int rc = procExec(cmd, PROC_STDIN_NULL | PROC_STDOUT_NULL | PROC_STDERR_NULL);
  free(cmd);
  return rc == 0 ? 1 : 0;
}

// Creates base/path one component at a time, leaves base itself alone, accepts directories that
// already exist, and returns 0 at the first failure. For base "/t" and path "a/b//c/" it calls
// mkdir on "/t/a", "/t/a/b" and "/t/a/b//c", skipping the empty components.
int mkdirR(const char* base, const char* path, mode_t mode) {
  LC_ASSERT(kUnit, path != NULL);
  size_t baseLen = base ? strlen(base) : 0;
  size_t total = baseLen + 1 + strlen(path) + 1;
  char* full = static_cast<char*>(malloc(total));
  if (full == NULL) return 0;
  full[0] = '\0';
  size_t start = 0;
  if (baseLen > 0) {
    strlcpy(full, base, total);
    strlcat(full, "/", total);
    start = strlen(full);
  }
  strlcat(full, path, total);
  int ok = 1;
  // Create each prefix that ends at a '/' below base, then the whole path.
  for (size_t i = start;; ++i) {
    char c = full[i];
    if (c != '/' && c != '\0') continue;
    if (i > 0 && full[i - 1] != '/') {
      // Terminating at i turns full into the current prefix; c is restored afterwards so the scan
      // goes on over the whole string.
      full[i] = '\0';
      if (mkdir(full, mode) != 0 && !(errno == EEXIST && isDir(full))) {
        char eb[128];
        LC_LOG_DBG(LC_LEVEL >= 0, kUnit, "*** failed to mkdir():%s,%s",
                   lc::errText(errno, eb, sizeof eb), full);
        ok = 0;
      }
      full[i] = c;
    }
    if (c == '\0' || !ok) break;
  }
  free(full);
  return ok;
}

// template_ is rewritten in place with the name mkostemp picks; the saved copy serves only the
// failure log.
int createTempFile(int* fd, char* template_) {
  LC_ASSERT(kUnit, fd != NULL);
  LC_ASSERT(kUnit, template_ != NULL);
  char original[LC_PATH_SIZE];
  strlcpy(original, template_, sizeof original);
  *fd = mkostemp(template_, O_CLOEXEC);
  if (*fd < 0) {
    char eb[128];
    LC_LOG_DBG(LC_LEVEL > 0, kUnit, "*** failed to mkstemp(%s) : %s", original,
               lc::errText(errno, eb, sizeof eb));
    return 0;
  }
  return 1;
}

// 8 characters of the 63-character set from the kernel's random source, so
// that names under a shared directory cannot be guessed.
static void randomName(char out[9], unsigned int* seed) {
  unsigned char bytes[8];
  // On a short or failed read, the caller's seed drives randStringBasic instead.
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    randStringBasic(out, 9, seed);
    return;
  }
  for (int i = 0; i < 8; ++i) out[i] = RAND_CHARSET_BASIC[bytes[i] % 63];
  out[8] = '\0';
}

// Makes a new directory named parent/prefix, a dot, three hex digits of the current millisecond
// count modulo 1000, then 8 random characters. At 1234 ms, with parent "/t" and prefix "x", this
// gives "/t/x.0ea" followed by the random part. Returns 1 with that name in buf.
int createTempDir(char* buf, size_t size, const char* prefix, const char* parent,
                  unsigned int* seed) {
  LC_ASSERT(kUnit, buf != NULL);
  LC_ASSERT(kUnit, prefix != NULL);
  LC_ASSERT(kUnit, size > 0);
  char parentBuf[LC_PATH_SIZE];
  if (parent == NULL || parent[0] == '\0') {
    if (quarnSysPath("/tmp", parentBuf, sizeof parentBuf) == NULL) return 0;
  } else {
    strlcpy(parentBuf, parent, sizeof parentBuf);
  }
  struct stat st;
  // A parent that exists but is not a directory fails at once; a missing parent is created
  // together with its own parents.
  if (stat(parentBuf, &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return 0;
  } else if (!makeDir(parentBuf, 0777, 1)) {
    LC_LOG_DBG(LC_LEVEL >= 0, kUnit, "failed to create dir:%s", parentBuf);
    return 0;
  }
  // Only a name clash (EEXIST) leads to another of the ten attempts; any other error ends the
  // call.
  for (int attempt = 0; attempt < 10; ++attempt) {
    char rnd[9];
    randomName(rnd, seed);
    char name[LC_PATH_SIZE];
    int n = snprintf(name, sizeof name, "%s/%s.%.3x%s", parentBuf, prefix,
                     static_cast<unsigned>(getNow_msec() % 1000), rnd);
    if (n < 0 || static_cast<size_t>(n) >= sizeof name) return 0;
    eraseExcessSlash(name);
    // mkdir(2) creates the name exclusively with mode 0700 (never an
    // existing or planted entry).
    if (mkdir(name, 0700) == 0) {
      // The length check comes after mkdir, so a name too long for buf is removed again and
      // nothing is left behind.
      if (strlen(name) >= size) {
        rmdir(name);
        return 0;
      }
      strlcpy(buf, name, size);
      return 1;
    }
    if (errno != EEXIST) {
      char eb[128];
      LC_LOG_DBG(LC_LEVEL >= 0, kUnit, "*** failed to mkdir():%s,%s",
                 lc::errText(errno, eb, sizeof eb), name);
      return 0;
    }
  }
  return 0;
}

// Renders mode in the ten-character listing form: a type letter, then three rwx triples.
// Set-user-ID, set-group-ID and sticky show as s/S or t/T, depending on whether the matching
// execute bit is set. Regular files and unlisted types show '-', and the text is truncated to
// size-1 bytes.
char* makeModeString(char* buf, size_t size, mode_t mode) {
  LC_ASSERT(kUnit, buf != NULL);
  if (size == 0) return buf;
  char s[11];
  char type = '-';
  if (S_ISDIR(mode))
    type = 'd';
  else if (S_ISCHR(mode))
    type = 'c';
  else if (S_ISBLK(mode))
    type = 'b';
  else if (S_ISFIFO(mode))
    type = 'p';
  else if (S_ISLNK(mode))
    type = 'l';
  else if (S_ISSOCK(mode))
    type = 's';
  s[0] = type;
  s[1] = (mode & S_IRUSR) ? 'r' : '-';
  s[2] = (mode & S_IWUSR) ? 'w' : '-';
  s[3] = (mode & S_ISUID) ? ((mode & S_IXUSR) ? 's' : 'S') : ((mode & S_IXUSR) ? 'x' : '-');
  s[4] = (mode & S_IRGRP) ? 'r' : '-';
  s[5] = (mode & S_IWGRP) ? 'w' : '-';
  s[6] = (mode & S_ISGID) ? ((mode & S_IXGRP) ? 's' : 'S') : ((mode & S_IXGRP) ? 'x' : '-');
  s[7] = (mode & S_IROTH) ? 'r' : '-';
  s[8] = (mode & S_IWOTH) ? 'w' : '-';
  s[9] = (mode & S_ISVTX) ? ((mode & S_IXOTH) ? 't' : 'T') : ((mode & S_IXOTH) ? 'x' : '-');
  s[10] = '\0';
  strlcpy(buf, s, size);
  return buf;
}
