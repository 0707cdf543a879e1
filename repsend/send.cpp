// rep_send sending paths: the single path through quarnics and the blade path
// through the partition manager's event command, the description files, and
// the clean-up of the temporary directory and hard links (also on Ctrl-C).
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "kvacom.h"
#include "mask.h"
#include "os/fd.h"
#include "os/shell.h"
#include "os/signals.h"
#include "os/tree.h"
#include "paths.h"
#include "repsend.h"

namespace {

std::string sys(const char* fixed) {
  char buf[RS_PATH_SIZE];
  if (quarnSysPath(fixed, buf, sizeof buf) == NULL) return fixed;
  return buf;
}

std::string q(const std::string& s) { return quarn::os::shellQuote(s); }

// First output line of a command, without its line end; false when the
// command fails or prints nothing.
bool firstLine(const std::string& command, std::string& out) {
  char buf[1024];
  int rc = procGetLines(command.c_str(), 1, buf, sizeof buf);
  eraseLastCRLF_any(buf);
  out = buf;
  return rc == 0 && !out.empty();
}

bool nodeName(std::string& out) {
  if (!firstLine("uname -n", out)) return false;
  char buf[1024];
  strlcpy(buf, out.c_str(), sizeof buf);
  trimDirect(buf);
  out = buf;
  return !out.empty();
}

// Writes `text` to a new file at `path` (which must not exist: the
// directories written into are private and fresh).
bool writeNewFile(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = quarn::os::writeAll(fd, text);
  return close(fd) == 0 && ok;
}

std::string collectionTime(time_t t) {
  char buf[64];
  getTimeStr(buf, sizeof buf, t);
  return buf;
}

}  // namespace

int shortenedName(const char* base, char* buf, size_t size) {
  const char* at = strstr(base, "extract.tar.");
  if (at == NULL) {
    strlcpy(buf, base, size);
    return 0;
  }
  std::string s(base, static_cast<size_t>(at - base));
  s += "ext.tar.";
  s += at + strlen("extract.tar.");
  strlcpy(buf, s.c_str(), size);
  return 1;
}

long getUTCOffset(time_t t) {
  if (t < 1) t = time(NULL);
  struct tm loc, utc;
  localtime_r(&t, &loc);
  gmtime_r(&t, &utc);
  long d = 0;
  if (loc.tm_year != utc.tm_year)
    d = loc.tm_year > utc.tm_year ? 1 : -1;
  else if (loc.tm_mon != utc.tm_mon)
    d = loc.tm_mon > utc.tm_mon ? 1 : -1;
  else if (loc.tm_mday != utc.tm_mday)
    d = loc.tm_mday > utc.tm_mday ? 1 : -1;
  return ((d * 24 + loc.tm_hour - utc.tm_hour) * 60 + loc.tm_min - utc.tm_min) * 60 + loc.tm_sec -
         utc.tm_sec;
}

void eventTimeText(time_t t, char* buf, size_t size) {
  if (t < 1) t = time(NULL);
  std::string s = collectionTime(t);
  size_t blank = s.find(' ');
  if (blank != std::string::npos) s[blank] = '-';
  long off = getUTCOffset(t);
  char tail[32];
  long minutes = (off / 60) % 60;
  if (minutes < 0) minutes = -minutes;
  snprintf(tail, sizeof tail, "%+03ld%02ld", off / 3600, minutes);
  // An offset of less than an hour west of UTC still shows its sign.
  if (off < 0 && off / 3600 == 0) snprintf(tail, sizeof tail, "-00%02ld", minutes);
  snprintf(buf, size, "%s%s", s.c_str(), tail);
}

