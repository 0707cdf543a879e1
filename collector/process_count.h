// Counting the processes that run a program (the multiple-execution check of
// quarncc: another quarncc, or a running quarncs).
//
// /proc is scanned for processes whose executable is the file (compared by
// device and inode). A process that only has the file open does not count:
// anybody may read a program file, and a reader must not be able to keep the
// collector refused.
//
// Not thread-safe (logs through gLogWrite).
#ifndef QUARN_COLLECTOR_PROCESS_COUNT_H
#define QUARN_COLLECTOR_PROCESS_COUNT_H

#include <string>

class CPrcsCnt {
 public:
  /// Sets `count` to the number of processes that run `path` (the caller
  /// itself included when it is that program). 0 on success; -30 when `path`
  /// cannot be opened for reading or /proc cannot be read (logged).
  static int ProcessCount(const std::string& path, int& count);

  /// Number of process ids in one line of fuser's standard output: each token
  /// after a run of blanks counts once.
  static int countFuserLine(const std::string& line);

  /// Counts the processes whose executable is `path` by scanning /proc.
  /// -30 when `path` or /proc cannot be read.
  static int countFromProc(const std::string& path, int& count);
};

#endif  // QUARN_COLLECTOR_PROCESS_COUNT_H
