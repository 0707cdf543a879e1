// rep_send start-up: command line, environment options, rep_send.conf, size
// limits and incident numbers.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "os/fd.h"
#include "os/open.h"
#include "repsend.h"
#include "repsend_messages.h"

namespace {

// Defaults in KB, matching the units of gParam.maxSize and gParam.maxTotal: 2048 KB for one file
// and 5120 KB for all files together. -L or rep_send.conf can replace them.
const long kDefaultMaxSize = 2048;
const long kDefaultMaxTotal = 5120;

// Reads a small text file whole; false when it cannot be opened. With
// `trusted`, only a file isTrustedFile accepts is read (*refused set
// otherwise), and without `follow` never through a symbolic link.
bool readSmallFile(const char* path, std::string& out, bool* missing, bool trusted = false,
                   bool follow = true, bool* refused = NULL) {
  // Both flags are cleared first, so a successful read reports neither a missing file nor a
  // refusal.
  if (missing) *missing = false;
  if (refused) *refused = false;
  // O_NONBLOCK stops the open from hanging on a FIFO placed at the path. Without `follow`,
  // O_NOFOLLOW makes the open fail with ELOOP on a final symbolic link, and the next lines report
  // that as a refusal.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    if (missing) *missing = (errno == ENOENT);
    if (refused) *refused = (errno == ELOOP);
    return false;
  }
  struct stat st;
  // The checks use the open descriptor, so the file checked is the file read. A non-regular file
  // is refused even when `trusted` is off.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (trusted && !isTrustedFile(&st))) {
    if (refused) *refused = true;
    close(fd);
    return false;
  }
  out.clear();
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    // Only EINTR is retried. Any other read error ends the loop like end of file, and the function
    // still returns true with whatever was read.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    // The check runs after appending, so the kept text can exceed 1 MiB by up to 4095 bytes.
    // Anything after that is ignored.
    if (out.size() > (1u << 20)) break;  // a configuration is never this long
  }
  close(fd);
  return true;
}

}  // namespace

// qvextract is looked for only here, next to the program. parseOption later relies on hasExtractor
// to refuse -z, -1 and -u with RS_NO_EXTRACTOR.
void initParam(const char* argv0) {
  gParam.trap = 1;
  gParam.silent = 0;
  // With a NULL argv0, "." is used, so the log defaults to qv.log under the directory dirName
  // gives for ".".
  dirName(argv0 ? argv0 : ".", gParam.progDir, sizeof gParam.progDir);
  strlcpy(gParam.logFile, (std::string(gParam.progDir) + "/qv.log").c_str(), sizeof gParam.logFile);
  gParam.logDir[0] = '\0';
  gParam.logOpened = 0;
  vcInit(&gParam.files);
  vcInit(&gParam.sendList);
  vcInit(&gParam.hardLinks);
  gParam.incidentNo[0] = '\0';
  gParam.incidentFromOption = 0;
  gParam.incidentFile[0] = '\0';
  gParam.maxSize = kDefaultMaxSize;
  gParam.maxTotal = kDefaultMaxTotal;
  gParam.reportOptionErrors = 1;
  gParam.interactive = 0;
  gParam.extractMode = EXT_NONE;
  std::string extractor = std::string(gParam.progDir) + "/qvextract";
  gParam.hasExtractor = isFile(extractor.c_str()) ? 1 : 0;
  gParam.tmpDir[0] = '\0';
  // -1 means no temporary directory is locked.
  gParam.tmpLockFd = -1;
  gParam.linkIds = NULL;
  gParam.linkIdCap = 0;
  gParam.childPid = 0;
  gParam.exiting = 0;
  gParam.sendType = SEND_INCIDENT;
}

void freeParam() {
  vcFree(&gParam.files);
  vcFree(&gParam.sendList);
  vcFree(&gParam.hardLinks);
  // The pointer and capacity are reset after free, so calling freeParam a second time does not
  // free linkIds again.
  free(gParam.linkIds);
  gParam.linkIds = NULL;
  gParam.linkIdCap = 0;
}

