/*
 * Reads key=value configuration lines into a string map and answers look-ups from it. read()
 * strips '#' comments and blanks, splits each line at its first '=', and checks or rewrites the
 * value by its key's class; the first bad line is logged, shown through gMsg and ends reading.
 * init() picks the file, calls read(), then fills SaveArea and SaveCore, caps MaxSendTotal and
 * traces the keys. Look-ups use operator[], so an absent key is stored empty when it is asked for.
 */
#include "envconf.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "msg.h"
#include "paths.h"
#include "util.h"

CEnvConf gEnvConf;

namespace {

// fgets returns at most 8191 characters per call, so a longer line arrives as several pieces, and
// each piece is numbered and checked as a line of its own.
constexpr size_t kPieceSize = 8192;
constexpr size_t kMaxField = 256;

enum class KeyClass { kSize, kBool, kHours, kMinutes, kText, kUnknown };

// Matching is exact and case-sensitive: "smalllimit", or "SmallLimit " with a blank before '=', is
// kUnknown and so a keyword error.
KeyClass classOf(const std::string& key) {
  static const char* const sizes[] = {"SmallLimit", "BigLimit", "SaveAreaSize", "AvailableSize",
                                      "MaxSendTotal"};
  static const char* const bools[] = {"SaveLocalHost", "AutoCleaning", "RCCollect",
                                      "AllowSendAllInfo"};
  static const char* const texts[] = {"FORMAT_VER",     "SaveArea",       "SaveCore",
                                      "SysLogFacility", "SysLogPriority", "SWRetryCount",
                                      "SWRetryTime",    "MailTimeout",    "PCWaitLimit"};
  for (const char* k : sizes)
    if (key == k) return KeyClass::kSize;
  for (const char* k : bools)
    if (key == k) return KeyClass::kBool;
  for (const char* k : texts)
    if (key == k) return KeyClass::kText;
  if (key == "RCExtremeTime" || key == "RCExtremeFrequency") return KeyClass::kHours;
  if (key == "RCWaitLimit") return KeyClass::kMinutes;
  return KeyClass::kUnknown;
}

// Cuts `value` at the first `unit` and range-checks the number before it;
// out of range becomes `fallback`, otherwise the cut text is kept.
void cutUnit(std::string& value, const char* unit, long lo, long hi, const char* fallback) {
  auto pos = value.find(unit);
  if (pos != std::string::npos) value.erase(pos);
  // Text from the unit onward is dropped and strtol reads what is left, giving 0 when there is no
  // number; e.g. "100hour" gives 100, above 99, so "0", while "30min" stays "30".
  long n = strtol(value.c_str(), nullptr, 10);
  if (n < lo || n > hi) value = fallback;
}

// Checks one value by its key's class. Returns the error text or null.
const char* checkValue(const std::string& key, std::string& value) {
  // Empty sizes and booleans pass; hours and minutes never fail because cutUnit substitutes its
  // fallback, so an empty RCWaitLimit becomes "180".
  switch (classOf(key)) {
    case KeyClass::kSize:
      if (value.empty()) return nullptr;
      return CEnvConf::convValueInt(value) ? nullptr : "value error.";
    case KeyClass::kBool: {
      if (value.empty()) return nullptr;
      // The value is stored lower-cased: "Yes" becomes "yes".
      for (char& c : value) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      for (const char* ok : {"yes", "no", "on", "off", "true", "false"})
        if (value == ok) return nullptr;
      return "value error.";
    }
    case KeyClass::kHours:
      cutUnit(value, "hour", 1, 99, "0");
      return nullptr;
    case KeyClass::kMinutes:
      cutUnit(value, "min", 1, 16383, "180");
      return nullptr;
    case KeyClass::kText:
      return nullptr;
    case KeyClass::kUnknown:
      break;
  }
  return "keyword error.";
}

// Trace order for init(); looking these up with operator[] there also stores each listed key,
// empty when the file left it out.
const char* const kTraceOrder[] = {
    "FORMAT_VER",     "SmallLimit",    "BigLimit",      "SaveArea",           "SaveCore",
    "SaveAreaSize",   "AvailableSize", "MaxSendTotal",  "MailTimeout",        "SaveLocalHost",
    "AutoCleaning",   "RCCollect",     "RCExtremeTime", "RCExtremeFrequency", "RCWaitLimit",
    "SysLogFacility", "SysLogPriority"};

std::string firstLine(const StringList& lines) {
  if (lines.empty()) return std::string();
  std::string s = lines[0];
  trim(s);
  return s;
}

}  // namespace