int getOSInfo(char* name, size_t nameSize, char* version, size_t versionSize) {
  std::string pkg, n, v;
  std::string cmd = "rpm -qf " + std::string(quarn::paths::kRedhatRelease);
  if (!firstLine(cmd, pkg)) {
    RSLOG("Get OS info error(cmd=%s)", cmd.c_str());
    return RS_NO_OSINFO;
  }
  cmd = "rpm -q --queryformat '%{NAME}' " + q(pkg);
  if (!firstLine(cmd, n)) {
    RSLOG("Get OS info error(cmd=%s)", cmd.c_str());
    return RS_NO_OSINFO;
  }
  cmd = "rpm -q --queryformat '%{VERSION}-%{RELEASE}' " + q(pkg);
  if (!firstLine(cmd, v)) {
    RSLOG("Get OS info error(cmd=%s)", cmd.c_str());
    return RS_NO_OSINFO;
  }
  strlcpy(name, n.c_str(), nameSize);
  strlcpy(version, v.c_str(), versionSize);
  return 0;
}

int makeEventInfo(const char* path) {
  char osName[512], osVersion[512];
  int rc = getOSInfo(osName, sizeof osName, osVersion, sizeof osVersion);
  if (rc != 0) return rc;
  char when[64];
  eventTimeText(0, when, sizeof when);
  std::string node;
  if (!nodeName(node)) {
    RSLOG("Failed in get the hostname.");
    return RS_NO_HOSTNAME;
  }
  std::string suffix;
  int id = 0;
  if (KVA_GetID(&id) == 0) suffix = "(PartitionNo=" + std::to_string(id) + ")";
  std::string text = "EventID=0000\nTime=" + std::string(when) +
                     "\nLabel=VELTA Sendlog\nOSType=Linux\nOSName=" + osName +
                     "\nOSVersion=" + osVersion +
                     "\nPkgName=WTP\nMsgType=E\nMsgID=\nSendType=err\nHostName=" + node + suffix +
                     "\nPartitionName=" + node + "\n";
  if (!writeNewFile(path, text)) {
    RSLOG("file open error.FILE=%s(makeEventInfo)", path);
    return RS_NOT_WRITTEN;
  }
  return 0;
}

int getMadmHostName(char* buf, size_t size) {
  std::string conf = sys(quarn::paths::kMadmConf);
  if (isFile(conf.c_str())) {
    char* out = NULL;
    size_t len = 0;
    std::string cmd = "grep \"my-host:\" " + q(conf);
    procGetOutput(cmd.c_str(), &out, &len);
    std::string host;
    if (out != NULL) {
      std::string all(out, len);
      free(out);
      size_t pos = 0;
      while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(pos, end - pos);
        pos = end + 1;
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        char t[1024];
        strlcpy(t, line.c_str(), sizeof t);
        trimDirect(t);
        line = t;
        if (line.find("my-host:") == std::string::npos) continue;
        std::string v = line.substr(line.find(':') + 1);
        strlcpy(t, v.c_str(), sizeof t);
        trimDirect(t);
        if (t[0] != '\0') host = t;
      }
    }
    if (!host.empty()) {
      strlcpy(buf, host.c_str(), size);
      return 0;
    }
  } else {
    std::string hme = sys(quarn::paths::kHostnameHme0);
    if (isFile(hme.c_str())) {
      FILE* f = fopen(hme.c_str(), "re");
      char line[1024] = "";
      if (f != NULL) {
        if (fgets(line, sizeof line, f) == NULL) line[0] = '\0';
        fclose(f);
      }
      trimDirect(line);
      if (line[0] != '\0') {
        strlcpy(buf, line, size);
        return 0;
      }
    }
  }
  std::string node;
  if (nodeName(node)) {
    strlcpy(buf, node.c_str(), size);
    return 0;
  }
  RSLOG("### can't get hostname(getMadmHostName)");
  return -1;
}

int creatMsgFile(const char* dir) {
  char host[1024];
  if (getMadmHostName(host, sizeof host) != 0) {
    RSLOG("### can't get hostname(creatMsgFile)");
    return -1;
  }
  std::string partition;
  firstLine("uname -n", partition);
  std::string path = std::string(dir) + "/quarn.msg";
  std::string text = "IncidentNumber=" + std::string(gParam.incidentNo) +
                     "\nCollectionTime=" + collectionTime(0) + "\nHostName=" + host +
                     "\nPartitionName=" + partition + "\n";
  if (!writeNewFile(path, text)) {
    RSLOG("### Message file create error(%s) (creatMsgFile)", path.c_str());
    return -1;
  }
  return 0;
}

