// Helpers of the library's unit tests.
#ifndef QUARN_LIBCOMMON_TESTUTIL_H
#define QUARN_LIBCOMMON_TESTUTIL_H

#include <dirent.h>
#include <regex.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tempdir.h"

namespace lctest {

// A directory of the test's own below the sandbox root, removed afterwards.
using quarntest::TempDir;

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

// The descriptor numbers this process has open.
inline std::set<int> openFds() {
  std::set<int> fds;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return fds;
  int self = dirfd(d);
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int fd = atoi(e->d_name);
    if (fd != self) fds.insert(fd);
  }
  closedir(d);
  return fds;
}

// True when TEXT matches the extended regular expression PATTERN anywhere.
inline bool matches(const std::string& text, const char* pattern) {
  regex_t re;
  if (regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB) != 0) return false;
  bool ok = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&re);
  return ok;
}

// Pattern of the full assertion report for gtest death tests.
inline std::string assertionReport(const std::string& unit) {
  return "\\*\\*\\* assertion failed,P=[0-9]+,T=[0-9]+\n\\*\\*\\* " + unit + ":[0-9]+\\(";
}

}  // namespace lctest

#endif
