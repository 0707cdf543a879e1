// Counting the processes that have a file open (the multiple-execution check
// of quarncc: another quarncc, or a running quarncs, has its program open).
//
// Where "/sbin/fuser" exists its list of process ids is counted; where only
// "/usr/bin/fuser" exists (Debian's psmisc) that one is used the same way;
// with neither, /proc is scanned for processes whose executable or an open
// descriptor is the file (compared by device and inode, as fuser does), so
// the count is never silently zero for want of the command.
//
// Not thread-safe (logs through gLogWrite).
#ifndef QUARN_COLLECTOR_PROCESS_COUNT_H
#define QUARN_COLLECTOR_PROCESS_COUNT_H

#include <string>

class CPrcsCnt {
 public:
  /// Sets `count` to the number of processes that have `path` open (the
  /// caller itself included). 0 on success; -30 when `path` cannot be opened
  /// for reading or the counting command cannot be run or read (logged).
  static int ProcessCount(const std::string& path, int& count);

  /// Number of process ids in one line of fuser's standard output: each token
  /// after a run of blanks counts once.
  static int countFuserLine(const std::string& line);

  /// Counts by scanning /proc. -30 when /proc cannot be read.
  static int countFromProc(const std::string& path, int& count);
};

#endif  // QUARN_COLLECTOR_PROCESS_COUNT_H
