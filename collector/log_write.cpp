#include "log_write.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <vector>

#include "mutex.h"
#include "os/fd.h"
#include "os/format.h"
#include "os/open.h"
#include "paths.h"

CLogWrite gLogWrite;

namespace {

// How long a line waits for the log mutex (-1: not decided yet). Once a wait
// ran out, later lines of this process only try it: one stuck holder delays
// a run once, not once per line.
long gLockWaitMs = -1;

unsigned logLockWaitMs() {
  if (gLockWaitMs < 0) {
    gLockWaitMs = CMutex::kDefaultWaitMs;
#ifdef QUARN_SANDBOX_ROOT
    const char* v = getenv("QUARN_LOG_LOCK_WAIT_MS");
    if (v != nullptr && *v != '\0')
      gLockWaitMs = strtol(v, nullptr, 10) < 0 ? 0 : strtol(v, nullptr, 10);
#endif
  }
  return static_cast<unsigned>(gLockWaitMs);
}

// Runs `work` while holding the log mutex. A semaphore removed between
// attaching and locking (another program cleaning up) is attached afresh, so a
// line is not dropped for that. When the lock cannot be had (a semaphore at
// the key that is not ours, or one held beyond the wait limit) `work` runs
// without it if `unlocked` allows, rather than waiting for ever. Returns false
// when `work` did not run.
template <typename F>
bool withLogMutex(F work, bool unlocked) {
  const std::string dir = logDirPath();
  for (int attempt = 0; attempt < 3; ++attempt) {
    CMutex mutex(dir.c_str(), 1, false);
    mutex.setWaitLimit(logLockWaitMs());
    if (!mutex.init(0)) {
      if (mutex.key() == 0) return false;  // no key: the directory is missing
      if (errno == ENOENT || errno == EIDRM || errno == EINVAL) continue;
      break;
    }
    if (!mutex.lock(true)) {
      if (errno == EIDRM || errno == EINVAL) continue;
      if (errno == EAGAIN) gLockWaitMs = 0;
      break;
    }
    work();
    mutex.release();
    return true;
  }
  if (!unlocked) return false;
  work();
  return true;
}

}  // namespace

std::string routeLogPath() { return quarn::paths::sysPath(quarn::paths::kRouteLog); }
std::string errLogPath() { return quarn::paths::sysPath(quarn::paths::kErrLog); }
std::string logDirPath() { return quarn::paths::sysPath(quarn::paths::kLogDir); }

std::string logBackupName(const std::string& path) {
  std::string base = path.substr(0, 1024);
  size_t slash = base.rfind('/');
  size_t dot = base.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.erase(dot);
  return base + ".bak";
}

std::string formatLogLine(const std::string& message) {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char head[64];
  snprintf(head, sizeof head, "%04d/%02d/%02d %02d:%02d:%02d PID=%5d ", tm.tm_year + 1900,
           tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(getpid()));
  return head + message + "\n";
}

CLogWriteBase::CLogWriteBase(bool rotate) {
  if (!rotate) return;
  // Not virtual here: every variant rotates the same way at start.
  const std::string route = routeLogPath();
  const std::string err = errLogPath();
  // A rotation without the lock could lose another writer's lines: skipped.
  withLogMutex([&] { rotateLocked(route); }, false);
  withLogMutex([&] { rotateLocked(err); }, false);
}

bool CLogWriteBase::isFileExist(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void CLogWriteBase::rotateLocked(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= kLogRotateSize) return;
  const std::string backup = logBackupName(path);
  if (rename(path.c_str(), backup.c_str()) != 0) return;
  // Leave an empty log behind, with the old one's mode, so that writers that
  // never create a log go on logging after the rotation. Only a file of our
  // own: whatever took the name meanwhile is left alone.
  quarn::os::UniqueFd created(
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777));
}

int openLogForAppend(const std::string& path, bool create) {
  return quarn::os::openForAppend(path, create);
}

void CLogWriteBase::appendLocked(const std::string& path, const std::string& line, bool create) {
  withLogMutex(
      [&] {
        quarn::os::UniqueFd fd(openLogForAppend(path, create));
        if (fd.valid()) quarn::os::writeAll(fd.get(), line);
      },
      true);
}

void CLogWriteBase::logSizeCheck(const std::string& path) {
  withLogMutex([&] { rotateLocked(path); }, false);
}

void CLogWriteBase::LogWrite(const std::string& path, const char* format, va_list args) {
  appendLocked(path, formatLogLine(quarn::os::vformat(format, args)), true);
}

void CLogWriteRC::logSizeCheck(const std::string& path) {
  if (!isFileExist(path)) return;
  CLogWriteBase::logSizeCheck(path);
}

void CLogWriteRC::LogWrite(const std::string& path, const char* format, va_list args) {
  if (!isFileExist(path)) return;
  appendLocked(path, formatLogLine(quarn::os::vformat(format, args)), false);
}

void CLogWriteDbg::LogWrite(const std::string&, const char* format, va_list args) {
  std::string line = formatLogLine(quarn::os::vformat(format, args));
  quarn::os::writeAll(STDERR_FILENO, line);
}

template <typename T>
int CLogWrite::select() {
  T* w = new (std::nothrow) T();
  if (w == nullptr) return -1;
  m_writer.reset(w);
  return 0;
}

int CLogWrite::initRC() { return select<CLogWriteRC>(); }
int CLogWrite::initCC() { return select<CLogWriteCC>(); }
int CLogWrite::initDbg() { return select<CLogWriteDbg>(); }

void CLogWrite::RouteLogWrite(const char* format, ...) {
  if (!m_writer) return;
  va_list ap;
  va_start(ap, format);
  m_writer->LogWrite(routeLogPath(), format, ap);
  va_end(ap);
}

void CLogWrite::ErrLogWrite(const char* format, ...) {
  if (!m_writer) return;
  va_list ap;
  va_start(ap, format);
  m_writer->LogWrite(errLogPath(), format, ap);
  va_end(ap);
}

void CLogWrite::logSizeCheck(const std::string& path) {
  if (m_writer) m_writer->logSizeCheck(path);
}