CEnvConf::CEnvConf() : m_init(0) {}
CEnvConf::~CEnvConf() = default;

int CEnvConf::convValueInt(std::string& text) {
  std::string v = text;
  // A lower-cased copy lets "2MB" match "mb"; `text` is rewritten only on success.
  for (char& c : v) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  size_t digits = 0;
  while (digits < v.size() && isdigit(static_cast<unsigned char>(v[digits]))) ++digits;
  std::string suffix = v.substr(digits);
  if (digits == 0 || !(suffix.empty() || suffix == "kb" || suffix == "mb")) return 0;
  // Sizes are read back as int kilobytes: refuse what does not fit there.
  const long long factor = suffix == "mb" ? 1024 : 1;
  long long n = 0;
  for (size_t i = 0; i < digits; ++i) {
    n = n * 10 + (v[i] - '0');
    // Checked at every digit so that even twenty digits cannot overflow the long long: "2097151mb"
    // gives 2097151 × 1024 = 2147482624, which fits, while "2097152mb" gives 2147483648, above
    // INT_MAX.
    if (n * factor > INT_MAX) return 0;
  }
  n *= factor;
  text = std::to_string(n);
  gLog.tlog("convValueInt = %s", text.c_str());
  return 1;
}

void CEnvConf::setSaveArea(std::string& out, const char* in) {
  out = in ? in : "";
  auto pos = out.find("$HOSTNAME$");
  if (pos != std::string::npos) out.replace(pos, strlen("$HOSTNAME$"), getHostname());
}

int CEnvConf::lookUpSaveCoreDirFromDumpadm(std::string& out) {
  // awk prints what follows the first colon on the "Savecore directory:" line; the caller judges
  // by whether any text came back, not by the exit status.
  const char* cmd =
      "(dumpadm | awk '/Savecore directory:/ { print substr($0, index($0, \":\") + 1) }') "
      "2>/dev/null";
  StringList lines;
  int rc = execGetLines(lines, cmd, 1);
  out = firstLine(lines);
  return rc;
}

int CEnvConf::lookUpSaveCoreDirFromScript(const char* script, std::string& out) {
  out.clear();
  if (script == nullptr) return -1;
  // After '#' comments are removed, each line that starts with optional blanks and "savecore"
  // becomes an echo of what follows the word and one separator, and /bin/sh runs those echoes so
  // shell words expand; variables the script assigns are not set, so "$DIR/x" gives "/x".
  std::string cmd = "(awk '{ sub(/#.*/, \"\"); print }' " + shellEsc(script, 1) +
                    " | awk '/^[ \\t]*savecore/ { sub(/^[ \\t]*savecore/, \"\"); "
                    "print \"echo \" substr($0, 2) }' | /bin/sh -s) 2>/dev/null";
  if (cmd.size() > 4095) return -1;
  StringList lines;
  int rc = execGetLines(lines, cmd.c_str(), 1);
  out = firstLine(lines);
  return rc;
}

int CEnvConf::setDefaultSaveCoreDir(std::string& out) {
  std::string found;
  lookUpSaveCoreDirFromDumpadm(found);
  if (!found.empty()) {
    gLog.ilog("save core decided from dumpadm : %s", found.c_str());
  } else {
    // sysetup is asked before the savecore script, and the first non-empty answer wins.
    for (const char* fixed : {quarn::paths::kSysetupScript, quarn::paths::kSavecoreScript}) {
      std::string script = quarn::paths::sysPath(fixed);
      lookUpSaveCoreDirFromScript(script.c_str(), found);
      if (!found.empty()) {
        gLog.ilog("save core decided from %s : %s", script.c_str(), found.c_str());
        break;
      }
    }
  }
  if (found.empty()) {
    gLog.ilog("save core decided to default");
    found = quarn::paths::sysPath(quarn::paths::kDefaultSaveCore);
  }
  setSaveArea(out, found.c_str());
  return 1;
}

