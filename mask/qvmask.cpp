// qvmask: the program over directories, archives and files (see qvmask.h).
#include "qvmask.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "libcommon.h"
#include "os/names.h"
#include "os/open.h"
#include "paths.h"
#include "qvcommon.h"
#include "scan.h"

namespace {

// Chunk size for every read and write here; maskFd and maskArchive also flush their buffered
// masked output once it reaches this size.
const size_t kBlock = 65536;
// Limit for maskDirFd's recursion: a directory more than 256 levels below the target is reported
// as failed and not walked.
const int kMaxDepth = 256;

// Filled by parseArgs; qvmaskMain resets it before parsing, so a second call in the same process
// starts from defaults.
struct Options {
  // Set by -s. In finish it suppresses only the report on standard output; error lines still go to
  // standard error.
  int silent = 0;
  std::vector<std::string> domains;
  std::string keywordFile;
  std::string mapFile;
  std::string output;
  // The single operand. parseArgs strips trailing slashes from it, except that "/" stays "/".
  std::string target;
};

// What the run did, for the report.
struct Report {
  std::vector<std::string> binary;  // left byte for byte
  std::vector<std::string> failed;  // not masked: left out (or, in place, left unchanged)
  // Counts every text file processed without error, whether or not any value in it was replaced.
  long long files = 0;              // files masked
};

// Compares only the last strlen(tail) bytes, so an empty tail always matches and a tail longer
// than s never does.
bool endsWith(const std::string& s, const char* tail) {
  size_t n = strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Process-wide state shared by all the functions below; qvmaskMain resets each of these at its
// start.
Options gOpt;
MaskRules gRules;
MaskMap gMap;
Report gReport;

// Relies on the GNU strerror_r, which returns a char pointer into b or to a static string; the
// text is copied into the result before b goes out of scope.
std::string errText(int e) {
  char b[256];
  return strerror_r(e, b, sizeof b);
}

// The attribute lets the compiler check each format string against its arguments.
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
  char* s = nullptr;
  va_list ap;
  va_start(ap, fmt);
  int n = vasprintf(&s, fmt, ap);
  va_end(ap);
  // If vasprintf cannot allocate, the message is dropped silently.
  if (n < 0) return;
  // The prefix, text and newline are assembled first, so qvWriteAll gets the whole line in one
  // call.
  std::string line = std::string("qvmask: ") + s + "\n";
  free(s);
  qvWriteAll(2, line.data(), line.size());
}

// Failures do not stop the run; finish turns a non-empty list into QVMASK_PARTLY.
void fail(const std::string& name, const std::string& why) {
  gReport.failed.push_back(name + " (" + why + ")");
}

// Appends until end of file and retries reads interrupted by signals. On a read error it returns
// false with errno from read, and out may already hold part of the data.
bool readAllFd(int fd, std::string* out) {
  char buf[kBlock];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) return true;
    out->append(buf, static_cast<size_t>(r));
  }
}

// A file the tool trusts (the password database, /etc/hosts, the keyword file):
// opened without following a link, a regular file not writable by others.
bool readTrusted(const std::string& path, std::string* out, bool needOwner) {
  // O_NOFOLLOW refuses a symbolic link as the last component. O_NONBLOCK lets the open return at
  // once on a FIFO, which the S_ISREG check then rejects.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // && short-circuits, so reading starts only after every check passes. When needOwner is set, the
  // file must also belong to root or to the effective user.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWOTH) == 0 &&
            (!needOwner || st.st_uid == 0 || st.st_uid == geteuid()) && readAllFd(fd, out);
  close(fd);
  return ok;
}

// Splits on runs of spaces and tabs; leading and trailing blanks give no empty fields. Example: "
// a\tb  " gives {"a", "b"}.
std::vector<std::string> splitBlank(const std::string& line) {
  std::vector<std::string> v;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) v.push_back(line.substr(i, j - i));
    i = j;
  }
  return v;
}

// Splits on newlines and drops one trailing carriage return per line. "a\n\nb\n" gives {"a", "",
// "b"}: the final newline adds no empty line, and an empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string l = text.substr(pos, nl - pos);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    v.push_back(l);
    pos = nl + 1;
  }
  return v;
}

