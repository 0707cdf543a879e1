// Payload reader, writer, unpacking, start modules and the item lookups.
#include "modfile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "error.h"
#include "exitcode.h"
#include "libcommon/text.h"
#include "os/fd.h"
#include "os/shell.h"
#include "os/tree.h"

namespace {

// Each record ends in this fixed trailer: a 4-byte big-endian data length, the name field of
// QV_NAME_SIZE bytes and a 4-byte big-endian type. The data comes before it and the file ends with
// the record count, so readers step backwards in units of this size.
const size_t kTrailerFields = 4 + QV_NAME_SIZE + 4; /* len, name, type */

/* Reads exactly n bytes at off; 0, or -1 with errno (0 on a short file). */
int preadAll(int fd, void *buf, size_t n, uint64_t off) {
  char *b = static_cast<char *>(buf);
  while (n > 0) {
    // pread takes an explicit offset and leaves the descriptor's file position alone, so the
    // window reader and copyItem can read any place in the file without seeking.
    ssize_t r = pread(fd, b, n, (off_t)off);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // A zero return means the file ended before n bytes arrived. Clearing errno lets callers tell
    // a short file from an I/O error.
    if (r == 0) {
      errno = 0;
      return -1;
    }
    b += r;
    n -= (size_t)r;
    off += (uint64_t)r;
  }
  return 0;
}

bool endsWith(const char *s, const char *tail) {
  // The a >= b test keeps s + a - b from pointing before s. For example, "x_mainte" and "_mainte"
  // compare the last 7 characters.
  size_t a = strlen(s), b = strlen(tail);
  return a >= b && strcmp(s + a - b, tail) == 0;
}

void freeItems(Payload *p) {
  // Items that were never loaded have data NULL from calloc, and free(NULL) does nothing. The
  // Payload itself is left for the caller to free.
  for (int i = 0; i < p->count; ++i) free(p->items[i].data);
  free(p->items);
  p->items = NULL;
  p->count = 0;
}

}  // namespace

void QVModPutInt4(unsigned char *b, uint32_t v) {
  // Big-endian order: 0x01020304 is stored as the bytes 01 02 03 04. QVModGetInt4 is the exact
  // inverse.
  b[0] = (unsigned char)(v >> 24);
  b[1] = (unsigned char)(v >> 16);
  b[2] = (unsigned char)(v >> 8);
  b[3] = (unsigned char)v;
}