int callSendEventCommand() {
  std::string cmd = q(sys(quarn::paths::kEvpostProgram)) + " -c 8000";
  char buf[1024];
  int rc = procGetLines(cmd.c_str(), 1, buf, sizeof buf);
  eraseLastCRLF_any(buf);
  if (strcmp(buf, "OK") == 0) return 0;
  if (strcmp(buf, "BUSY") == 0) return 1;
  if (strcmp(buf, "OLD") == 0) {
    RSLOG("### running old env. about evpost (callSendEventCommand)");
    return 0;
  }
  if (buf[0] != '\0') {
    RSLOG("### error from evpost : %s (callSendEventCommand)", buf);
    return -1;
  }
  if (rc != 0) {
    RSLOG("### send info exec error : evpost exit with %d (callSendEventCommand)", rc);
    return -1;
  }
  RSLOG("# evpost did not out some info to stdout. (callSendEventCommand)");
  return 0;
}

// ---- clean-up (also run from the Ctrl-C handler: no allocation there) ----

int removeTmpDir(const char* path) {
  if (path == NULL || path[0] == '\0') {
    RSLOG("### path == NULL (removeTmpDir)");
    return -1;
  }
  char tmp[RS_PATH_SIZE];
  if (quarnSysPath("/tmp", tmp, sizeof tmp) == NULL) return -1;
  size_t n = strlen(tmp);
  // Only the directory this run created, directly under the temporary
  // directory, and only while it is a real directory (not a link).
  struct stat st;
  if (strncmp(path, tmp, n) != 0 || path[n] != '/' || strchr(path + n + 1, '/') != NULL ||
      strstr(path, "/..") != NULL || strcmp(path, gParam.tmpDir) != 0 || lstat(path, &st) != 0 ||
      !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    RSLOG("### path != /tmp (removeTmpDir)");
    return -1;
  }
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    char* const argv[] = {const_cast<char*>("rm"), const_cast<char*>("-fr"),
                          const_cast<char*>("--"), const_cast<char*>(path), NULL};
    execv("/bin/rm", argv);
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Holds the ending signals back while the records they read change.
class HoldSignals : public quarn::os::BlockSignals {
 public:
  HoldSignals() : BlockSignals(kEndingSignals) {}
};

// Removes a hard link this run made: only while the name still is that file
// and the file keeps another name, so nothing but the extra name goes.
// Async-signal-safe.
bool removeOwnLink(const char* link, const RepSendLinkId& id) {
  struct stat st;
  if (lstat(link, &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode) || st.st_dev != id.dev || st.st_ino != id.ino || st.st_nlink < 2)
    return false;
  return unlink(link) == 0 || errno == ENOENT;
}

// Ends the command running, if any: SIGTERM, then SIGKILL when it has not
// ended within ten seconds. Async-signal-safe.
void endChild() {
  pid_t pid = gParam.childPid;
  if (pid <= 0) return;
  int status;
  // Already reaped (ECHILD) or ended: nothing to end.
  if (waitpid(pid, &status, WNOHANG) != 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, &status, WNOHANG) != 0) return;
    struct timespec pause = {0, 50 * 1000 * 1000};
    nanosleep(&pause, NULL);
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void unlockTmpDir() {
  if (gParam.tmpLockFd >= 0) close(gParam.tmpLockFd);
  gParam.tmpLockFd = -1;
}

}  // namespace

void cleanUpSending(const char* where) {
  HoldSignals hold;
  if (gParam.tmpDir[0] != '\0') {
    removeTmpDir(gParam.tmpDir);
    gParam.tmpDir[0] = '\0';
  }
  unlockTmpDir();
  for (int i = 0; i < gParam.hardLinks.count; ++i) {
    const char* link = gParam.hardLinks.items[i]->text;
    if (!removeOwnLink(link, gParam.linkIds[i])) {
      RSLOG("### unlink error : hard-link %s is not removed.(%s)", link, where);
    }
  }
  for (int i = gParam.hardLinks.count - 1; i >= 0; --i) vcRemove(&gParam.hardLinks, i);
}

