// CSendEventBase: parameters, message files and the notify texts.
// (The exchanges with the agent are in sendeventcomm.cpp.)
#include "sendeventbase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "log.h"

namespace quarnics {

// Takes the stream lock once and reads with getc_unlocked, so each character is not locked on its
// own. Bytes past `max` are consumed but not stored, so the string never holds more than max+1
// bytes, and the newline is appended even then. Returns true when at least one byte was read, so a
// last line without a newline is still returned. End of stream and a read error both give false;
// callers tell them apart with ferror.
bool readBoundedLine(FILE* fp, std::string& line, size_t max, bool& overlong) {
  line.clear();
  overlong = false;
  bool any = false;
  flockfile(fp);
  int c;
  while ((c = getc_unlocked(fp)) != EOF) {
    any = true;
    if (c == '\n') {
      line += '\n';
      break;
    }
    // Example with max 4095: a 5000-byte line keeps its first 4095 bytes, drops the other 905 and
    // sets overlong.
    if (line.size() < max)
      line += static_cast<char>(c);
    else
      overlong = true;
  }
  funlockfile(fp);
  return any;
}

// "a\r\n" becomes "a", and a lone final "\r" is also removed. Only one of each is taken off.
void eraseLastCRLF(std::string& line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

FILE* openRegularFile(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  // O_NONBLOCK stops open() from waiting for a writer when the path names a FIFO. The type is then
  // checked with fstat on the descriptor actually opened, so the check describes the object that
  // will be read.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  // Back to ordinary blocking reads.
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // On success the FILE owns the descriptor and fclose closes it. If fdopen fails, the descriptor
  // is closed here so it does not leak.
  FILE* fp = fdopen(fd, "r");
  if (fp == nullptr) close(fd);
  return fp;
}

// stat follows symbolic links, so a link to a regular file counts. A null path gives false without
// calling stat.
bool isFile(const char* path) {
  struct stat st;
  return path != nullptr && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Example: tv_sec 10 and tv_usec 250000 give 10.25.
double elapsedTime() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
}

}  // namespace quarnics

namespace {

// The only keyword whose value may be empty, and the one the completeness check in parseMsgStream
// passes over.
const char kMsgId[] = "MsgID";

// Closes a stdio stream on every way out.
struct FileCloser {
  // The stream may be null. The destructor closes it on every return from the function that holds
  // it.
  FILE* fp;
  ~FileCloser() {
    if (fp != nullptr) fclose(fp);
  }
};

}  // namespace

// No event type until parseQuarnMsg, parseQuarnEventMsg or setEventType chooses one.
CSendEventBase::CSendEventBase() : m_eventType(kTypeNone) {}

CSendEventBase::~CSendEventBase() = default;

// A missing key and a key stored with an empty value both give "", so the completeness check
// treats them alike.
std::string CSendEventBase::getParam(const std::string& key) const {
  auto it = m_params.find(key);
  return it == m_params.end() ? std::string() : it->second;
}

void CSendEventBase::setParam(const std::string& key, const std::string& value) {
  // A later value replaces an earlier one, so a key repeated in a message file keeps its last
  // value.
  m_params[key] = value;
}

const std::vector<std::string>& CSendEventBase::incidentKeywords() {
  // Built once on the first call as a function-local static, then shared by every later call.
  static const std::vector<std::string> k = {"IncidentNumber", "HostName", "PartitionName",
                                             "CollectionTime"};
  return k;
}

const std::vector<std::string>& CSendEventBase::eventKeywords() {
  static const std::vector<std::string> k = {"Time",   "Label",     "HostName", "OSType",
                                             "OSName", "OSVersion", "PkgName",  "MsgType",
                                             "MsgID",  "SendType",  "EventID",  "PartitionName"};
  return k;
}

int CSendEventBase::parseMsgCommon(const char* path, const std::vector<std::string>& keywords) {
  // The separate existence check lets the log tell "not found" from "open error".
  if (!quarnics::isFile(path)) {
    gLog.ilog("%s not found.(CSendEventBase::parseMsgCommon)", path ? path : "(null)");
    return kRefused;
  }
  FileCloser file{quarnics::openRegularFile(path)};
  if (file.fp == nullptr) {
    gLog.ilog("%s open error.(CSendEventBase::parseMsgCommon)", path);
    return kRefused;
  }
  return parseMsgStream(file.fp, path, keywords);
}

int CSendEventBase::parseMsgStream(FILE* fp, const char* path,
                                   const std::vector<std::string>& keywords) {
  const char* name = path ? path : "(null)";
  std::string line;
  int lineNo = 0;
  bool failed = false;
  bool overlong = false;
  // Stops at the first refusal. Keys stored by earlier lines stay in m_params.
  while (!failed && quarnics::readBoundedLine(fp, line, quarnics::kListLineMax, overlong)) {
    ++lineNo;
    // The comment test comes before the length test, so a comment line of any length is skipped
    // even though only its first 4095 bytes were kept.
    if (line[0] == '#') continue;
    if (overlong) {
      // Its rest is gone: what is left is not the value that was written.
      gLog.ilog("line %d of %s is longer than %d bytes.(CSendEventBase::parseMsgCommon)", lineNo,
                name, static_cast<int>(quarnics::kListLineMax));
      failed = true;
      break;
    }
    // A line holding only "\r\n" becomes empty here and is skipped.
    quarnics::eraseLastCRLF(line);
    if (line.empty()) continue;
    // A value with an embedded NUL would be cut short wherever it is used as a C string, so the
    // line is refused.
    if (line.find('\0') != std::string::npos) {
      gLog.ilog("line %d of %s holds a NUL byte.(CSendEventBase::parseMsgCommon)", lineNo, name);
      failed = true;
      break;
    }
    // Splits at the first "=": "Label=a=b" gives key "Label" and value "a=b". "=x" gives an empty
    // key, which is refused as unknown.
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      gLog.ilog("%s format error.(CSendEventBase::parseMsgCommon)", line.c_str());
      failed = true;
      break;
    }
    std::string key = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    bool known = false;
    // The match is exact, so "hostname" or "HostName " is refused.
    for (const std::string& k : keywords) {
      if (k == key) {
        known = true;
        break;
      }
    }
    if (!known) {
      gLog.ilog("%s Keyword error.(CSendEventBase::parseMsgCommon)", key.c_str());
      failed = true;
      break;
    }
    if (value.empty() && key != kMsgId) {
      gLog.ilog("%s value error.(CSendEventBase::parseMsgCommon)", key.c_str());
      failed = true;
      break;
    }
    m_params[key] = value;
  }
  // readBoundedLine returns false both at end of stream and on a read error; ferror decides which
  // it was.
  if (!failed && ferror(fp)) {
    gLog.ilog("%s read error.(CSendEventBase::parseMsgCommon)", name);
    failed = true;
  }
  if (failed) return kRefused;

