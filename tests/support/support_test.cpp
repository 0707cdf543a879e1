// The shared test helpers themselves: what a wrong one would hide.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "sandbox.h"
#include "tempdir.h"
#include "terminal.h"
#include "waiting.h"

namespace {

using quarntest::Pty;
using quarntest::TempDir;

// lstat does not follow a link, so it checks the link itself and not its target.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Removal walks the tree and never follows a link out of it.
TEST(TempDir, RemovesItsTreeButNothingALinkPointsAt) {
  TempDir outside;
  ASSERT_TRUE(quarntest::writeAll(outside.file("keep"), "k"));
  std::string gone;
  {
    TempDir d("support-");
    ASSERT_NE(d.path(), "");
    gone = d.path();
    ASSERT_EQ(mkdir(d.file("sub").c_str(), 0700), 0);
    ASSERT_TRUE(quarntest::writeAll(d.file("sub/f"), "x"));
    ASSERT_EQ(symlink(outside.path().c_str(), d.file("sub/link").c_str()), 0);
    ASSERT_EQ(symlink(outside.file("keep").c_str(), d.file("filelink").c_str()), 0);
  }
  EXPECT_FALSE(exists(gone));
  EXPECT_EQ(quarntest::readAll(outside.file("keep")), "k");
}

// An operator's dialogue with a shell reading a line.
TEST(Pty, ExpectsTypesAndWaitsForTheEnd) {
  quarntest::PtyOptions o;
  o.dropCarriageReturns = true;
  // PATH is passed because the child gets exactly this environment and nothing inherited.
  Pty p({"/bin/sh", "-c", "printf 'name? '; read n; echo \"hello $n\"; exit 3"},
        {"PATH=/usr/bin:/bin"}, "/", o);
  ASSERT_TRUE(p.expect("name? ")) << p.output();
  // line() ends with a carriage return, which the terminal turns into the newline that read waits
  // for.
  p.line("quarn");
  ASSERT_TRUE(p.expect("hello quarn\n")) << p.output();
  EXPECT_EQ(p.wait(), 3);
  EXPECT_EQ(p.output().find('\r'), std::string::npos);
}

TEST(Pty, ExpectIsFalseWhenTheOutputEndsOrTheBoundPasses) {
  Pty ends({"/bin/sh", "-c", "echo done"}, {}, "/");
  EXPECT_FALSE(ends.expect("never"));
  EXPECT_EQ(ends.wait(), 0);
  // The terminal turns echo's newline into "\r\n", and the '\r' stays because dropCarriageReturns
  // is off by default.
  EXPECT_EQ(ends.output(), "done\r\n") << "carriage returns kept by default";

  Pty hangs({"/bin/sleep", "30"}, {}, "/");
  int64_t start = quarntest::nowMs();
  EXPECT_FALSE(hangs.expect("never", 300));
  // The bound is 300 ms against a 30 s sleep, so the loose 20 s check only shows that expect did
  // not wait for the program.
  EXPECT_LT(quarntest::nowMs() - start, 20000);
}

TEST(Pty, CtrlCReachesTheProgramAndAHungOneIsKilled) {
  Pty p({"/bin/sleep", "30"}, {}, "/");
  // Ctrl-C is typed only once the child is running sleep, so the interrupt reaches sleep itself.
  ASSERT_TRUE(quarntest::runsProgram(p.pid(), "/bin/sleep"));
  p.interrupt();
  EXPECT_EQ(p.wait(), 128 + SIGINT);

  Pty ignoring({"/bin/sh", "-c", "trap '' INT; exec sleep 100"}, {}, "/");
  // sleep inherits the ignored SIGINT through exec, so only the 200 ms bound ends it, by SIGKILL.
  EXPECT_EQ(ignoring.wait(200), 128 + SIGKILL);
}

TEST(Waiting, WaitBoundedKillsAChildStillRunning) {
  pid_t quick = fork();
  if (quick == 0) _exit(7);
  EXPECT_EQ(quarntest::waitBounded(quick, 30000), 7);
  pid_t slow = fork();
  if (slow == 0) {
    // pause returns only on a signal, so this child outlives the 100 ms bound.
    pause();
    _exit(0);
  }
  // -1 means the bound passed, and processEnded then shows that the child was killed as well.
  EXPECT_EQ(quarntest::waitBounded(slow, 100), -1);
  EXPECT_TRUE(quarntest::processEnded(slow));
}

TEST(Waiting, ProcessStatesAreSeenAsTheyHappen) {
  TempDir d;
  std::string file = d.file("held");
  ASSERT_TRUE(quarntest::writeAll(file, ""));
  pid_t pid = fork();
  if (pid == 0) {
    // The shell opens the file on descriptor 3 and then execs sleep, which inherits it, so
    // holdsOpen must find the file under the sleep process.
    execl("/bin/sh", "sh", "-c", "exec 3<\"$1\"; exec sleep 30", "sh", file.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  EXPECT_TRUE(quarntest::runsProgram(pid, "/bin/sleep"));
  EXPECT_TRUE(quarntest::holdsOpen(pid, file));
  EXPECT_FALSE(quarntest::processEnded(pid));
  kill(pid, SIGKILL);
  // Before waitpid the killed child is still a zombie, and endsWithin must already count it as
  // ended.
  EXPECT_TRUE(quarntest::endsWithin(pid, 30000)) << "a zombie has ended";
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(quarntest::processEnded(pid));
}

// A held semaphore is free again once its holder is gone.
TEST(PlantSemaphore, HeldUntilTheHolderEnds) {
  TempDir d;
  // ftok on a fresh directory gives this test a key of its own.
  key_t key = ftok(d.path().c_str(), 'T');
  ASSERT_NE(key, static_cast<key_t>(-1));
  pid_t holder = -1;
  ASSERT_TRUE(quarntest::plantSemaphore(key, "held", &holder));
  ASSERT_GT(holder, 0);
  int id = semget(key, 1, 0);
  ASSERT_GE(id, 0);
  // The holder keeps the one unit it set taken, so the value reads 0 while it lives.
  EXPECT_EQ(semctl(id, 0, GETVAL), 0);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  // The holder's undo gives the unit back when it dies, so the value reads 1 again.
  EXPECT_EQ(semctl(id, 0, GETVAL), 1);
  // Removes the semaphore set so the key is free for later runs.
  semctl(id, 0, IPC_RMID);
}

}  // namespace
