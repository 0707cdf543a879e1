// The route and error logs of the collector and the configuration sender.
//
// Every line is "YYYY/MM/DD hh:mm:ss PID=%5d <message>\n" and goes to
// route.log or err.log in the package's log directory. Each write and each
// rotation holds the System V semaphore mutex keyed on the log directory, and
// each line reaches the file in one append, so lines from concurrent
// processes are never interleaved. At construction every writer rotates a log
// above 102400 bytes to "<name>.bak" (one generation) and leaves a fresh empty
// log in its place, so a writer that never creates logs keeps logging too.
// A log is only ever a regular file reached without symbolic links. No
// writer waits for ever: when the mutex cannot be had (a semaphore at its key
// that is not the package's, or one held beyond the wait limit) the line is
// written without it, and the rotation is skipped.
// Logging never fails a run: a line that cannot be written is dropped.
//
// Variants: CLogWriteCC creates a missing log; CLogWriteRC writes only into
// logs that exist; CLogWriteDbg writes the lines to standard error unlocked.
// `gLogWrite` is the process-wide front; with no variant selected it does
// nothing. Not thread-safe within a process (the tools are single-threaded).
#ifndef QUARN_COLLECTOR_LOG_WRITE_H
#define QUARN_COLLECTOR_LOG_WRITE_H

#include <cstdarg>
#include <cstddef>
#include <memory>
#include <string>

/// Logs above this size are rotated when a writer is constructed.
inline constexpr long kLogRotateSize = 102400;

/// Where the logs live (already mapped through the fixed-path module).
std::string routeLogPath();
std::string errLogPath();
std::string logDirPath();

/// "route.log" -> "route.bak": cut at the last "." of the file name (not of a
/// directory) and append ".bak"; a name without "." just gets ".bak".
std::string logBackupName(const std::string& path);

/// Opens the log `path` for appending (creating it when `create`): never
/// through a symbolic link and never anything but a regular file (a FIFO is
/// refused without waiting). The descriptor, or -1.
int openLogForAppend(const std::string& path, bool create);

/// The line that LogWrite appends for `message`, from its time stamp on.
std::string formatLogLine(const std::string& message);

class CLogWriteBase {
 public:
  /// Rotates the route log and then the error log when `rotate` is set.
  explicit CLogWriteBase(bool rotate = true);
  virtual ~CLogWriteBase() = default;
  CLogWriteBase(const CLogWriteBase&) = delete;
  CLogWriteBase& operator=(const CLogWriteBase&) = delete;

  /// Rotates `path` when it is larger than kLogRotateSize.
  virtual void logSizeCheck(const std::string& path);
  /// Appends one line made from `format` and `args` to `path`.
  virtual void LogWrite(const std::string& path, const char* format, va_list args);

  static bool isFileExist(const std::string& path);

 protected:
  /// Appends `line` to `path` under the log mutex; `create` makes a missing file.
  static void appendLocked(const std::string& path, const std::string& line, bool create);
  static void rotateLocked(const std::string& path);
};

class CLogWriteCC : public CLogWriteBase {};

class CLogWriteRC : public CLogWriteBase {
 public:
  void logSizeCheck(const std::string& path) override;
  void LogWrite(const std::string& path, const char* format, va_list args) override;
};

class CLogWriteDbg : public CLogWriteBase {
 public:
  CLogWriteDbg() : CLogWriteBase(false) {}
  void logSizeCheck(const std::string&) override {}
  void LogWrite(const std::string& path, const char* format, va_list args) override;
};

class CLogWrite {
 public:
  CLogWrite() = default;
  ~CLogWrite() = default;
  CLogWrite(const CLogWrite&) = delete;
  CLogWrite& operator=(const CLogWrite&) = delete;

  /// Select a variant (replacing any selected one). 0 on success, -1 when it
  /// cannot be made.
  int initRC();
  int initCC();
  int initDbg();

  /// Writes to the route or the error log; nothing without a variant.
  void RouteLogWrite(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void ErrLogWrite(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void logSizeCheck(const std::string& path);

  bool selected() const { return m_writer != nullptr; }
  /// Drops the selected variant (tests).
  void reset() { m_writer.reset(); }

 private:
  template <typename T>
  int select();
  std::unique_ptr<CLogWriteBase> m_writer;
};

/// The process-wide log writer.
extern CLogWrite gLogWrite;

#endif  // QUARN_COLLECTOR_LOG_WRITE_H
