#include "os/child.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "os/fd.h"
#include "waiting.h"

namespace {

using quarn::os::Child;
using quarn::os::ExecPlan;
using quarn::os::UniqueFd;

ExecPlan shell(const std::string& command) {
  ExecPlan plan;
  plan.argv = {"/bin/sh", "-c", command};
  return plan;
}

// A pipe whose write end becomes the child's standard output.
struct OutPipe {
  UniqueFd read, write;
  OutPipe() {
    int p[2];
    if (pipe2(p, O_CLOEXEC) == 0) {
      read.reset(p[0]);
      write.reset(p[1]);
    }
  }
  // Everything the child writes, once the parent's write end is closed.
  std::string rest() {
    write.reset();
    std::string out;
    quarn::os::readAll(read.get(), out, 1 << 20);
    return out;
  }
};

TEST(OsChild, ExecFailureIsReportedWithItsErrno) {
  char dir[] = "/tmp/os_child_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string plain = std::string(dir) + "/plain";
  UniqueFd made(open(plain.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  ASSERT_TRUE(made.valid());
  made.reset();
  struct Row {
    const char* name;
    std::string program;
    int failureExit;
    int wantErrno;
    int wantExit;
  } rows[] = {
      {"missing", "/nonexistent/program", 127, ENOENT, 127},
      {"directory", "/", 127, EACCES, 127},
      {"not executable", plain, 127, EACCES, 127},
      {"errno as code", "/nonexistent/program", quarn::os::kExitWithErrno, ENOENT, ENOENT},
  };
  for (const Row& r : rows) {
    ExecPlan plan;
    plan.argv = {r.program};
    plan.execFailureExit = r.failureExit;
    Child child;
    errno = 0;
    EXPECT_FALSE(child.start(plan)) << r.name;
    EXPECT_EQ(r.wantErrno, errno) << r.name;
    EXPECT_EQ(r.wantErrno, child.execErrno()) << r.name;
    int wstat = 0;
    ASSERT_EQ(1, child.wait(5000, wstat)) << r.name;
    EXPECT_TRUE(WIFEXITED(wstat)) << r.name;
    EXPECT_EQ(r.wantExit, WEXITSTATUS(wstat)) << r.name;
  }
  unlink(plain.c_str());
  rmdir(dir);
  Child none;
  ExecPlan empty;
  EXPECT_FALSE(none.start(empty));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_FALSE(none.held());
}

TEST(OsChild, ExitCodeAndSignalAreReported) {
  struct Row {
    const char* command;
    bool exited;
    int value;  // exit code or signal
  } rows[] = {
      {"exit 0", true, 0},
      {"exit 7", true, 7},
      {"exit 255", true, 255},
      {"kill -TERM $$", false, SIGTERM},
      {"kill -KILL $$", false, SIGKILL},
  };
  for (const Row& r : rows) {
    Child child;
    ASSERT_TRUE(child.start(shell(r.command))) << r.command;
    EXPECT_EQ(0, child.execErrno());
    int wstat = 0;
    ASSERT_EQ(1, child.wait(-1, wstat)) << r.command;
    EXPECT_EQ(wstat, child.status());
    EXPECT_FALSE(child.held());
    if (r.exited) {
      ASSERT_TRUE(WIFEXITED(wstat)) << r.command;
      EXPECT_EQ(r.value, WEXITSTATUS(wstat)) << r.command;
    } else {
      ASSERT_TRUE(WIFSIGNALED(wstat)) << r.command;
      EXPECT_EQ(r.value, WTERMSIG(wstat)) << r.command;
    }
    // Reaped once: later waits give the same status, never another child's.
    int again = 0;
    EXPECT_EQ(1, child.wait(0, again));
    EXPECT_EQ(wstat, again);
  }
}

TEST(OsChild, TimeLimitEndsTheWholeGroupAGrandchildToo) {
  // The grandchild ignores SIGTERM, so only the SIGKILL to the group ends it.
  OutPipe out;
  ExecPlan plan = shell("(trap '' TERM; exec sleep 300) & echo $!; exec sleep 300");
  plan.stdio[1] = out.write.get();
  plan.group = ExecPlan::kNewGroup;
  Child child;
  ASSERT_TRUE(child.start(plan));
  out.write.reset();
  char buf[32] = {};
  ssize_t n = read(out.read.get(), buf, sizeof buf - 1);
  ASSERT_GT(n, 0);
  const pid_t grandchild = static_cast<pid_t>(atol(buf));
  ASSERT_GT(grandchild, 0);
  EXPECT_EQ(child.pid(), getpgid(grandchild));

  int wstat = 0;
  const long long before = quarn::os::monotonicMs();
  EXPECT_EQ(0, child.wait(200, wstat));
  EXPECT_GE(quarn::os::monotonicMs() - before, 200);
  EXPECT_TRUE(child.held());
  EXPECT_TRUE(child.end(300));
  EXPECT_FALSE(child.held());
  EXPECT_TRUE(WIFSIGNALED(child.status()));
  EXPECT_EQ(SIGTERM, WTERMSIG(child.status()));
  EXPECT_TRUE(quarntest::endsWithin(grandchild, 5000)) << grandchild;
}

TEST(OsChild, DestructionEndsAndReaps) {
  pid_t pid = -1;
  {
    ExecPlan plan = shell("exec sleep 300");
    plan.group = ExecPlan::kNewGroup;
    Child child;
    ASSERT_TRUE(child.start(plan));
    pid = child.pid();
    ASSERT_FALSE(quarntest::processEnded(pid));
  }
  // Ended, and reaped by the destructor: no zombie is left to wait for.
  EXPECT_TRUE(quarntest::processEnded(pid));
  int wstat;
  EXPECT_EQ(-1, waitpid(pid, &wstat, WNOHANG));
  EXPECT_EQ(ECHILD, errno);

  // A child that failed its exec is reaped too.
  {
    ExecPlan plan;
    plan.argv = {"/nonexistent/program"};
    Child child;
    EXPECT_FALSE(child.start(plan));
    pid = child.pid();
  }
  EXPECT_EQ(-1, waitpid(pid, &wstat, WNOHANG));
  EXPECT_EQ(ECHILD, errno);
}

TEST(OsChild, ReleasedChildIsTheCallersToWaitFor) {
  Child child;
  ASSERT_TRUE(child.start(shell("exit 3")));
  pid_t pid = child.release();
  EXPECT_FALSE(child.held());
  int wstat = 0;
  ASSERT_EQ(1, quarn::os::waitChild(pid, 5000, wstat));
  EXPECT_EQ(3, WEXITSTATUS(wstat));
  EXPECT_EQ(-1, quarn::os::waitChild(pid, 0, wstat));
  EXPECT_EQ(ECHILD, errno);
}

TEST(OsChild, DescriptorsAreNotLeakedIntoTheChild) {
  // Inheritable on purpose: only the plan decides whether the child keeps it.
  UniqueFd stray(open("/dev/null", O_RDONLY));
  ASSERT_TRUE(stray.valid());
  for (bool closeOthers : {true, false}) {
    ExecPlan plan;
    plan.argv = {"/bin/sleep", "30"};
    for (int& fd : plan.stdio) fd = quarn::os::kDevNull;
    plan.closeOthers = closeOthers;
    Child child;
    ASSERT_TRUE(child.start(plan));
    // The program runs (start() returns after the exec). Its dynamic loader
    // may still hold a library open for a moment: a descriptor leaked by the
    // start stays, one of the loader's goes, so the listing is read again
    // until it is as expected or a bound has passed.
    auto listing = [&child] {
      std::set<int> open;
      DIR* d = opendir(("/proc/" + std::to_string(child.pid()) + "/fd").c_str());
      if (d == nullptr) return open;
      while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') open.insert(atoi(e->d_name));
      }
      closedir(d);
      return open;
    };
    std::set<int> open;
    if (closeOthers) {
      quarntest::waitUntil([&] { return (open = listing()) == std::set<int>({0, 1, 2}); }, 5000);
      EXPECT_EQ(std::set<int>({0, 1, 2}), open);
    } else {
      quarntest::waitUntil([&] { return (open = listing()).count(stray.get()) == 1; }, 5000);
      EXPECT_EQ(1u, open.count(stray.get()));  // with whatever else was inheritable
    }
    EXPECT_TRUE(child.end(1000));
  }
}

TEST(OsChild, StandardStreamsEnvironmentAndHook) {
  OutPipe out;
  ExecPlan plan = shell("cat; echo \"$ONLY\" \"${HOME-unset}\"; echo err >&2");
  plan.stdio[0] = quarn::os::kDevNull;
  plan.stdio[1] = out.write.get();
  plan.stdio[2] = out.write.get();
  plan.setEnv = true;
  plan.env = {"ONLY=this", "PATH=/usr/bin:/bin"};
  Child child;
  ASSERT_TRUE(child.start(plan));
  EXPECT_EQ("this unset\nerr\n", out.rest());
  int wstat = 0;
  ASSERT_EQ(1, child.wait(5000, wstat));
  EXPECT_EQ(0, WEXITSTATUS(wstat));

  // The hook runs in the child before the streams are set.
  OutPipe hooked;
  ExecPlan withHook = shell("echo out; echo err >&2");
  withHook.stdio[1] = hooked.write.get();
  static int hookTarget;
  hookTarget = hooked.write.get();
  withHook.childHook = [](void*) { dup2(hookTarget, 2); };
  Child second;
  ASSERT_TRUE(second.start(withHook));
  EXPECT_EQ("out\nerr\n", hooked.rest());
}

TEST(OsChild, SessionAndSignalDefaults) {
  // The parent ignores SIGUSR1 and blocks SIGUSR2: a plan with default
  // signals gives the program neither.
  struct sigaction ign {
  }, oldAction{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGUSR1, &ign, &oldAction);
  sigset_t usr2, oldMask;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  sigprocmask(SIG_BLOCK, &usr2, &oldMask);
  for (bool defaults : {false, true}) {
    OutPipe out;
    // The program itself reads its status: a shell blocks signals while it
    // waits for a command.
    ExecPlan plan = shell("exec grep -E '^(SigBlk|SigIgn|NSsid)' /proc/self/status");
    plan.stdio[1] = out.write.get();
    plan.group = ExecPlan::kNewSession;
    plan.defaultSignals = defaults;
    Child child;
    ASSERT_TRUE(child.start(plan));
    const std::string text = out.rest();
    int wstat = 0;
    ASSERT_EQ(1, child.wait(5000, wstat));
    unsigned long long blocked = 0, ignored = 0;
    int sid = 0;
    ASSERT_EQ(3,
              sscanf(text.c_str(), "NSsid: %d SigBlk: %llx SigIgn: %llx", &sid, &blocked, &ignored))
        << text;
    EXPECT_EQ(child.pid(), sid);
    EXPECT_EQ(defaults ? 0u : 1u, (blocked >> (SIGUSR2 - 1)) & 1) << text;
    EXPECT_EQ(defaults ? 0u : 1u, (ignored >> (SIGUSR1 - 1)) & 1) << text;
  }
  sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGUSR1, &oldAction, nullptr);
}

int gHandlerPipe = -1;

TEST(OsChild, NoHandlerOfTheParentRunsInTheChild) {
  int p[2];
  ASSERT_EQ(0, pipe2(p, O_CLOEXEC));
  UniqueFd readEnd(p[0]), writeEnd(p[1]);
  gHandlerPipe = writeEnd.get();
  struct sigaction sa {
  }, old{};
  sa.sa_handler = [](int) {
    ssize_t ignored = write(gHandlerPipe, "H", 1);
    (void)ignored;
  };
  sigemptyset(&sa.sa_mask);
  sigaction(SIGUSR1, &sa, &old);
  // The signal arrives in the child before its exec.
  ExecPlan plan = shell("exit 0");
  plan.childHook = [](void*) { raise(SIGUSR1); };
  Child child;
  child.start(plan);
  int wstat = 0;
  ASSERT_EQ(1, child.wait(5000, wstat));
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_TRUE(WIFSIGNALED(wstat));
  EXPECT_EQ(SIGUSR1, WTERMSIG(wstat));
  writeEnd.reset();
  std::string got;
  quarn::os::readAll(readEnd.get(), got, 16);
  EXPECT_EQ("", got);
}

TEST(OsProcess, OtherInstanceRunsSeesAChildOfTheSameProgram) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    pause();
    _exit(0);
  }
  EXPECT_TRUE(quarn::os::otherInstanceRuns());
  kill(pid, SIGKILL);
  int wstat;
  waitpid(pid, &wstat, 0);
}

}  // namespace
