// The plug-in's children, linked directly: what a stuck program leaves
// behind once its time is up, and detached starts.
#include "child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "waiting.h"

namespace {

TEST(PluginChild, TimeOutEndsWhatTheProgramStartedEvenWhenItIgnoresSigterm) {
  // The program ends at SIGTERM; what it left running in its group ignores
  // SIGTERM and is ended only by the SIGKILL to the group.
  int p[2];
  ASSERT_EQ(0, pipe2(p, O_CLOEXEC));
  quarnplug::CChildProcess child;
  ASSERT_EQ(
      0, child.start({"/bin/sh", "-c", "(trap '' TERM; exec sleep 300) & echo $!; exec sleep 300"},
                     p[1]));
  close(p[1]);
  char buf[32] = {};
  ASSERT_GT(read(p[0], buf, sizeof buf - 1), 0);
  close(p[0]);
  const pid_t left = static_cast<pid_t>(atol(buf));
  ASSERT_GT(left, 0);
  int wstat = 0;
  EXPECT_FALSE(child.wait(1, wstat));
  EXPECT_TRUE(quarntest::endsWithin(left, 5000))
      << "pid " << left << " outlived its group's time-out";
  if (!quarntest::processEnded(left)) kill(left, SIGKILL);
}

TEST(PluginChild, StartRefusesWhatCannotRunAndReportsAFailedExec) {
  quarnplug::CChildProcess child;
  EXPECT_EQ(-1, child.start({}));
  EXPECT_EQ(-1, child.start({"relative/program"}));
  EXPECT_EQ(-1, child.start({"/nonexistent/program"}));
  EXPECT_EQ(-1, quarnplug::startDetached({"/nonexistent/program"}));
  // Nothing is left to reap.
  int wstat;
  EXPECT_EQ(-1, waitpid(-1, &wstat, WNOHANG));
  EXPECT_EQ(0, child.start({"/bin/sh", "-c", "exit 4"}));
  ASSERT_TRUE(child.wait(10, wstat));
  EXPECT_EQ(4, WEXITSTATUS(wstat));
}

TEST(PluginChild, DetachedProgramRunsInASessionOfItsOwnNotAsOurChild) {
  char dir[] = "/tmp/plugin_child_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string mark = std::string(dir) + "/mark";
  ASSERT_EQ(0, quarnplug::startDetached({"/bin/sh", "-c",
                                         "echo $$ $PPID $(ps -o sid= -p $$) > " + mark + ".t; mv " +
                                             mark + ".t " + mark}));
  std::string text;
  for (int i = 0; i < 250 && text.empty(); ++i) {
    std::ifstream in(mark);
    std::getline(in, text);
    if (text.empty()) usleep(20000);
  }
  long pid = 0, ppid = 0, sid = 0;
  ASSERT_EQ(3, sscanf(text.c_str(), "%ld %ld %ld", &pid, &ppid, &sid)) << text;
  EXPECT_NE(getpid(), ppid);
  EXPECT_NE(getsid(0), sid);
  int wstat;
  EXPECT_EQ(-1, waitpid(-1, &wstat, WNOHANG));  // nothing of ours left
  unlink(mark.c_str());
  rmdir(dir);
}

}  // namespace
