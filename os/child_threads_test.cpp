// Children started, read and waited for from several threads at once: each
// thread sees its own child's output end and status, and no child holds
// another thread's pipe open (which would keep that pipe from ending).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "os/child.h"
#include "os/fd.h"

namespace {

using quarn::os::Child;
using quarn::os::ExecPlan;
using quarn::os::UniqueFd;

TEST(OsChildThreads, ChildrenFromSeveralThreadsKeepToTheirOwnPipes) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 15;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kRounds; ++i) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) {
          ++failures;
          return;
        }
        UniqueFd readEnd(p[0]), writeEnd(p[1]);
        const int code = (t * kRounds + i) % 200;
        ExecPlan plan;
        plan.argv = {"/bin/sh", "-c",
                     "echo " + std::to_string(code) + "; exit " + std::to_string(code)};
        plan.stdio[0] = quarn::os::kDevNull;
        plan.stdio[1] = writeEnd.get();
        plan.group = i % 2 ? ExecPlan::kNewGroup : ExecPlan::kSameGroup;
        Child child;
        if (!child.start(plan)) {
          ++failures;
          return;
        }
        writeEnd.reset();
        std::string out;
        // The pipe ends when this child ends, whatever the other threads run.
        if (!quarn::os::readAll(readEnd.get(), out, 1024) || out != std::to_string(code) + "\n") {
          ++failures;
        }
        int wstat = 0;
        if (child.wait(10000, wstat) != 1 || !WIFEXITED(wstat) || WEXITSTATUS(wstat) != code) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(0, failures.load());
}

}  // namespace