// Lowercases ASCII A to Z only; every other byte is kept as it is.
std::string lowerCopy(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The server's names: uname -n, and every name of its addresses in /etc/hosts.
void addServerNames() {
  // buf starts empty, so if nothing is read from uname the node name stays empty and no name is
  // added from it.
  char buf[1024] = "";
  procGetLines("uname -n", 1, buf, sizeof buf);
  eraseLastCRLF_any(buf);
  trimDirect(buf);
  std::string node = lowerCopy(buf);
  std::vector<std::string> own;
  if (!node.empty()) {
    own.push_back(node);
    // The short name before the first dot is added too: "node1.corp" adds "node1.corp" and
    // "node1".
    size_t dot = node.find('.');
    if (dot != std::string::npos) own.push_back(node.substr(0, dot));
  }
  for (const auto& n : own) maskAddHostName(&gRules, n);
  std::string hosts;
  // /etc/hosts is optional. If it cannot be read or fails readTrusted's checks, only the uname
  // names are used.
  if (!readTrusted(quarn::paths::sysPath("/etc/hosts"), &hosts, false)) return;
  std::vector<std::vector<std::string>> table;
  for (auto& l : lines(hosts)) {
    size_t hash = l.find('#');
    if (hash != std::string::npos) l.erase(hash);
    auto f = splitBlank(l);
    // Lines with fewer than two fields (an address and at least one name) are ignored after
    // comments are cut.
    if (f.size() >= 2) table.push_back(f);
  }
  std::vector<std::string> addrs;
  for (const auto& f : table)
    for (size_t i = 1; i < f.size(); ++i)
      for (const auto& n : own)
        if (lowerCopy(f[i]) == n) addrs.push_back(f[0]);
  // Second pass: every line with a collected address adds all of its names, so an alias such as
  // "db" above is masked too. Names are added as written in the file, not lowercased.
  for (const auto& f : table) {
    bool mine = false;
    for (const auto& a : addrs) mine |= f[0] == a;
    if (!mine) continue;
    for (size_t i = 1; i < f.size(); ++i) maskAddHostName(&gRules, f[i]);
  }
}

// Local user names of real accounts: uid 1000 and above (not "nobody").
void addUsers() {
  std::string pw;
  // needOwner is true here: the password file must belong to root or to the effective user.
  if (!readTrusted(quarn::paths::sysPath("/etc/passwd"), &pw, true)) return;
  for (const auto& l : lines(pw)) {
    // Fields are name:password:uid. Lines with fewer than three colons, or with an empty name (c1
    // == 0), are skipped.
    size_t c1 = l.find(':');
    size_t c2 = c1 == std::string::npos ? c1 : l.find(':', c1 + 1);
    size_t c3 = c2 == std::string::npos ? c2 : l.find(':', c2 + 1);
    if (c3 == std::string::npos || c1 == 0) continue;
    std::string uid = l.substr(c2 + 1, c3 - c2 - 1);
    // The uid must be 1 to 9 digits, so atol cannot overflow. "1001" adds the user, while "999"
    // and "65534" do not.
    if (uid.empty() || uid.size() > 9 || uid.find_first_not_of("0123456789") != std::string::npos)
      continue;
    long v = atol(uid.c_str());
    if (v >= 1000 && v != 65534) maskAddUser(&gRules, l.substr(0, c1));
  }
}

// ------------------------------------------------------------ the map file

struct MapFile {
  // The map path split into directory and name. dirfd stays open and locked for the run, so
  // saveMap writes into the same directory that openMap checked.
  std::string dir, name, path;
  int dirfd = -1;
};
MapFile gMapFile;

// Accepts only a directory owned by root or by the effective user, with no group or other
// permission bits. On false, why holds the reason.
bool ownedPrivateDir(int fd, std::string* why) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *why = errText(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid())) {
    *why = qvTr("not a directory of the super-user");
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    *why = qvTr("the directory is open to others (mode must be 0700)");
    return false;
  }
  return true;
}

