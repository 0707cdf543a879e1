// qvcollect: copies a collect list into an output directory and writes the
// result file.
#include "qvcollect.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "libcommon.h"
#include "os/fd.h"
#include "os/names.h"
#include "os/open.h"
#include "progress.h"
#include "qvcommon.h"

namespace {

const char kUnit[] = "qvcollect";
const char kSkipText[] = "Already gathered before, skip.";
constexpr size_t kBlock = 10240;           // read/write block of small copies
constexpr size_t kBigBuffer = 128 * 1024;  // read/write block once a file is large
constexpr size_t kKernelChunk = 64 << 20;  // copy_file_range step (progress in between)
constexpr size_t kDirMax = 140;            // "-t": longest directory part kept
constexpr size_t kNameMax = 100;           // "-t": longest file name kept
constexpr size_t kNameCut = 93;            // "-t": length a long name is cut to

// Process-wide state of one run (procedural tool: one record).
struct Options {
  char list[QVC_PATH_SIZE] = "";
  char outdir[QVC_PATH_SIZE] = "";
  char result[QVC_PATH_SIZE] = "result.txt";
  int silent = 0;
  int shorten = 0;
  int barFirst = 0;
};

// The directory of the sources last looked at, opened once for the run of
// names in it: each source is then found by its last name alone (the same
// file the whole path names, without walking the path again every time).
struct SrcDir {
  std::string dir;
  int fd = -1;
  ~SrcDir() {
    if (fd >= 0) close(fd);
  }
};

// The descriptor to use with *name for the source `src` (AT_FDCWD and the
// whole path when it has no directory part or that cannot be opened).
int sourceAt(SrcDir* c, const char* src, const char** name) {
  *name = src;
  const char* slash = strrchr(src, '/');
  if (slash == nullptr || slash[1] == '\0') return AT_FDCWD;
  size_t len = static_cast<size_t>(slash - src);
  if (len == 0) len = 1;  // "/name": the root
  if (c->fd < 0 || c->dir.size() != len || c->dir.compare(0, len, src, len) != 0) {
    if (c->fd >= 0) close(c->fd);
    c->dir.assign(src, len);
    c->fd = open(c->dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (c->fd < 0) return AT_FDCWD;
  *name = slash + 1;
  return c->fd;
}

struct Run {
  Options opt;
  int outFd = -1;          // the output directory, opened once
  FILE* result = nullptr;  // the result file
  Progress progress;
  pthread_t thread{};
  int threadRunning = 0;
  int64_t total = 0;         // bytes of all regular files in the list
  int64_t copied = 0;        // running total
  std::vector<char> buffer;  // copy buffer (allocated once)
  std::string lastDir;       // destination directory of the previous file ...
  int lastDirFd = -1;        // ... kept open: files of one directory come together
  int noTmpfile = 0;         // the file system has no unnamed files: hidden names
  uid_t euid = 0;            // who the copies belong to when they are made ...
  gid_t egid = 0;
  mode_t umask = 022;              // ... and the mode they get
  int lastDirPlain = 0;            // lastDirFd: new files get euid/egid and mode & ~umask
  int lastDirFresh = 0;            // lastDirFd was made by this run: no earlier copies in it
  std::set<std::string> madeDirs;  // destination directories this run made
  SrcDir srcDir;                   // directory of the sources being copied
  std::map<uid_t, std::string> users;
  std::map<gid_t, std::string> groups;
};

void say(const char* text) {
  std::string s = std::string("\n") + qvTr(text) + "\n";
  qvWriteAll(2, s.data(), s.size());
}

void usage() {
  char line[512];
  snprintf(line, sizeof line, qvTr("%s: qvollect  -i file [-d directory] [-r result]"), "usage");
  std::string s = std::string(line) + "\n\n" + qvTr("  -i collect list") + "\n" +
                  qvTr("  -d outdir(def. current)") + "\n" + qvTr("  -r result(def. result.txt)") +
                  "\n" + qvTr("  -s silent") + "\n";
  qvWriteAll(2, s.data(), s.size());
}

void onSigint(int) { _exit(1); }

// "-x" letters anywhere in the arguments; i, d and r take the next argument.
int parseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] != '-') continue;
    for (const char* c = a + 1; *c; ++c) {
      char* target = nullptr;
      switch (*c) {
        case 'i':
          target = o->list;
          break;
        case 'd':
          target = o->outdir;
          break;
        case 'r':
          target = o->result;
          break;
        case 's':
          o->silent = 1;
          break;
        case 't':
          o->shorten = 1;
          break;
        case 'R':
          o->barFirst = 1;
          break;
        default:
          break;
      }
      if (target != nullptr) {
        if (i + 1 >= argc) return -1;
        if (strlcpy(target, argv[++i], QVC_PATH_SIZE) >= QVC_PATH_SIZE) return -1;
      }
    }
  }
  return o->list[0] == '\0' ? -1 : 0;
}

