// Running shell commands and reading their output, for the class-based tools.
//
// Every command runs through "/bin/sh -c" in a process group of its own,
// with the caller's environment except that PATH keeps only its absolute
// entries (`safeSearchPath`); paths put into a command line go through
// `quarn::os::shellQuote`. No command may take
// longer than `CommandPipe::timeLimit()` seconds from its start: reading its
// output and waiting for it stop at that point, the whole process group is
// ended (SIGTERM, then SIGKILL) and the command counts as failed. Failures to
// start or read a command are written to the error log of `gLogWrite` with
// the caller's label.
//
// Not thread-safe (the log writer and the process-wide count of overruns are
// used from one thread).
#ifndef QUARN_COLLECTOR_COMMAND_H
#define QUARN_COLLECTOR_COMMAND_H

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "os/child.h"
#include "os/fd.h"

/// How long one command may run, in seconds, unless a testing build is
/// given QUARN_COMMAND_TIME_LIMIT.
inline constexpr int kCommandTimeLimit = 600;

/// A command started for reading its standard output (its standard input and
/// error are the caller's); ended and waited for on destruction unless
/// `close` was called.
class CommandPipe {
 public:
  explicit CommandPipe(const std::string& command);
  ~CommandPipe();
  CommandPipe(const CommandPipe&) = delete;
  CommandPipe& operator=(const CommandPipe&) = delete;

  /// The output as a stream, or null when the command could not be started
  /// (errno set). A read past the time limit fails (ferror, not feof).
  FILE* get() const { return m_fp; }
  /// Reads at most `size` bytes of output, bounded by the time limit. The
  /// count, 0 at the end, -1 on failure (errno ETIMEDOUT past the limit).
  /// Not to be mixed with reading through get().
  ssize_t read(char* buf, size_t size);
  /// Waits for the command (no longer than the time limit allows). Returns
  /// its exit status 0..255, -1 when it was killed by a signal, ended for
  /// overrunning, or could not be waited for.
  int close();
  /// True once the command overran its time limit and was ended.
  bool overran() const { return m_overran; }

  /// The limit in seconds: kCommandTimeLimit, or in a testing build the
  /// positive number in QUARN_COMMAND_TIME_LIMIT.
  static int timeLimit();
  /// How many commands of this process overran their limit.
  static unsigned overrunCount();

 private:
  static ssize_t cookieRead(void* cookie, char* buf, size_t size);
  static int cookieClose(void* cookie);
  long remainingMs() const;
  /// Logs the overrun and ends the process group; errno = ETIMEDOUT.
  void overrun();

  std::string m_command;
  quarn::os::Child m_child;
  int m_fd = -1;
  FILE* m_fp = nullptr;
  long long m_deadlineMs = 0;
  bool m_overran = false;
  bool m_waited = false;
  int m_status = -1;
};

/// Ends the process groups of the commands now running: SIGTERM, up to two
/// seconds for them to end, then SIGKILL to what is left of each group. Only
/// async-signal-safe calls: for the handler that stops the program.
void endRunningCommands();

/// `path` (a PATH value) without its empty and relative entries, which
/// would search the working directory; "/usr/sbin:/usr/bin:/sbin:/bin" when
/// nothing is left.
std::string safeSearchPath(const char* path);

/// Reads one line of at most size-1 bytes from `fp` into `line` (newline kept).
/// Returns false at end of output with nothing read or on a read error.
bool readLine(FILE* fp, std::string& line, size_t size);

/// Writes all of `data` to `fd`, going on after EINTR and short writes.
/// False when a write fails or writes nothing.
using quarn::os::writeAll;

/// Removes one trailing "\n" and then one trailing "\r".
void utilEraseLastCRLF(std::string& text);

/// Runs `command` as given through the shell, reads all its output and keeps
/// the first line (without its line end) in `firstLine` when that is not null.
/// Returns the exit status (0..255), or -1 when the command is null, cannot be
/// started or did not end normally.
int System(const char* command, std::string* firstLine);

/// Runs "<command> 2>/dev/null" and puts the first line of its output, at most
/// size-1 bytes and cut at its newline, into `out` (empty output: "" and 0).
/// Failures, logged with `where` as the operation:
///  -13 (PIPE) the command cannot be started: "ERR_PIPE: pipe error \"cmd=%s\" (where)";
///  -14 (PIPEREAD) no line and not at end: "ERR_PIPEREAD: fget error (where)".
int GetCommandLine(const std::string& command, std::string& out, size_t size, const char* where);

/// The host name: the first line of "uname -n" (at most 511 bytes, newline
/// removed). Returns 0, -13 or -14 as GetCommandLine, logging with `where`.
int GetHostName(std::string& host, const char* where);

#endif  // QUARN_COLLECTOR_COMMAND_H
