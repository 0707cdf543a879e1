// Helpers of the easy-collection tools' tests: a sandbox with the four tools
// installed and a working directory of their own (the tools read "./locale"
// and write "./qv.log" there), and runs in a pseudo-terminal (24 x 200).
#ifndef QUARN_EASY_EASYTEST_H
#define QUARN_EASY_EASYTEST_H

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "sandbox.h"
#include "terminal.h"
#include "waiting.h"

namespace easytest {

using quarntest::RunResult;
using quarntest::Sandbox;

using quarntest::nowMs;
using quarntest::PtyResult;
using quarntest::runPty;
using quarntest::waitBounded;

// A sandbox with qvcollect, qvcount, qvclean and prepare in the package's bin
// and a working directory ("/work" inside the root) holding the catalogues.
class EasyBox {
 public:
  EasyBox() {
    for (const char* t : {"qvcollect", "qvcount", "qvclean", "prepare"}) sb.installProgram(t);
    sb.mkdirs("/work");
    std::string src = quarntest::buildDir() + "/bin/locale";
    std::string cmd = "cp -R '" + src + "' '" + sb.path("/work") + "/locale'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot copy " << src;
  }
  std::string work() const { return sb.path("/work"); }
  std::string bin(const std::string& tool) const { return sb.path("/opt/velta/quarn/bin/" + tool); }
  // Runs a tool (or any program given with a path) in the working directory.
  RunResult run(std::vector<std::string> argv, const std::string& dir = "") const {
    if (argv.at(0).find('/') == std::string::npos) argv[0] = bin(argv[0]);
    std::vector<std::string> a = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"",
                                  dir.empty() ? work() : dir};
    a.insert(a.end(), argv.begin(), argv.end());
    return sb.run(a);
  }
  Sandbox sb;
};

// Runs a tool in the working directory like EasyBox::run, output dropped, but
// never waits longer than limitMs (a run held by a FIFO gives -1).
inline int runBounded(const EasyBox& b, std::vector<std::string> argv, int64_t limitMs = 20000) {
  if (argv.at(0).find('/') == std::string::npos) argv[0] = b.bin(argv[0]);
  std::vector<std::string> a = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", b.work()};
  a.insert(a.end(), argv.begin(), argv.end());
  return waitBounded(b.sb.spawn(a), limitMs);
}

// The redraws of a progress line: the texts between carriage returns.
inline std::vector<std::string> redraws(const std::string& out) {
  std::vector<std::string> v;
  size_t pos = 0;
  while ((pos = out.find('\r', pos)) != std::string::npos) {
    size_t end = out.find_first_of("\r\n", pos + 1);
    std::string s =
        out.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
    if (!s.empty()) v.push_back(s);
    pos = pos + 1;
  }
  return v;
}

// Tab-separated fields of a line.
inline std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> f;
  size_t pos = 0;
  for (;;) {
    size_t t = line.find('\t', pos);
    f.push_back(line.substr(pos, t == std::string::npos ? std::string::npos : t - pos));
    if (t == std::string::npos) break;
    pos = t + 1;
  }
  return f;
}

}  // namespace easytest

#endif  // QUARN_EASY_EASYTEST_H