void trapSigInt(int sig) {
  // While the extraction program runs, Ctrl-C is its own; SIGTERM and SIGHUP
  // are sent to this process alone and end both.
  if (sig == SIGINT && !gParam.trap) return;
  if (gParam.exiting) return;
  gParam.exiting = 1;
  gParam.trap = 0;
  endChild();
  if (gParam.tmpDir[0] != '\0') removeTmpDir(gParam.tmpDir);
  for (int i = 0; i < gParam.hardLinks.count; ++i) {
    const char* link = gParam.hardLinks.items[i]->text;
    if (!removeOwnLink(link, gParam.linkIds[i]))
      RSLOG("### unlink error : hard-link %s is not removed.(trapSigInt)", link);
  }
  if (!gParam.silent) {
    const char* text = msgGet("SND00111I");
    ssize_t ignored = write(1, text, strlen(text));
    ignored = write(1, "\n", 1);
    (void)ignored;
  }
  if (sig == SIGINT) {
    RSLOG("### rep_send exit : user cancel");
  } else {
    RSLOG("### rep_send exit : signal %d", sig);
  }
  _exit(RS_QUIT);
}

void installTrap() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = trapSigInt;
  sigemptyset(&sa.sa_mask);
  for (int sig : kEndingSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kEndingSignals) sigaction(sig, &sa, NULL);
}

namespace {

// The signal mask to run with once the child is recorded (also read in the
// child, which has its own copy).
sigset_t gRunMask;

// In the child: the signals back to their defaults and unblocked before the
// command starts. In the parent: the child recorded, then the signals let in.
int recordChild(int event, Proc* p, void*) {
  if (event == PROC_CHILD_HOOK) {
    for (int sig : kEndingSignals) {
      struct sigaction sa;
      sigaction(sig, NULL, &sa);
      if (sa.sa_handler != SIG_IGN) signal(sig, SIG_DFL);
    }
    sigprocmask(SIG_SETMASK, &gRunMask, NULL);
    return 1;
  }
  gParam.childPid = p->pid;
  sigprocmask(SIG_SETMASK, &gRunMask, NULL);
  return 0;
}

}  // namespace

int runCommand(const char* command, int flags) {
  int f = flags & (PROC_STDIN_NULL | PROC_STDOUT_NULL | PROC_STDERR_NULL);
  if (!(f & PROC_STDIN_NULL)) f |= PROC_STDIN_KEEP;
  if (!(f & PROC_STDOUT_NULL)) f |= PROC_STDOUT_KEEP;
  if (!(f & PROC_STDERR_NULL)) f |= PROC_STDERR_KEEP;
  // The shell gives way to the command ("exec"), so the process recorded is
  // the command itself. The ending signals wait until it is recorded.
  std::string line = std::string("exec ") + command;
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, &gRunMask);
  int rc = procConnect(line.c_str(), recordChild, f | PROC_CHILD_HOOK, NULL);
  sigprocmask(SIG_BLOCK, &set, NULL);
  gParam.childPid = 0;
  sigprocmask(SIG_SETMASK, &gRunMask, NULL);
  return rc;
}

void clearScreen() {
  if (gParam.silent) return;
  fflush(stdout);
  runCommand("clear", PROC_STDERR_NULL);
}