// Opens the map's directory (made 0700 when it is the default one and
// missing), locks it, and reads the map.
int openMap() {
  // -M picks the map; otherwise the default path from sysPath is used.
  std::string path =
      gOpt.mapFile.empty() ? quarn::paths::sysPath(quarn::paths::kMaskMap) : gOpt.mapFile;
  gMapFile.dir = quarn::os::dirName(path);
  gMapFile.name = quarn::os::baseName(path);
  gMapFile.path = path;
  // The last component must be a real file name; otherwise the map is refused with QVMASK_MAP.
  if (gMapFile.name.empty() || gMapFile.name == "." || gMapFile.name == "..") {
    say(qvTr("QV5001E: the map %s is refused: %s"), path.c_str(), qvTr("not a file name"));
    return QVMASK_MAP;
  }
  // Only the default directory is created. part starts as the root prefix ("" for "/"), and each
  // step appends one "/component". Example: "/var/lib/q" makes "/var" 0755, "/var/lib" 0755, then
  // "/var/lib/q" 0700. Directories that already exist are kept and are checked below by
  // ownedPrivateDir.
  if (gOpt.mapFile.empty()) {
    // The default place, made as the package makes its log folders when the
    // suite is not installed (a launcher run on a bare server).
    std::string root = quarn::paths::sysPath("/");
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::string part = root == "/" ? "" : root;
    std::string rest = gMapFile.dir.substr(part.size());
    size_t pos = 0;
    while (pos < rest.size()) {
      size_t next = rest.find('/', pos + 1);
      if (next == std::string::npos) next = rest.size();
      part += rest.substr(pos, next - pos);
      pos = next;
      if (mkdir(part.c_str(), pos >= rest.size() ? 0700 : 0755) != 0 && errno != EEXIST) {
        say(qvTr("QV5001E: the map %s is refused: %s"), path.c_str(), errText(errno).c_str());
        return QVMASK_MAP;
      }
    }
  }
  // O_NOFOLLOW refuses a link as the directory itself. Ownership and mode are checked on the
  // opened descriptor, so the object checked is the one used afterwards.
  int dfd = open(gMapFile.dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  std::string why;
  if (dfd < 0) why = errText(errno);
  if (dfd >= 0 && !ownedPrivateDir(dfd, &why)) {
    close(dfd);
    dfd = -1;
  }
  if (dfd < 0) {
    say(qvTr("QV5001E: the map %s is refused: %s"), path.c_str(), why.c_str());
    return QVMASK_MAP;
  }
  // One run at a time uses a map; a bounded wait for another.
  int tries = 0;
  // The lock is on the directory descriptor, not the map file, because saveMap swaps in a new file
  // by rename. It is retried every 100 ms up to 600 times, about a minute; any error other than
  // EWOULDBLOCK fails at once.
  while (flock(dfd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK || ++tries > 600) {
      say(qvTr("QV5001E: the map %s is refused: %s"), path.c_str(),
          qvTr("it stays in use by another run"));
      close(dfd);
      return QVMASK_MAP;
    }
    usleep(100000);
  }
  gMapFile.dirfd = dfd;
  // A missing map file is not an error: the run starts with an empty map, and the directory stays
  // locked.
  int fd = openat(dfd, gMapFile.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    say(qvTr("QV5001E: the map %s is refused: %s"), path.c_str(), errText(errno).c_str());
    return QVMASK_MAP;
  }
  struct stat st;
  std::string text;
  // The map itself must be a regular file owned by root or by the effective user, with no group or
  // other permission bits.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            (st.st_uid == 0 || st.st_uid == geteuid()) && (st.st_mode & 077) == 0;
  if (!ok) {
    close(fd);
    say(qvTr("QV5001E: the map %s is refused: %s"), path.c_str(),
        qvTr("not a private file of the super-user (mode must be 0600)"));
    return QVMASK_MAP;
  }
  ok = readAllFd(fd, &text);
  close(fd);
  if (!ok) {
    say(qvTr("QV5001E: the map %s is refused: %s"), path.c_str(), errText(errno).c_str());
    return QVMASK_MAP;
  }
  int bad = 0;
  // Lines that cannot be parsed are counted in bad and dropped. This is only a warning; the rest
  // of the map is used.
  maskMapLoad(&gMap, text, &bad);
  if (bad > 0)
    say(qvTr("QV5006W: %d lines of the map %s are not understood and are dropped"), bad,
        path.c_str());
  return 0;
}

// A fresh name in a directory, opened for writing (O_EXCL): ".qvmask-" and
// random letters.
int freshFile(int dfd, std::string* name, mode_t mode) {
  // The generated name comes back through name so callers can rename or unlink it. maskDirFd skips
  // ".qvmask-" entries, so these files are never masked themselves.
  return quarn::os::openFreshAt(dfd, ".qvmask-", mode, *name);
}

// Writes `text` into directory dfd as `name`: a fresh name, then renamed.
bool writeReplace(int dfd, const std::string& name, const std::string& text, mode_t mode) {
  // The data is written, given its mode, synced and closed before the rename. A reader of name
  // therefore sees either the old text or the complete new one. On any failure the fresh file is
  // removed.
  std::string tmp;
  int fd = freshFile(dfd, &tmp, mode);
  if (fd < 0) return false;
  bool ok =
      qvWriteAll(fd, text.data(), text.size()) == 0 && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  // close runs even after a failed write, but its result counts only when the earlier steps
  // succeeded.
  ok = close(fd) == 0 && ok;
  if (ok) ok = quarn::os::renameIntoPlace(dfd, tmp, name, true);
  if (!ok) unlinkat(dfd, tmp.c_str(), 0);
  return ok;
}

int saveMap() {
  // Writing is skipped when the entry count still equals gMap.loaded.
  if (gMap.entries.size() == gMap.loaded) return 0;
  if (!writeReplace(gMapFile.dirfd, gMapFile.name, maskMapText(&gMap), 0600)) {
    say(qvTr("QV5003E: cannot write %s: %s"), gMapFile.path.c_str(), errText(errno).c_str());
    return QVMASK_MAP;
  }
  return 0;
}

// ------------------------------------------------------ masking a stream

bool looksBinary(const char* p, size_t n) { return memchr(p, 0, n < 8192 ? n : 8192) != nullptr; }

// Masks everything readable from `in` into `out`. `first` holds bytes
// already read. 0, or an errno.
int maskFd(int in, int out, const std::string& first, bool* changed) {
  // The already-read first bytes are fed before any further read. Output collects in o and is
  // written once it reaches kBlock, checked before each read. Returns the errno of a failed read
  // or write; changed is set only on success.
  MaskStream s;
  maskStreamInit(&s, &gRules, &gMap);
  std::string o;
  maskStreamFeed(&s, first.data(), first.size(), &o);
  char buf[kBlock];
  for (;;) {
    if (o.size() >= kBlock) {
      if (qvWriteAll(out, o.data(), o.size()) != 0) return errno;
      o.clear();
    }
    ssize_t r = read(in, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) break;
    maskStreamFeed(&s, buf, static_cast<size_t>(r), &o);
  }
  // End of input is signalled to the stream before the final write, and replaced is read only
  // after that.
  maskStreamEnd(&s, &o);
  if (qvWriteAll(out, o.data(), o.size()) != 0) return errno;
  *changed = s.replaced > 0;
  return 0;
}

// Reads until at least 8192 bytes or end of file. One read can return up to kBlock bytes, so first
// may exceed 8192, but looksBinary inspects only the first 8192. A 100-byte file gives 100 bytes
// and then end of file.
bool readFirst(int fd, std::string* first) {
  char buf[kBlock];
  while (first->size() < 8192) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    first->append(buf, static_cast<size_t>(r));
  }
  return true;
}

// A raw copy until end of file; false on any read or write error.
bool copyFd(int in, int out) {
  char buf[kBlock];
  for (;;) {
    ssize_t r = read(in, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) return true;
    if (qvWriteAll(out, buf, static_cast<size_t>(r)) != 0) return false;
  }
}

// ------------------------------------------------------- a directory in place

bool renameNoReplace(int dfd, const std::string& from, const std::string& to) {
  // With RENAME_NOREPLACE the rename fails with EEXIST when the masked name already exists. Two
  // names that mask to the same value therefore never overwrite each other.
  return renameat2(dfd, from.c_str(), dfd, to.c_str(), RENAME_NOREPLACE) == 0;
}

