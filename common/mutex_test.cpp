#include "mutex.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

class MutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quarn-mutex-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    CMutex m(dir_.c_str(), 1, true);
    m.init(0);  // attaches, then the destructor removes the semaphore
    rmdir(dir_.c_str());
  }
  std::string dir_;
};

TEST_F(MutexTest, TwoHoldersShareOneSemaphoreAndOnlyTheFirstSetsTheValue) {
  CMutex first(dir_.c_str(), 1, false);
  ASSERT_TRUE(first.init(0));
  ASSERT_TRUE(first.lock(true));
  CMutex second(dir_.c_str(), 5, false);  // must not reset the count to 5
  ASSERT_TRUE(second.init(0));
  EXPECT_EQ(first.id(), second.id());
  EXPECT_FALSE(second.lock(false)) << "lock taken by the first holder";
  ASSERT_TRUE(first.release());
  EXPECT_TRUE(second.lock(false));
  EXPECT_TRUE(second.release());
}

TEST_F(MutexTest, LockWithoutWaitFailsAtOnceAcrossProcesses) {
  CMutex m(dir_.c_str(), 1, false);
  ASSERT_TRUE(m.init(0));
  ASSERT_TRUE(m.lock(true));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    CMutex child(dir_.c_str(), 1, false);
    _exit(child.init(0) && !child.lock(false) ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  m.release();
}

TEST_F(MutexTest, LockIsGivenBackWhenTheHolderDies) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    CMutex child(dir_.c_str(), 1, false);
    _exit(child.init(0) && child.lock(true) ? 0 : 1);  // dies holding it
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  CMutex m(dir_.c_str(), 1, false);
  ASSERT_TRUE(m.init(0));
  EXPECT_TRUE(m.lock(false));
  m.release();
}

TEST_F(MutexTest, MissingPathLeavesNoSemaphore) {
  CMutex m((dir_ + "/absent").c_str(), 1, false);
  EXPECT_FALSE(m.init(0));
  EXPECT_EQ(m.key(), 0);
  EXPECT_FALSE(m.lock(false));
  EXPECT_FALSE(m.release());
  EXPECT_FALSE(m.remove(false, 0));
}

TEST_F(MutexTest, RemoveOnDestroyDeletesTheSemaphore) {
  int id;
  {
    CMutex m(dir_.c_str(), 1, true);
    ASSERT_TRUE(m.init(0));
    id = m.id();
  }
  CMutex again(dir_.c_str(), 1, false);
  ASSERT_TRUE(again.init(0));
  EXPECT_NE(again.id(), id);
}

}  // namespace