namespace {

// NAME is "rep_send." followed by three hexadecimal digits and eight
// characters of the random alphabet (the temporary directories' pattern).
bool isTmpDirName(const char* name) {
  const char prefix[] = "rep_send.";
  size_t n = strlen(prefix);
  if (strncmp(name, prefix, n) != 0 || strlen(name) != n + 11) return false;
  for (size_t i = n; i < n + 3; ++i) {
    if (!isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  for (size_t i = n + 3; i < n + 11; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (!(isalnum(c) || c == '_')) return false;
  }
  return true;
}

// Empties the directory open at `fd` by descriptor, never following a link
// and never leaving the file system; directories deeper than `depth` levels
// are left.
void emptyDirAt(int fd, int depth) {
  quarn::os::TreeRules rules;
  rules.maxDepth = depth;
  quarn::os::emptyDirAt(fd, rules);
}

// The hard links a killed run recorded: "DEV INO PATH" lines.
void removeRecordedLinks(int dirFd, const char* dir) {
  int fd = openat(dirFd, ".links", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  std::string text;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() < (1u << 20))
      text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;  // a line cut by the kill
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    unsigned long long dev = 0, ino = 0;
    int used = 0;
    if (sscanf(line.c_str(), "%llu %llu %n", &dev, &ino, &used) < 2 || used <= 0) continue;
    const char* link = line.c_str() + used;
    if (link[0] != '/') continue;
    RepSendLinkId id = {static_cast<dev_t>(dev), static_cast<ino_t>(ino)};
    struct stat ls;
    if (lstat(link, &ls) != 0) continue;
    if (removeOwnLink(link, id)) {
      RSLOG("### remove leftover : hard-link %s of %s (removeLeftovers)", link, dir);
    }
  }
}

}  // namespace

void removeLeftovers() {
  char tmp[RS_PATH_SIZE];
  if (quarnSysPath("/tmp", tmp, sizeof tmp) == NULL) return;
  int tmpFd = open(tmp, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tmpFd < 0) return;
  DIR* d = fdopendir(dup(tmpFd));
  if (d == NULL) {
    close(tmpFd);
    return;
  }
  // Anything made after this moment belongs to a run that started since;
  // one second covers the coarse clock of file times.
  const time_t before = time(NULL) - 1;
  while (struct dirent* e = readdir(d)) {
    if (!isTmpDirName(e->d_name)) continue;
    struct stat st;
    if (fstatat(tmpFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != geteuid() || st.st_mtime >= before) {
      continue;
    }
    int fd = openat(tmpFd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat again;
    // A run still going holds its directory locked.
    if (fstat(fd, &again) != 0 || again.st_ino != st.st_ino || again.st_dev != st.st_dev ||
        flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      continue;
    }
    std::string path = std::string(tmp) + "/" + e->d_name;
    removeRecordedLinks(fd, path.c_str());
    emptyDirAt(fd, 8);
    if (unlinkat(tmpFd, e->d_name, AT_REMOVEDIR) == 0) {
      RSLOG("### remove leftover : path=%s (removeLeftovers)", path.c_str());
    }
    close(fd);
  }
  closedir(d);
  close(tmpFd);
}

// ---- the two paths ----

int sendFile() {
  if (kRepSendMachineType == 'K' || kRepSendMachineType == 'A') return sendFileBlade();
  return sendFileSingle();
}

namespace {

// Creates, locks and records the temporary directory; false when it cannot.
// The lock tells a later run's clean-up that this run still goes on.
bool makeTmpDir(const char* where) {
  char dir[RS_PATH_SIZE];
  bool ok;
  {
    // The ending signals wait while the name is created and recorded, so
    // the handler never misses a directory that exists.
    HoldSignals hold;
    ok = createTempDir(dir, sizeof dir, "rep_send", NULL, NULL) == 1;
    if (ok) {
      strlcpy(gParam.tmpDir, dir, sizeof gParam.tmpDir);
      gParam.tmpLockFd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (gParam.tmpLockFd >= 0) flock(gParam.tmpLockFd, LOCK_EX | LOCK_NB);
    }
  }
  if (!ok) {
    char tmp[RS_PATH_SIZE];
    quarnSysPath("/tmp", tmp, sizeof tmp);
    RSLOG("### createTempDir error : %s (%s)", tmp, where);
    show("SND00004E", tmp);
  }
  return ok;
}

// Makes the hard link `link` to `file` (a resolved path) and records it, in
// memory for the clean-up and in the temporary directory for a later run
// should this one be killed outright. False when the link was not made.
bool makeLink(const char* file, const std::string& link, int* recordFd) {
  struct stat st;
  if (lstat(file, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (*recordFd < 0) {
    std::string record = std::string(gParam.tmpDir) + "/.links";
    *recordFd =
        open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (*recordFd >= 0) {
    std::string line = std::to_string(static_cast<unsigned long long>(st.st_dev)) + " " +
                       std::to_string(static_cast<unsigned long long>(st.st_ino)) + " " + link +
                       "\n";
    ssize_t ignored = write(*recordFd, line.data(), line.size());
    (void)ignored;
  }
  HoldSignals hold;
  if (gParam.hardLinks.count >= gParam.linkIdCap) {
    int cap = gParam.linkIdCap > 0 ? gParam.linkIdCap * 2 : 8;
    void* grown = realloc(gParam.linkIds, static_cast<size_t>(cap) * sizeof(RepSendLinkId));
    if (grown == NULL) return false;
    gParam.linkIds = static_cast<RepSendLinkId*>(grown);
    gParam.linkIdCap = cap;
  }
  // linkat without AT_SYMLINK_FOLLOW: the name made is for this very file,
  // and it never replaces an existing name.
  if (linkat(AT_FDCWD, file, AT_FDCWD, link.c_str(), 0) != 0) return false;
  gParam.linkIds[gParam.hardLinks.count].dev = st.st_dev;
  gParam.linkIds[gParam.hardLinks.count].ino = st.st_ino;
  if (vcAdd(&gParam.hardLinks, link.c_str()) < 0) {
    unlink(link.c_str());
    return false;
  }
  return true;
}

int runSender(const std::string& command) {
  int rc = runCommand(command.c_str(), PROC_STDERR_NULL);
  return rc;
}

}  // namespace

int sendFileSingle() {
  if (!makeTmpDir("sendFileSingle")) return RS_NO_TMPDIR;
  if (int masked = maskSendList()) {
    cleanUpSending("sendFileSingle");
    return masked;
  }
  std::string list = std::string(gParam.tmpDir) + "/rep_send.list";
  std::string text;
  int recordFd = -1;
  for (int i = 0; i < vcSize(&gParam.sendList); ++i) {
    const char* file = vcGet(&gParam.sendList, i);
    char base[RS_PATH_SIZE], dir[RS_PATH_SIZE], shortName[RS_PATH_SIZE], real[RS_PATH_SIZE];
    // The file itself, wherever a named link points: the short name is made
    // for it, beside it, and only that name is ever removed afterwards.
    realPath(file, real, sizeof real);
    baseName(real, base, sizeof base);
    dirName(real, dir, sizeof dir);
    if (shortenedName(base, shortName, sizeof shortName)) {
      std::string link = std::string(strcmp(dir, "/") == 0 ? "" : dir) + "/" + shortName;
      if (makeLink(real, link, &recordFd)) {
        text += link + "\n";
        continue;
      }
      RSLOG("### link error : hard-link of %s is not maked.(sendFileSingle)", file);
    }
    text += std::string(real) + "\n";
  }
  if (recordFd >= 0) close(recordFd);
  if (!writeNewFile(list, text)) {
    RSLOG("### error to open : %s (sendFileSingle)", list.c_str());
    show("SND00012E", list.c_str());
    cleanUpSending("sendFileSingle");
    return RS_NOT_WRITTEN;
  }
  show("SND00108I");
  const char* env = getenv("QV_PATH_QUARNICS");
  std::string program = env != NULL ? env : sys(quarn::paths::kQuarnicsProgram);
  int result = 0;
  if (gParam.sendType == SEND_INCIDENT) {
    std::string cmd = q(program) + " " + q(list) + " " + q(gParam.incidentNo);
    if (runSender(cmd) != 0) {
      cmd = q(program) + " " + q(list) + " -i " + q(gParam.incidentNo);
      if (runSender(cmd) != 0) {
        RSLOG("### quarnics error : command=%s (sendFileSingle)", cmd.c_str());
        show("SND00009E");
        result = RS_SEND_FAILED;
      }
    }
  } else {
    std::string info = std::string(gParam.tmpDir) + "/sendfile.info";
    result = makeEventInfo(info.c_str());
    if (result != 0) {
      show("SND00012E", info.c_str());
    } else {
      std::string cmd = q(program) + " " + q(list) + " -r " + q(info);
      if (runSender(cmd) != 0) {
        RSLOG("### quarnics error : command=%s (sendFileSingle)", cmd.c_str());
        show("SND00009E");
        result = RS_SEND_FAILED;
      }
    }
  }
  cleanUpSending("sendFileSingle");
  return result;
}

int sendFileBlade() {
  if (!makeTmpDir("sendFileBlade")) return RS_NO_TMPDIR;
  if (int masked = maskSendList()) {
    cleanUpSending("sendFileBlade");
    return masked;
  }
  int result = 0;
  std::string exportDir = sys(quarn::paths::kMadmExport);
  char host[1024];
  std::string archive, cmd;
  for (int i = 0; i < vcSize(&gParam.sendList); ++i) {
    const char* file = vcGet(&gParam.sendList, i);
    char real[RS_PATH_SIZE], base[RS_PATH_SIZE], dir[RS_PATH_SIZE], shortName[RS_PATH_SIZE];
    realPath(file, real, sizeof real);
    baseName(real, base, sizeof base);
    dirName(real, dir, sizeof dir);
    shortenedName(base, shortName, sizeof shortName);
    cmd = "cp -Rp -- " + q(std::string(dir) + "/" + base) + " " +
          q(std::string(gParam.tmpDir) + "/" + shortName);
    if (runCommand(cmd.c_str(), PROC_STDERR_NULL) != 0) {
      RSLOG("### copy error : %s (sendFileBlade)", file);
      show("SND00014E");
      result = RS_COPY_FAILED;
      goto out;
    }
  }
  if (maskRemoveCopies() != 0) {
    result = RS_MASK_FAILED;
    goto out;
  }
  {
    std::string msgPath;
    int rc;
    if (gParam.sendType == SEND_INCIDENT) {
      msgPath = std::string(gParam.tmpDir) + "/quarn.msg";
      rc = creatMsgFile(gParam.tmpDir);
    } else {
      msgPath = std::string(gParam.tmpDir) + "/quarnevent.msg";
      rc = makeEventInfo(msgPath.c_str());
    }
    if (rc != 0) {
      show("SND00012E", msgPath.c_str());
      result = RS_NOT_WRITTEN;
      goto out;
    }
  }
  if (getMadmHostName(host, sizeof host) != 0) {
    show("SND00015E");
    result = RS_NO_HOSTNAME;
    goto out;
  }
  for (int i = 0; i < 5; ++i) {
    cmd = "ls " + q(exportDir) + "/swinfo_*.tar";
    if (runCommand(cmd.c_str(), PROC_STDOUT_NULL | PROC_STDERR_NULL) != 0) break;
    sleep(5);
  }
  cmd = "rm -f " + q(exportDir) + "/swinfo_*.tar";
  runCommand(cmd.c_str(), PROC_STDOUT_NULL | PROC_STDERR_NULL);
  archive = exportDir + "/swinfo_" + host + "..000000.tar";
  cmd = "tar cf " + q(archive) + " -C " + q(gParam.tmpDir) + " .";
  {
    int rc = runCommand(cmd.c_str(), PROC_STDERR_NULL);
    if (rc != 0) {
      RSLOG("### failed to exec : exit=%d, command=%s (sendFileBlade)", rc, cmd.c_str());
      show("SND00012E", archive.c_str());
      result = RS_NO_ARCHIVE_FILE;
      goto out;
    }
  }
  show("SND00108I");
  switch (callSendEventCommand()) {
    case 0: {
      cmd = "mv -f -- " + q(archive) + " " + q(archive + ".bak");
      int rc = runCommand(cmd.c_str(), PROC_STDERR_NULL);
      if (rc != 0)
        RSLOG("### failed to exec : exit=%d, command=%s (sendFileBlade)", rc, cmd.c_str());
      break;
    }
    case 1:
      RSLOG("### BUSY error occurred during execution sending event (sendFileBlade)");
      show("SND00009E");
      result = RS_BUSY;
      break;
    default:
      RSLOG("### some error occurred during execution sending event (sendFileBlade)");
      show("SND00009E");
      result = RS_SEND_FAILED;
      break;
  }
out:
  cleanUpSending("sendFileBlade");
  return result;
}
