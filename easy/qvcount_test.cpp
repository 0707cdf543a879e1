// qvcount: counting, the exit code passed through, options.
#include <gtest/gtest.h>

#include <string>

#include "easytest.h"

namespace {

using easytest::EasyBox;

// The rows cover several cases. The counter stops at -e, and "0x3" is read as hex. A line written
// to standard error is counted too. "true" prints nothing, and a last line without a newline is
// still counted.
TEST(Qvcount, CountsDownToTheEnd) {
  EasyBox b;
  struct Row {
    std::vector<std::string> args;
    const char* out;
  } rows[] = {
      {{"-b", "5", "-e", "4", "echo a; echo b; echo c"}, "5\n4\n4\n"},
      {{"-b", "0x3", "-e", "1", "echo a; echo b >&2; echo c; echo d"}, "3\n2\n1\n1\n"},
      {{"true"}, ""},
      {{"-b", "2", "printf 'no newline'"}, "2\n"},
  };
  for (const auto& row : rows) {
    // Labels each failure with the command of its row.
    SCOPED_TRACE(row.args.back());
    std::vector<std::string> argv = {"qvcount"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    auto r = b.run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, row.out);
  }
}

// Exit codes pass through unchanged; a killed command gives 255, and option errors give 65 with
// the usage.
TEST(Qvcount, ExitCodes) {
  EasyBox b;
  // err: nullptr = nothing on standard error, else a text it must hold.
  struct Row {
    std::vector<std::string> args;
    int status;
    const char* err;
  } rows[] = {
      {{"exit 3"}, 3, nullptr},
      {{"exit 200"}, 200, nullptr},
      {{"kill -9 $$"}, 255, nullptr},
      {{"-s", "-i", "x", "exit 4"}, 4, nullptr},
      {{}, 65, "usage : "},
      {{"-Z", "true"}, 65, "usage : "},
      {{"-b"}, 65, "*** require parameter -- b"},
      {{"-b", "ten", "true"}, 65, "usage : "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.empty() ? "(none)" : row.args.back());
    std::vector<std::string> argv = {"qvcount"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    auto r = b.run(argv);
    EXPECT_EQ(r.status, row.status);
    if (row.err == nullptr) {
      // Covers "-s -i": with the progress line silenced, standard error stays empty.
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
    }
  }
}

TEST(Qvcount, LogsTheRunAndWithVerboseEveryLine) {
  EasyBox b;
  // With -v, both the standard output and the standard error lines are logged. "exits=2,status=0"
  // shows status is 1 only when the command could not be run.
  auto r = b.run({"qvcount", "-v", "-r", "count.log", "echo first; echo second >&2; exit 2"});
  EXPECT_EQ(r.status, 2);
  std::string log = quarntest::readAll(b.work() + "/count.log");
  EXPECT_NE(log.find(")first\n"), std::string::npos) << log;
  EXPECT_NE(log.find(")second\n"), std::string::npos) << log;
  EXPECT_NE(log.find("QV1201I: echo first; echo second >&2; exit 2 exits=2,status=0"),
            std::string::npos)
      << log;
}

}  // namespace
