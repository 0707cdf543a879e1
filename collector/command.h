// Running shell commands and reading their output, for the class-based tools.
//
// Every command runs through "/bin/sh" (popen/pclose); paths put into a
// command line go through `shellQuote`. Failures to start or read a command
// are written to the error log of `gLogWrite` with the caller's label.
//
// Not thread-safe (popen and the log writer are used from one thread).
#ifndef QUARN_COLLECTOR_COMMAND_H
#define QUARN_COLLECTOR_COMMAND_H

#include <cstdio>
#include <string>

/// A command started with popen for reading; closed (and waited for) on
/// destruction unless `close` was called.
class CommandPipe {
 public:
  explicit CommandPipe(const std::string& command);
  ~CommandPipe();
  CommandPipe(const CommandPipe&) = delete;
  CommandPipe& operator=(const CommandPipe&) = delete;

  /// The stream, or null when the command could not be started (errno set).
  FILE* get() const { return m_fp; }
  /// Waits for the command. Returns its exit status 0..255, -1 when it was
  /// killed by a signal or could not be waited for.
  int close();

 private:
  FILE* m_fp;
};

/// The text as one shell word: 'text' with embedded quotes escaped.
std::string shellQuote(const std::string& text);

/// Reads one line of at most size-1 bytes from `fp` into `line` (newline kept).
/// Returns false at end of output with nothing read or on a read error.
bool readLine(FILE* fp, std::string& line, size_t size);

/// Writes all of `data` to `fd`, going on after EINTR and short writes.
/// False when a write fails or writes nothing.
bool writeAll(int fd, const std::string& data);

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
