#include "log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "mutex.h"
#include "os/fd.h"
#include "os/format.h"
#include "os/names.h"
#include "os/open.h"
#include "paths.h"

CLog gLog;

namespace {

constexpr off_t kRotateSize = 512001;

void realSyslog(const char* ident, int option, int facility, int priority, const char* text) {
  openlog(ident, option, facility);
  syslog(priority, "%s", text);
  closelog();
}

// "quarn.log" -> "quarn"; the extension is what follows the last dot.
std::string stemOf(const std::string& path) {
  std::string base = quarn::os::baseName(path);
  auto dot = base.rfind('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

std::string backupOf(const std::string& path) {
  std::string dir = quarn::os::dirName(path);
  return (dir == "/" ? std::string() : dir) + "/" + stemOf(path) + ".bak";
}

std::string timePrefix(bool pidTag) {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  char buf[64];
  snprintf(buf, sizeof buf,
           pidTag ? "%04d/%02d/%02d %02d:%02d:%02d PID=%5d " : "%04d/%02d/%02d %02d:%02d:%02d %5d ",
           tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
           static_cast<int>(getpid()));
  return buf;
}

// How long a line waits for the log mutex (-1: not decided yet). Once a wait
// ran out, later lines of this process only try it: one stuck holder delays
// a program once, not once per line.
long gLockWaitMs = -1;

unsigned lockWaitMs() {
  if (gLockWaitMs < 0) {
    gLockWaitMs = CMutex::kDefaultWaitMs;
#ifdef QUARN_SANDBOX_ROOT
    const char* v = getenv("QUARN_LOG_LOCK_WAIT_MS");
    if (v != nullptr && *v != '\0') gLockWaitMs = atol(v) < 0 ? 0 : atol(v);
#endif
  }
  return static_cast<unsigned>(gLockWaitMs);
}

void lockTimedOut() { gLockWaitMs = 0; }

bool allDigits(const char* s) {
  if (*s == '\0') return false;
  for (; *s; ++s)
    if (!isdigit(static_cast<unsigned char>(*s))) return false;
  return true;
}

struct Name {
  const char* name;
  int value;
};

const Name kPriorities[] = {{"LOG_EMERG", LOG_EMERG},     {"LOG_ALERT", LOG_ALERT},
                            {"LOG_CRIT", LOG_CRIT},       {"LOG_ERR", LOG_ERR},
                            {"LOG_WARNING", LOG_WARNING}, {"LOG_NOTICE", LOG_NOTICE},
                            {"LOG_INFO", LOG_INFO},       {"LOG_DEBUG", LOG_DEBUG}};
const Name kFacilities[] = {
    {"LOG_KERN", LOG_KERN},     {"LOG_USER", LOG_USER},     {"LOG_MAIL", LOG_MAIL},
    {"LOG_DAEMON", LOG_DAEMON}, {"LOG_AUTH", LOG_AUTH},     {"LOG_LPR", LOG_LPR},
    {"LOG_NEWS", LOG_NEWS},     {"LOG_UUCP", LOG_UUCP},     {"LOG_CRON", LOG_CRON},
    {"LOG_LOCAL0", LOG_LOCAL0}, {"LOG_LOCAL1", LOG_LOCAL1}, {"LOG_LOCAL2", LOG_LOCAL2},
    {"LOG_LOCAL3", LOG_LOCAL3}, {"LOG_LOCAL4", LOG_LOCAL4}, {"LOG_LOCAL5", LOG_LOCAL5},
    {"LOG_LOCAL6", LOG_LOCAL6}, {"LOG_LOCAL7", LOG_LOCAL7}};

template <size_t N>
int lookupName(const Name (&table)[N], const char* name, int fallback) {
  if (name == nullptr || *name == '\0') return fallback;
  if (allDigits(name)) return atoi(name);
  for (const Name& n : table)
    if (strcmp(n.name, name) == 0) return n.value;
  return fallback;
}

bool traceFromEnv() {
  const char* level = getenv("QUARN_LOG_LEVEL");
  return level != nullptr && strcmp(level, "LOG_LEVEL_TRACE") == 0;
}

// Non-printing characters and blanks of every kind become plain blanks, so a
// message stays one system-log line.
void blankNonGraphic(std::string& s) {
  for (char& c : s)
    if (!isgraph(static_cast<unsigned char>(c))) c = ' ';
}

}  // namespace

namespace quarn {
std::string srcPos(const char* file, int line) {
  std::string base = quarn::os::baseName(file ? file : "");
  auto dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base.erase(dot);
  return "(" + base + ":" + std::to_string(line) + ")";
}
}  // namespace quarn

CLog::CLog(Form form)
    : m_trace(0), m_initialised(0), m_openFailShown(false), m_form(form), m_syslog(realSyslog) {
  if (m_form == kShared) {
    const char* env = getenv("QUARN_LOG");
    m_path = env && *env ? env : quarn::paths::sysPath(quarn::paths::kLogDir) + "/quarn.log";
    m_trace = traceFromEnv() ? 1 : 0;
  }
}

CLog::~CLog() = default;

void CLog::setForm(Form form) {
  m_form = form;
  if (form == kQuarnics) m_initialised = 0;
}

int CLog::init(const char* program, const char* defaultPath) {
  m_identity.clear();
  if (program != nullptr) m_identity = quarn::os::baseName(program);
  if (m_form == kQuarnics) {
    const char* env = getenv("QUARN_LOG");
    if (env && *env)
      m_path = env;
    else if (defaultPath && *defaultPath)
      m_path = defaultPath;
    else
      m_path = quarn::paths::sysPath(quarn::paths::kQuarnicsDefaultLog);
    m_trace = traceFromEnv() ? 1 : 0;
    m_initialised = 1;
    m_openFailShown = false;
    return 0;
  }
  m_initialised = 1;
  rotateIfFull();
  return 0;
}

std::string CLog::getLockResource() const {
  // A log named without a directory locks on the log directory.
  std::string dir = m_path.find('/') == std::string::npos ? "" : quarn::os::dirName(m_path);
  struct stat st;
  if (dir.empty() || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return quarn::paths::sysPath(quarn::paths::kLogDir);
  return dir;
}

// Renames a full log to its backup and leaves an empty log. The caller holds
// the mutex, so the size is checked again here: of two processes that both
// saw a full log only the first rotates, and the second keeps the fresh file
// (renaming it too would overwrite the backup just made).
void CLog::rotateLocked() {
  struct stat st;
  if (lstat(m_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kRotateSize) return;
  if (rename(m_path.c_str(), backupOf(m_path).c_str()) != 0) return;
  int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                st.st_mode & 07777);
  if (fd >= 0) close(fd);
}

bool CLog::rotateIfFull() {
  struct stat st;
  if (lstat(m_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kRotateSize)
    return false;
  std::string key = getLockResource();
  CMutex mutex(key.c_str(), 1, false);
  mutex.setWaitLimit(lockWaitMs());
  // A rotation without the lock could lose another writer's lines: skipped.
  if (!mutex.init(0)) return false;
  CMutexLock lock(mutex);
  if (!lock.locked()) return false;
  rotateLocked();
  return true;
}

void CLog::writeLine(const std::string& text) {
  std::string line = timePrefix(false) + text + "\n";
  std::string key = getLockResource();
  CMutex mutex(key.c_str(), 1, false);
  mutex.setWaitLimit(lockWaitMs());
  // A line never waits for ever: when the lock cannot be had (a semaphore
  // at the key that is not the package's, one held beyond the wait limit)
  // it is written without it. The quarnics form never depended on it.
  bool haveMutex = mutex.init(0);
  CMutexLock lock(mutex, haveMutex);
  if (haveMutex && !lock.locked() && errno == EAGAIN) lockTimedOut();
  if (m_form == kQuarnics && lock.locked()) rotateLocked();
  // Never through a symbolic link, never waiting on a FIFO, only a regular file.
  quarn::os::UniqueFd fd(quarn::os::openForAppend(m_path, true));
  if (!fd.valid()) {
    // Said once a run: a missing log directory would otherwise put one such
    // line on the terminal for every line logged.
    if (m_form == kQuarnics && !m_openFailShown) {
      m_openFailShown = true;
      fprintf(stderr, "*** failed to open(%s):%s\n", m_path.c_str(), strerror(errno));
    }
    return;
  }
  quarn::os::writeAll(fd.get(), line);
}

void CLog::log(const char* format, va_list args) {
  if (m_form == kQuarnics && !m_initialised) return;
  std::string text = quarn::os::vformat(format, args);
  if (m_form == kQuarnics && text.size() > 2047) text.resize(2047);
  writeLine(text);
}

void CLog::ilog(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  log(format, ap);
  va_end(ap);
}

void CLog::tlog(const char* format, ...) {
  if (m_trace != 1) return;
  va_list ap;
  va_start(ap, format);
  log(format, ap);
  va_end(ap);
}

namespace {
// The system-log names of the process, set by the configuration's owner.
std::string& sysLogFacility() {
  static std::string name;
  return name;
}
std::string& sysLogPriority() {
  static std::string name;
  return name;
}
}  // namespace

void CLog::setSysLogNames(const std::string& facility, const std::string& priority) {
  sysLogFacility() = facility;
  sysLogPriority() = priority;
}

void CLog::slog(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string msg = quarn::os::vformat(format, ap);
  va_end(ap);
  std::string text;
  int facility = LOG_USER;
  int priority = LOG_NOTICE;
  if (m_form == kQuarnics) {
    if (msg.size() > 2047) msg.resize(2047);
    char head[64];
    snprintf(head, sizeof head, "PID=%5d : %s ", static_cast<int>(getpid()), "VADOzuvazor");
    text = head + msg;
  } else {
    if (msg.size() > 1023) msg.resize(1023);
    text = timePrefix(true) + msg;
    facility = getFacility(sysLogFacility().c_str());
    priority = getPriority(sysLogPriority().c_str());
  }
  blankNonGraphic(text);
  if (m_syslog) m_syslog(m_identity.c_str(), LOG_NDELAY, facility, priority, text.c_str());
}

int CLog::getFacility(const char* name) { return lookupName(kFacilities, name, LOG_USER); }

int CLog::getPriority(const char* name) { return lookupName(kPriorities, name, LOG_INFO); }
