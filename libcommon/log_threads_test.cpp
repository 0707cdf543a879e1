// Several threads and several processes appending to one log file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libcommon/log.h"
#include "testutil.h"

namespace {

constexpr int kThreads = 6;
constexpr int kProcesses = 3;
constexpr int kLines = 1500;

// Each line names its writer and number and carries a payload of the writer's
// letter, so a torn or interleaved line cannot pass the check.
static void writeLines(char letter) {
  std::string payload(600, letter);
  for (int i = 0; i < kLines; ++i) logApp(i, "w", "%c %d %s", letter, i, payload.c_str());
}

TEST(LogConcurrency, WholeLinesFromThreadsAndProcesses) {
  lctest::TempDir dir;
  std::string file = dir.file("shared.log");
  std::vector<pid_t> children;
  // Processes first (each opens the file itself), then threads in this process.
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      initLogApp(file.c_str(), 0644);
      writeLines(static_cast<char>('a' + p));
      _exit(0);
    }
    children.push_back(pid);
  }
  ASSERT_EQ(1, initLogApp(file.c_str(), 0644));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(writeLines, static_cast<char>('A' + t));
  for (auto& t : threads) t.join();
  for (pid_t pid : children) {
    int st = 0;
    ASSERT_EQ(pid, waitpid(pid, &st, 0));
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  termLog();

  std::istringstream in(lctest::readFile(file));
  std::string line;
  std::map<char, int> next;
  int total = 0;
  while (std::getline(in, line)) {
    ++total;
    size_t paren = line.find(")");
    ASSERT_NE(std::string::npos, paren) << line;
    std::string body = line.substr(paren + 1);
    ASSERT_GE(body.size(), 3u) << line;
    char letter = body[0];
    std::ostringstream want;
    want << letter << ' ' << next[letter] << ' ' << std::string(600, letter);
    ASSERT_EQ(want.str(), body) << "torn or out-of-order line";
    ++next[letter];
  }
  EXPECT_EQ((kThreads + kProcesses) * kLines, total);
  for (auto& [letter, n] : next) EXPECT_EQ(kLines, n) << letter;
}

}  // namespace