// Reads decimal digits followed by an optional unit. No unit or "KB" (in any case) gives KB, and
// "MB" multiplies by 1024. For example, "3mb" gives 3072 and "10" gives 10. "10 KB" and " 10" are
// refused, because a space is neither a digit nor a unit.
long convSizeString(const char* text) {
  if (text == NULL) return -1;
  const char* p = text;
  long value = 0;
  if (!isdigit(static_cast<unsigned char>(*p))) {
    RSLOG("### Error to specified size. (convSizeString)");
    return -1;
  }
  for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
    // The bound keeps value*10+9 at or below LONG_MAX/1024. Every accepted number, including a KB
    // one, can therefore be multiplied by 1024 without overflow.
    if (value > (LONG_MAX / 1024 - 9) / 10) {  // leave room for the MB factor
      RSLOG("### Error to specified size. (convSizeString)");
      return -1;
    }
    value = value * 10 + (*p - '0');
  }
  if (*p == '\0' || strcasecmp(p, "KB") == 0) return value;
  if (strcasecmp(p, "MB") == 0) return value * 1024;
  RSLOG("### Error to specified size. (convSizeString)");
  return -1;
}

namespace {

// "-L size[:total]"; false when refused.
bool parseLimits(const char* arg) {
  // Only the first colon splits the argument. "1:2:3" is refused, because "2:3" is not a size. A
  // single value sets both limits. "1MB:4MB" gives maxSize 1024 and maxTotal 4096. Neither limit
  // changes unless both halves parse.
  const char* colon = strchr(arg, ':');
  if (colon == NULL) {
    long v = convSizeString(arg);
    if (v < 0) return false;
    gParam.maxSize = v;
    gParam.maxTotal = v;
    return true;
  }
  std::string first(arg, static_cast<size_t>(colon - arg));
  long v = convSizeString(first.c_str());
  long t = convSizeString(colon + 1);
  if (v < 0 || t < 0) return false;
  gParam.maxSize = v;
  gParam.maxTotal = t;
  return true;
}

}  // namespace

int parseOption(int argc, char** argv) {
  int errors = 0;
  opterr = 0;
  optind = 0;  // full reset of getopt, for the second (environment) parse
  int c;
  while ((c = getopt(argc, argv, "+F:I:N:L:O:P:sRZz1uA:")) != -1) {
    switch (c) {
      case 'F':
        // A repeated -F path is ignored, and only a negative result from vcAddIfNotExist counts as
        // an error.
        if (vcAddIfNotExist(&gParam.files, optarg) < 0) ++errors;
        break;
      case 'I':
        strlcpy(gParam.incidentNo, optarg, sizeof gParam.incidentNo);
        // Marks the number as given on the command line, so inputIncidentNo does not read the
        // incident file.
        gParam.incidentFromOption = 1;
        break;
      case 'N':
        strlcpy(gParam.incidentFile, optarg, sizeof gParam.incidentFile);
        break;
      case 'L':
        if (!parseLimits(optarg)) ++errors;
        break;
      case 'O':
        strlcpy(gParam.logFile, optarg, sizeof gParam.logFile);
        break;
      case 'P': {
        // logDir keeps the resolved directory, and logFile becomes qv.log inside it. This replaces
        // an earlier -O, and a later -O replaces it in turn.
        char real[RS_PATH_SIZE];
        realPath(optarg, real, sizeof real);
        strlcpy(gParam.logDir, real, sizeof gParam.logDir);
        strlcpy(gParam.logFile, (std::string(real) + "/qv.log").c_str(), sizeof gParam.logFile);
        break;
      }
      case 's':
        gParam.silent = 1;
        // -z and -1 always win over -s. -s in turn overrides an earlier -u. So "-u -s" and "-s -u"
        // both end in EXT_AUTO, and "-u -z" ends in EXT_AUTO_OPT.
        if (gParam.extractMode != EXT_AUTO_OPT && gParam.extractMode != EXT_FIRST_OPT)
          gParam.extractMode = EXT_AUTO;
        break;
      case 'R':
        gParam.interactive = 1;
        break;
      case 'Z':
        gParam.reportOptionErrors = 0;
        break;
      case 'z':
        gParam.extractMode = EXT_AUTO_OPT;
        break;
      case '1':
        // -1 loses only to -z, whichever order they come in.
        if (gParam.extractMode != EXT_AUTO_OPT) gParam.extractMode = EXT_FIRST_OPT;
        break;
      case 'u':
        if (gParam.extractMode != EXT_AUTO_OPT && gParam.extractMode != EXT_FIRST_OPT &&
            gParam.extractMode != EXT_AUTO)
          gParam.extractMode = EXT_MANUAL_OPT;
        break;
      case 'A':
      default:
        ++errors;
        break;
    }
  }
  if (optind < argc) ++errors;
  // Resetting optind here means the next call, such as the environment parse, starts from a clean
  // getopt state.
  optind = 0;
  // The flag is checked after the loop and stays set across calls. A -Z anywhere, in either the
  // command line or the environment text, therefore hides every error, including a missing
  // extractor.
  if (!gParam.reportOptionErrors) return 0;
  // The missing extractor is checked before the option errors, so when both apply, 81 is returned
  // rather than 65.
  if (!gParam.hasExtractor &&
      (gParam.extractMode == EXT_AUTO_OPT || gParam.extractMode == EXT_FIRST_OPT ||
       gParam.extractMode == EXT_MANUAL_OPT))
    return RS_NO_EXTRACTOR;
  return errors ? RS_BAD_OPTION : 0;
}

