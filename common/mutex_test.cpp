/*
 * Tests CMutex against real System V semaphores keyed on a fresh temporary directory. Each test
 * gets its own directory from SetUp, and TearDown attaches to that key and removes whatever
 * semaphore is left there. Cross-process cases fork children that report through their exit
 * status. The last tests plant badly made semaphores at the key with raw semget, to check that
 * init refuses or recovers them and that lock never waits on them.
 */
#include "mutex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "sandbox.h"
#include "waiting.h"

namespace {

class MutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A directory whose key is free (taken ones are kept until then, so
    // their inodes are not handed out again).
    std::vector<std::string> taken;
    // Gives up on finding a free key after attempt 50 and keeps that last directory anyway.
    for (int attempt = 0;; ++attempt) {
      char tmpl[] = "/tmp/quarn-mutex-XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir_ = tmpl;
      if (attempt == 50 || !quarntest::logSemaphoreKeyTaken(dir_)) break;
      taken.push_back(dir_);
    }
    // The rejected directories are deleted only now, so that no later mkdtemp in this loop could
    // get one of their inodes, and with it the same key, again.
    for (const std::string& d : taken) rmdir(d.c_str());
  }
  void TearDown() override {
    CMutex m(dir_.c_str(), 1, true);
    m.init(0);  // attaches, then the destructor removes the semaphore
    // The directory is removed only after the semaphore keyed on it is gone. No test leaves files
    // inside it.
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
  // Both objects compute the same key from one path, so the second init attaches to the first
  // one's semaphore.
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
    // The child reports through its exit status: 0 only when it attached and its non-waiting lock
    // was refused. A failed gtest assertion in the child would not reach the parent.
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
    // The child exits without calling release, so only SEM_UNDO can give the count back.
    _exit(child.init(0) && child.lock(true) ? 0 : 1);  // dies holding it
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  CMutex m(dir_.c_str(), 1, false);
  ASSERT_TRUE(m.init(0));
  // Succeeds only because the kernel undid the dead child's decrement.
  EXPECT_TRUE(m.lock(false));
  m.release();
}

TEST_F(MutexTest, MissingPathLeavesNoSemaphore) {
  CMutex m((dir_ + "/absent").c_str(), 1, false);
  EXPECT_FALSE(m.init(0));
  // A key of 0 shows that ftok failed, so no semaphore was created or attached, and every later
  // operation on the object fails.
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
  // The destructor removed the old semaphore, so this init has to create a new one.
  EXPECT_NE(again.id(), id);
}

// Bad semaphores at the key: one created by another user (anybody can
// compute the key), and one whose creator died before giving it its value.
// Neither may make a holder wait for ever.
union SemArg {
  // semctl's optional fourth argument. The program declares the union itself because sys/sem.h
  // need not define union semun.
  int val;
  struct semid_ds* buf;
};

// Creates the semaphore of `key` the way a failed or hostile creator leaves
// it: value 0, never operated on. As user `uid` (in a child) when not 0.
int plantSemaphore(key_t key, uid_t uid, int mode) {
  // A uid of 0 means the semaphore is created here, as the test's own user.
  if (uid == 0) return semget(key, 1, IPC_CREAT | IPC_EXCL | mode);
  pid_t pid = fork();
  if (pid == 0) {
    // The group is changed first, because once the uid is dropped the process may no longer change
    // its group.
    if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(1);
    _exit(semget(key, 1, IPC_CREAT | IPC_EXCL | mode) >= 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  // Looks the semaphore up by key without creating it, so the parent gets its id. Returns -1 when
  // the child failed.
  return semget(key, 1, 0);
}

TEST_F(MutexTest, ASemaphoreOfAnotherUserIsNotUsed) {
  // Creating a semaphore as another uid needs the right to switch users.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  struct Case {
    const char* what;
    uid_t owner;
    int mode;
  } cases[] = {{"created by another user", 65534, 0666},
               {"ours but open to everybody", geteuid(), 0666}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int planted = plantSemaphore(ftok(dir_.c_str(), 83), c.owner, c.mode);
    ASSERT_GE(planted, 0);
    CMutex m(dir_.c_str(), 1, false);
    EXPECT_FALSE(m.init(0));
    EXPECT_NE(m.key(), 0) << "the key is known; only the semaphore is refused";
    EXPECT_FALSE(m.lock(true)) << "must not wait on it";
    // A value still at 0 shows that init neither gave the semaphore a value nor took it.
    EXPECT_EQ(semctl(planted, 0, GETVAL), 0) << "left as it was";
    semctl(planted, 0, IPC_RMID);
  }
}

TEST_F(MutexTest, ASemaphoreCreatedButNeverGivenItsValueIsRecovered) {
  // Mode 0600 and our own uid pass the ownership check, but sem_otime stays 0 because nobody ever
  // called semop on it.
  int planted = plantSemaphore(ftok(dir_.c_str(), 83), 0, 0600);
  ASSERT_GE(planted, 0);
  CMutex m(dir_.c_str(), 1, false);
  ASSERT_TRUE(m.init(0));
  EXPECT_EQ(m.id(), planted);
  EXPECT_TRUE(m.lock(false));
  EXPECT_TRUE(m.release());
  struct semid_ds ds;
  SemArg arg;
  arg.buf = &ds;
  ASSERT_EQ(semctl(planted, 0, IPC_STAT, arg), 0);
  EXPECT_NE(ds.sem_otime, 0) << "marked as initialised for the next holder";
  CMutex second(dir_.c_str(), 1, false);
  ASSERT_TRUE(second.init(0));
  EXPECT_TRUE(second.lock(false));
  // Recovery set the value to 1 and no higher, so the second holder's lock shuts out the first.
  EXPECT_FALSE(m.lock(false)) << "still one holder at a time";
  second.release();
}

TEST_F(MutexTest, WaitingForATakenLockEndsAtTheWaitLimit) {
  CMutex holder(dir_.c_str(), 1, false);
  ASSERT_TRUE(holder.init(0));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    CMutex child(dir_.c_str(), 1, false);
    if (!child.init(0) || !child.lock(true)) _exit(1);
    pause();  // holds it until killed
    _exit(0);
  }
  // A value of 0 means the child has taken the lock. The parent polls for that before it starts
  // timing its own wait.
  const bool held =
      quarntest::waitUntil([&] { return semctl(holder.id(), 0, GETVAL) == 0; }, 30000, 1);
  // Kills the paused child before the assertion ends the test, so it is not left waiting for ever.
  if (!held) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(held) << "the child never took the lock";
  CMutex waiter(dir_.c_str(), 1, false);
  ASSERT_TRUE(waiter.init(0));
  waiter.setWaitLimit(200);
  EXPECT_FALSE(waiter.lock(true));
  EXPECT_EQ(errno, EAGAIN);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  // The SIGKILL makes the kernel undo the child's hold, so this wait, still limited to 200 ms,
  // succeeds.
  EXPECT_TRUE(waiter.lock(true)) << "free again once the holder died";
  waiter.release();
}

}  // namespace
