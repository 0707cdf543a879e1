// CLog: the package log of the class-based tools, and the global gLog.
//
// Lines are appended to one text file shared by every tool of the package:
// "YYYY/MM/DD hh:mm:ss PPPPP text\n" (local time, process id in five places).
// Writers of all processes are serialised by a semaphore mutex (CMutex) keyed
// on the log's directory, and every line is written with one write() while the
// lock is held, so lines of concurrent writers never interleave. Rotation
// (the file reaching 512001 bytes is renamed to "<base>.bak" beside it) also
// happens under that lock, so no line is lost to a rotation.
//
// Two forms share the class:
//  - kShared (default, every program but quarnics): path and trace level are
//    read from QUARN_LOG / QUARN_LOG_LEVEL at construction, lines are written
//    from then on, rotation happens once in init(). A line that cannot open
//    the file is lost silently.
//  - kQuarnics: nothing is written before init(program, defaultPath), which
//    chooses the path (QUARN_LOG, the given default, then
//    "/var/opt/VADOzuvazor/log/msg_action.log") and the trace level; rotation
//    is checked before every line; a file that cannot be opened is reported on
//    standard error; texts are cut at 2047 characters.
//
// The log file is only ever a regular file reached without symbolic links: a
// link or a FIFO at its name is neither followed nor waited on. No line waits
// for ever for the mutex: when it cannot be had (a semaphore at its key that
// is not the package's, one held beyond the wait limit) the line is written
// without it, and a rotation is skipped.
//
// The log never reports its own failures to the caller. One object is meant
// for one thread at a time (the process-wide gLog is used single-threaded).
#ifndef QUARN_COMMON_LOG_H
#define QUARN_COMMON_LOG_H

#include <cstdarg>
#include <string>

class CLog {
 public:
  enum Form { kShared, kQuarnics };

  /// Receives one system-log message (seam for tests; default: syslog(3)).
  using SyslogWriter = void (*)(const char* ident, int option, int facility, int priority,
                                const char* text);

  explicit CLog(Form form = kShared);
  virtual ~CLog();
  CLog(const CLog&) = delete;
  CLog& operator=(const CLog&) = delete;

  /// Switches the form. Switching to kQuarnics stops writing until init().
  void setForm(Form form);
  Form form() const { return m_form; }

  /// Sets the system-log identity to the base name of `program` and, in the
  /// shared form, rotates the file if it holds 512001 bytes or more. In the
  /// quarnics form also chooses the path and trace level (see above). Returns 0.
  int init(const char* program, const char* defaultPath = nullptr);

  /// Information line, always written.
  void ilog(const char* format, ...) __attribute__((format(printf, 2, 3)));
  /// Trace line, written only when QUARN_LOG_LEVEL was exactly "LOG_LEVEL_TRACE".
  void tlog(const char* format, ...) __attribute__((format(printf, 2, 3)));
  /// Common writer of both.
  void log(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
  /// One line to the system log (facility and priority from the names given
  /// by setSysLogNames in the shared form).
  void slog(const char* format, ...) __attribute__((format(printf, 2, 3)));

  /// Directory used as the mutex key: the log's parent directory, or
  /// "/var/log/velta/quarn/log" when that is empty or not a directory.
  std::string getLockResource() const;

  /// System-log names ("LOG_USER", "LOG_LOCAL3", ...; all digits: the number).
  /// Empty or unknown: LOG_USER / LOG_INFO.
  static int getFacility(const char* name);
  static int getPriority(const char* name);

  const std::string& path() const { return m_path; }
  const std::string& identity() const { return m_identity; }
  bool traceOn() const { return m_trace == 1; }

  void setSyslogWriter(SyslogWriter writer) { m_syslog = writer; }
  /// Redirects the log (tests, and tools that choose their log at run time).
  void setPath(const std::string& path) { m_path = path; }
  /// Facility and priority names of the shared form's system-log lines, for
  /// every log of the process (the package configuration's SysLogFacility /
  /// SysLogPriority, handed over by whoever reads it; empty until then).
  static void setSysLogNames(const std::string& facility, const std::string& priority);
  /// Sets the trace flag explicitly.
  void setTrace(bool on) { m_trace = on ? 1 : 0; }

 private:
  void rotateLocked();
  bool rotateIfFull();
  void writeLine(const std::string& text);

  std::string m_path;
  std::string m_identity;
  int m_trace;
  int m_initialised;
  /// The quarnics form has said it cannot open its log (once a run).
  bool m_openFailShown;
  Form m_form;
  SyslogWriter m_syslog;
};

/// The process-wide log, constructed before main (shared form).
extern CLog gLog;

namespace quarn {
/// "(base:line)": the source file's base name without extension and the line.
std::string srcPos(const char* file, int line);
}  // namespace quarn

/// Source-position forms: "[T](file:line):text" and "[I](file:line):text".
#define QRN_TLOG(fmt, ...) \
  gLog.tlog("[T]%s:" fmt, quarn::srcPos(__FILE__, __LINE__).c_str(), ##__VA_ARGS__)
#define QRN_ILOG(fmt, ...) \
  gLog.ilog("[I]%s:" fmt, quarn::srcPos(__FILE__, __LINE__).c_str(), ##__VA_ARGS__)

#endif  // QUARN_COMMON_LOG_H