namespace {

// Words of an environment option text: white space folded, ends trimmed.
std::vector<std::string> envWords(const char* text) {
  // Splits only on isspace, with no quoting, so a word can never contain a blank. "  -s   -R "
  // gives "-s" and "-R".
  std::vector<std::string> words;
  std::string cur;
  for (const char* p = text; *p; ++p) {
    if (isspace(static_cast<unsigned char>(*p))) {
      if (!cur.empty()) words.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  if (!cur.empty()) words.push_back(cur);
  return words;
}

}  // namespace

int parseExportOption(const char* text) {
  if (text == NULL) return 0;
  std::vector<std::string> words = envWords(text);
  if (words.empty()) return 0;
  std::vector<std::string> all;
  // getopt starts reading at index 1, so a program name is placed in front of the words.
  all.push_back("rep_send");
  all.insert(all.end(), words.begin(), words.end());
  std::vector<char*> argv;
  // Each pointer points into a string of `all`, which is not changed again while parseOption uses
  // argv. The NULL entry ends argv as getopt expects.
  for (std::string& w : all) argv.push_back(&w[0]);
  argv.push_back(NULL);
  return parseOption(static_cast<int>(all.size()), argv.data());
}

int hasCancelSwitch(const char* text) {
  if (text == NULL) return 0;
  for (const std::string& w : envWords(text)) {
    // Only the whole word "-C" counts, so "-sC" is not found.
    if (w == "-C") return 1;
  }
  return 0;
}

// Lines are split on '\n', and a final line without '\n' is still parsed. Empty text returns 0. A
// line over 255 bytes, a NUL byte, an unknown key or a bad value refuses the whole text. However,
// values already taken from earlier lines stay written to the targets.
int parseConfText(const char* text, size_t len, long* maxSize, long* maxTotal) {
  size_t pos = 0;
  while (pos < len) {
    size_t end = pos;
    while (end < len && text[end] != '\n') ++end;
    std::string line(text + pos, end - pos);
    pos = end + 1;
    if (line.size() > 255 || line.find('\0') != std::string::npos) return RS_BAD_CONF;
    char buf[256];
    strlcpy(buf, line.c_str(), sizeof buf);
    trimDirect(buf);
    // After trimDirect, empty lines and lines starting with '#' are skipped.
    if (buf[0] == '\0' || buf[0] == '#') continue;
    long* target = NULL;
    const char* value = NULL;
    // Keys are matched case-sensitively as exact prefixes that end in '='.
    if (strncmp(buf, "MaxSendSize=", 12) == 0) {
      target = maxSize;
      value = buf + 12;
    } else if (strncmp(buf, "MaxSendTotal=", 13) == 0) {
      target = maxTotal;
      value = buf + 13;
    } else {
      return RS_BAD_CONF;
    }
    // "MaxSendSize=2MB" stores 2048. When a key appears twice, the later line wins.
    long v = convSizeString(value);
    if (v < 0) return RS_BAD_CONF;
    *target = v;
  }
  return 0;
}

int readConfFile(const char* path) {
  std::string text;
  bool missing = false;
  // Only a missing file gives RS_NO_CONF. Any other open failure, or a path that is not a regular
  // file, gives RS_BAD_CONF. Links are followed, and the file is not checked with isTrustedFile.
  if (!readSmallFile(path, text, &missing)) return missing ? RS_NO_CONF : RS_BAD_CONF;
  return parseConfText(text.data(), text.size(), &gParam.maxSize, &gParam.maxTotal);
}

int checkIncidentNo(const char* no) {
  if (no == NULL) return -1;
  size_t n = strlen(no);
  if (n < 1 || n > 13) return -1;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(no[i]);
    // isascii comes first, so letters outside ASCII are refused whatever the locale's isalnum
    // says. "AB-123" passes, while "" or a 14-character number fails.
    if (!(isascii(c) && (isalnum(c) || c == '-'))) return -1;
  }
  return 0;
}

int incidentFromText(const char* text, char* buf, size_t size) {
  std::string line;
  for (const char* p = text; *p && *p != '\n' && line.size() < 255; ++p) line += *p;
  // One trailing CR is dropped, so a file with CRLF line ends still gives a valid number.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // buf is filled even when the number is invalid. readIncidentFile relies on this to log what it
  // refused.
  strlcpy(buf, line.c_str(), size);
  return checkIncidentNo(buf);
}

int incidentFromLauncher(const char* path, char* buf, size_t size) {
  if (path == NULL || *path == '\0') return -1;
  char base[RS_PATH_SIZE];
  // For "/opt/launch_AB123.sh", the base name gives "AB123". With no "." after the "_", the rest
  // of the name is used. On failure, buf is left untouched.
  baseName(path, base, sizeof base);
  const char* us = strchr(base, '_');
  if (us == NULL) return -1;
  const char* dot = strchr(us + 1, '.');
  std::string no =
      dot ? std::string(us + 1, static_cast<size_t>(dot - us - 1)) : std::string(us + 1);
  if (checkIncidentNo(no.c_str()) != 0) return -1;
  strlcpy(buf, no.c_str(), size);
  return 0;
}

namespace {

std::string defaultIncidentFile(const char* file) {
  char dir[RS_PATH_SIZE];
  dirName(file, dir, sizeof dir);
  return std::string(dir) + "/incident.txt";
}

}  // namespace

void readIncidentFile() {
  std::string path;
  // The default file lies beside the files sent, often in a directory others
  // can write: never read through a link there. Either file must be root's
  // (or the caller's) and writable by no one else, or its number is not used.
  bool follow = true;
  if (gParam.incidentFile[0] != '\0') {
    path = gParam.incidentFile;
  } else if (vcSize(&gParam.sendList) > 0) {
    path = defaultIncidentFile(vcGet(&gParam.sendList, 0));
    follow = false;
  } else {
    return;
  }
  std::string text;
  bool refused = false;
  // A refusal covers a link at the default path (ELOOP), a non-regular file and a file
  // isTrustedFile rejects. Any other open failure is logged as no incident file.
  if (!readSmallFile(path.c_str(), text, NULL, true, follow, &refused)) {
    if (refused) {
      RSLOG(
          "### incident file not used : not a regular file of root writable by root only : path=%s "
          "(readIncidentFile)",
          path.c_str());
    } else {
      RSLOG("### no incident file : path=%s (readIncidentFile)", path.c_str());
    }
    return;
  }
  char no[RS_INCNO_SIZE];
  // gParam.incidentNo changes only when the number is valid. Otherwise it keeps what it held
  // before.
  if (incidentFromText(text.c_str(), no, sizeof no) == 0) {
    strlcpy(gParam.incidentNo, no, sizeof gParam.incidentNo);
  } else {
    // Whatever the file holds, the log shows only a short, escaped start.
    char shown[80];
    escapeText(no, 16, shown, sizeof shown);
    RSLOG("### incident Number not used : No=%s, file=%s (readIncidentFile)", shown, path.c_str());
  }
}

namespace {

// Writes the number to `path` under a fresh name renamed into place, so a
// link or FIFO planted at the name is replaced, never followed.
void writeIncFile(const std::string& path) {
  std::string name;
  // Every later step folds its failure into `ok`. Any failure removes the fresh file and leaves
  // `path` as it was. Failures are only logged.
  int fd = quarn::os::openFreshAt(AT_FDCWD, path + ".", 0600, name);
  bool ok = fd >= 0;
  if (ok) {
    std::string line = std::string(gParam.incidentNo) + "\n";
    ok = quarn::os::writeAll(fd, line);
    // The file is created as 0600 and widened to 0644 only after writing, so a partly written
    // number is never world-readable.
    ok = fchmod(fd, 0644) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (ok) ok = quarn::os::renameIntoPlace(AT_FDCWD, name, path, true);
    if (!ok) unlink(name.c_str());
  }
  if (ok) {
    RSLOG("### incident file written : path=%s (writeIncFile)", path.c_str());
  } else {
    RSLOG("### incident file not opened(write mode) : path=%s (writeIncFile)", path.c_str());
  }
}

}  // namespace

void outputIncidentNo() {
  if (gParam.incidentFile[0] != '\0') {
    writeIncFile(gParam.incidentFile);
    return;
  }
  std::vector<std::string> done;
  // Without -N, one incident.txt is written per distinct directory, deduplicated by comparing path
  // text. For example, a/x, a/y and b/z write a/incident.txt and b/incident.txt.
  for (int i = 0; i < vcSize(&gParam.sendList); ++i) {
    std::string path = defaultIncidentFile(vcGet(&gParam.sendList, i));
    bool seen = false;
    for (const std::string& d : done) seen = seen || d == path;
    if (seen) continue;
    done.push_back(path);
    writeIncFile(path);
  }
}

int inputIncidentNo() {
  // Event sends need no number.
  if (gParam.sendType != SEND_INCIDENT) return 0;
  // With -I, the incident file is never read, even when -N is given. The launcher name in QVLAUNCH
  // is tried only when no number was found yet.
  if (!gParam.incidentFromOption) readIncidentFile();
  if (gParam.incidentNo[0] == '\0') {
    char no[RS_INCNO_SIZE];
    if (incidentFromLauncher(getenv("QVLAUNCH"), no, sizeof no) == 0)
      strlcpy(gParam.incidentNo, no, sizeof gParam.incidentNo);
  }
  // Asking happens only with -R and without -s. The number found so far is offered as the default.
  if (gParam.interactive && !gParam.silent) {
    clearScreen();
    show("SND01001I");
    if (gParam.extractMode != EXT_NONE) show("SND01106I");
    show("SND00101I");
    for (;;) {
      char prompt[1024];
      if (gParam.incidentNo[0] != '\0')
        msgGetV(prompt, sizeof prompt, "SND00102I", gParam.incidentNo);
      else
        msgGetV(prompt, sizeof prompt, "SND00103I");
      fputc('\n', stdout);
      fputs(prompt, stdout);
      char ans[256];
      if (readAnswer(ans, sizeof ans) != 0) {
        fputc('\n', stdout);
        return RS_QUIT;
      }
      // An empty answer accepts the offered number. With no offered number, the question is asked
      // again.
      if (ans[0] == '\0') {
        if (gParam.incidentNo[0] == '\0') continue;
        strlcpy(ans, gParam.incidentNo, sizeof ans);
      }
      if (checkIncidentNo(ans) != 0) {
        show("SND00106I");
        continue;
      }
      show("SND00104I", ans);
      int yn = checkYNQ(msgGet("SND00105I"));
      if (yn == 'q') return RS_QUIT;
      // 'n' asks for the number again, and 'q' or end of input ends the run with RS_QUIT.
      if (yn == 'n') continue;
      strlcpy(gParam.incidentNo, ans, sizeof gParam.incidentNo);
      // The confirmed number is written back to the incident files before returning.
      outputIncidentNo();
      return 0;
    }
  }
  // Outside the dialog, having no number is an error (72).
  if (gParam.incidentNo[0] == '\0') {
    show("SND00011E");
    return RS_NO_INCIDENT;
  }
  outputIncidentNo();
  return 0;
}
