/*
 * Gathers software-configuration records by running shell commands and reading files, then hands
 * each record, built by encodeRecord, to the receiver set on the object. CQuarnInfo and COsInfo
 * each fill their fields once and write one record; COsInfo picks a COsQuery subclass by whether
 * the Red Hat release file opens. CAplInfo streams the rpm listing through readPackagesWith, which
 * takes its lines from a FILE, a raw pipe descriptor or a CommandPipe, the last two through
 * PipeLineReader, and writes one record per package. Failures are logged to gLogWrite and returned
 * as -7, -13 or -14.
 */
#include "info.h"

#include <errno.h>
#include <stdint.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <utility>

#include "command.h"
#include "log_write.h"
#include "os/shell.h"
#include "paths.h"
#include "receiver.h"

namespace {

// Field widths in bytes; callers of GetLineOutput and GetParam pass width+1 as the size, because
// those keep at most size-1 bytes.
constexpr size_t kNameWidth = 256;
constexpr size_t kVersionWidth = 256;
constexpr size_t kReleaseWidth = 16;
constexpr size_t kTextWidth = 256;
constexpr size_t kLineBytes = 512;  // one line read: at most 511 bytes

// Keeps only the low bits of an address that fit in unsigned, for the %x fields of the log lines
// below.
unsigned ptrBits(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// Local time as "YYYY/MM/DD hh:mm:ss"; tm_year counts from 1900 and tm_mon from 0, hence the
// additions.
std::string nowStamp() {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char buf[64];
  snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

// Drops the first newline and everything after it, so "a\nb" becomes "a".
void cutAtNewline(std::string& s) {
  size_t nl = s.find('\n');
  if (nl != std::string::npos) s.erase(nl);
}

// Reads one whole line of any length from `fp` but keeps at most 511 bytes of
// it, so an over-long line still counts as one line.
bool readWholeLine(FILE* fp, std::string& line) {
  line.clear();
  char buf[kLineBytes];
  bool any = false;
  while (fgets(buf, sizeof buf, fp) != nullptr) {
    any = true;
    size_t n = strlen(buf);
    // Appends only until 511 bytes are held; later chunks of the same line are still read and
    // dropped, so the next call starts on the next line. A 1200-byte line plus newline takes three
    // fgets calls (511, 511, 179 bytes); only the first 511 are kept and the newline is lost.
    if (line.size() < kLineBytes - 1) line.append(buf, std::min(n, kLineBytes - 1 - line.size()));
    if (n > 0 && buf[n - 1] == '\n') return true;
  }
  // True also for a last line without newline; false only when nothing at all was read.
  return any;
}

// Each entry gives the two bytes that replace 0x8E and one half-width byte; the flags say which
// following mark may be merged in.
struct KanaEntry {
  unsigned char hi, lo;
  bool voiced;      // takes the voiced mark
  bool semiVoiced;  // takes the semi-voiced mark too
};

// JIS X 0201 katakana 0xA1..0xDF as JIS X 0208 (EUC-JP bytes).
const KanaEntry kKana[63] = {
    {0xA1, 0xA3, false, false}, {0xA1, 0xD6, false, false}, {0xA1, 0xD7, false, false},
    {0xA1, 0xA2, false, false}, {0xA1, 0xA6, false, false}, {0xA5, 0xF2, false, false},
    {0xA5, 0xA1, false, false}, {0xA5, 0xA3, false, false}, {0xA5, 0xA5, false, false},
    {0xA5, 0xA7, false, false}, {0xA5, 0xA9, false, false}, {0xA5, 0xE3, false, false},
    {0xA5, 0xE5, false, false}, {0xA5, 0xE7, false, false}, {0xA5, 0xC3, false, false},
    {0xA1, 0xBC, false, false},  // 0xB0 long vowel mark
    {0xA5, 0xA2, false, false}, {0xA5, 0xA4, false, false}, {0xA5, 0xA6, true, false},   // B1..B3
    {0xA5, 0xA8, false, false}, {0xA5, 0xAA, false, false},                              // B4..B5
    {0xA5, 0xAB, true, false},  {0xA5, 0xAD, true, false},  {0xA5, 0xAF, true, false},   // B6..B8
    {0xA5, 0xB1, true, false},  {0xA5, 0xB3, true, false},  {0xA5, 0xB5, true, false},   // B9..BB
    {0xA5, 0xB7, true, false},  {0xA5, 0xB9, true, false},  {0xA5, 0xBB, true, false},   // BC..BE
    {0xA5, 0xBD, true, false},  {0xA5, 0xBF, true, false},  {0xA5, 0xC1, true, false},   // BF..C1
    {0xA5, 0xC4, true, false},  {0xA5, 0xC6, true, false},  {0xA5, 0xC8, true, false},   // C2..C4
    {0xA5, 0xCA, false, false}, {0xA5, 0xCB, false, false}, {0xA5, 0xCC, false, false},  // C5..C7
    {0xA5, 0xCD, false, false}, {0xA5, 0xCE, false, false},                              // C8..C9
    {0xA5, 0xCF, true, true},   {0xA5, 0xD2, true, true},   {0xA5, 0xD5, true, true},    // CA..CC
    {0xA5, 0xD8, true, true},   {0xA5, 0xDB, true, true},                                // CD..CE
    {0xA5, 0xDE, false, false}, {0xA5, 0xDF, false, false}, {0xA5, 0xE0, false, false},  // CF..D1
    {0xA5, 0xE1, false, false}, {0xA5, 0xE2, false, false}, {0xA5, 0xE4, false, false},  // D2..D4
    {0xA5, 0xE6, false, false}, {0xA5, 0xE8, false, false}, {0xA5, 0xE9, false, false},  // D5..D7
    {0xA5, 0xEA, false, false}, {0xA5, 0xEB, false, false}, {0xA5, 0xEC, false, false},  // D8..DA
    {0xA5, 0xED, false, false}, {0xA5, 0xEF, false, false}, {0xA5, 0xF3, false, false},  // DB..DD
    {0xA1, 0xAB, false, false}, {0xA1, 0xAC, false, false},                              // DE..DF
};

}  // namespace

// Empty values add nothing between the commas: {"a", "", "b\"c"} gives "a",,"b""c".
std::string encodeRecord(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& v = fields[i];
    if (v.empty()) continue;
    out += '"';
    for (char c : v) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

std::string keepWidth(const std::string& text, size_t width) {
  return text.size() > width ? text.substr(0, width) : text;
}

void widenHalfWidthKatakana(std::string& s) {
  // Reads past the end give 0, so the scan stops there, and it also stops at an embedded zero
  // byte.
  auto at = [&s](size_t i) -> unsigned char {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
  };
  size_t i = 0;
  // Two bytes are needed for any step, so a lone last byte is never looked at.
  while (at(i) != 0 && at(i + 1) != 0) {
    unsigned char c = at(i), n = at(i + 1);
    // Half-width katakana is looked up at n-0xA1, e.g. 0x8E 0xB1 uses entry 16; the pair is
    // overwritten in place, so the length does not change.
    if (c == 0x8E && n >= 0xA1 && n <= 0xDF) {
      const KanaEntry& e = kKana[n - 0xA1];
      s[i] = static_cast<char>(e.hi);
      s[i + 1] = static_cast<char>(e.lo);
      // A following 0x8E 0xDE mark after a letter flagged voiced raises the second byte by one
      // (for the letter at 0xB3 it is set to 0xF4 instead) and its two bytes are erased, so four
      // bytes become two; the text can only shrink.
      if (e.voiced && at(i + 2) == 0x8E && at(i + 3) == 0xDE) {
        s[i + 1] = static_cast<char>(n == 0xB3 ? 0xF4 : e.lo + 1);
        s.erase(i + 2, 2);
      } else if (e.semiVoiced && at(i + 2) == 0x8E && at(i + 3) == 0xDF) {
        // The voiced test runs first, so an entry with both flags reaches this only when the mark
        // is 0x8E 0xDF; it adds two to the second byte.
        s[i + 1] = static_cast<char>(e.lo + 2);
        s.erase(i + 2, 2);
      }
      i += 2;
    } else if (c >= 0xA1 && c <= 0xF4 && n >= 0xA1 && n <= 0xFE) {
      // Both bytes in the upper range: a two-byte character, stepped over whole so its second byte
      // is never taken for a lead byte.
      i += 2;
    } else if (c == 0x8F && n >= 0xA1 && n <= 0xF4 && at(i + 2) >= 0xA1 && at(i + 2) <= 0xFE) {
      // 0x8F lead with two bytes in range after it: a three-byte character.
      i += 3;
    } else {
      // Any other byte, ASCII included, advances by one.
      i += 1;
    }
  }
}

// ---------------------------------------------------------------- CBaseInfo

int CBaseInfo::write(const std::string& text, const char* callerIdentifer) {
  if (text.empty() || m_receiver == nullptr) return 0;
  return m_receiver->write(text.c_str(), callerIdentifer);
}

int CBaseInfo::WriteEOF(const char* callerIdentifer) { return write("\"EOF\"", callerIdentifer); }

int CBaseInfo::GetLineOutput(const std::string& command, std::string& out, size_t size) {
  return GetCommandLine(command, out, size, "CBaseInfo::GetLineOutput");
}

int CBaseInfo::GetParam(const std::string& file, const std::string& key, std::string& value,
                        size_t size) {
  value.clear();
  // The "e" mode flag opens with close-on-exec, so commands started later do not inherit the
  // descriptor.
  FILE* fp = fopen(file.c_str(), "re");
  if (fp == nullptr) {
    gLogWrite.ErrLogWrite("ERR_GETPARAM: fopen error \"file=%s key=\" (CBaseInfo::GetParam)",
                          file.c_str());
    return -7;
  }
  char line[kLineBytes];
  while (fgets(line, sizeof line, fp) != nullptr) {
    if (line[0] == '#') continue;
    if (strncmp(line, key.c_str(), key.size()) != 0) continue;
    const char* eq = strchr(line, '=');
    // A matching line without "=" ends the search; a value taken from an earlier line stays.
    if (eq == nullptr) break;
    const char* v = eq + 1;
    while (isSpaceOrTab(*v)) ++v;
    // At most size-1 bytes are kept (none for size 0); a short value still holds its newline,
    // which is cut after the loop.
    value.assign(v, strnlen(v, size > 0 ? size - 1 : 0));
  }
  fclose(fp);
  cutAtNewline(value);
  return 0;
}

// ---------------------------------------------------------------- CQuarnInfo

int CQuarnInfo::isInstalled() {
  // When the first query raised the pipe's overrun count, the second package is not asked and 0 is
  // returned.
  unsigned overruns = CommandPipe::overrunCount();
  if (System("rpm -q quarn 1>/dev/null 2>&1", nullptr) == 0) return 1;
  // A package database that does not answer is not asked again.
  if (CommandPipe::overrunCount() != overruns) return 0;
  if (System("rpm -q quarn_SUSE 1>/dev/null 2>&1", nullptr) == 0) return 2;
  return 0;
}

int CQuarnInfo::collect() {
  m_type = "LX-HD";
  m_name = "quarn";
  m_version.clear();
  m_release.clear();
  unsigned overruns = CommandPipe::overrunCount();
  int installed = isInstalled();
  // The same comparison around isInstalled turns a query that overran into -14 before any version
  // field is asked or a record written.
  if (CommandPipe::overrunCount() != overruns) return -14;
  // When neither package is installed the record is still written, with name "quarn" and empty
  // version and release.
  if (installed == 1 || installed == 2) {
    const std::string pkg = installed == 1 ? "quarn" : "quarn_SUSE";
    struct {
      const char* tag;
      std::string* field;
      size_t width;
    } queries[] = {{"NAME", &m_name, kNameWidth},
                   {"VERSION", &m_version, kVersionWidth},
                   {"RELEASE", &m_release, kReleaseWidth}};
    for (auto& q : queries) {
      std::string cmd = std::string("rpm -q --queryformat %{") + q.tag + "} " + pkg;
      // Each query overwrites its field; the first failing one returns its code and no record is
      // written.
      int rc = GetLineOutput(cmd, *q.field, q.width + 1);
      if (rc != 0) return rc;
    }
  }
  m_time = nowStamp();
  // Only an unopenable file falls back to "1.0"; a missing key returns 0 and leaves the value
  // empty.
  if (GetParam(quarn::paths::sysPath(quarn::paths::kConfFile), "FORMAT_VER", m_formatVersion,
               kTextWidth + 1) != 0) {
    m_formatVersion = "1.0";
  }
  m_codeSet = "EUC";
  int rc = GetLineOutput("uname -n", m_host, kTextWidth + 1);
  if (rc != 0) return rc;
  return write(makeRecord(), "CQuarnInfo");
}

std::string CQuarnInfo::makeRecord() const {
  return encodeRecord(
      {m_type, m_name, m_version, m_release, m_time, m_formatVersion, m_codeSet, m_host});
}

// ---------------------------------------------------------------- COsQuery

int COsQuery::GetLineOutput(const std::string& command, std::string& out, size_t size) {
  out.clear();
  const std::string cmd = command + " 2>/dev/null";
  CommandPipe pipe(cmd);
  if (pipe.get() == nullptr) {
    int e = errno;
    gLogWrite.ErrLogWrite(
        "ERR_PIPE: popen error (COsQuery::GetLineOutput()), popen('%s')=>NULL, pcGetParam=>%x, "
        "iLen=>%d, errno=%d",
        cmd.c_str(), ptrBits(&out), static_cast<int>(size), e);
    return -13;
  }
  std::string line;
  // A false readLine at end of file is no error: out stays empty and 0 is returned, unless the
  // pipe overran.
  bool readFailed = !readLine(pipe.get(), line, size) && !feof(pipe.get());
  // errno and the stream pointer are kept before close, whose calls may change errno; both serve
  // only the log line.
  int e = errno;
  FILE* fp = pipe.get();
  // The exit status is only logged: a command that printed a line and then failed still yields
  // that line.
  int exitcd = pipe.close();
  if (readFailed || pipe.overran()) {
    gLogWrite.ErrLogWrite(
        "ERR_PIPEREAD: fgets error (COsQuery::GetLineOutput), popen('%s')=>%x, fgets=>NULL, "
        "feof=>0, pcGetParam=>%x, iLen=>%d, errno=%d, exitcd=%d",
        cmd.c_str(), ptrBits(fp), ptrBits(&out), static_cast<int>(size), e, exitcd);
    return -14;
  }
  cutAtNewline(line);
  out = line;
  return 0;
}

// Unlike GetLineOutput, the command runs as given, so callers add their own redirection, and a
// non-zero exit status discards the line read.
int COsQuery::queryRPM(const std::string& command, std::string& result) {
  result.clear();
  CommandPipe pipe(command);
  if (pipe.get() == nullptr) {
    gLogWrite.ErrLogWrite("ERR_PIPE: popen error (%s::queryRPM()), popen('%s')=>NULL, errno=%d",
                          className(), command.c_str(), errno);
    return -13;
  }
  std::string line;
  bool readFailed = !readLine(pipe.get(), line, kLineBytes) && !feof(pipe.get());
  int e = errno;
  FILE* fp = pipe.get();
  int exitcd = pipe.close();
  if (readFailed || pipe.overran()) {
    gLogWrite.ErrLogWrite(
        "ERR_PIPEREAD: fgets error (%s::queryRPM), popen('%s')=>%x, fgets=>NULL, feof=>0, "
        "errno=%d, exitcd=%d",
        className(), command.c_str(), ptrBits(fp), e, exitcd);
    return -14;
  }
  // rpm reports "not owned by any package" or "not installed" on standard
  // output with a failing status: that text is no answer.
  if (exitcd != 0) return 0;
  result = line;
  return 0;
}

int COsQuery::queryUname(std::string& text) { return GetLineOutput("uname -a", text, kLineBytes); }

namespace {

// rpm is asked about the release file by the name the package database knows
// it under (the fixed path), while its contents are read where it really is.
std::string rpmQuery(COsQuery& q, const char* option, const char* tag, const std::string& what) {
  std::string cmd = std::string("rpm ") + option + " --queryformat %{" + tag + "} " +
                    quarn::os::shellQuote(what) + " 2> /dev/null";
  std::string out;
  // The return code is dropped: a command that cannot start or be read gives "", the same answer
  // as a file no package owns.
  q.queryRPM(cmd, out);
  return out;
}

}  // namespace

std::string COsQueryRedhat::getOsPkgName() {
  m_osPkgName = rpmQuery(*this, "-qf", "NAME", releaseFile());
  return m_osPkgName;
}

std::string COsQueryRedhat::getOsName() {
  // getOsName refreshes m_osPkgName, which getOsVersion reads, so getOsVersion called first
  // returns "".
  if (getOsPkgName().empty()) return std::string();
  return rpmQuery(*this, "-q", "NAME", m_osPkgName);
}

std::string COsQueryRedhat::getOsVersion() {
  if (m_osPkgName.empty()) return std::string();
  return rpmQuery(*this, "-q", "VERSION", m_osPkgName);
}

int COsQueryRedhat::queryRelease(std::string& text) {
  return GetLineOutput(
      "cat " + quarn::os::shellQuote(quarn::paths::sysPath(releaseFile())) + " 2>/dev/null", text,
      kLineBytes);
}

std::string COsQueryGeneric::getOsPkgName() {
  m_osPkgName = rpmQuery(*this, "-qf", "NAME", releaseFile());
  return m_osPkgName;
}

std::string COsQueryGeneric::getOsName() {
  if (getOsPkgName().empty()) return std::string();
  return rpmQuery(*this, "-q", "NAME", m_osPkgName);
}

std::string COsQueryGeneric::getOsVersion() {
  if (m_osPkgName.empty()) return std::string();
  return rpmQuery(*this, "-q", "VERSION", m_osPkgName);
}

int COsQueryGeneric::queryRelease(std::string& text) {
  text.clear();
  const std::string cmd =
      "cat " + quarn::os::shellQuote(quarn::paths::sysPath(releaseFile())) + " 2>/dev/null";
  CommandPipe pipe(cmd);
  if (pipe.get() == nullptr) {
    gLogWrite.ErrLogWrite(
        "ERR_PIPE: popen error (COsQueryGeneric::queryRelease()), popen('%s')=>NULL, errno=%d",
        cmd.c_str(), errno);
    return -13;
  }
  char buf[kLineBytes];
  // Lines longer than 511 bytes arrive in several pieces but are appended whole, so no text is
  // lost.
  while (fgets(buf, sizeof buf, pipe.get()) != nullptr) {
    for (char* p = buf; *p; ++p) {
      // Every line end becomes a blank: "a\nb\n" gives "a b ".
      if (*p == '\n') *p = ' ';
    }
    text += buf;
  }
  FILE* fp = pipe.get();
  int e = errno;
  int exitcd = pipe.close();
  // The overrun is tested before the status; a non-zero status is only logged and whatever text
  // was read is still returned with 0.
  if (pipe.overran()) return -14;  // logged by the pipe
  if (exitcd != 0) {
    gLogWrite.ErrLogWrite(
        "ERR_PIPE: pclose error (COsQueryGeneric::queryRelease()), popen('%s')=>%x, errno=%d, "
        "exitcd=%d",
        cmd.c_str(), ptrBits(fp), e, exitcd);
  }
  return 0;
}

// ---------------------------------------------------------------- COsInfo

int COsInfo::collect() {
  std::unique_ptr<COsQuery> query;
  // The file is opened only to test that it is there; it is closed at once.
  FILE* release = fopen(quarn::paths::sysPath(COsQueryRedhat::releaseFile()).c_str(), "re");
  if (release != nullptr) {
    fclose(release);
    query.reset(new COsQueryRedhat);
  } else {
    query.reset(new COsQueryGeneric);
  }
  m_type = "LX-OS";
  // getOsName must run before getOsVersion, because it sets the package name that getOsVersion
  // asks about.
  m_name = keepWidth(query->getOsName(), kNameWidth);
  m_version = keepWidth(query->getOsVersion(), kVersionWidth);
  std::string text;
  // A failed query leaves m_releaseText or m_kernel as it was; text is reused, but GetLineOutput
  // clears it before reading.
  if (query->queryRelease(text) == 0) m_releaseText = keepWidth(text, kTextWidth);
  m_release.clear();
  if (query->queryUname(text) == 0) m_kernel = keepWidth(text, kTextWidth);
  return write(makeRecord(), "COsInfo");
}

std::string COsInfo::makeRecord() const {
  return encodeRecord({m_type, m_name, m_version, m_release, m_kernel, m_releaseText});
}

// ---------------------------------------------------------------- CAplInfo

std::string CAplInfo::command() {
  // The "\n" inside the C++ literal are real newlines within the quoted shell argument, so each
  // package prints four lines, its VENDOR line being distribution and vendor joined by a blank.
  return "rpm -qa --queryformat \"NAME=%{NAME}\nVERSION=%{VERSION}\nRELEASE=%{RELEASE}\n"
         "VENDOR=%{DISTRIBUTION} %{VENDOR}\n\" 2> /dev/null";
}

namespace {

struct AplKey {
  const char* key;  // with its "="
  size_t width;
  bool widen;
};
// The order must match kAplName..kAplVendor: parseLine's loop index is both the key returned and
// the bit set in readPackagesWith.
const AplKey kAplKeys[] = {{"NAME=", kNameWidth, true},
                           {"VERSION=", kVersionWidth, false},
                           {"RELEASE=", kReleaseWidth, false},
                           {"VENDOR=", kTextWidth, false}};

}  // namespace

// Any key other than the first three, out-of-range values included, maps to m_vendor.
std::string* CAplInfo::field(int key) {
  switch (key) {
    case kAplName:
      return &m_name;
    case kAplVersion:
      return &m_version;
    case kAplRelease:
      return &m_release;
    default:
      return &m_vendor;
  }
}

int CAplInfo::parseLine(const std::string& line) {
  for (int i = 0; i < kAplKeyCount; ++i) {
    const AplKey& k = kAplKeys[i];
    // A line shorter than the key compares fewer bytes and does not match.
    if (line.compare(0, strlen(k.key), k.key) != 0) continue;
    size_t start = strlen(k.key);
    while (start < line.size() && isSpaceOrTab(line[start])) ++start;
    // Up to width bytes are taken before the newline is cut and before widening, so
    // "VERSION=1.0\n" gives "1.0" and a 300-byte name keeps 256 bytes.
    std::string value = line.substr(start, k.width);
    if (k.widen) widenHalfWidthKatakana(value);
    cutAtNewline(value);
    *field(i) = value;
    return i;
  }
  return -1;
}

void CAplInfo::joinLine(int key, const std::string& line) {
  if (key < 0 || key >= kAplKeyCount) return;
  const AplKey& k = kAplKeys[key];
  std::string* f = field(key);
  // A field already at its width takes no more; otherwise the join is cut back to the width, e.g.
  // vendor "Ab" and line "Cd" give "Ab Cd".
  if (f->size() >= k.width) return;
  std::string more = line;
  cutAtNewline(more);
  std::string joined = (*f + " " + more).substr(0, k.width);
  // The whole field is widened again; bytes already widened form two-byte characters and are
  // stepped over.
  if (k.widen) widenHalfWidthKatakana(joined);
  *f = joined;
}

namespace {

// Whole lines (kept to 511 bytes, newline included when it fits) from a pipe.
class PipeLineReader {
 public:
  using Read = std::function<ssize_t(char*, size_t)>;
  // One 64 KiB buffer serves the whole listing; m_begin..m_end is the part not yet handed out.
  explicit PipeLineReader(Read read) : m_read(std::move(read)), m_buf(64 * 1024) {}

  bool next(std::string& line) {
    line.clear();
    for (;;) {
      // Refills only when the buffer is drained; at end of input a last line without newline still
      // counts when it is not empty.
      if (m_begin == m_end && !fill()) return !line.empty();
      const char* start = m_buf.data() + m_begin;
      const char* nl = static_cast<const char*>(memchr(start, '\n', m_end - m_begin));
      // take includes the newline, and the whole piece is consumed even when the 511-byte cap
      // appends only part of it.
      size_t take = nl ? static_cast<size_t>(nl - start) + 1 : m_end - m_begin;
      if (line.size() < kLineBytes - 1)
        line.append(start, std::min(take, kLineBytes - 1 - line.size()));
      m_begin += take;
      if (nl) return true;
    }
  }

 private:
  bool fill() {
    if (m_eof) return false;
    // After a read that filled less than an eighth of the buffer (8192 bytes), waits 1 ms so the
    // writer can add more before the next read.
    if (m_lastShort) {
      struct timespec nap = {0, 1000000};  // 1 ms
      nanosleep(&nap, nullptr);
    }
    ssize_t n;
    do {
      n = m_read(m_buf.data(), m_buf.size());
    } while (n < 0 && errno == EINTR);
    // End of file or any error other than EINTR ends the reader; m_eof makes every later call
    // return false without reading.
    if (n <= 0) {
      m_eof = true;
      return false;
    }
    m_begin = 0;
    m_end = static_cast<size_t>(n);
    m_lastShort = m_end < m_buf.size() / 8;
    return true;
  }

  Read m_read;
  std::vector<char> m_buf;
  size_t m_begin = 0, m_end = 0;
  bool m_eof = false;
  bool m_lastShort = false;
};

}  // namespace

size_t CAplInfo::readPackages(FILE* in) {
  return readPackagesWith([in](std::string& line) { return readWholeLine(in, line); });
}

size_t CAplInfo::readPackagesFromPipe(int fd) {
  PipeLineReader reader([fd](char* buf, size_t size) { return ::read(fd, buf, size); });
  // reader is captured by reference and lives on this frame, so it outlasts readPackagesWith.
  return readPackagesWith([&reader](std::string& line) { return reader.next(line); });
}

size_t CAplInfo::readPackagesFromCommand(CommandPipe& pipe) {
  PipeLineReader reader([&pipe](char* buf, size_t size) { return pipe.read(buf, size); });
  return readPackagesWith([&reader](std::string& line) { return reader.next(line); });
}

// A record starts at a "NAME=" line and ends where the next one starts (or
// at the end of the output). A field's text may hold line breaks (a vendor
// text of two lines): a line without a known key continues the field before
// it, joined with a blank. A last record without all four keys is not written
// (the output was cut short).
template <typename NextLine>
size_t CAplInfo::readPackagesWith(NextLine nextLine) {
  size_t records = 0;
  bool open = false;  // a record has begun and is not written yet
  unsigned seen = 0;  // the keys it has had, one bit each
  int last = -1;      // the field the next continuation joins
  std::string line;
  while (nextLine(line)) {
    // A new NAME= line first writes the open record, before parseLine overwrites m_name; records
    // in mid-listing are written whatever keys they had.
    if (line.compare(0, 5, "NAME=") == 0 && open) {
      // A failed write stops the listing and returns the count so far.
      if (write(makeRecord(), "CAplInfo") != 0) return records;
      ++records;
      open = false;
    }
    const int key = parseLine(line);
    if (key < 0) {
      // Unknown lines before the first NAME= are dropped; later ones join the last key's field.
      if (open) joinLine(last, line);
      continue;
    }
    if (key == kAplName) {
      open = true;
      seen = 0;
    }
    // A full package sets bits 0..3, so seen becomes 15, which equals (1 << 4) - 1 in the test
    // below.
    seen |= 1u << key;
    last = key;
  }
  if (open && seen == (1u << kAplKeyCount) - 1) {
    if (write(makeRecord(), "CAplInfo") == 0) ++records;
  }
  return records;
}

int CAplInfo::GetAplInfo() {
  m_type = "LX-F1";
  CommandPipe pipe(command());
  if (pipe.get() == nullptr) {
    gLogWrite.ErrLogWrite("ERR_PIPE: popen error \"cmd=%s\" (CAplInfo::GetAplInfo)",
                          "rpm -qa --queryformat FORMAT... 2> /dev/null");
    return -13;
  }
  // The record count is not used; after a failed write the reading stops, but close still waits
  // for the command and gives its status.
  readPackagesFromCommand(pipe);
  // A listing that did not end well (rpm missing, a locked or damaged
  // database, no end within the time limit) is no inventory: no end marker,
  // and the run fails.
  int exitcd = pipe.close();
  if (exitcd != 0) {
    gLogWrite.ErrLogWrite(
        "ERR_PIPE: package listing failed \"cmd=%s\", exitcd=%d (CAplInfo::GetAplInfo)",
        "rpm -qa --queryformat FORMAT... 2> /dev/null", exitcd);
    // An overrun gives -14, any other failing status -13.
    return pipe.overran() ? -14 : -13;
  }
  // The end marker is written only after the command ended with status 0.
  return WriteEOF("CAplInfo::WriteEOF");
}

// m_type is set only by GetAplInfo, so readPackages on a fresh object writes records with an empty
// first field, each record starting with a comma.
std::string CAplInfo::makeRecord() const {
  return encodeRecord({m_type, m_name, m_version, m_release, m_vendor});
}