uint32_t QVModGetInt4(const unsigned char *b) {
  return ((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | (uint32_t)b[3];
}

int QVModCheckName(const char *field, size_t size) {
  // A field with no NUL inside its size is refused. Otherwise the name, after one optional "./",
  // must be a single non-empty path component other than "." or "..". So "./a" passes, while
  // "a/b", "./" and "../x" get QV_ERR_READ.
  const char *nul = static_cast<const char *>(memchr(field, '\0', size));
  if (nul == NULL) return QV_ERR_READ;
  const char *n = field;
  // Only one "./" is stripped, so ".//x" still contains a slash and is refused.
  if (strncmp(n, "./", 2) == 0) n += 2;
  if (*n == '\0' || strchr(n, '/') != NULL) return QV_ERR_READ;
  if (strcmp(n, ".") == 0 || strcmp(n, "..") == 0) return QV_ERR_READ;
  return 0;
}

const char *QVModFileName(const PayloadItem *item) {
  // This applies the same stripping as QVModCheckName, so the name created in the working
  // directory is the checked component.
  return strncmp(item->name, "./", 2) == 0 ? item->name + 2 : item->name;
}

/* The payload is read from the end backwards through one window of the file:
 * the fixed fields of consecutive records and the data of small items come
 * from one read; data longer than the window is read (or left) on its own. */
namespace {

const size_t kWindow = 256 * 1024;

struct Window {
  int fd;
  unsigned char *buf;
  // buf holds the file bytes [start, end). start == end == 0 means nothing is cached.
  uint64_t start, end; /* file range held in buf */
};

/* Copies [off, off + n) of the file into dst, through the window when n fits
 * in it; 0 or -1 (errno 0 on a short file). */
int windowRead(Window *w, void *dst, size_t n, uint64_t off) {
  // Reads larger than the window go straight to the file and leave the cached range as it was.
  if (n > kWindow) return preadAll(w->fd, dst, n, off);
  if (off < w->start || off + n > w->end) {
    /* Reading backwards: the window ends where this read ends. */
    uint64_t end = off + n;
    // The window ends at the end of the request and reaches back up to kWindow bytes, so the next
    // trailers earlier in the file are usually already held. For example, off 1000000 and n 100
    // give end 1000100 and start 737956.
    uint64_t start = end > kWindow ? end - kWindow : 0;
    if (preadAll(w->fd, w->buf, (size_t)(end - start), start) != 0) {
      // After a failed read the range is emptied, so no later call is served bytes that were only
      // partly read.
      w->start = w->end = 0;
      return -1;
    }
    w->start = start;
    w->end = end;
  }
  memcpy(dst, w->buf + (off - w->start), n);
  return 0;
}

/* The texts the launcher itself reads are always in memory. */
bool isTextItem(const PayloadItem *it) {
  // The last decimal digit of the type is the file kind; the higher digits are flags. Texts and
  // the two named items are loaded whatever loadLimit says, because the launcher reads them
  // through data.
  int t = (int)(it->type % 10);
  return t == QV_TYPE_OUTLINE || t == QV_TYPE_DETAIL || t == QV_TYPE_COMMENT ||
         t == QV_TYPE_EXTTABLE || strcmp(it->name, "QV_AUTORUN.env") == 0 ||
         strncmp(it->name, "QVversion", 9) == 0;
}

// The payload is read from the end: the count, then each trailer and its data walking backwards.
// Item 0 is therefore the last record in the file. Items within loadLimit, and text items, get
// their bytes in data. The others keep only offset and len, with data NULL.
Payload *readPayload(int fd, int *code, uint32_t loadLimit) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *code = QV_ERR_SEEK;
    return NULL;
  }
  uint64_t size = (uint64_t)st.st_size;
  if (size < 4) {
    *code = QV_ERR_SEEK;
    return NULL;
  }
  unsigned char b4[4];
  if (preadAll(fd, b4, 4, size - 4) != 0) {
    *code = QV_ERR_READ;
    return NULL;
  }
  // The count is the last 4 bytes of the file.
  uint64_t count = QVModGetInt4(b4);
  /* Every record takes at least its three fixed fields: a count the file
   * cannot hold is refused before anything is allocated. */
  if (count > (size - 4) / kTrailerFields) {
    *code = QV_ERR_SEEK;
    return NULL;
  }
  Payload *p = static_cast<Payload *>(calloc(1, sizeof(Payload)));
  if (p == NULL) {
    *code = QV_ERR_MALLOC;
    return NULL;
  }
  // fd stays -1 here so that QVModClose never closes a descriptor the caller still owns.
  // QVModOpenIndex sets it afterwards.
  p->fd = -1;
  // A count of 0 leaves items NULL and skips the loop: an empty payload is returned as valid.
  if (count > 0) {
    p->items = static_cast<PayloadItem *>(calloc((size_t)count, sizeof(PayloadItem)));
    if (p->items == NULL) {
      free(p);
      *code = QV_ERR_MALLOC;
      return NULL;
    }
  }
  Window w = {fd, static_cast<unsigned char *>(malloc(kWindow)), 0, 0};
  if (w.buf == NULL) {
    QVModClose(&p);
    *code = QV_ERR_MALLOC;
    return NULL;
  }
  p->count = (int)count;
  // pos is the file offset where the next record, read backwards, ends.
  uint64_t pos = size - 4;
  unsigned char hdr[kTrailerFields];
  int rc = 0;
  for (int i = 0; rc == 0 && i < p->count; ++i) {
    PayloadItem *it = &p->items[i];
    // There are not enough bytes left before pos for another trailer.
    if (pos < kTrailerFields) {
      rc = QV_ERR_SEEK;
    } else if (windowRead(&w, hdr, kTrailerFields, pos - kTrailerFields) != 0) {
      rc = QV_ERR_READ;
    } else {
      it->len = QVModGetInt4(hdr);
      memcpy(it->name, hdr + 4, QV_NAME_SIZE);
      it->type = (int32_t)QVModGetInt4(hdr + 4 + QV_NAME_SIZE);
      uint64_t end = pos - kTrailerFields;
      // The data must fit between the start of the file and its trailer.
      if ((uint64_t)it->len > end) {
        rc = QV_ERR_SEEK;
      } else if ((rc = QVModCheckName(it->name, QV_NAME_SIZE)) == 0) {
        // The data occupies [end - len, end). Its start is where the previous record ends, so pos
        // moves there.
        it->offset = end - it->len;
        pos = it->offset;
        // QVModOpenFd passes UINT32_MAX, and len is a 32-bit value, so every item is loaded on
        // that path.
        if (it->len <= loadLimit || isTextItem(it)) {
          // The extra byte holds a NUL, so that text items can be handled as C strings.
          it->data = static_cast<char *>(malloc((size_t)it->len + 1));
          if (it->data == NULL) {
            rc = QV_ERR_MALLOC;
          } else if (windowRead(&w, it->data, it->len, it->offset) != 0) {
            rc = QV_ERR_READ;
          } else {
            it->data[it->len] = '\0';
          }
        }
      }
    }
    // The name field is NUL-ended at its last byte, so it is a C string even if the field had no
    // NUL.
    if (rc != 0) it->name[QV_NAME_SIZE - 1] = '\0';
  }
  free(w.buf);
  if (rc != 0) {
    // QVModClose frees the data of records read so far. Items not yet reached still have data NULL
    // from calloc.
    QVModClose(&p);
    *code = rc;
    return NULL;
  }
  *code = 0;
  return p;
}

}  // namespace

// Every item is loaded into memory. The descriptor stays the caller's to close.
Payload *QVModOpenFd(int fd, int *code) {
  int dummy;
  if (code == NULL) code = &dummy;
  return readPayload(fd, code, UINT32_MAX);
}

Payload *QVModOpen(const char *path, int *code) {
  int dummy;
  if (code == NULL) code = &dummy;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *code = QV_ERR_OPEN;
    return NULL;
  }
  // The file is closed once the read is over, because every item is in memory. A failing close
  // discards an otherwise good payload, while a failed read keeps its own code.
  Payload *p = QVModOpenFd(fd, code);
  if (close(fd) != 0 && p != NULL) {
    QVModClose(&p);
    *code = QV_ERR_CLOSE;
  }
  return p;
}

// Items above loadLimit are not loaded. The descriptor is kept in p->fd so that SaveFiles can copy
// them from their offsets; QVModClose closes it.
Payload *QVModOpenIndex(const char *path, uint32_t loadLimit, int *code) {
  int dummy;
  if (code == NULL) code = &dummy;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *code = QV_ERR_OPEN;
    return NULL;
  }
  Payload *p = readPayload(fd, code, loadLimit);
  if (p == NULL) {
    close(fd);
    return NULL;
  }
  p->fd = fd;
  return p;
}

// The caller's pointer is set to NULL, so closing twice is a no-op.
void QVModClose(Payload **p) {
  if (p == NULL || *p == NULL) return;
  if ((*p)->fd >= 0) close((*p)->fd);
  freeItems(*p);
  free(*p);
  *p = NULL;
}

// Decimal digits of the type: 112 gives kind 2, the not-delete flag (tens digit 1) and the exec
// flag (hundreds digit 1).
int FileType(int32_t type) { return (int)(type % 10); }
int IsNotDeleteFlag(int32_t type) { return (type / 10) % 10 != 0; }
int IsExecPermitFlag(int32_t type) { return (type / 100) % 10 != 0; }