void maskRegularAt(int dfd, const std::string& name, const std::string& shown,
                   const struct stat& st) {
  // Opened relative to the directory descriptor without following links. The fstat compares device
  // and inode with the walk's fstatat, so a file swapped in between is reported, not masked.
  int fd = openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    fail(shown, errText(errno));
    return;
  }
  struct stat now;
  std::string first;
  if (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_ino != st.st_ino ||
      now.st_dev != st.st_dev) {
    close(fd);
    fail(shown, qvTr("changed while it was masked"));
    return;
  }
  if (!readFirst(fd, &first)) {
    int e = errno;
    close(fd);
    fail(shown, errText(e));
    return;
  }
  // A binary file is listed and left in place; no fresh file is created for it.
  if (looksBinary(first.data(), first.size())) {
    close(fd);
    gReport.binary.push_back(shown);
    return;
  }
  std::string tmp;
  // The fresh file is in the same directory, so the final rename replaces the original within one
  // filesystem.
  int out = freshFile(dfd, &tmp, 0600);
  if (out < 0) {
    int e = errno;
    close(fd);
    fail(shown, errText(e));
    return;
  }
  bool changed = false;
  int rc = maskFd(fd, out, first, &changed);
  close(fd);
  // Owner, group, permission bits and access and modify times are copied onto the new file only
  // when something was replaced.
  if (rc == 0 && changed) {
    struct timespec times[2] = {now.st_atim, now.st_mtim};
    if (fchown(out, now.st_uid, now.st_gid) != 0 || fchmod(out, now.st_mode & 07777) != 0 ||
        futimens(out, times) != 0)
      rc = errno;
  }
  if (close(out) != 0 && rc == 0) rc = errno;
  if (rc == 0 && changed && !quarn::os::renameIntoPlace(dfd, tmp, name, true)) rc = errno;
  // An unchanged file keeps its original inode, times and links: the copy is unlinked and no
  // rename happens, yet the file still counts as masked.
  if (rc != 0 || !changed) unlinkat(dfd, tmp.c_str(), 0);
  if (rc != 0) {
    fail(shown, errText(rc));
    return;
  }
  ++gReport.files;
}

// Rewrites only a link's target text, reading at most 4095 bytes of it. A target that masking
// leaves unchanged returns with nothing done.
void maskLinkAt(int dfd, const std::string& name, const std::string& shown, const struct stat& st) {
  char buf[4096];
  ssize_t n = readlinkat(dfd, name.c_str(), buf, sizeof buf - 1);
  if (n < 0) {
    fail(shown, errText(errno));
    return;
  }
  std::string target(buf, static_cast<size_t>(n));
  std::string masked = maskText(&gRules, &gMap, target);
  if (masked == target) return;
  // A new link is made under ".qvmask-" plus 12 hex digits, then renamed over the old one in one
  // step. If getrandom fails, the bytes are the attempt number. A name clash (EEXIST) retries, up
  // to 100 times; any other error stops.
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char r[6];
    if (getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) memset(r, attempt, sizeof r);
    char tmp[32];
    snprintf(tmp, sizeof tmp, ".qvmask-%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2], r[3], r[4],
             r[5]);
    if (symlinkat(masked.c_str(), dfd, tmp) != 0) {
      if (errno == EEXIST) continue;
      break;
    }
    // AT_SYMLINK_NOFOLLOW applies the owner and group to the new link itself, not to what it
    // points at.
    if (fchownat(dfd, tmp, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) == 0 &&
        renameat(dfd, tmp, dfd, name.c_str()) == 0)
      return;
    unlinkat(dfd, tmp, 0);
    break;
  }
  fail(shown, qvTr("the link cannot be rewritten"));
}

// All names are read first and processed afterwards. Entries renamed while readdir is still
// running might otherwise be returned again or skipped.
void maskDirFd(int dfd, const std::string& shown, int depth) {
  if (depth > kMaxDepth) {
    fail(shown, qvTr("too deep"));
    return;
  }
  // The descriptor is duplicated because closedir closes whatever fdopendir was given, and dfd
  // must stay open for the fstatat, openat and renames below.
  int dup = fcntl(dfd, F_DUPFD_CLOEXEC, 0);
  DIR* d = dup >= 0 ? fdopendir(dup) : nullptr;
  if (d == nullptr) {
    if (dup >= 0) close(dup);
    fail(shown, errText(errno));
    return;
  }
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    // Skips the tool's own fresh files, whether in progress or left over.
    if (strncmp(e->d_name, ".qvmask-", 8) == 0) continue;
    names.push_back(e->d_name);
  }
  closedir(d);
  for (const auto& name : names) {
    std::string path = shown + "/" + name;
    struct stat st;
    if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      fail(path, errText(errno));
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // The subdirectory is reopened without following links and must match the fstatat inode and
      // device. Its contents are masked through cfd before its own name is renamed below.
      int cfd = openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      struct stat cs;
      if (cfd < 0 || fstat(cfd, &cs) != 0 || cs.st_ino != st.st_ino || cs.st_dev != st.st_dev) {
        fail(path, cfd < 0 ? errText(errno) : qvTr("changed while it was masked"));
        if (cfd >= 0) close(cfd);
        continue;
      }
      maskDirFd(cfd, path, depth + 1);
      close(cfd);
    } else if (S_ISREG(st.st_mode)) {
      maskRegularAt(dfd, name, path, st);
    } else if (S_ISLNK(st.st_mode)) {
      maskLinkAt(dfd, name, path, st);
    }
    // Devices, FIFOs and sockets hold no text: never opened, only renamed.
    std::string masked = maskText(&gRules, &gMap, name);
    // Every entry's name, of any type, is masked after its content. If another entry already holds
    // the masked name, the rename fails and is reported.
    if (masked != name && !renameNoReplace(dfd, name, masked))
      fail(path, std::string(qvTr("its name cannot be masked: ")) + errText(errno));
  }
}

// -------------------------------------------------------------- archives