  for (const auto& kv : m_params) gLog.tlog("%s=%s", kv.first.c_str(), kv.second.c_str());

  // Looks in m_params as a whole, so a value stored before the file was read, for example by
  // setParam, also satisfies a keyword. The first keyword without a value refuses the file.
  for (const std::string& k : keywords) {
    if (k == kMsgId) continue;
    if (getParam(k).empty()) {
      gLog.ilog("%s parameter error.(CSendEventBase::parseQuarnMsg)", name);
      return kRefused;
    }
  }
  return 0;
}

int CSendEventBase::parseQuarnMsg(const char* path) {
  // Set before parsing, so the type stays 2 even when the file is refused.
  m_eventType = kTypeIncident;
  return parseMsgCommon(path, incidentKeywords());
}

int CSendEventBase::parseQuarnEventMsg(const char* path) {
  m_eventType = kTypeNone;
  int rc = parseMsgCommon(path, eventKeywords());
  // Only the exact value "err" gives 3; any other SendType gives 4. SendType cannot be empty here
  // because the completeness check requires it.
  if (rc == 0) m_eventType = getParam("SendType") == "err" ? kTypeEventErr : kTypeEvent;
  return rc;
}

void CSendEventBase::convStr(char* dst, size_t dstSize, const char* value, bool comma) {
  // Each call appends at the current end of the terminated text in dst, so successive calls build
  // the comma-separated text from left to right.
  if (dst == nullptr || dstSize < kEventTextMax) return;
  const size_t len = strnlen(dst, dstSize);
  if (len >= dstSize) return;  // not terminated: leave it alone
  // Example: with dstSize 897 and len 890, room is 6 and limit 5. The value abcdef becomes "abcd"
  // with both quotes, 6 characters, and the cut is logged. The comma is dropped because 890+6 is
  // not below 896.
  if (len > kEventTextMax || kEventTextMax - len < 5) return;
  // Characters this field may take, closing quote included.
  size_t room = kEventTextMax - len;
  if (dstSize - 1 - len < room) room = dstSize - 1 - len;
  // With an empty dst and dstSize 897, room is 896 and limit 895. A field then takes at most 896
  // characters, and no comma fits after it.
  const size_t limit = room - 1;  // the field without its closing quote

  std::string field;
  if (value != nullptr && *value != '\0') {
    field = "\"";
    bool cut = false;
    for (const char* p = value; *p != '\0'; ++p) {
      if (field.size() >= limit) {
        cut = true;
        break;
      }
      field += *p;
      // Example: a"b becomes "a""b".
      if (*p == '"') {
        if (field.size() >= limit) {
          field.pop_back();  // no room for its pair: never leave a single quote
          cut = true;
          break;
        }
        field += '"';
      }
    }
    if (cut) gLog.ilog("string convert error (CSendEventBase::convStr)");
    field += '"';
  }
  // For an empty value the field stays empty, so only the comma is appended and an empty field
  // lies between two commas.
  if (comma && len + field.size() < dstSize - 1) field += ',';
  memcpy(dst + len, field.data(), field.size());
  dst[len + field.size()] = '\0';
}