int QVDepIsIIL(const char *name) {
  // For example, "x_mainte_iil" matches and "x_mainte_x" does not.
  return endsWith(name, "_mainte") || endsWith(name, "_mainte_iil") ||
         endsWith(name, "_mainte_t") || endsWith(name, "_mainte_iil_t");
}

// The search returns the first item in items order whose whole type, flags included, equals type.
// A NULL prefix or part is not checked.
PayloadItem *QVModGetItem(const Payload *p, int32_t type, const char *prefix, const char *part) {
  if (p == NULL) return NULL;
  for (int i = 0; i < p->count; ++i) {
    PayloadItem *it = &p->items[i];
    if (it->type != type) continue;
    if (prefix != NULL && strncmp(it->name, prefix, strlen(prefix)) != 0) continue;
    if (part != NULL && strstr(it->name, part) == NULL) continue;
    return it;
  }
  return NULL;
}

// The name must match exactly, so an item stored as "./QV_MASK.env" is not found under
// "QV_MASK.env".
PayloadItem *isFileAttached(const Payload *p, const char *name) {
  if (p == NULL) return NULL;
  for (int i = 0; i < p->count; ++i)
    if (strcmp(p->items[i].name, name) == 0) return &p->items[i];
  return NULL;
}

PayloadItem *QVModGetOutline(const Payload *p, const char *suffix) {
  PayloadItem *it = QVModGetItem(p, QV_TYPE_OUTLINE, NULL, suffix);
  // The outline for the locale is preferred; otherwise the "_c." outline is used.
  return it != NULL ? it : QVModGetItem(p, QV_TYPE_OUTLINE, NULL, "_c.");
}

const char *getLocaleSuffix(const char *lang) {
  if (lang == NULL || *lang == '\0') return "_c.";
  // The locale is created only to check that it is installed, and is freed at once. An unknown
  // locale falls back to "_c." even for a Japanese name.
  locale_t l = newlocale(LC_ALL_MASK, lang, (locale_t)0);
  if (l == (locale_t)0) return "_c.";
  freelocale(l);
  // Names are compared without case, so "ja_jp.utf8" also maps to "_utf8.".
  if (strcasecmp(lang, "ja") == 0 || strcasecmp(lang, "ja_JP.eucJP") == 0 ||
      strcasecmp(lang, "ja_JP") == 0)
    return "_euc.";
  if (strcasecmp(lang, "ja_JP.UTF8") == 0 || strcasecmp(lang, "ja_JP.UTF-8") == 0) return "_utf8.";
  if (strcasecmp(lang, "ja_JP.SJIS") == 0) return "_sjis.";
  return "_c.";
}

/* ---- writing ---- */

int QVModWriteRecord(int fd, const char *name, int32_t type, const void *data, uint64_t len) {
  // The name must leave room for its NUL in the field, and len must fit in 4 bytes. The memset
  // zero-pads the name field.
  if (strlen(name) >= QV_NAME_SIZE || len > 0xffffffffull) return QV_ERR_READ;
  unsigned char tail[kTrailerFields];
  memset(tail, 0, sizeof tail);
  QVModPutInt4(tail, (uint32_t)len);
  memcpy(tail + 4, name, strlen(name));
  QVModPutInt4(tail + 4 + QV_NAME_SIZE, (uint32_t)type);
  // Data first, then the trailer: this is the order readPayload walks backwards. QVModWriteCount
  // must come after the last record.
  if (len > 0 && !quarn::os::writeAll(fd, data, (size_t)len)) return QV_ERR_WRITE;
  if (!quarn::os::writeAll(fd, tail, sizeof tail)) return QV_ERR_WRITE;
  return 0;
}

int QVModWriteCount(int fd, uint32_t count) {
  unsigned char b[4];
  QVModPutInt4(b, count);
  return quarn::os::writeAll(fd, b, 4) ? 0 : QV_ERR_WRITE;
}

/* ---- working directory ---- */

volatile pid_t gQVModuleGroup;

// Descriptors are -1 until they are opened, so QVWorkFree closes only what was opened. Call this
// before any other QVWork function.
void QVWorkInit(QVWork *w) {
  memset(w, 0, sizeof *w);
  w->basefd = -1;
  w->workfd = -1;
  w->markfd = -1;
}

void QVWorkFree(QVWork *w) {
  // Closing markfd releases the flock taken in SaveFiles. No directory is removed here;
  // QVWorkRemove does that.
  if (w->markfd >= 0) close(w->markfd);
  w->markfd = -1;
  if (w->workfd >= 0) close(w->workfd);
  if (w->basefd >= 0) close(w->basefd);
  free(w->created);
  w->created = NULL;
  w->ncreated = 0;
  w->workfd = w->basefd = -1;
}

static int rememberCreated(QVWork *w) {
  // The array grows before getcwd, so a getcwd failure leaves it one slot longer with ncreated
  // unchanged.
  void *n = realloc(w->created, (size_t)(w->ncreated + 1) * sizeof w->created[0]);
  if (n == NULL) return QV_ERR_MALLOC;
  w->created = static_cast<char(*)[QV_PATH_SIZE]>(n);
  if (getcwd(w->created[w->ncreated], QV_PATH_SIZE) == NULL) return QV_ERR_CHDIR;
  ++w->ncreated;
  return 0;
}

