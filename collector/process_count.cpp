#include "process_count.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "command.h"
#include "log_write.h"
#include "paths.h"

namespace {

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

bool isNumber(const char* s) {
  if (*s == '\0') return false;
  for (; *s; ++s) {
    if (!isdigit(static_cast<unsigned char>(*s))) return false;
  }
  return true;
}

bool sameFile(const std::string& p, const struct stat& target) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino;
}

bool processHasOpen(const std::string& procDir, const struct stat& target) {
  if (sameFile(procDir + "/exe", target)) return true;
  DirPtr fds(opendir((procDir + "/fd").c_str()));
  if (!fds) return false;
  while (struct dirent* e = readdir(fds.get())) {
    if (e->d_name[0] == '.') continue;
    if (sameFile(procDir + "/fd/" + e->d_name, target)) return true;
  }
  return false;
}

}  // namespace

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
    if (processHasOpen(std::string("/proc/") + e->d_name, target)) ++count;
  }
  return 0;
}

int CPrcsCnt::ProcessCount(const std::string& path, int& count) {
  count = 0;
  if (access(path.c_str(), R_OK) != 0) {
    gLogWrite.ErrLogWrite("ERR_PROCESS: execute file find error (CPrcsCnt::ProcessCount)");
    return -30;
  }
  std::string fuser;
  for (const char* candidate : {"/sbin/fuser", "/usr/bin/fuser"}) {
    std::string real = quarn::paths::sysPath(candidate);
    if (access(real.c_str(), X_OK) == 0) {
      fuser = real;
      break;
    }
  }
  if (fuser.empty()) return countFromProc(path, count);

  const std::string cmd = shellQuote(fuser) + " " + shellQuote(path) + " 2>/dev/null";
  CommandPipe pipe(cmd);
  if (pipe.get() == nullptr) {
    gLogWrite.ErrLogWrite("ERR_PROCESS: pipe error \"cmd=%s\" (CPrcsCnt::ProcessCount)", cmd.c_str());
    return -30;
  }
  std::string line;
  bool got = readLine(pipe.get(), line, 512);
  bool readFailed = !got && !feof(pipe.get());
  pipe.close();
  if (readFailed || pipe.overran()) {
    gLogWrite.ErrLogWrite("ERR_PROCESS: fget error (CPrcsCnt::ProcessCount)");
    return -30;
  }
  count = got ? countFuserLine(line) : 0;
  return 0;
}
