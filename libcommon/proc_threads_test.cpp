// Children started from several threads at once: no child inherits another
// thread's pipe ends, so every reader sees the end of its own child's output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libcommon/proc.h"
#include "testutil.h"

namespace {

TEST(ProcThreads, ChildrenOfOtherThreadsHoldNoPipeEnds) {
  std::set<int> allowed = {0, 1, 2};
  for (int fd : lctest::openFds()) {
    int fl = fcntl(fd, F_GETFD);
    if (fl >= 0 && !(fl & FD_CLOEXEC)) allowed.insert(fd);
  }
  std::atomic<bool> stop{false};
  std::atomic<int> busyRuns{0};
  // Two threads keep pipes open and children running...
  std::vector<std::thread> busy;
  for (int t = 0; t < 2; ++t) {
    busy.emplace_back([&] {
      char buf[64];
      while (!stop) {
        if (procGetLines("echo busy", 1, buf, sizeof buf) == 0) ++busyRuns;
      }
    });
  }
  // ...while this one checks what its own children see.
  int leaks = 0;
  for (int i = 0; i < 150; ++i) {
    char buf[4096];
    ASSERT_EQ(0, procGetLines("ls /proc/$$/fd; true", -1, buf, sizeof buf));
    std::istringstream in(buf);
    std::string line;
    while (std::getline(in, line)) {
      if (allowed.count(std::stoi(line)) == 0) ++leaks;
    }
  }
  stop = true;
  for (auto& t : busy) t.join();
  EXPECT_EQ(0, leaks);
  EXPECT_GT(busyRuns.load(), 0);
}

// Large outputs read from several threads at once, each buffer brought into
// memory by a helper thread ahead of its reader: every byte arrives, in order,
// whatever the helper and the reader's growth of the buffer do meanwhile.
TEST(ProcThreads, LargeOutputsFromSeveralThreadsArriveWhole) {
  const int kLast = 3000000;  // about 23 MB of output each
  std::string expected;
  expected.reserve(static_cast<size_t>(kLast) * 8);
  for (int i = 1; i <= kLast; ++i) expected += std::to_string(i) + "\n";
  std::vector<std::thread> readers;
  std::atomic<int> whole{0};
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      char* data = nullptr;
      size_t size = 0;
      if (procGetOutput(("seq 1 " + std::to_string(kLast)).c_str(), &data, &size) == 0 &&
          size == expected.size() && memcmp(data, expected.data(), size) == 0 && data[size] == '\0')
        ++whole;
      free(data);
    });
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(3, whole.load());
}

}  // namespace