// Entry names that stay inside the output: relative, no "..", not empty.
bool safeName(const std::string& n) {
  // Rejects an empty or absolute name, and any component that is exactly "..". "a/../b" fails,
  // while "a/..b" and "a//b" pass.
  if (n.empty() || n[0] == '/') return false;
  size_t pos = 0;
  // Using pos <= size checks the last component after the final slash; a trailing slash gives an
  // empty final component, which passes.
  while (pos <= n.size()) {
    size_t s = n.find('/', pos);
    if (s == std::string::npos) s = n.size();
    if (n.compare(pos, s - pos, "..") == 0 && s - pos == 2) return false;
    pos = s + 1;
  }
  return true;
}

// A link target read relative to the entry's directory stays inside.
bool safeLink(const std::string& entry, const std::string& target) {
  // depth starts as the number of directories holding the entry, one less for a trailing slash.
  // ".." lowers it, a real component raises it, "." and empty parts are ignored, and below zero
  // fails. For entry "a/b/l", "../../x" passes but "../../../x" fails.
  if (target.empty() || target[0] == '/') return false;
  long depth = 0;
  for (char c : entry) depth += c == '/';
  if (!entry.empty() && entry.back() == '/') --depth;
  size_t pos = 0;
  while (pos <= target.size()) {
    size_t s = target.find('/', pos);
    if (s == std::string::npos) s = target.size();
    std::string part = target.substr(pos, s - pos);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    pos = s + 1;
  }
  return true;
}

