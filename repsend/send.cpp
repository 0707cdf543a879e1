// rep_send sending paths: the single path through quarnics and the blade path
// through the partition manager's event command, the description files, and
// the clean-up of the temporary directory and hard links (also on Ctrl-C).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "kvacom.h"
#include "mask.h"
#include "paths.h"
#include "repsend.h"

namespace {

const char kMadmConf[] = "/etc/opt/KDRWmadm/tovan.cnf";
const char kHostnameHme0[] = "/etc/hostname.hme0";
const char kMadmExport[] = "/var/opt/KDRWmadm/export";
const char kEvpost[] = "/usr/sbin/KDRWmadm/evpost";
const char kReleaseFile[] = "/etc/redhat-release";

std::string sys(const char* fixed) {
  char buf[RS_PATH_SIZE];
  if (quarnSysPath(fixed, buf, sizeof buf) == NULL) return fixed;
  return buf;
}

std::string q(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''"; else out += c;
  }
  return out + "'";
}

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
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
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
  if (loc.tm_year != utc.tm_year) d = loc.tm_year > utc.tm_year ? 1 : -1;
  else if (loc.tm_mon != utc.tm_mon) d = loc.tm_mon > utc.tm_mon ? 1 : -1;
  else if (loc.tm_mday != utc.tm_mday) d = loc.tm_mday > utc.tm_mday ? 1 : -1;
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
  std::string cmd = "rpm -qf " + std::string(kReleaseFile);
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
  std::string conf = sys(kMadmConf);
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
    std::string hme = sys(kHostnameHme0);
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
  std::string cmd = q(sys(kEvpost)) + " -c 8000";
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
      strstr(path, "/..") != NULL || strcmp(path, gParam.tmpDir) != 0 ||
      lstat(path, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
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

void cleanUpSending(const char* where) {
  // Ctrl-C waits until the records are consistent again.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigprocmask(SIG_BLOCK, &block, &old);
  if (gParam.tmpDir[0] != '\0') {
    removeTmpDir(gParam.tmpDir);
    gParam.tmpDir[0] = '\0';
  }
  for (int i = 0; i < gParam.hardLinks.count; ++i) {
    const char* link = gParam.hardLinks.items[i]->text;
    if (unlink(link) != 0 && errno != ENOENT) {
      RSLOG("### unlink error : hard-link %s is not removed.(%s)", link, where);
    }
  }
  for (int i = gParam.hardLinks.count - 1; i >= 0; --i) vcRemove(&gParam.hardLinks, i);
  sigprocmask(SIG_SETMASK, &old, NULL);
}

void trapSigInt(int) {
  if (!gParam.trap) return;
  gParam.trap = 0;
  if (gParam.tmpDir[0] != '\0') removeTmpDir(gParam.tmpDir);
  for (int i = 0; i < gParam.hardLinks.count; ++i) {
    const char* link = gParam.hardLinks.items[i]->text;
    if (unlink(link) != 0 && errno != ENOENT)
      RSLOG("### unlink error : hard-link %s is not removed.(trapSigInt)", link);
  }
  if (!gParam.silent) {
    const char* text = msgGet("SND00111I");
    ssize_t ignored = write(1, text, strlen(text));
    ignored = write(1, "\n", 1);
    (void)ignored;
  }
  RSLOG("### rep_send exit : user cancel");
  _exit(RS_QUIT);
}

void installTrap() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = trapSigInt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, NULL);
}

// ---- the two paths ----

int sendFile() {
  if (kRepSendMachineType == 'K' || kRepSendMachineType == 'A') return sendFileBlade();
  return sendFileSingle();
}

namespace {

// Creates and records the temporary directory; false when it cannot.
bool makeTmpDir(const char* where) {
  char dir[RS_PATH_SIZE];
  // Blocked Ctrl-C while the name is created and recorded, so the handler
  // never misses a directory that exists.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigprocmask(SIG_BLOCK, &block, &old);
  bool ok = createTempDir(dir, sizeof dir, "rep_send", NULL, NULL) == 1;
  if (ok) strlcpy(gParam.tmpDir, dir, sizeof gParam.tmpDir);
  sigprocmask(SIG_SETMASK, &old, NULL);
  if (!ok) {
    char tmp[RS_PATH_SIZE];
    quarnSysPath("/tmp", tmp, sizeof tmp);
    RSLOG("### createTempDir error : %s (%s)", tmp, where);
    show("SND00004E", tmp);
  }
  return ok;
}

void recordLink(const char* path) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigprocmask(SIG_BLOCK, &block, &old);
  vcAdd(&gParam.hardLinks, path);
  sigprocmask(SIG_SETMASK, &old, NULL);
}

int runSender(const std::string& command) {
  int rc = procExec(command.c_str(), PROC_STDERR_NULL);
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
  for (int i = 0; i < vcSize(&gParam.sendList); ++i) {
    const char* file = vcGet(&gParam.sendList, i);
    char base[RS_PATH_SIZE], dir[RS_PATH_SIZE], shortName[RS_PATH_SIZE], real[RS_PATH_SIZE];
    baseName(file, base, sizeof base);
    dirName(file, dir, sizeof dir);
    if (shortenedName(base, shortName, sizeof shortName)) {
      std::string link = std::string(dir) + "/" + shortName;
      if (::link(file, link.c_str()) == 0) {
        realPath(link.c_str(), real, sizeof real);
        recordLink(real);
        text += std::string(real) + "\n";
        continue;
      }
      RSLOG("### link error : hard-link of %s is not maked.(sendFileSingle)", file);
    }
    realPath(file, real, sizeof real);
    text += std::string(real) + "\n";
  }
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
  std::string exportDir = sys(kMadmExport);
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
    if (procExec(cmd.c_str(), PROC_STDERR_NULL) != 0) {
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
    if (procExec(cmd.c_str(), PROC_STDOUT_NULL | PROC_STDERR_NULL) != 0) break;
    sleep(5);
  }
  cmd = "rm -f " + q(exportDir) + "/swinfo_*.tar";
  procExec(cmd.c_str(), PROC_STDOUT_NULL | PROC_STDERR_NULL);
  archive = exportDir + "/swinfo_" + host + "..000000.tar";
  cmd = "tar cf " + q(archive) + " -C " + q(gParam.tmpDir) + " .";
  {
    int rc = procExec(cmd.c_str(), PROC_STDERR_NULL);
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
      int rc = procExec(cmd.c_str(), PROC_STDERR_NULL);
      if (rc != 0) RSLOG("### failed to exec : exit=%d, command=%s (sendFileBlade)", rc, cmd.c_str());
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