void CSendEventBase::getSyslogLine(const std::vector<std::string>& files, std::string& out) {
  out.clear();
  const std::string* found = nullptr;
  for (const std::string& f : files) {
    // The match may be anywhere in the path. Files are tried in list order and the first match
    // wins.
    if (f.find(".syslog.txt") != std::string::npos || f.find(".apllog.txt") != std::string::npos) {
      found = &f;
      break;
    }
  }
  if (found == nullptr) {
    out = "Software Log";
    return;
  }
  FileCloser file{quarnics::openRegularFile(found->c_str())};
  if (file.fp == nullptr) {
    gLog.ilog("syslogfile open error.FILE=%s(CSendEventBase::getSyslogLine)", found->c_str());
    // out stays "" here, not "Software Log".
    return;
  }
  // At most the bound of a line is read; the rest of a longer one is skipped.
  std::string line;
  bool overlong = false;
  while (quarnics::readBoundedLine(file.fp, line, kSyslogLineMax, overlong)) {
    // Only the first non-comment line is used. An empty line counts and gives "".
    if (line[0] == '#') continue;
    quarnics::eraseLastCRLF(line);
    size_t nul = line.find('\0');
    // The line is cut at its first NUL byte.
    if (nul != std::string::npos) line.erase(nul);
    out = line;
    return;
  }
}

std::string CSendEventBase::buildIncidentText(int part, int total) const {
  char text[kIncidentTextMax + 1];
  // snprintf cuts the text at kIncidentTextMax characters. Values go in as stored, without the
  // quote doubling of convStr. Example: IncidentNumber 123, HostName h, part 1 of 2 give
  // INCNO="123",HOSTNAME="h",PART="1",TOTAL="2".
  snprintf(text, sizeof text, "INCNO=\"%s\",HOSTNAME=\"%s\",PART=\"%d\",TOTAL=\"%d\"",
           getParam("IncidentNumber").c_str(), getParam("HostName").c_str(), part, total);
  return text;
}

std::string CSendEventBase::buildEventText(const std::vector<std::string>& files) const {
  // Zero-filled so the first convStr finds an empty text. kEventTextSize is passed rather than the
  // array size, so the 896-character bound applies.
  char text[2048] = {};
  std::string logLine;
  getSyslogLine(files, logLine);
  convStr(text, kEventTextSize, getParam("Time").c_str(), true);
  // The second field is always empty, so only its comma is written.
  convStr(text, kEventTextSize, "", true);
  for (const char* key :
       {"Label", "HostName", "OSType", "OSName", "OSVersion", "PkgName", "MsgType", "MsgID"})
    convStr(text, kEventTextSize, getParam(key).c_str(), true);
  // The log line is the last field and gets no comma after it.
  convStr(text, kEventTextSize, logLine.c_str(), false);
  return text;
}