// O_TMPFILE makes an unnamed file that never shows in the directory. Where that is unsupported,
// mkostemp makes an owner-only file whose name is unlinked at once; either way the space goes when
// the descriptor closes.
int scratchFile() {
  std::string tmp = quarn::paths::sysPath(quarn::paths::kTmpDir);
  int fd = open(tmp.c_str(), O_RDWR | O_TMPFILE | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string t = tmp + "/qvmaskXXXXXX";
  std::vector<char> b(t.begin(), t.end());
  b.push_back('\0');
  fd = mkostemp(b.data(), O_CLOEXEC);
  if (fd >= 0) unlink(b.data());
  return fd;
}

struct ArchiveOut {
  struct archive* a = nullptr;
  int fd = -1;
};

// Reads a tar, gzip-compressed or not, and writes a pax-restricted tar to outfd with paths, link
// targets and owner names masked. A regular file's data is masked into the scratch file first,
// because its header needs the final size. A bad entry is reported and skipped; an unreadable
// header ends the run.
int maskArchive(const std::string& in, int outfd) {
  int infd = open(in.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (infd < 0) {
    say(qvTr("QV5002E: cannot read %s: %s"), in.c_str(), errText(errno).c_str());
    return QVMASK_TARGET;
  }
  // O_NONBLOCK was needed only for the open. Setting the flags to 0 clears it, so later reads
  // block normally.
  fcntl(infd, F_SETFL, 0);
  struct archive* r = archive_read_new();
  archive_read_support_filter_gzip(r);
  archive_read_support_format_tar(r);
  archive_read_support_format_gnutar(r);
  struct archive* w = archive_write_new();
  // A ".tar" output stays a plain tar; every other one is compressed.
  if (!endsWith(gOpt.output, ".tar")) archive_write_add_filter_gzip(w);
  archive_write_set_format_pax_restricted(w);
  int scratch = scratchFile();
  int rc = 0;
  // The archive is read in 10240-byte blocks. If the scratch file failed, its errno is reported;
  // otherwise the reader's error text, or "?" when there is none.
  if (scratch < 0 || archive_read_open_fd(r, infd, 10240) != ARCHIVE_OK ||
      archive_write_open_fd(w, outfd) != ARCHIVE_OK) {
    say(qvTr("QV5002E: cannot read %s: %s"), in.c_str(),
        scratch < 0               ? errText(errno).c_str()
        : archive_error_string(r) ? archive_error_string(r)
                                  : "?");
    rc = QVMASK_TARGET;
  }
  struct archive_entry* e = nullptr;
  // Headers with ARCHIVE_WARN are still processed; any other non-OK result ends the loop.
  while (rc == 0) {
    int hr = archive_read_next_header(r, &e);
    if (hr == ARCHIVE_EOF) break;
    if (hr != ARCHIVE_OK && hr != ARCHIVE_WARN) {
      say(qvTr("QV5002E: cannot read %s: %s"), in.c_str(),
          archive_error_string(r) ? archive_error_string(r) : "?");
      rc = QVMASK_TARGET;
      break;
    }
    const char* pn = archive_entry_pathname(e);
    std::string name = pn ? pn : "";
    std::string shown = in + ":" + name;
    // An entry whose name fails safeName is left out entirely; nothing is written for it.
    if (!safeName(name)) {
      fail(shown, qvTr("a name outside the archive"));
      continue;
    }
    const char* hl = archive_entry_hardlink(e);
    mode_t type = archive_entry_filetype(e);
    // A hard link's target must pass safeName, then is masked with the same rules and map as path
    // names.
    if (hl != nullptr) {
      if (!safeName(hl)) {
        fail(shown, qvTr("a link pointing out"));
        continue;
      }
      archive_entry_copy_hardlink(e, maskText(&gRules, &gMap, hl).c_str());
    } else if (type == AE_IFLNK) {
      const char* t = archive_entry_symlink(e);
      if (t == nullptr || !safeLink(name, t)) {
        fail(shown, qvTr("a link pointing out"));
        continue;
      }
      archive_entry_copy_symlink(e, maskText(&gRules, &gMap, t).c_str());
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      fail(shown, qvTr("not a file or directory"));
      continue;
    }
    archive_entry_copy_pathname(e, maskText(&gRules, &gMap, name).c_str());
    // Owner names are user names too.
    for (int which = 0; which < 2; ++which) {
      const char* u = which == 0 ? archive_entry_uname(e) : archive_entry_gname(e);
      if (u == nullptr || u[0] == '\0') continue;
      std::string m = maskText(&gRules, &gMap, u);
      if (m != u) {
        if (which == 0)
          archive_entry_copy_uname(e, m.c_str());
        else
          archive_entry_copy_gname(e, m.c_str());
      }
    }
    // Hard links and non-regular entries carry no data here: the size is set to 0 and only the
    // header is written. A header write failure sets rc, and the loop ends at its next check.
    if (type != AE_IFREG || hl != nullptr) {
      archive_entry_set_size(e, 0);
      if (archive_write_header(w, e) != ARCHIVE_OK) {
        say(qvTr("QV5003E: cannot write %s: %s"), gOpt.output.c_str(), archive_error_string(w));
        rc = QVMASK_TARGET;
      }
      continue;
    }
    // The data, masked (or, when binary, as it is) into the scratch file;
    // the header needs its size.
    bool ok = ftruncate(scratch, 0) == 0 && lseek(scratch, 0, SEEK_SET) == 0;
    bool binary = false, readFailed = false;
    MaskStream s;
    maskStreamInit(&s, &gRules, &gMap);
    std::string first, o;
    const void* buf;
    size_t size;
    la_int64_t offset;
    int dr;
    while (ok && (dr = archive_read_data_block(r, &buf, &size, &offset)) == ARCHIVE_OK) {
      (void)offset;
      const char* p = static_cast<const char*>(buf);
      // Data collects in first until 8192 bytes have arrived, then the entry is classified. Binary
      // data goes to scratch as it is; text goes into the stream. Example: blocks of 4096 and 4096
      // decide on the second block.
      if (first.size() < 8192 && !binary) {
        first.append(p, size);
        if (first.size() < 8192) continue;
        binary = looksBinary(first.data(), first.size());
        if (binary) {
          ok = qvWriteAll(scratch, first.data(), first.size()) == 0;
        } else {
          maskStreamFeed(&s, first.data(), first.size(), &o);
        }
        continue;
      }
      if (binary) {
        ok = qvWriteAll(scratch, p, size) == 0;
      } else {
        maskStreamFeed(&s, p, size, &o);
        if (o.size() >= kBlock) {
          ok = qvWriteAll(scratch, o.data(), o.size()) == 0;
          o.clear();
        }
      }
    }
    // The loop ended without ARCHIVE_EOF while writes were fine, so reading the entry's data
    // failed.
    if (ok && dr != ARCHIVE_EOF) readFailed = true;
    // An entry shorter than 8192 bytes is classified here on whatever arrived. An empty file
    // counts as text.
    if (ok && !readFailed && first.size() < 8192) {
      binary = looksBinary(first.data(), first.size());
      if (binary) {
        ok = qvWriteAll(scratch, first.data(), first.size()) == 0;
      } else {
        maskStreamFeed(&s, first.data(), first.size(), &o);
      }
    }
    if (ok && !readFailed && !binary) {
      maskStreamEnd(&s, &o);
      ok = qvWriteAll(scratch, o.data(), o.size()) == 0;
    }
    // Entries before this one are already written, so the output is kept.
    if (readFailed) {
      // The archive ends inside this entry: it is left out, and nothing after it can be read.
      fail(shown, archive_error_string(r) ? archive_error_string(r) : qvTr("cannot be read"));
      rc = QVMASK_PARTLY;
      break;
    }
    if (!ok) {
      say(qvTr("QV5003E: cannot write %s: %s"), qvTr("a scratch file"), errText(errno).c_str());
      rc = QVMASK_TARGET;
      break;
    }
    // The scratch length is the entry's masked size, set before its header is written.
    off_t len = lseek(scratch, 0, SEEK_END);
    archive_entry_set_size(e, len);
    if (archive_write_header(w, e) != ARCHIVE_OK || lseek(scratch, 0, SEEK_SET) != 0) {
      say(qvTr("QV5003E: cannot write %s: %s"), gOpt.output.c_str(), archive_error_string(w));
      rc = QVMASK_TARGET;
      break;
    }
    // Copies the scratch file into the archive; a short count from archive_write_data counts as a
    // failure.
    char cbuf[kBlock];
    for (;;) {
      ssize_t n = read(scratch, cbuf, sizeof cbuf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) rc = QVMASK_TARGET;
        break;
      }
      if (archive_write_data(w, cbuf, static_cast<size_t>(n)) != n) {
        rc = QVMASK_TARGET;
        break;
      }
    }
    if (rc != 0) {
      say(qvTr("QV5003E: cannot write %s: %s"), gOpt.output.c_str(), archive_error_string(w));
      break;
    }
    if (binary)
      gReport.binary.push_back(shown);
    else
      ++gReport.files;
  }
  // Closing writes the end of the archive and any compression trailer. A failure here is reported
  // only when no earlier error was.
  if (archive_write_close(w) != ARCHIVE_OK && rc == 0) {
    say(qvTr("QV5003E: cannot write %s: %s"), gOpt.output.c_str(), archive_error_string(w));
    rc = QVMASK_TARGET;
  }
  archive_write_free(w);
  archive_read_free(r);
  if (scratch >= 0) close(scratch);
  close(infd);
  // QVMASK_PARTLY maps to 0 so the caller still renames the output into place; finish then returns
  // QVMASK_PARTLY because the failed list is not empty.
  return rc == QVMASK_PARTLY ? 0 : rc;
}

// Masks one regular file into outfd. A binary file is copied byte for byte and listed; a text file
// goes through maskFd.
int maskPlain(const std::string& in, int outfd) {
  int fd = open(in.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    say(qvTr("QV5002E: cannot read %s: %s"), in.c_str(),
        fd < 0 ? errText(errno).c_str() : qvTr("not a regular file"));
    if (fd >= 0) close(fd);
    return QVMASK_TARGET;
  }
  // Clears O_NONBLOCK, which was needed only for the open.
  fcntl(fd, F_SETFL, 0);
  std::string first;
  bool changed = false;
  int e = 0;
  if (!readFirst(fd, &first)) {
    e = errno;
  } else if (looksBinary(first.data(), first.size())) {
    gReport.binary.push_back(in);
    // EIO stands in when the failing call left errno at 0.
    if (qvWriteAll(outfd, first.data(), first.size()) != 0 || !copyFd(fd, outfd))
      e = errno ? errno : EIO;
  } else {
    e = maskFd(fd, outfd, first, &changed);
    // Counted whether or not anything was replaced.
    if (e == 0) ++gReport.files;
  }
  close(fd);
  if (e != 0) {
    say(qvTr("QV5002E: cannot read %s: %s"), in.c_str(), errText(e).c_str());
    return QVMASK_TARGET;
  }
  return 0;
}

// ---------------------------------------------------------------- report

std::string reportText(bool translated) {
  // mask.txt is written untranslated (false); the copy on standard output is translated (true).
  auto tr = [translated](const char* s) { return translated ? qvTr(s) : s; };
  std::string t;
  char line[256];
  t += tr("masked values:");
  t += "\n";
  for (int k = 0; k < MK_COUNT; ++k) {
    // One line per kind: its name left-aligned in 8 columns, then its count, as in "  user     3".
    snprintf(line, sizeof line, "  %-8s %lld\n", maskKindName(k), gMap.counts[k]);
    t += line;
  }
  snprintf(line, sizeof line, "%s %lld\n", tr("files masked:"), gReport.files);
  t += line;
  t += tr("binary files left as they are:");
  t += "\n";
  for (const auto& b : gReport.binary) t += "  " + b + "\n";
  t += tr("not masked (left out):");
  t += "\n";
  for (const auto& f : gReport.failed) t += "  " + f + "\n";
  return t;
}

// mask.txt goes into dir, replaced through writeReplace so a reader never sees it half written.
bool writeReport(const std::string& dir) {
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return false;
  bool ok = writeReplace(dfd, "mask.txt", reportText(false), 0600);
  close(dfd);
  return ok;
}

// ------------------------------------------------------------- the program

void usage() {
  std::string s =
      std::string(qvTr("usage: qvmask [-s] [-d DOMAIN]... [-k KEYWORDFILE] [-M MAPFILE] "
                       "[-o OUTPUT] TARGET")) +
      "\n";
  qvWriteAll(2, s.data(), s.size());
}

int parseArgs(int argc, char** argv) {
  // opterr = 0 silences getopt's own messages, and resetting optind lets a second call parse
  // again. The leading ':' makes a missing option argument return ':', which the default case
  // treats as a usage error.
  opterr = 0;
  optind = 1;
  int c;
  while ((c = getopt(argc, argv, ":sd:k:M:o:")) != -1) {
    switch (c) {
      case 's':
        gOpt.silent = 1;
        break;
      case 'd':
        gOpt.domains.push_back(optarg);
        break;
      case 'k':
        gOpt.keywordFile = optarg;
        break;
      case 'M':
        gOpt.mapFile = optarg;
        break;
      case 'o':
        gOpt.output = optarg;
        break;
      default:
        usage();
        return QVMASK_USAGE;
    }
  }
  // Exactly one operand is required, and it must not be empty.
  if (argc - optind != 1 || argv[optind][0] == '\0') {
    usage();
    return QVMASK_USAGE;
  }
  // Stripping trailing slashes turns "/srv/data/" into "/srv/data" but leaves "/" as it is.
  gOpt.target = argv[optind];
  while (gOpt.target.size() > 1 && gOpt.target.back() == '/') gOpt.target.pop_back();
  return 0;
}

// True when path equals dir or lies below it at a component boundary: "/a/b/c" is within "/a/b",
// "/a/bc" is not, and with dir "/" every absolute path is.
bool within(const std::string& path, const std::string& dir) {
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                         (dir == "/" || path[dir.size()] == '/'));
}

