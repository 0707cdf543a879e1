/*
 * Small, stateless text helpers: trimming and lower-casing in place, boolean and environment
 * lookups, local-time formatting, backslash quoting for the shell, textual path canonicalisation
 * and digit grouping. The char* forms change the caller's buffer and return it, while the string
 * forms build new text.
 */
#include "util_text.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "log.h"

// ---- small functions ------------------------------------------------------------

int eraseLastCRLF(char* s) {
  if (s == nullptr) {
    QRN_ILOG("invalid param");
    return -1;
  }
  size_t n = strlen(s);
  // The line feed is checked before the carriage return, so "\r\n" loses both characters but
  // "x\n\n" loses only one.
  if (n > 0 && s[n - 1] == '\n') s[--n] = '\0';
  if (n > 0 && s[n - 1] == '\r') s[--n] = '\0';
  return 0;
}

char* trim(char* s) {
  if (s == nullptr) return s;
  char* b = s;
  while (*b && isspace(static_cast<unsigned char>(*b))) ++b;
  size_t n = strlen(b);
  while (n > 0 && isspace(static_cast<unsigned char>(b[n - 1]))) --n;
  // The kept text can overlap its new place at the start of s, so memmove is needed rather than
  // memcpy.
  memmove(s, b, n);
  s[n] = '\0';
  return s;
}

void trim(std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  s = s.substr(b, e - b);
}

char* toLowerStr(char* s) {
  if (s == nullptr) return s;
  for (char* p = s; *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  return s;
}

bool conv2Bool(const char* s) {
  if (s == nullptr) return false;
  for (const char* t : {"1", "YES", "ON", "TRUE"})
    if (strcasecmp(s, t) == 0) return true;
  return false;
}

std::string getEnvValue(const char* name) {
  const char* v = name ? getenv(name) : nullptr;
  return v ? v : "";
}

const char* getTimeStr(std::string& out, long t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  localtime_r(&tt, &tm);
  char buf[64];
  snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  out = buf;
  return out.c_str();
}

std::string getTimeStr(long t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  localtime_r(&tt, &tm);
  char buf[64];
  snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string shellEsc(const char* s, int escapeWildcards) {
  std::string out;
  if (s == nullptr) return out;
  for (const char* p = s; *p; ++p) {
    char c = *p;
    if (c == '\n') {
      // A backslash before a line feed would be removed by the shell as a line continuation, so
      // the line feed is put in single quotes instead.
      out += "'\n'";
      continue;
    }
    if (strchr("\"' \t()|<>&#^`{}$\\;~", c) != nullptr ||
        (escapeWildcards && strchr("*?][", c) != nullptr))
      out += '\\';
    out += c;
  }
  return out;
}

std::string getCanonicalPath(const std::string& path) {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    char cwd[PATH_MAX];
    // If the working directory cannot be read, the path is placed behind "/".
    std::string base = getcwd(cwd, sizeof cwd) ? cwd : "/";
    full = base + "/" + full;
  }
  StringList names;
  size_t start = 0;
  // Using <= lets the name after the last '/' be handled; a trailing slash gives an empty name,
  // which is skipped.
  while (start <= full.size()) {
    size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    std::string name = full.substr(start, end - start);
    if (name == "..") {
      // A ".." at the root has nothing to remove, so "/../.." stays "/".
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    start = end + 1;
  }
  std::string result;
  for (const std::string& n : names) result += "/" + n;
  if (result.empty()) result = "/";
  gLog.tlog("getCanonicalPath():%s,%s", path.c_str(), result.c_str());
  return result;
}

const char* commas(long long value, std::string& out) {
  char buf[32];
  snprintf(buf, sizeof buf, "%lld", value);
  std::string digits = buf;
  std::string sign;
  if (!digits.empty() && digits[0] == '-') {
    sign = "-";
    digits.erase(0, 1);
  }
  std::string grouped;
  int count = 0;
  for (size_t i = digits.size(); i > 0; --i) {
    // Digits are taken from the right, with a comma before every completed group of three: 1234567
    // becomes "1,234,567".
    if (count > 0 && count % 3 == 0) grouped.insert(grouped.begin(), ',');
    grouped.insert(grouped.begin(), digits[i - 1]);
    ++count;
  }
  out = sign + grouped;
  return out.c_str();
}
