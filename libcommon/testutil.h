// Helpers of the library's unit tests.
#ifndef QUARN_LIBCOMMON_TESTUTIL_H
#define QUARN_LIBCOMMON_TESTUTIL_H

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace lctest {

// A directory of the test's own below the sandbox root, removed afterwards.
class TempDir {
 public:
  TempDir() {
    const char* root = getenv("QUARN_TEST_ROOT");
    std::string templ = std::string(root ? root : "/tmp") + "/t.XXXXXX";
    path_ = mkdtemp(&templ[0]) ? templ : "";
  }
  ~TempDir() {
    if (!path_.empty()) {
      std::string cmd = "rm -rf '" + path_ + "'";
      (void)!system(cmd.c_str());
    }
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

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

// Pattern of the full assertion report for gtest death tests.
inline std::string assertionReport(const std::string& unit) {
  return "\\*\\*\\* assertion failed,P=[0-9]+,T=[0-9]+\n\\*\\*\\* " + unit + ":[0-9]+\\(";
}

}  // namespace lctest

#endif