int CEnvConf::read(FILE* fp, const std::string& path) {
  char piece[kPieceSize];
  int lineNo = 0;
  while (fgets(piece, sizeof piece, fp) != nullptr) {
    ++lineNo;
    std::string line = piece;
    auto hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    trim(line);
    if (line.empty()) continue;
    const char* error = nullptr;
    // Any '#' has already cut the line, even inside a value. The split is at the first '=', so
    // "a=b" is a valid value; the key is not trimmed, so a blank before '=' stays in it.
    auto eq = line.find('=');
    std::string key, value;
    if (eq == std::string::npos || eq == 0) {
      error = "keyword not exist.";
    } else {
      key = line.substr(0, eq);
      value = line.substr(eq + 1);
      if (key.size() > kMaxField || value.size() > kMaxField)
        error = "keyword or value longer than 256 bytes.";
      else
        error = checkValue(key, value);
    }
    // Keys stored before this line stay in the map, and the rest of the file is left unread.
    if (error != nullptr) {
      gLog.ilog("%s(line=%d) : %s (CEnvConf::init)", path.c_str(), lineNo, error);
      gMsg.dspMsg("QRN10101E");
      gMsg.dspMsg("QRN10102E", path.c_str(), lineNo);
      return 0;
    }
    // A repeated key overwrites the earlier one, so the last occurrence wins.
    m_values[key] = value;
    // Only the global instance forwards the names, once each time either key is stored.
    if (this == &gEnvConf && (key == "SysLogFacility" || key == "SysLogPriority"))
      passSysLogNames();
  }
  return 1;
}

void CEnvConf::passSysLogNames() {
  // find is used instead of operator[], so a missing key is passed empty and not added.
  auto fac = m_values.find("SysLogFacility");
  auto pri = m_values.find("SysLogPriority");
  CLog::setSysLogNames(fac == m_values.end() ? std::string() : fac->second,
                       pri == m_values.end() ? std::string() : pri->second);
}

int CEnvConf::init() {
  std::string path = getEnvValue("QUARN_CONF");
  if (path.empty()) path = quarn::paths::sysPath(quarn::paths::kConfFile);
  FILE* fp = fopen(path.c_str(), "re");
  if (fp == nullptr) {
    gLog.ilog("CEnvConf : open %s error", path.c_str());
    gMsg.dspMsg("QRN10100E", path.c_str());
    return 0;
  }
  int ok = read(fp, path);
  fclose(fp);
  if (!ok) return 0;

  // Both the file's value and the default path go through setSaveArea, so the host name is
  // expanded either way.
  std::string v = m_values["SaveArea"];
  if (v.empty()) v = quarn::paths::sysPath(quarn::paths::kDefaultSaveArea);
  setSaveArea(m_values["SaveArea"], v.c_str());

  v = m_values["SaveCore"];
  if (v.empty())
    setDefaultSaveCoreDir(m_values["SaveCore"]);
  else
    setSaveArea(m_values["SaveCore"], v.c_str());

  const std::string& total = m_values["MaxSendTotal"];
  // Values are kilobytes by now: "20mb" stored as "20480" is cut to "10240"; an empty value stays
  // empty.
  if (!total.empty() && atoll(total.c_str()) > 10240) m_values["MaxSendTotal"] = "10240";

  for (const char* key : kTraceOrder) gLog.tlog("%-19s: %s", key, m_values[key].c_str());
  gLog.tlog("machine type : KELDA");
  // Reached only when every step succeeded; any earlier return leaves initialised() false.
  m_init = 1;
  return 1;
}

int CEnvConf::getValueString(const std::string& key, std::string& out) {
  out = m_values[key];
  return 1;
}

int CEnvConf::getValueInt(const std::string& key, int& out) {
  // atoi reads an absent, empty or non-numeric value as 0.
  out = atoi(m_values[key].c_str());
  return 1;
}

int CEnvConf::getValueBool(const std::string& key, bool& out) {
  out = conv2Bool(m_values[key].c_str());
  return 1;
}

const char* CEnvConf::getSaveAreaPath() { return m_values["SaveArea"].c_str(); }

int CEnvConf::getBigLimit() {
  int v;
  getValueInt("BigLimit", v);
  return v;
}

int CEnvConf::getSmallLimit() {
  int v;
  getValueInt("SmallLimit", v);
  return v;
}

bool CEnvConf::needAutoClean() {
  bool v;
  getValueBool("AutoCleaning", v);
  return v;
}

bool CEnvConf::isRunning(const char* program) {
  if (program == nullptr) return false;
  // echo joins the process IDs that fuser prints on standard output onto one line, and awk counts
  // them; fuser's other output on standard error is discarded.
  std::string cmd = "(echo `fuser " + shellEsc(program, 1) + "` |awk '{print NF}') 2>/dev/null";
  std::string line;
  int rc = execGetLine(cmd.c_str(), line);
  // A failing command counts as not running, whatever it printed.
  return rc == 0 && atoi(line.c_str()) > 0;
}

bool CEnvConf::isSavecoreRunning() {
  return isRunning(quarn::paths::sysPath(quarn::paths::kSavecoreProgram).c_str());
}

bool CEnvConf::isSysgrabRunning() {
  return isRunning(quarn::paths::sysPath(quarn::paths::kSysgrabProgram).c_str());
}