// realpath resolves links and ".." components. Any failure, such as a missing path, gives an empty
// string, which the callers treat as unknown.
std::string resolved(const std::string& p) {
  char* r = realpath(p.c_str(), nullptr);
  if (r == nullptr) return "";
  std::string s = r;
  free(r);
  return s;
}

// The map is saved even after a masking error, so values already assigned are kept. mask.txt is
// written, then the report goes to standard output unless -s was given. A masking error outranks
// partial failure, which outranks a map save error.
int finish(int rc, const std::string& reportDir) {
  int mrc = saveMap();
  if (!writeReport(reportDir))
    say(qvTr("QV5003E: cannot write %s: %s"), (reportDir + "/mask.txt").c_str(),
        errText(errno).c_str());
  if (!gOpt.silent) {
    std::string t = reportText(true);
    qvWriteAll(1, t.data(), t.size());
  }
  if (rc == 0 && !gReport.failed.empty()) {
    say(qvTr("QV5005E: %d files are not masked:"), static_cast<int>(gReport.failed.size()));
    for (const auto& f : gReport.failed) say("  %s", f.c_str());
    rc = QVMASK_PARTLY;
  }
  if (rc == 0) rc = mrc;
  return rc;
}

}  // namespace

// Order matters: rules are built from domains, keywords, server names and users first. The target
// is then checked, the map opened and locked, and only then is anything masked. The globals are
// reset first so the function can run more than once in a process.
extern "C" int qvmaskMain(int argc, char** argv) {
  gOpt = Options();
  gRules = MaskRules();
  gMap = MaskMap();
  gReport = Report();
  qvInitLocale("qvmask");
  int rc = parseArgs(argc, argv);
  if (rc != 0) return rc;
  for (const auto& d : gOpt.domains) maskAddDomain(&gRules, d);
  if (!gOpt.keywordFile.empty()) {
    std::string text;
    if (!readTrusted(gOpt.keywordFile, &text, false)) {
      say(qvTr("QV5002E: cannot read %s: %s"), gOpt.keywordFile.c_str(), errText(errno).c_str());
      return QVMASK_USAGE;
    }
    // Each keyword line is copied into 1024 bytes, so strlcpy cuts longer lines to 1023 bytes. It
    // is then trimmed; empty lines and lines starting with '#' are skipped.
    for (const auto& l : lines(text)) {
      char buf[1024];
      strlcpy(buf, l.c_str(), sizeof buf);
      trimDirect(buf);
      if (buf[0] != '\0' && buf[0] != '#') maskAddKeyword(&gRules, buf);
    }
  }
  addServerNames();
  addUsers();

  struct stat st;
  // lstat does not follow a link, so a symbolic link as the target is neither directory nor
  // regular file and is refused.
  if (lstat(gOpt.target.c_str(), &st) != 0) {
    say(qvTr("QV5002E: cannot read %s: %s"), gOpt.target.c_str(), errText(errno).c_str());
    return QVMASK_TARGET;
  }
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
    say(qvTr("QV5002E: cannot read %s: %s"), gOpt.target.c_str(),
        qvTr("not a directory or a regular file"));
    return QVMASK_TARGET;
  }
  rc = openMap();
  if (rc != 0) return rc;
  // The map never lies inside what is masked (nor does the output's report).
  std::string mapDir = resolved(gMapFile.dir);
  std::string target = resolved(gOpt.target);
  // The check applies only to directory targets; for a file target, the output directory is
  // compared with the map's directory below.
  if (S_ISDIR(st.st_mode) && !mapDir.empty() && !target.empty() && within(mapDir, target)) {
    say(qvTr("QV5001E: the map %s is refused: %s"), gMapFile.path.c_str(),
        qvTr("it lies inside the target"));
    return QVMASK_MAP;
  }

  if (S_ISDIR(st.st_mode)) {
    // Problems with single entries go to the report, and mask.txt is written in the target's
    // parent directory.
    int dfd = open(gOpt.target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) {
      say(qvTr("QV5002E: cannot read %s: %s"), gOpt.target.c_str(), errText(errno).c_str());
      return QVMASK_TARGET;
    }
    maskDirFd(dfd, gOpt.target, 0);
    close(dfd);
    return finish(0, quarn::os::dirName(gOpt.target));
  }

  // The archive case is chosen by suffix alone.
  bool archive = endsWith(gOpt.target, ".tar") || endsWith(gOpt.target, ".tar.gz") ||
                 endsWith(gOpt.target, ".tgz");
  // The default output goes next to the target: "logs.tgz" gives "logs-masked.tar.gz", "app.log"
  // gives "app-masked.log", and ".bashrc" (dot at 0) gives ".bashrc-masked".
  if (gOpt.output.empty()) {
    std::string base = quarn::os::baseName(gOpt.target), ext;
    if (archive) {
      for (const char* x : {".tar.gz", ".tgz", ".tar"})
        if (endsWith(base, x)) {
          base.erase(base.size() - strlen(x));
          break;
        }
      ext = ".tar.gz";
    } else {
      size_t dot = base.rfind('.');
      if (dot != std::string::npos && dot > 0) {
        ext = base.substr(dot);
        base.erase(dot);
      }
    }
    gOpt.output = quarn::os::dirName(gOpt.target) + "/" + base + "-masked" + ext;
  }
  std::string outDir = quarn::os::dirName(gOpt.output), outName = quarn::os::baseName(gOpt.output);
  // Refused: empty or dot names, "mask.txt", which the report would replace, and any output inside
  // the map's directory.
  if (outName.empty() || outName == "." || outName == ".." || outName == "mask.txt" ||
      resolved(outDir) == mapDir) {
    say(qvTr("QV5003E: cannot write %s: %s"), gOpt.output.c_str(),
        qvTr("not a usable output name"));
    return QVMASK_USAGE;
  }
  int odfd = open(outDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string tmp;
  // The output is written to a fresh file and renamed into place only on success. On failure the
  // fresh file is unlinked and an existing output is left untouched.
  int ofd = odfd >= 0 ? freshFile(odfd, &tmp, 0600) : -1;
  if (ofd < 0) {
    say(qvTr("QV5003E: cannot write %s: %s"), gOpt.output.c_str(), errText(errno).c_str());
    if (odfd >= 0) close(odfd);
    return QVMASK_TARGET;
  }
  rc = archive ? maskArchive(gOpt.target, ofd) : maskPlain(gOpt.target, ofd);
  // Forces mode 0600 on the finished output.
  if (rc == 0 && fchmod(ofd, 0600) != 0) rc = QVMASK_TARGET;
  if (close(ofd) != 0 && rc == 0) rc = QVMASK_TARGET;
  if (rc == 0 && !quarn::os::renameIntoPlace(odfd, tmp, outName, true)) {
    say(qvTr("QV5003E: cannot write %s: %s"), gOpt.output.c_str(), errText(errno).c_str());
    rc = QVMASK_TARGET;
  }
  if (rc != 0) unlinkat(odfd, tmp.c_str(), 0);
  close(odfd);
  // The report is written into the output's directory even when rc is not 0.
  return finish(rc, outDir);
}