// The process's current directory is changed one component at a time. Missing components are
// created with mode 0700 and recorded in order. A relative path starts from the current directory.
// For "/var/tmp/qv" with only /var/tmp present, "qv" is made, entered and remembered.
int QVWorkEnterResultPath(QVWork *w, const char *resultPath) {
  if (resultPath == NULL || *resultPath == '\0') return 0;
  if (strlen(resultPath) >= QV_PATH_SIZE) return QV_ERR_CHDRV;
  const char *s = resultPath;
  if (*s == '/') {
    if (chdir("/") != 0) return QV_ERR_CHDIR;
    while (*s == '/') ++s;
  }
  char comp[QV_PATH_SIZE];
  while (*s != '\0') {
    size_t n = strcspn(s, "/");
    memcpy(comp, s, n);
    comp[n] = '\0';
    s += n;
    while (*s == '/') ++s;
    // Components that already exist are entered but not recorded, so QVWorkRemove never removes
    // them.
    if (chdir(comp) == 0) continue;
    if (errno != ENOENT) return QV_ERR_CHDIR;
    if (mkdir(comp, 0700) != 0) return QV_ERR_MKDIR;
    /* Owner write is added whatever the umask left. */
    struct stat st;
    if (stat(comp, &st) == 0) chmod(comp, (st.st_mode & 07777) | S_IWUSR);
    if (chdir(comp) != 0) return QV_ERR_CHDIR;
    int rc = rememberCreated(w);
    if (rc != 0) return rc;
  }
  return 0;
}

/* Copies len bytes at off of the payload file into out: by the kernel where
 * the file systems allow it, else through a bounded buffer. 0, -2104 (the
 * payload file ended or cannot be read) or -2105. */
static int copyItem(int in, uint64_t off, int out, uint64_t len) {
  // There is no descriptor to copy from.
  if (in < 0) return QV_ERR_READ;
  loff_t from = (loff_t)off;
  int kernel = 1;
  while (len > 0 && kernel) {
    // Each kernel call copies at most 1 GiB. The kernel advances from.
    size_t n = len > (1u << 30) ? (size_t)1 << 30 : (size_t)len;
    ssize_t r = copy_file_range(in, &from, out, NULL, n, 0);
    if (r > 0) {
      len -= (uint64_t)r;
    } else if (r == 0) {
      return QV_ERR_READ;
    } else if (errno != EINTR) {
      /* Refused (another file system, no support): copy it ourselves. An
       * error of the output shows again in write below. */
      kernel = 0;
    }
  }
  if (len == 0) return 0;
  const size_t kBuf = 256 * 1024;
  char *buf = static_cast<char *>(malloc(kBuf));
  if (buf == NULL) return QV_ERR_MALLOC;
  int rc = 0;
  while (rc == 0 && len > 0) {
    size_t n = len > kBuf ? kBuf : (size_t)len;
    // The buffered copy resumes at from, where the kernel copy stopped, so bytes already copied
    // are not written twice.
    if (preadAll(in, buf, n, (uint64_t)from) != 0)
      rc = QV_ERR_READ;
    else if (!quarn::os::writeAll(out, buf, n))
      rc = QV_ERR_WRITE;
    from += (loff_t)n;
    len -= n;
  }
  free(buf);
  return rc;
}

