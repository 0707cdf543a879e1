// Command and system-query helpers of the class-based tools.
//
// Command functions run "/bin/sh -c CMD" in a child, wait for it and give back
// its output lines and exit status; every path put into a command line must go
// through shellEsc(). They block the calling thread until the command ends.
//
// Failures are logged to gLog with a tag "QRN900nnL" and a source position,
// and reported by the result (-1, 0 or an empty value); nothing throws.
#ifndef QUARN_COMMON_UTIL_PROC_H
#define QUARN_COMMON_UTIL_PROC_H

#include <cstdio>
#include <string>

#include "os/child.h"
#include "util_text.h"

// ---- command execution -----------------------------------------------------

/// Runs `cmd` through /bin/sh -c. The first `maxLines` output lines (all when
/// negative; the rest are read and dropped) go to `out` without line ends.
/// With `err`, the command's error output is captured the same way (limited
/// by `maxErrLines`); without it the error output is closed.
/// Returns exitStatus() of the child, -1 when it could not be started.
int execGetLines(StringList& out, const char* cmd, int maxLines = -1, StringList* err = nullptr,
                 int maxErrLines = -1);

/// Runs `cmd` through /bin/sh -c in a session of its own (error output to
/// /dev/null) with a time limit of `seconds` (below 1 or above 7200: 7200).
/// Output is read while the command runs. At the limit the command's whole
/// process group gets SIGTERM, and SIGKILL `termGraceSeconds` later if it is
/// still there; the child is always reaped. Returns exitStatus() (-1 when the
/// command was killed), or -1 when it could not be started.
int execGetLinesTimeout(StringList& out, const char* cmd, int seconds, int termGraceSeconds = 60);

/// Ends the command of a running execGetLinesTimeout now (its process group
/// gets SIGTERM, then SIGKILL after at most kStopGraceSeconds), and makes
/// later calls start nothing (result -1). For a signal handler: it only sets
/// a flag.
void stopCommands();
/// True once stopCommands() was called.
bool commandsStopped();
constexpr int kStopGraceSeconds = 5;

/// Runs `cmd` with popen and copies its first output line (at most 1023
/// characters, line end removed; empty if none) into `line`, which must hold
/// 1024 bytes. Returns the exit code, or -1 (null cmd, popen failure, or the
/// command did not end normally).
int execGetLine(const char* cmd, char* line);
/// The same into a string.
int execGetLine(const char* cmd, std::string& line);

/// Exit code of a wait status, or -1 when the child did not end normally.
/// Writes three trace lines with the status fields.
int exitStatus(int wstat);

/// Starts /bin/sh -c `cmd` with its standard output on a pipe and returns the
/// reading stream (fd and pid in the out arguments); null when the pipe or the
/// child cannot be made. A child whose shell cannot be executed exits with 127.
FILE* s_popen(const char* cmd, int* fd, int* pid);
/// Closes the stream of s_popen, waits for the child; raw wait status or -1.
int s_pclose(FILE* stream, int fd, int pid);
/// Runs `cmd`, copying its output lines unchanged to standard output.
/// Raw wait status, or -1 for a null command or a failed start.
int s_system(const char* cmd);

// ---- system queries -----------------------------------------------------------

/// First line of "uname -n", or empty.
std::string getHostname();
/// First line of "domainname", or empty.
std::string getDomainname();
/// Free space in kilobytes of the file system holding `path` (df -kP), -1 on failure.
int getFreeSize(const char* path);
/// "du -sk" of `path` in kilobytes, -1 for a null path or a failure.
int getDirSize(const char* path);
/// Size in bytes, -1 (logged) when it cannot be read.
long long getFileSize(const char* path);
/// True when another process than this one runs the program file this
/// process runs (its executable is the same file); true when it cannot tell.
using quarn::os::otherInstanceRuns;

#endif  // QUARN_COMMON_UTIL_PROC_H