std::string errText(int err) {
  char buf[256];
  return strerror_r(err, buf, sizeof buf);
}

// mkdir -p with mode 0755 for each created level.
int makeDirs(const char* path) {
  std::string p(path);
  if (p.empty()) return 0;
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/') {
      std::string part = p.substr(0, i);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    }
  }
  struct stat st;
  return (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) ? 0 : -1;
}

// Opens the directory `rel` below dirfd, component by component, never
// following a symbolic link; with create, missing levels are made (0755).
// The descriptor, or -1 with errno set.
int openDirBelow(int dirfd, const std::string& rel, bool create,
                 std::set<std::string>* made = nullptr) {
  int fd = dup(dirfd);
  if (fd < 0) return -1;
  size_t pos = 0;
  while (pos < rel.size()) {
    size_t end = rel.find('/', pos);
    if (end == std::string::npos) end = rel.size();
    std::string comp = rel.substr(pos, end - pos);
    pos = end + 1;
    if (comp.empty()) continue;
    if (create) {
      if (mkdirat(fd, comp.c_str(), 0755) == 0) {
        if (made != nullptr) made->insert(rel.substr(0, end));
      } else if (errno != EEXIST) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
      }
    }
    int next = openat(fd, comp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int e = errno;
    close(fd);
    if (next < 0) {
      errno = e;
      return -1;
    }
    fd = next;
  }
  return fd;
}

std::string splitLast(const std::string& rel, std::string* name) {
  size_t s = rel.rfind('/');
  if (s == std::string::npos) {
    *name = rel;
    return "";
  }
  *name = rel.substr(s + 1);
  return rel.substr(0, s);
}

const std::string& userName(Run* r, uid_t uid) {
  auto it = r->users.find(uid);
  if (it != r->users.end()) return it->second;
  struct passwd pw, *res = nullptr;
  char buf[4096];
  std::string name;
  if (getpwuid_r(uid, &pw, buf, sizeof buf, &res) == 0 && res != nullptr) name = res->pw_name;
  return r->users.emplace(uid, name).first->second;
}

const std::string& groupName(Run* r, gid_t gid) {
  auto it = r->groups.find(gid);
  if (it != r->groups.end()) return it->second;
  struct group gr, *res = nullptr;
  char buf[4096];
  std::string name;
  if (getgrgid_r(gid, &gr, buf, sizeof buf, &res) == 0 && res != nullptr) name = res->gr_name;
  return r->groups.emplace(gid, name).first->second;
}

void writeResultLine(Run* r, int code, bool ok, const char* src, long long orgSize, long long size,
                     const char* error, const struct stat* st) {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  FILE* f = r->result;
  fprintf(f, "%d\t%s\t", code, ok ? "OK" : "NG");
  qvPutEscaped(f, src);
  fprintf(f, "\t%lld\t%lld\t%04d/%02d/%02d %02d:%02d:%02d\t", orgSize, size, tm.tm_year + 1900,
          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  qvPutEscaped(f, error);
  if (st != nullptr) {
    char mode[16];
    makeModeString(mode, sizeof mode, st->st_mode);
    fputc('\t', f);
    qvPutEscaped(f, userName(r, st->st_uid).c_str());
    fprintf(f, "(%u)\t", static_cast<unsigned>(st->st_uid));
    qvPutEscaped(f, groupName(r, st->st_gid).c_str());
    fprintf(f, "(%u)\t%s\n", static_cast<unsigned>(st->st_gid), mode);
  } else {
    fputs("\t\t\t\n", f);
  }
}

void drawProgress(Run* r) {
  if (r->opt.silent) return;
  progressLock(&r->progress);
  int64_t done = r->copied;
  if (r->total > 0 && done >= r->total) done = r->total - 1;
  progressRaise(&r->progress, done);
  r->progress.total = r->total;
  progressDraw(r->progress.label, &r->progress);
  progressUnlock(&r->progress);
}

// Copies in to out: the kernel moves the data of large files, small ones and
// files whose size says nothing (/proc) go through the buffer. 0, or -1 with
// errno set; *written counts the bytes written.
int copyData(Run* r, int in, int out, const struct stat& st, long long* written) {
  if (st.st_size >= static_cast<off_t>(kBigBuffer)) {
    posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    for (;;) {
      ssize_t n = copy_file_range(in, nullptr, out, nullptr, kKernelChunk, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
            errno == EBADF || errno == ETXTBSY) {
          break;  // the buffer below carries on from the current offsets
        }
        return -1;
      }
      if (n == 0) break;
      *written += n;
      r->copied += n;
      drawProgress(r);
    }
  }
  // A small file is read whole at once; its short read is its end.
  bool small = st.st_size > 0 && st.st_size < static_cast<off_t>(kBigBuffer);
  size_t block = st.st_size >= static_cast<off_t>(kBigBuffer) || small ? kBigBuffer : kBlock;
  char* buf = r->buffer.data();
  for (;;) {
    ssize_t n = read(in, buf, block);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) return 0;
    bool whole = small && n == st.st_size;
    small = false;
    if (!quarn::os::writeAll(out, buf, static_cast<size_t>(n))) return -1;
    *written += n;
    r->copied += n;
    drawProgress(r);
    if (whole) return 0;
  }
}