// The steps run in this order: enter resultPath, open it as basefd, sweep leftovers of killed
// runs, make qvcollect plus a stamp, then write the locked item list and each item. With p NULL
// only the directory is made. Items created before a failure keep written set for DeleteFiles.
int SaveFiles(Payload *p, QVWork *w, const char *resultPath) {
  int rc = QVWorkEnterResultPath(w, resultPath);
  if (rc != 0) return rc;
  if (getcwd(w->basedir, sizeof w->basedir) == NULL) return QV_ERR_CHDIR;
  w->basefd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (w->basefd < 0) return QV_ERR_CHDIR;
  // The sweep runs before this run's directory exists, so it cannot touch it.
  QVWorkSweep(w->basefd);
  /* Two runs within one second would share a stamp: take the next second. */
  for (int attempt = 0;; ++attempt) {
    time_t now = time(NULL);
    struct tm tm;
    localtime_r(&now, &tm);
    // The stamp is 14 digits, which is the shape isWorkDirName accepts. Up to four names are
    // tried, one second apart.
    strftime(w->stamp, sizeof w->stamp, "%Y%m%d%H%M%S", &tm);
    snprintf(w->workdir, sizeof w->workdir, "qvcollect%s", w->stamp);
    if (mkdirat(w->basefd, w->workdir, 0700) == 0) break;
    if (errno != EEXIST || attempt >= 3) {
      w->workdir[0] = '\0';
      return QV_ERR_MKDIR;
    }
    sleep(1);
  }
  w->workfd = openat(w->basefd, w->workdir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (w->workfd < 0) return QV_ERR_MKDIR;
  // The directory mode is set to 0700 whatever the umask; the result is not checked.
  fchmod(w->workfd, 0700);
  if (p == NULL) return 0;
  /* The item list first, locked, so that whatever a killed run unpacked can
   * be found and removed by the next start. */
  w->markfd =
      openat(w->workfd, QV_RUN_MARK, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (w->markfd < 0) return QV_ERR_CREATE;
  // The lock is held for the whole run. A sweep by another start cannot take it and so leaves this
  // directory alone.
  if (flock(w->markfd, LOCK_EX | LOCK_NB) != 0) return QV_ERR_CREATE;
  if (p->count > 0) {
    size_t total = 0;
    // The list holds the names as created (without "./"), each ended by a NUL. QVWorkClearRun
    // reads this format.
    for (int i = 0; i < p->count; ++i) total += strlen(QVModFileName(&p->items[i])) + 1;
    char *list = static_cast<char *>(malloc(total));
    if (list == NULL) return QV_ERR_MALLOC;
    size_t at = 0;
    for (int i = 0; i < p->count; ++i) {
      size_t n = strlen(QVModFileName(&p->items[i])) + 1;
      memcpy(list + at, QVModFileName(&p->items[i]), n);
      at += n;
    }
    // The list is written before any item exists, so a non-empty list never lags behind the files.
    int wrc = quarn::os::writeAll(w->markfd, list, total) ? 0 : -1;
    free(list);
    if (wrc != 0) return QV_ERR_WRITE;
  }
  for (int i = 0; i < p->count; ++i) {
    PayloadItem *it = &p->items[i];
    // O_EXCL makes a second item with the same name fail with QV_ERR_CREATE.
    int fd = openat(w->workfd, QVModFileName(it),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return QV_ERR_CREATE;
    // written is set before the content, so DeleteFiles also removes a file that was only partly
    // written.
    it->written = 1;
    int wrc = it->data != NULL ? (quarn::os::writeAll(fd, it->data, it->len) ? 0 : QV_ERR_WRITE)
                               : copyItem(p->fd, it->offset, fd, it->len);
    if (wrc != 0) {
      close(fd);
      return wrc;
    }
    int t = FileType(it->type);
    // Modules and items with the exec flag get 0700. Comments get owner write added. Other items
    // keep 0644 minus the umask.
    if (t == QV_TYPE_MODULE || IsExecPermitFlag(it->type)) {
      if (fchmod(fd, 0700) != 0) {
        close(fd);
        return QV_ERR_CHMOD;
      }
    } else if (t == QV_TYPE_COMMENT) {
      struct stat st;
      if (fstat(fd, &st) == 0) fchmod(fd, (st.st_mode & 07777) | S_IWUSR);
    }
    if (close(fd) != 0) return QV_ERR_CLOSE;
  }
  return 0;
}

/* Quotes `s` for the shell into out: 'a'\''b'; "" when it does not fit (a cut
 * quote would leave the rest of the command inside it). */
static void shellQuote(const char *s, char *out, size_t size) {
  std::string q = quarn::os::shellQuote(s);
  // With size 0 nothing is written.
  if (size == 0) return;
  if (q.size() >= size) q.clear();
  memcpy(out, q.c_str(), q.size() + 1);
}

static void sleepMs(long ms) {
  // For example, 1500 ms becomes {1, 500000000}. After a signal, nanosleep resumes with the time
  // that is left.
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

/* Hands the terminal to a process group; SIGTTOU would stop a caller that is
 * not in the foreground. */
static void giveTerminal(int fd, pid_t group) {
  sigset_t block, orig;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  sigprocmask(SIG_BLOCK, &block, &orig);
  tcsetpgrp(fd, group);
  sigprocmask(SIG_SETMASK, &orig, NULL);
}

/* Ends what is left of a module's process group: SIGTERM, SIGKILL after 5 s,
 * and waits at most 2 s more for it to go. */
static void endGroup(pid_t group) {
  // If nothing is left in the group, kill fails and this returns at once.
  if (kill(-group, SIGTERM) != 0) return;
  for (long waited = 0; waited < 7000; waited += 20) {
    // Signal 0 only probes whether any member of the group still exists. The group is polled every
    // 20 ms.
    if (kill(-group, 0) != 0) return;
    if (waited == 5000) kill(-group, SIGKILL);
    sleepMs(20);
  }
}

// The flag is set by the handler and polled by the wait loop.
static volatile sig_atomic_t gGuardStop;

static void guardOnStop(int) { gGuardStop = 1; }

/* The leader of a start module's process group: runs the module's shell and
 * ends with its status; told to stop (by the launcher, or because the
 * launcher died), it ends the whole group: SIGTERM, SIGKILL after 5 s. */
[[noreturn]] static void guardModule(const char *cmd) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = guardOnStop;
  sigemptyset(&sa.sa_mask);
  // sa_flags is 0, so there is no SA_RESTART: a blocking waitpid returns EINTR and the loop sees
  // the flag.
  sigaction(SIGTERM, &sa, NULL);
  sigaction(SIGHUP, &sa, NULL);
  signal(SIGINT, SIG_IGN); /* Ctrl-C is the module's to take */
  // As subreaper, the guard becomes the parent of the module's orphaned descendants, so the stop
  // phase can wait for them.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  pid_t sh = fork();
  if (sh < 0) _exit(127);
  if (sh == 0) {
    // The guard changed these dispositions. An ignored SIGINT would survive exec, so they are
    // reset for the shell.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    execl("/bin/sh", "sh", "-c", cmd, (char *)NULL);
    _exit(127);
  }
  int status = 0, stopping = 0;
  for (long waited = 0;;) {
    if (gGuardStop && !stopping) {
      stopping = 1;
      // The guard is in this group too; the signal only sets its flag again.
      kill(-getpgrp(), SIGTERM);
    }
    // The wait blocks until a stop is asked for, then polls so that the SIGKILL can follow.
    pid_t r = waitpid(sh, &status, stopping ? WNOHANG : 0);
    if (r == sh) break;
    if (r < 0 && errno != EINTR) _exit(127);
    if (r == 0) {
      // waited grows only while polling, so the SIGKILL comes 5 s after the stop and is repeated
      // every 20 ms.
      if (waited >= 5000) kill(-getpgrp(), SIGKILL);
      sleepMs(20);
      waited += 20;
    }
  }
  if (stopping) {
    /* The module's descendants are this process's children now: what else
     * still runs goes too. */
    for (long waited = 0;; waited += 20) {
      // Once 5 s have passed, SIGKILL replaces SIGTERM. The loop ends when waitpid reports ECHILD,
      // that is, no child is left.
      kill(-getpgrp(), waited < 5000 ? SIGTERM : SIGKILL);
      pid_t r;
      while ((r = waitpid(-1, NULL, WNOHANG)) > 0) {
      }
      if (r < 0 && errno == ECHILD) break;
      sleepMs(20);
    }
  }
  // The shell's signal is raised on the guard itself, so runModule sees the same cause. The
  // disposition is reset and the signal unblocked first, because SIGINT is ignored here.
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, NULL);
    raise(sig);
    _exit(128 + sig);
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

/* Runs one start module; 1 when it exited 0. */
static int runModule(const PayloadItem *it, const QVWork *w, volatile int *interrupted) {
  // Quoting can make a name up to four times longer (each ' becomes '\''), plus the surrounding
  // quotes.
  char quoted[QV_NAME_SIZE * 4 + 8];
  shellQuote(QVModFileName(it), quoted, sizeof quoted);
  char cmd[sizeof quoted + 16];
  // exec replaces the shell with the module, started from the working directory as ./name.
  snprintf(cmd, sizeof cmd, "exec ./%s", quoted);
  /* The terminal goes to the module's group while the launcher has it, so
   * that the module may ask the operator and Ctrl-C reaches it. */
  int tty = isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp() ? STDIN_FILENO : -1;
  pid_t self = getpid();
  pid_t pid = fork();
  if (pid < 0) return 0;
  if (pid == 0) {
    // Both parent and child call setpgid, so the group exists whichever of them runs first.
    setpgid(0, 0);
    if (tty >= 0) giveTerminal(tty, getpid());
    /* A module outliving the launcher is told to stop. */
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the launcher died before the prctl, the death signal never comes, so the child checks its
    // parent itself.
    if (getppid() != self) _exit(127);
    if (fchdir(w->workfd) != 0) _exit(127);
    guardModule(cmd);
  }
  setpgid(pid, pid);
  gQVModuleGroup = pid;
  int status = 0, ok = 0, termSent = 0, ended = 0;
  for (long waited = 0;;) {
    // When interrupted is first seen set, the whole group gets SIGTERM and the wait switches to
    // polling.
    if (interrupted != NULL && *interrupted && !termSent) {
      kill(-pid, SIGTERM);
      termSent = 1;
    }
    pid_t r = waitpid(pid, &status, termSent ? WNOHANG : 0);
    if (r == pid) {
      ended = 1;
      break;
    }
    if (r < 0 && errno != EINTR) break;
    if (r == 0) {
      // waited grows only after SIGTERM: SIGKILL comes at 5 s, and at 7 s the launcher stops
      // waiting without reaping.
      if (waited == 5000) kill(-pid, SIGKILL);
      if (waited >= 7000) break;
      sleepMs(20);
      waited += 20;
    }
  }
  // Only an exit status of 0 counts; a signal or a timeout gives 0.
  if (ended) ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  /* Ctrl-C at the terminal went to the module's group only. */
  if (ended && tty >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGINT && interrupted != NULL)
    *interrupted = 1;
  if (interrupted != NULL && *interrupted) endGroup(pid);
  gQVModuleGroup = 0;
  if (tty >= 0) giveTerminal(tty, getpgrp());
  return ok;
}

// Modules run from the last item to the first, which is their order in the payload file. The run
// stops at the first failure or interrupt. It returns 1 when every module exited 0, including when
// there are none.
int ExecuteModule(const Payload *p, const QVWork *w, volatile int *interrupted) {
  if (p == NULL || w->workfd < 0) return 0;
  for (int i = p->count - 1; i >= 0; --i) {
    const PayloadItem *it = &p->items[i];
    if (FileType(it->type) != QV_TYPE_MODULE) continue;
    if (interrupted != NULL && *interrupted) return 0;
    if (!runModule(it, w, interrupted)) return 0;
  }
  return 1;
}

void DeleteFiles(Payload *p, const QVWork *w, int all) {
  if (p == NULL || w->workfd < 0) return;
  // The list is removed only when this run made it.
  if (w->markfd >= 0) unlinkat(w->workfd, QV_RUN_MARK, 0);
  for (int i = 0; i < p->count; ++i) {
    PayloadItem *it = &p->items[i];
    if (!it->written) continue;
    if (!all && IsNotDeleteFlag(it->type)) continue;
    // written is cleared when the file is removed or already gone, so a later call with all set
    // skips it.
    if (unlinkat(w->workfd, QVModFileName(it), 0) == 0 || errno == ENOENT) it->written = 0;
  }
}

// The working directory is removed only if it is empty (AT_REMOVEDIR fails otherwise). The created
// parents then go innermost first. basefd and markfd stay open.
void QVWorkRemove(QVWork *w) {
  if (w->workfd >= 0) {
    close(w->workfd);
    w->workfd = -1;
  }
  if (w->basefd >= 0 && w->workdir[0] != '\0') unlinkat(w->basefd, w->workdir, AT_REMOVEDIR);
  for (int i = w->ncreated - 1; i >= 0; --i) {
    if (rmdir(w->created[i]) != 0) break; /* not empty: its parents are not either */
  }
}

/* ---- what killed runs left ---- */

/* Removes dirfd/name and everything below it without following a link;
 * directories more than 64 levels below it are left. */
static void removeTreeAt(int dirfd, const char *name) {
  quarn::os::TreeRules rules;
  rules.maxDepth = 65;
  // The removal may cross into other mounted file systems.
  rules.oneFileSystem = false;
  quarn::os::removeTreeAt(dirfd, name, rules);
}

/* Reads a list file of the working directory that this user wrote (a regular
 * file of this user, at most `limit` bytes); malloc'ed and NUL-ended, or NULL. */
static char *readOwnList(int workfd, const char *name, size_t limit, size_t *len) {
  // O_NONBLOCK keeps a FIFO from blocking the open, and S_ISREG then refuses it. O_NOFOLLOW
  // refuses a link.
  int fd = openat(workfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return NULL;
  struct stat st;
  char *buf = NULL;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      (uint64_t)st.st_size <= limit) {
    buf = static_cast<char *>(malloc((size_t)st.st_size + 1));
    if (buf != NULL && preadAll(fd, buf, (size_t)st.st_size, 0) == 0) {
      buf[st.st_size] = '\0';
      *len = (size_t)st.st_size;
    } else {
      free(buf);
      buf = NULL;
    }
  }
  close(fd);
  return buf;
}

// Three lists in workfd are used: the run list (NUL-ended names), ".run.files" and "qvinfo.dirs"
// (one entry per line). Each is read only if it is a regular file of this user within its size
// limit.
void QVWorkClearRun(int workfd) {
  size_t len = 0;
  char *list = readOwnList(workfd, QV_RUN_MARK, (size_t)4 << 20, &len);
  for (size_t at = 0; list != NULL && at < len;) {
    const char *name = list + at;
    size_t n = strnlen(name, len - at);
    // An entry must have its NUL inside the buffer, and its name is checked again as one
    // component. For "a\0b\0" (len 4), "a" is at 0 and "b" at 2.
    if (at + n < len && QVModCheckName(name, n + 1) == 0)
      unlinkat(workfd, strncmp(name, "./", 2) == 0 ? name + 2 : name, 0);
    at += n + 1;
  }
  free(list);
  /* The tools the start module unpacked: the first component of each name. */
  list = readOwnList(workfd, ".run.files", (size_t)1 << 20, &len);
  for (char *save = NULL, *line = list ? strtok_r(list, "\n", &save) : NULL; line != NULL;
       line = strtok_r(NULL, "\n", &save)) {
    while (strncmp(line, "./", 2) == 0) line += 2;
    char *slash = strchr(line, '/');
    if (slash != NULL) *slash = '\0';
    if (line[0] == '\0' || strcmp(line, ".") == 0 || strcmp(line, "..") == 0) continue;
    // The run list is left for the caller, which unlinks it after this returns.
    if (strcmp(line, QV_RUN_MARK) == 0) continue;
    removeTreeAt(workfd, line);
  }
  free(list);
  /* The temporary directories of the collect definitions. */
  list = readOwnList(workfd, "qvinfo.dirs", (size_t)1 << 20, &len);
  for (char *save = NULL, *line = list ? strtok_r(list, "\n", &save) : NULL; line != NULL;
       line = strtok_r(NULL, "\n", &save)) {
    char *slash = strrchr(line, '/');
    // Only absolute paths whose last component starts with "qvinfo." are used. "/tmp/qvinfo.a"
    // gives parent "/tmp" and base "qvinfo.a"; "/qvinfo.a" gives parent "/".
    if (line[0] != '/' || slash == NULL || strncmp(slash + 1, "qvinfo.", 7) != 0) continue;
    char base[QV_NAME_SIZE];
    if (strlen(slash + 1) >= sizeof base) continue;
    strlcpy(base, slash + 1, sizeof base);
    *slash = '\0';
    int parent = open(line[0] != '\0' ? line : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) continue;
    struct stat st;
    // Only a real directory of this user is removed, never a link.
    if (fstatat(parent, base, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == geteuid())
      removeTreeAt(parent, base);
    close(parent);
  }
  free(list);
  unlinkat(workfd, ".run.files", 0);
  unlinkat(workfd, "qvinfo.dirs", 0);
}

static bool isWorkDirName(const char *n) {
  // The name must be "qvcollect" followed by exactly 14 digits, the shape SaveFiles makes.
  if (strncmp(n, "qvcollect", 9) != 0 || strlen(n) != 9 + 14) return false;
  for (const char *c = n + 9; *c; ++c)
    if (*c < '0' || *c > '9') return false;
  return true;
}

void QVWorkSweep(int basefd) {
  // A separate descriptor goes to fdopendir, because closedir closes it while basefd stays the
  // caller's.
  int dfd = openat(basefd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR *d = fdopendir(dfd);
  if (d == NULL) {
    close(dfd);
    return;
  }
  struct dirent *e;
  while ((e = readdir(d)) != NULL) {
    if (!isWorkDirName(e->d_name)) continue;
    struct stat st, wst;
    // The entry must be a directory (not followed if a link), owned by this user and not writable
    // by group or others.
    if (fstatat(basefd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != geteuid() || (st.st_mode & 022) != 0)
      continue;
    int wfd = openat(basefd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (wfd < 0) continue;
    // The opened directory must be the one just checked, same device and inode, with the same
    // owner and mode rules.
    if (fstat(wfd, &wst) == 0 && wst.st_dev == st.st_dev && wst.st_ino == st.st_ino &&
        wst.st_uid == geteuid() && (wst.st_mode & 022) == 0) {
      int mfd = openat(wfd, QV_RUN_MARK, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      struct stat mst;
      /* An empty list is a run still starting: its lock comes first. */
      if (mfd >= 0 && fstat(mfd, &mst) == 0 && S_ISREG(mst.st_mode) && mst.st_uid == geteuid() &&
          mst.st_size > 0 && flock(mfd, LOCK_EX | LOCK_NB) == 0) {
        QVWorkClearRun(wfd);
        unlinkat(wfd, QV_RUN_MARK, 0);
        close(mfd);
        mfd = -1;
        close(wfd);
        wfd = -1;
        unlinkat(basefd, e->d_name, AT_REMOVEDIR); /* only when nothing else is left */
      }
      if (mfd >= 0) close(mfd);
    }
    if (wfd >= 0) close(wfd);
  }
  closedir(d);
}

/* ---- extension table ---- */

static int addExtFuncRecord(ExtTable *t, const char *module, const char *desc, const char *opts) {
  // Each record grows the array by one. strlcpy cuts a field that is longer than its member.
  void *n = realloc(t->recs, (size_t)(t->count + 1) * sizeof(ExtFunc));
  if (n == NULL) return QV_EXIT_NO_MEMORY;
  t->recs = static_cast<ExtFunc *>(n);
  ExtFunc *r = &t->recs[t->count++];
  strlcpy(r->module, module, sizeof r->module);
  strlcpy(r->description, desc, sizeof r->description);
  strlcpy(r->options, opts, sizeof r->options);
  return 0;
}

/* Splits data into lines at CR, LF or CR LF; a last line without a line end
 * is ignored. Each line with exactly three TAB-separated fields is stored. */
static int readExtFuncDefFile(const PayloadItem *it, ExtTable *t) {
  const char *s = it->data;
  const char *end = it->data + it->len;
  while (s < end) {
    const char *e = s;
    while (e < end && *e != '\r' && *e != '\n') ++e;
    if (e == end) break;
    size_t n = (size_t)(e - s);
    char *line = static_cast<char *>(malloc(n + 1));
    if (line == NULL) return QV_EXIT_NO_MEMORY;
    memcpy(line, s, n);
    line[n] = '\0';
    // CR LF is consumed as one line end, and a lone CR or LF ends a line each: "a\r\rb\n" gives
    // "a", "" and "b".
    s = e + ((*e == '\r' && e + 1 < end && e[1] == '\n') ? 2 : 1);
    char *f1 = line;
    char *t1 = strchr(f1, '\t');
    char *t2 = t1 ? strchr(t1 + 1, '\t') : NULL;
    char *t3 = t2 ? strchr(t2 + 1, '\t') : NULL;
    int rc = 0;
    // For example, "mod\tdesc\t-x -y" gives module "mod", description "desc" and options "-x -y".
    // Lines with another field count, or with an embedded NUL, are skipped.
    if (t1 && t2 && !t3 && memchr(line, '\0', n) == NULL) {
      *t1 = '\0';
      *t2 = '\0';
      rc = addExtFuncRecord(t, f1, t1 + 1, t2 + 1);
    }
    free(line);
    if (rc != 0) return rc;
  }
  return 0;
}

// The table is emptied first, so FreeExtTable is valid afterwards. The first table whose name
// contains suffix wins, else the last one containing "_c.". Without any table this returns 0; with
// tables but no match it returns QV_EXIT_EXT_TABLE.
int ParseExtFuncDefFile(const Payload *p, const char *suffix, ExtTable *t) {
  t->recs = NULL;
  t->count = 0;
  if (p == NULL) return 0;
  const PayloadItem *chosen = NULL, *lastC = NULL;
  int any = 0;
  for (int i = 0; i < p->count; ++i) {
    const PayloadItem *it = &p->items[i];
    if (FileType(it->type) != QV_TYPE_EXTTABLE) continue;
    any = 1;
    if (chosen == NULL && strstr(it->name, suffix) != NULL) chosen = it;
    if (strstr(it->name, "_c.") != NULL) lastC = it;
  }
  if (!any) return 0;
  if (chosen == NULL) chosen = lastC;
  if (chosen == NULL) return QV_EXIT_EXT_TABLE;
  int rc = readExtFuncDefFile(chosen, t);
  // Records stored before a failure are freed.
  if (rc != 0) FreeExtTable(t);
  return rc;
}

void FreeExtTable(ExtTable *t) {
  free(t->recs);
  t->recs = NULL;
  t->count = 0;
}

int FindExtFunc(const ExtTable *t, const char *option) {
  for (int i = 0; i < t->count; ++i) {
    char words[QV_EXT_TEXT];
    strlcpy(words, t->recs[i].options, sizeof words);
    char *save = NULL;
    // Options are split at spaces and compared word by word. The index of the first record that
    // has the option as a whole word is returned.
    for (char *w = strtok_r(words, " ", &save); w; w = strtok_r(NULL, " ", &save))
      if (strcmp(w, option) == 0) return i;
  }
  return -1;
}

int checkAutoRun(const Payload *p, const ExtTable *t) {
  // Each line is compared whole with the module names, and the first line that names a record
  // gives its index. Lines longer than 1023 bytes are cut.
  const PayloadItem *it = isFileAttached(p, "QV_AUTORUN.env");
  if (it == NULL) return -1;
  const char *s = it->data;
  const char *end = it->data + it->len;
  while (s < end) {
    const char *e = static_cast<const char *>(memchr(s, '\n', (size_t)(end - s)));
    // A last line without LF is still checked.
    if (e == NULL) e = end;
    char line[1024];
    size_t n = (size_t)(e - s);
    if (n >= sizeof line) n = sizeof line - 1;
    memcpy(line, s, n);
    line[n] = '\0';
    eraseLastCRLF(line);
    for (int i = 0; i < t->count; ++i)
      if (line[0] != '\0' && strcmp(line, t->recs[i].module) == 0) return i;
    s = e + 1;
  }
  return -1;
}

int dispUpdateVersion(const Payload *p, const char *suffix, int component, int product, FILE *out) {
  // Only an item whose type is exactly QV_TYPE_FILE is found, so a type with flag digits is not.
  const PayloadItem *it = QVModGetItem(p, QV_TYPE_FILE, "QVversion", suffix);
  if (it == NULL) return QV_EXIT_NO_VERSION;
  const char *s = it->data;
  const char *end = it->data + it->len;
  while (s < end) {
    const char *e = static_cast<const char *>(memchr(s, '\n', (size_t)(end - s)));
    // Lines keep their LF. A line longer than 1023 bytes is handled as several pieces, each
    // classified as a line of its own.
    size_t n = e ? (size_t)(e - s) + 1 : (size_t)(end - s);
    if (n > 1023) n = 1023;
    char line[1024];
    memcpy(line, s, n);
    line[n] = '\0';
    s += n;
    if (line[0] == '\0' || line[0] == '\n' || line[0] == '#' ||
        (line[0] == '\r' && line[1] == '\n'))
      continue;
    // Tab-led lines are component lines, printed when component is set, with their tab only when
    // product is also set. So "\tlibx 1.2\n" prints as "libx 1.2\n" with component alone. Other
    // lines are printed only for product.
    if (line[0] == '\t') {
      if (component) fputs(product ? line : line + 1, out);
    } else if (product) {
      fputs(line, out);
    }
  }
  return 0;
}
