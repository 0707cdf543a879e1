/*
 * Counts the processes that run a given program. ProcessCount first checks that the file is
 * readable, then countFromProc stats it once and walks the numeric entries of /proc, comparing
 * each entry's executable with that file by device and inode. countFuserLine stands apart from the
 * scan: it counts the tokens after the first in the first line of a text.
 */
#include "process_count.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "log_write.h"

namespace {

// Closes the /proc handle when DirPtr goes out of scope, so the scan releases it however it ends.
struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// An empty name is rejected; only names made wholly of digits pass (process ids such as "1234"),
// so entries like "self" or "." are skipped.
bool isNumber(const char* s) {
  if (*s == '\0') return false;
  for (; *s; ++s) {
    if (!isdigit(static_cast<unsigned char>(*s))) return false;
  }
  return true;
}

// Identity is by device and inode, so any path to the same file matches; a failed stat (process
// gone, no permission) counts as no match.
bool sameFile(const std::string& p, const struct stat& target) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino;
}

// True when the process runs the file: its executable is it. Processes
// that merely have the file open (anybody may read a program file) do not.
bool processRuns(const std::string& procDir, const struct stat& target) {
  return sameFile(procDir + "/exe", target);
}

}  // namespace

// Counts every token after the first: "/bin/x: 101 202" gives 2. A line that begins with a blank
// has no leading token to skip, so " 101 202" also gives 2.
int CPrcsCnt::countFuserLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  int count = 0;
  size_t i = 0;
  const size_t n = line.size();
  while (i < n) {
    while (i < n && line[i] != ' ' && line[i] != '\t') ++i;
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i < n) {
      ++count;
      while (i < n && line[i] != ' ' && line[i] != '\t') ++i;
    }
  }
  return count;
}

// count is reset before anything can fail. A process that ends during the scan simply fails its
// stat and is not counted.
int CPrcsCnt::countFromProc(const std::string& path, int& count) {
  count = 0;
  struct stat target;
  if (stat(path.c_str(), &target) != 0) return -30;
  DirPtr proc(opendir("/proc"));
  if (!proc) {
    gLogWrite.ErrLogWrite("ERR_PROCESS: /proc open error (CPrcsCnt::ProcessCount)");
    return -30;
  }
  while (struct dirent* e = readdir(proc.get())) {
    if (!isNumber(e->d_name)) continue;
    if (processRuns(std::string("/proc/") + e->d_name, target)) ++count;
  }
  return 0;
}

// access checks with the real user and group ids, not the effective ones.
int CPrcsCnt::ProcessCount(const std::string& path, int& count) {
  count = 0;
  if (access(path.c_str(), R_OK) != 0) {
    gLogWrite.ErrLogWrite("ERR_PROCESS: execute file find error (CPrcsCnt::ProcessCount)");
    return -30;
  }
  return countFromProc(path, count);
}