// Gives the copy the source's owner, group, mode bits and times. The owner
// goes first: changing it clears the set-id bits, which the mode then
// restores. 0, or the errno that decides the verdict (a failed chown counts
// only for the super-user).
// A file this run has just made in a plain directory (`fresh`) already has
// the caller's owner and group and its mode less the umask: what already
// matches is not set again.
int applyAttributes(const Run* r, int fd, int dirfd, const char* name, const struct stat& st,
                    bool fresh = false) {
  int verdict = 0;
  bool root = r->euid == 0;
  int rc = 0;
  if (!fresh || st.st_uid != r->euid || st.st_gid != r->egid) {
    rc = fd >= 0 ? fchown(fd, st.st_uid, st.st_gid)
                 : fchownat(dirfd, name, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
    if (rc != 0 && root) verdict = errno;
    fresh = false;  // the owner changed: set-id bits are to be set again
  }
  if (!fresh || (st.st_mode & 07777) != (st.st_mode & 0777 & ~r->umask)) {
    rc = fd >= 0 ? fchmod(fd, st.st_mode & 07777) : fchmodat(dirfd, name, st.st_mode & 07777, 0);
    (void)rc;
  }
  struct timespec ts[2] = {st.st_atim, st.st_mtim};
  rc = fd >= 0 ? futimens(fd, ts) : utimensat(dirfd, name, ts, AT_SYMLINK_NOFOLLOW);
  if (rc != 0 && verdict == 0) verdict = errno;
  return verdict;
}

// A copy is written where nobody sees it under its final name: an unnamed
// file of the destination directory (O_TMPFILE), or a fresh hidden name
// there where the file system has no unnamed files. It gets its name only
// when complete (publish), so a run killed mid-copy leaves no truncated file
// that a later run would take as "Already gathered before".
struct Pending {
  int fd = -1;
  std::string hidden;  // "" for an unnamed file
};

int openPending(Run* r, int dfd, mode_t mode, Pending* p) {
  p->hidden.clear();
  if (!r->noTmpfile) {
    p->fd = openat(dfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode & 0777);
    if (p->fd >= 0) return 0;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
    r->noTmpfile = 1;
  }
  p->fd = quarn::os::openFreshAt(dfd, ".qvc", mode & 0777, p->hidden);
  return p->fd >= 0 ? 0 : -1;
}

// Gives the complete copy its name; never replaces anything there (EEXIST).
int publish(int dfd, const Pending& p, const char* name) {
  if (p.hidden.empty()) {
    if (linkat(p.fd, "", dfd, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM) return -1;
    // Without CAP_DAC_READ_SEARCH the unnamed file is linked through /proc.
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", p.fd);
    return linkat(AT_FDCWD, self, dfd, name, AT_SYMLINK_FOLLOW);
  }
  return quarn::os::renameIntoPlace(dfd, p.hidden, name, false) ? 0 : -1;
}

// Drops a copy that got no name.
void discard(int dfd, Pending* p) {
  if (!p->hidden.empty()) unlinkat(dfd, p->hidden.c_str(), 0);
  p->hidden.clear();
}

// Publishes a copy under a name for a too long path: its first 93 bytes, ".",
// six random characters. 0 with the name used, or -1.
int publishShortened(int dfd, const Pending& p, const std::string& name, std::string* used) {
  std::string head = name.substr(0, kNameCut);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char rnd[7];
    randStringBasic(rnd, sizeof rnd, nullptr);
    std::string candidate = head + "." + rnd;
    if (publish(dfd, p, candidate.c_str()) == 0) {
      *used = candidate;
      return 0;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

std::string joinOut(const Run* r, const std::string& rel) {
  std::string out = r->opt.outdir;
  if (rel.empty()) return out;
  if (out.empty() || out.back() != '/') out += '/';
  return out + rel;
}

// What became of one item. The stages are ordered: a later failure never
// lowers an earlier one's stage.
enum CopyStage {
  kCopied = 0,  // copied, with its attributes
  kFailed,      // it had its place, but making, filling, closing or setting its
                // attributes failed
  kUnplaced,    // it got no place: no directory, no source, no pending file, or its
                // name was taken
};

struct CopyOutcome {
  CopyStage stage = kCopied;
  int code = 0;           // the errno of the result line
  long long written = 0;  // bytes kept in the output
};

void failAt(CopyOutcome* o, CopyStage stage, int code) {
  if (stage > o->stage) o->stage = stage;
  o->code = code;
}

// The source of one item: where it is found, its status and, for a file
// that was regular when counted, its open descriptor.
struct Source {
  const char* path = nullptr;
  int at = AT_FDCWD;
  const char* name = nullptr;
  int fd = -1;
  struct stat st;
};

// The place of one file's copy in the output.
struct Dest {
  int dirFd = -1;          // its directory (the run's lastDirFd: not closed here)
  std::string dirRel;      // that directory, relative to the output directory
  std::string name;        // the name the source gives it
  std::string used;        // the name it got
  bool shortened = false;  // "-t" cut its path
};

// Finds the source of an item. A file that was regular when counted is
// opened at once and judged by its descriptor (never blocking, should it have
// become a FIFO since). false, with errno set, when its status cannot be had.
bool findSource(Run* r, const char* path, bool wasRegular, Source* s) {
  s->path = path;
  s->at = sourceAt(&r->srcDir, path, &s->name);
  if (wasRegular) {
    s->fd = openat(s->at, s->name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOATIME);
    if (s->fd < 0 && errno == EPERM) {
      s->fd = openat(s->at, s->name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    if (s->fd >= 0 && (fstat(s->fd, &s->st) != 0 || !S_ISREG(s->st.st_mode))) {
      close(s->fd);
      s->fd = -1;
    }
  }
  return s->fd >= 0 || fstatat(s->at, s->name, &s->st, 0) == 0;
}

// The output directory dirRel (made where missing), kept open for the files
// of the same directory that follow. -1 with errno set.
int enterDestDir(Run* r, const std::string& dirRel) {
  if (r->lastDirFd >= 0 && r->lastDir == dirRel) return r->lastDirFd;
  int dfd = openDirBelow(r->outFd, dirRel, true, &r->madeDirs);
  if (dfd < 0) return -1;
  if (r->lastDirFd >= 0) close(r->lastDirFd);
  r->lastDirFd = dfd;
  r->lastDir = dirRel;
  // New files here get the caller's group and the umask's mode unless the
  // directory hands down its group or a default ACL.
  struct stat ds;
  r->lastDirPlain = fstat(dfd, &ds) == 0 && (ds.st_mode & S_ISGID) == 0 &&
                    fgetxattr(dfd, "system.posix_acl_default", nullptr, 0) < 0;
  r->lastDirFresh = r->madeDirs.count(dirRel) != 0;
  return dfd;
}

CopyOutcome makeDirectory(Run* r, const std::string& rel, const struct stat& st) {
  CopyOutcome o;
  int d = openDirBelow(r->outFd, rel, true, &r->madeDirs);
  if (d < 0) {
    failAt(&o, kUnplaced, errno);
    return o;
  }
  close(d);
  o.written = st.st_size;
  return o;
}

// Special files are made, never read: reading a device could block or never
// end. A socket cannot be made (ENXIO).
CopyOutcome makeSpecial(Run* r, const struct stat& st, Dest* d) {
  CopyOutcome o;
  if (d->shortened) {
    char rnd[7];
    randStringBasic(rnd, sizeof rnd, nullptr);
    d->used = d->name.substr(0, kNameCut) + "." + rnd;
  }
  int rc;
  if (S_ISFIFO(st.st_mode)) {
    rc = mkfifoat(d->dirFd, d->used.c_str(), st.st_mode & 07777);
  } else if (S_ISSOCK(st.st_mode)) {
    rc = -1;
    errno = ENXIO;
  } else {
    rc = mknodat(d->dirFd, d->used.c_str(), (st.st_mode & S_IFMT) | (st.st_mode & 07777),
                 st.st_rdev);
  }
  if (rc != 0) {
    failAt(&o, kFailed, errno);
    return o;
  }
  int e = applyAttributes(r, -1, d->dirFd, d->used.c_str(), st);
  if (e != 0) failAt(&o, kFailed, e);
  return o;
}

// Fills a pending copy from in, gives it the source's attributes, then its
// name (a failed copy too: it is reported "NG"), and closes it.
void fillAndPublish(Run* r, int in, const struct stat& st, Dest* d, Pending* pend, CopyOutcome* o) {
  if (copyData(r, in, pend->fd, st, &o->written) != 0) failAt(o, kFailed, errno);
  int e = applyAttributes(r, pend->fd, -1, nullptr, st, r->lastDirPlain != 0);
  if (e != 0 && o->code == 0) failAt(o, kFailed, e);
  int pub = d->shortened ? publishShortened(d->dirFd, *pend, d->name, &d->used)
                         : publish(d->dirFd, *pend, d->name.c_str());
  if (pub != 0) {
    int pe = errno;
    failAt(o, kUnplaced, o->code == 0 || pe == EEXIST ? pe : o->code);
    if (pe == EEXIST) o->written = 0;  // nothing of this run was kept
    discard(d->dirFd, pend);
  }
  if (close(pend->fd) != 0 && o->code == 0) failAt(o, kFailed, errno);
}

// Copies a regular file (or whatever is not special: /proc files) through a
// pending copy; takes over s->fd.
CopyOutcome copyRegular(Run* r, Source* s, Dest* d) {
  CopyOutcome o;
  int in = s->fd;
  s->fd = -1;
  // Reading leaves the source's access time as it was where allowed.
  if (in < 0) in = openat(s->at, s->name, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NOATIME);
  if (in < 0 && errno == EPERM) in = openat(s->at, s->name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (in < 0) {
    failAt(&o, kUnplaced, errno);
    return o;
  }
  // A copy that exists already is left alone before anything is read (a
  // directory this run made holds only what it put there: the name itself
  // tells then, when the copy gets it).
  struct stat there;
  Pending pend;
  if (!d->shortened && !r->lastDirFresh &&
      fstatat(d->dirFd, d->name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
    failAt(&o, kUnplaced, EEXIST);
  } else if (openPending(r, d->dirFd, s->st.st_mode, &pend) != 0) {
    failAt(&o, kUnplaced, errno);
  } else {
    fillAndPublish(r, in, s->st, d, &pend, &o);
  }
  close(in);
  return o;
}

// Copies a file that is not a directory into its output directory; a path
// "-t" cut is noted in the result file under the name it got.
CopyOutcome copyFile(Run* r, Source* s, const std::string& rel) {
  Dest d;
  d.dirRel = splitLast(rel, &d.name);
  d.used = d.name;
  // The directory part is measured as the source shows it: the text up to
  // its last "/" (so "/a/b" has "/a", "a/b" has "a").
  const char* lastSlash = strrchr(s->path, '/');
  size_t srcDir = lastSlash == nullptr ? 0 : static_cast<size_t>(lastSlash - s->path);
  d.shortened = r->opt.shorten && (srcDir > kDirMax || d.name.size() > kNameMax);
  if (d.shortened && srcDir > kDirMax) d.dirRel.clear();
  d.dirFd = enterDestDir(r, d.dirRel);
  CopyOutcome o;
  if (d.dirFd < 0) {
    int e = errno;
    if (s->fd >= 0) close(s->fd);
    s->fd = -1;
    failAt(&o, kUnplaced, e);
  } else if (S_ISFIFO(s->st.st_mode) || S_ISCHR(s->st.st_mode) || S_ISBLK(s->st.st_mode) ||
             S_ISSOCK(s->st.st_mode)) {
    o = makeSpecial(r, s->st, &d);
  } else {
    o = copyRegular(r, s, &d);
  }
  if (d.shortened && o.stage != kUnplaced) {
    std::string dest = joinOut(r, d.dirRel.empty() ? d.used : d.dirRel + "/" + d.used);
    fputs("\n# PATH TOO LONG TO ARCHIVE\n# gathered as ", r->result);
    qvPutEscaped(r->result, dest.c_str());
    fputc('\n', r->result);
  }
  return o;
}

void copyItem(Run* r, const QvcItem* item, bool wasRegular) {
  Source s;
  if (!findSource(r, item->path, wasRegular, &s)) {
    int e = errno;
    writeResultLine(r, e, false, s.path, 0, 0, errText(e).c_str(), nullptr);
    return;
  }
  char rel[QVC_PATH_SIZE];
  if (qvcDestRelative(s.path, rel, sizeof rel) < 0) {
    writeResultLine(r, ENAMETOOLONG, false, s.path, s.st.st_size, 0, errText(ENAMETOOLONG).c_str(),
                    &s.st);
    if (s.fd >= 0) close(s.fd);
    return;
  }
  CopyOutcome o = S_ISDIR(s.st.st_mode) ? makeDirectory(r, rel, s.st) : copyFile(r, &s, rel);
  bool ok = o.stage == kCopied;
  std::string err;
  if (!ok) err = o.code == EEXIST ? kSkipText : errText(o.code);
  writeResultLine(r, ok ? 0 : o.code, ok, s.path, s.st.st_size, o.written, err.c_str(), &s.st);
}

// Every directory that holds a collected item (and its ancestors) gets the
// owner, group, mode and times of its source, after all files are in.
void fixDirectories(Run* r, const QvcList* list) {
  std::set<std::string> done;
  for (const QvcItem* it = list->head; it; it = it->next) {
    if (it->comment) continue;
    std::string dir = it->path;
    struct stat st;
    // Directories are listed with their trailing "/".
    bool isDirItem = !dir.empty() && dir.back() == '/';
    if (!isDirItem) {
      size_t s = dir.rfind('/');
      if (s == std::string::npos) continue;
      dir.erase(s);
    }
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    while (!dir.empty()) {
      if (!done.insert(dir).second) break;
      char rel[QVC_PATH_SIZE];
      if (stat(dir.c_str(), &st) == 0 && qvcDestRelative(dir.c_str(), rel, sizeof rel) > 0) {
        std::string name;
        std::string parent = splitLast(rel, &name);
        int pfd = openDirBelow(r->outFd, parent, false);
        if (pfd >= 0) {
          int fd = openat(pfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (fd >= 0) {
            applyAttributes(r, fd, -1, nullptr, st);
            close(fd);
          }
          close(pfd);
        }
      }
      size_t s = dir.rfind('/');
      if (s == std::string::npos || s == 0) break;
      dir.erase(s);
    }
  }
}

int collect(Run* r, QvcList* list) {
  progressInit(&r->progress, r->opt.barFirst);
  progressSetLabel(&r->progress, qvTr("collecting:           "));
  fputs("code\tresult\tfilename\torg_size\tsize\tdate\terror\torg_owner\torg_group\torg_mode\n\n",
        r->result);
  if (!r->opt.silent) {
    int rc = progressStartThread(&r->progress, &r->thread);
    r->threadRunning = rc == 0;
    progressDraw(r->progress.label, &r->progress);
  }
  // What was a regular file when counted (one byte an item).
  std::vector<char> regular;
  regular.reserve(static_cast<size_t>(list->count));
  SrcDir counted;
  for (const QvcItem* it = list->head; it; it = it->next) {
    struct stat st;
    bool reg = false;
    const char* name = it->path;
    int at = it->comment ? AT_FDCWD : sourceAt(&counted, it->path, &name);
    if (!it->comment && fstatat(at, name, &st, 0) == 0 && !S_ISDIR(st.st_mode)) {
      r->total += st.st_size;
      reg = S_ISREG(st.st_mode);
    }
    regular.push_back(reg ? 1 : 0);
  }
  r->buffer.resize(kBigBuffer);
  size_t index = 0;
  for (const QvcItem* it = list->head; it; it = it->next, ++index) {
    if (it->comment) {
      fputs(it->path, r->result);
      fputc('\n', r->result);
      continue;
    }
    copyItem(r, it, regular[index] != 0);
  }
  if (r->threadRunning) {
    progressStopThread(&r->progress, r->thread);
    r->threadRunning = 0;
  } else {
    progressSetFinished(&r->progress);
  }
  if (!r->opt.silent) progressEnd(&r->progress);
  progressTerm(&r->progress);
  return 0;
}

// Walks a directory in directory order; subdirectories are taken with a
// trailing "/" and walked in turn. A directory already on the way down
// (reached again through a symbolic link) is listed but not walked again.
int walk(const std::string& dir, QvcList* out, std::vector<std::pair<dev_t, ino_t>>* stack) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  std::string base = dir;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base == "/") base.clear();
  int rc = 0;
  while (struct dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    std::string child = base + "/" + e->d_name;
    struct stat st;
    // The entry's type spares a stat of every file; links (followed) and
    // unknown types are asked.
    unsigned char type = e->d_type;
    bool isDir = type == DT_DIR;
    if (type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN) {
      isDir = stat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir) {
      if (qvcListAdd(out, (child + "/").c_str(), 0, 1) != 0) {
        rc = -1;
        break;
      }
      bool seen = false;
      for (const auto& s : *stack) seen = seen || (s.first == st.st_dev && s.second == st.st_ino);
      if (seen) continue;
      stack->emplace_back(st.st_dev, st.st_ino);
      rc = walk(child, out, stack);
      stack->pop_back();
      if (rc != 0) break;
    } else if (qvcListAdd(out, child.c_str(), 0, 1) != 0) {
      rc = -1;
      break;
    }
  }
  closedir(d);
  return rc;
}

}  // namespace

extern "C" {

void qvcListInit(QvcList* l) {
  LC_ASSERT(kUnit, l != NULL);
  l->head = l->tail = nullptr;
  l->count = 0;
}

int qvcListAdd(QvcList* l, const char* text, int comment, int expanded) {
  LC_ASSERT(kUnit, l != NULL && text != NULL);
  QvcItem* it = static_cast<QvcItem*>(calloc(1, sizeof(QvcItem)));
  if (it == nullptr) return -1;
  it->path = strdup(text);
  if (it->path == nullptr) {
    free(it);
    return -1;
  }
  it->comment = comment;
  it->expanded = expanded;
  if (l->tail) {
    l->tail->next = it;
  } else {
    l->head = it;
  }
  l->tail = it;
  ++l->count;
  return 0;
}

void qvcListFree(QvcList* l) {
  LC_ASSERT(kUnit, l != NULL);
  QvcItem* it = l->head;
  while (it) {
    QvcItem* next = it->next;
    free(it->path);
    free(it);
    it = next;
  }
  qvcListInit(l);
}

int qvcParseLine(const char* raw, char* out, size_t size) {
  LC_ASSERT(kUnit, raw != NULL && out != NULL && size > 0);
  std::string s = raw;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  out[0] = '\0';
  trim(s.c_str(), out, size);
  if (out[0] == '\0' || out[0] == '#') return 0;
  // Collapse "/" runs but keep a trailing one: "dir/" names the directory.
  char* w = out;
  for (const char* c = out; *c; ++c) {
    if (*c == '/' && w > out && w[-1] == '/') continue;
    *w++ = *c;
  }
  *w = '\0';
  return 1;
}

int qvcKeepMatch(const char* pattern, const char* match) {
  LC_ASSERT(kUnit, pattern != NULL && match != NULL);
  std::vector<std::string> pc, mc;
  auto split = [](const char* s, std::vector<std::string>* v) {
    std::string cur;
    for (const char* c = s;; ++c) {
      if (*c == '/' || *c == '\0') {
        if (!cur.empty()) v->push_back(cur);
        cur.clear();
        if (*c == '\0') break;
      } else {
        cur += *c;
      }
    }
  };
  split(pattern, &pc);
  split(match, &mc);
  if (pc.size() != mc.size()) return 1;
  for (size_t i = 0; i < mc.size(); ++i) {
    if ((mc[i] == "." || mc[i] == "..") && pc[i] != mc[i]) return 0;
  }
  return 1;
}

int qvcExpandDefault(void*, const char* pattern, QvcList* out) {
  LC_ASSERT(kUnit, pattern != NULL && out != NULL);
  glob_t g;
  memset(&g, 0, sizeof g);
  int rc = glob(pattern, GLOB_NOCHECK, nullptr, &g);
  if (rc == GLOB_NOSPACE) {
    globfree(&g);
    return -1;
  }
  int result = 0;
  for (size_t i = 0; i < g.gl_pathc && result == 0; ++i) {
    std::string m = g.gl_pathv[i];
    if (!qvcKeepMatch(pattern, m.c_str())) continue;
    struct stat st;
    if (stat(m.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      std::string dirItem = m;
      if (dirItem.back() != '/') dirItem += '/';
      if (qvcListAdd(out, dirItem.c_str(), 0, 1) != 0) {
        result = -1;
        break;
      }
      std::vector<std::pair<dev_t, ino_t>> stack{{st.st_dev, st.st_ino}};
      result = walk(m, out, &stack);
    } else {
      result = qvcListAdd(out, m.c_str(), 0, rc == GLOB_NOMATCH ? 0 : 1);
    }
  }
  globfree(&g);
  return result;
}

int qvcReadList(FILE* in, QvcList* list, QvcExpandFn expand, void* ctx) {
  LC_ASSERT(kUnit, in != NULL && list != NULL && expand != NULL);
  char line[QVC_LINE_SIZE];
  char item[QVC_LINE_SIZE];
  while (fgets(line, sizeof line, in) != nullptr) {
    if (qvcParseLine(line, item, sizeof item) == 0) {
      if (qvcListAdd(list, item, 1, 0) != 0) return -1;
    } else if (expand(ctx, item, list) != 0) {
      return -1;
    }
  }
  return 0;
}

int qvcDestRelative(const char* src, char* out, size_t size) {
  LC_ASSERT(kUnit, src != NULL && out != NULL && size > 0);
  std::vector<std::string> parts;
  std::string cur;
  for (const char* c = src;; ++c) {
    if (*c == '/' || *c == '\0') {
      if (cur == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!cur.empty() && cur != ".") {
        parts.push_back(cur);
      }
      cur.clear();
      if (*c == '\0') break;
    } else {
      cur += *c;
    }
  }
  std::string rel;
  for (const auto& p : parts) {
    if (!rel.empty()) rel += '/';
    rel += p;
  }
  if (rel.size() >= size) {
    out[0] = '\0';
    return -1;
  }
  memcpy(out, rel.c_str(), rel.size() + 1);
  return static_cast<int>(rel.size());
}

int qvcollectMain(int argc, char** argv) {
  qvInitLocale(kUnit);
  if (qvCatchSigint(onSigint) != 0) return 64;
  if (argc < 3) {
    usage();
    return 64;
  }
  Run* r = new Run();
  r->euid = geteuid();
  r->egid = getegid();
  r->umask = umask(022);
  umask(r->umask);
  struct Cleanup {
    Run* r;
    ~Cleanup() {
      if (r->result) fclose(r->result);
      if (r->outFd >= 0) close(r->outFd);
      if (r->lastDirFd >= 0) close(r->lastDirFd);
      delete r;
    }
  } cleanup{r};
  if (parseArgs(argc, argv, &r->opt) != 0) {
    say("invalid argv");
    usage();
    return 64;
  }
  if (r->opt.outdir[0] == '\0') {
    strlcpy(r->opt.outdir, quarn::os::dirName(argv[0]).c_str(), sizeof r->opt.outdir);
  }
  eraseExcessSlash(r->opt.outdir);
  if (makeDirs(r->opt.outdir) != 0) {
    say("failed to create directory");
    return 64;
  }
  // Everything lands below this descriptor: the directory itself must not be
  // a link or another user's (whose owner could swap what is inside).
  r->outFd = open(r->opt.outdir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat outSt;
  if (r->outFd >= 0 && (fstat(r->outFd, &outSt) != 0 || outSt.st_uid != geteuid())) {
    close(r->outFd);
    r->outFd = -1;
    errno = EPERM;
  }
  if (r->outFd < 0) {
    say(errno == ELOOP || errno == ENOTDIR || errno == EPERM
            ? "output directory refused: a symbolic link or another user's"
            : "failed to create directory");
    return 64;
  }
  // The result file lands below the output directory whatever its name says,
  // as a new file (a directory at its name is refused).
  {
    char rel[QVC_PATH_SIZE];
    std::string name, dirRel;
    int fd = -1;
    if (qvcDestRelative(r->opt.result, rel, sizeof rel) > 0) {
      dirRel = splitLast(rel, &name);
      int dfd = openDirBelow(r->outFd, dirRel, true);
      if (dfd >= 0) {
        // A fresh file renamed into place: nothing planted at the name (a
        // link, a FIFO, a hard link to another file) is opened or truncated.
        fd = qvOpenOutputAt(dfd, name.c_str(), 0, 0644);
        close(dfd);
      }
    }
    if (fd >= 0) {
      r->result = fdopen(fd, "w");
      if (r->result == nullptr) close(fd);
    }
    if (r->result == nullptr) {
      say("failed to create result file");
      return 64;
    }
  }
  QvcList list;
  qvcListInit(&list);
  {
    Progress prep;
    progressInit(&prep, r->opt.barFirst);
    if (!r->opt.silent) progressDraw(qvTr("preparing:            "), &prep);
    progressTerm(&prep);
    FILE* in = fopen(r->opt.list, "re");
    int rc = in ? qvcReadList(in, &list, qvcExpandDefault, nullptr) : -1;
    if (in) fclose(in);
    if (rc != 0) {
      qvcListFree(&list);
      say("failed to open collect list");
      return 64;
    }
  }
  if (collect(r, &list) != 0) {
    qvcListFree(&list);
    say("failed to allocate memory");
    return 64;
  }
  fixDirectories(r, &list);
  qvcListFree(&list);
  int rc = fflush(r->result) == 0 ? 0 : 64;
  if (fclose(r->result) != 0) rc = 64;
  r->result = nullptr;
  if (rc != 0) say("failed to create result file");
  return rc;
}

}  // extern "C"
