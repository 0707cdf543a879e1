// The package's sending scripts in a sandbox with the real quarncc, quarncs
// and the stand-in agent.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "plugin_test_support.h"

namespace {

using plugintest::kExport;
using plugintest::PluginTest;
using quarntest::splitLines;

class Scsend : public PluginTest {
 protected:
  std::string sent(const std::string& name) const {
    return sb_.readFile(std::string(plugintest::kInbox) + "/" + name);
  }
  std::string collectLine() const {
    return "scsend: collecting the software configuration into " + sb_.path(kExport);
  }
};

const char kSendLine[] =
    "scsend: sending it to the support centre if it changed since it was last sent";

TEST_F(Scsend, CollectsThenSendsOnlyWhatChanged) {
  auto r = sb_.run({"scsend.sh", "-v"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(splitLines(r.out), (std::vector<std::string>{collectLine(), "scsend: collected",
                                                         kSendLine, "scsend: sent"}));
  ASSERT_EQ(inbox(), std::vector<std::string>{"0001-swconf_host-a.csv"});
  EXPECT_EQ(plugintest::wholeConfigurationProblem(sent("0001-swconf_host-a.csv"), packages_), "");
  EXPECT_EQ(sb_.readFile(exportFile(".csv")), sent("0001-swconf_host-a.csv"));

  r = sb_.run({"scsend.sh", "-v"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(splitLines(r.out).back(), "scsend: unchanged since it was last sent: nothing sent");
  EXPECT_EQ(inbox().size(), 1u);

  // Quiet as the plug-in starts it: nothing on either stream.
  packages({"bash", "zsh"});
  r = sb_.run({"scsend_lib.sh"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(inbox().size(), 2u);
  EXPECT_EQ(plugintest::wholeConfigurationProblem(sent(inbox()[1]), packages_), "");
}

TEST_F(Scsend, EndsWithTheStatusOfTheStepThatFailed) {
  struct Row {
    const char* name;
    std::string agentSettings;
    const char* fakeCollector;  // replaces quarncc, or null
    const char* running;        // a stand-in of this program of the package runs meanwhile, or null
    bool removeExport;
    int status;
    std::vector<std::string> verboseOut;  // with -v; "" in a row: any line (quarncs' report)
    bool sendAttempted;
  } rows[] = {
      {"collection fails",
       "",
       nullptr,
       nullptr,
       true,
       246,
       {"", "scsend: collection failed (quarncc status 246)"},
       false},
      {"the collector refuses: a sender runs",
       "",
       nullptr,
       "quarncs",
       false,
       254,
       {"", "scsend: not collected: another collector or a sender is running (quarncc status 254)"},
       false},
      {"the collector cannot be run",
       "",
       "",
       nullptr,
       false,
       126,
       {"", "scsend: collection failed (quarncc status 126)"},
       false},
      {"the transfer fails",
       "data: error -52 2 300\n",
       nullptr,
       nullptr,
       false,
       231,
       {"", "scsend: collected", kSendLine, "*", "scsend: sending failed (quarncs status 231)"},
       true},
      {"the agent is not operating",
       "status = maintenance\n",
       nullptr,
       nullptr,
       false,
       1,
       {"", "scsend: collected", kSendLine, "scsend: sending failed (quarncs status 1)"},
       false},
  };
  for (const Row& row : rows) {
    for (bool verbose : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (verbose ? " (-v)" : ""));
      agent(row.agentSettings);
      unlink(sb_.path(plugintest::kJournal).c_str());
      unlink(sb_.path("/opt/KDRWkva/spool/state").c_str());  // the agent's script starts afresh
      sb_.installProgram("quarncc");
      if (row.fakeCollector) {
        // Not executable.
        sb_.writeFile(std::string(plugintest::kBin) + "/quarncc", "#!/bin/sh\n", 0644);
      }
      if (row.removeExport) rmdir(sb_.path(kExport).c_str());
      pid_t other = -1;
      if (row.running) {
        // A process whose executable is the program (only such processes count).
        sb_.writeFile(std::string(plugintest::kBin) + "/" + row.running,
                      quarntest::readAll("/bin/sleep"), 0755);
        other = sb_.spawn({row.running, "300"});
        EXPECT_TRUE(quarntest::runsProgram(
            other, sb_.path(std::string(plugintest::kBin) + "/" + row.running)));
      }
      auto r = verbose ? sb_.run({"scsend.sh", "-v"}) : sb_.run({"scsend.sh"});
      if (other > 0) {
        kill(other, SIGKILL);
        quarntest::Sandbox::wait(other);
        sb_.installProgram(row.running);
      }
      EXPECT_EQ(r.status, row.status) << r.out << r.err;
      std::vector<std::string> lines = splitLines(verbose ? r.out : r.err);
      if (verbose) {
        std::vector<std::string> want = row.verboseOut;
        want[0] = collectLine();
        // quarncs -v passes the agent's error report on: lines of its own.
        if (std::find(want.begin(), want.end(), "*") != want.end()) {
          ASSERT_GT(lines.size(), want.size() - 1);
          lines.erase(lines.begin() + 3, lines.end() - 1);
          want.erase(want.begin() + 3);
        }
        EXPECT_EQ(lines, want);
      } else {
        EXPECT_EQ(r.out, "");
        // The script's own line comes last (the shell may have said why first).
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), row.verboseOut.back());
      }
      bool attempted = false;
      for (const std::string& line : journal()) attempted |= line.rfind("DATA ", 0) == 0;
      EXPECT_EQ(attempted, row.sendAttempted);
      EXPECT_EQ(inbox(), std::vector<std::string>{});
      EXPECT_FALSE(sb_.exists(exportFile(".csv")));
      sb_.mkdirs(kExport);
    }
  }
}

TEST_F(Scsend, RefusesAnUnknownArgument) {
  auto r = sb_.run({"scsend.sh", "-x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "scsend: unknown argument \"-x\" (usage: scsend_lib.sh [-v])\n");
  EXPECT_EQ(exportDir(), std::vector<std::string>{});
}

const char kLockDir[] = "/var/log/velta/quarn/lock";

TEST_F(Scsend, ARunThatFindsAnotherOneDoesNothing) {
  sb_.mkdirs(kLockDir);
  sb_.writeFile(std::string(kLockDir) + "/scsend.lock", "");
  int fd = open(sb_.path(std::string(kLockDir) + "/scsend.lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  auto r = sb_.run({"scsend.sh", "-v"});
  close(fd);
  EXPECT_EQ(r.status, 254);
  EXPECT_EQ(r.out, "scsend: another collection or sending is running: nothing collected or sent\n");
  EXPECT_EQ(exportDir(), std::vector<std::string>{});
  EXPECT_EQ(journal(), std::vector<std::string>{});
}

// Locks every file below DIR that it can open (never following a link) and
// keeps the descriptors; returns how many it holds.
int lockEverything(const std::string& dir, std::vector<int>& held) {
  int count = 0;
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return 0;
  DIR* d = fdopendir(dfd);
  if (d == nullptr) {
    close(dfd);
    return 0;
  }
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // The stand-in agent serialises its callers with a lock of its own in
      // its spool: that one stands for the agent, not for the package.
      if (name == "KDRWkva") continue;
      count += lockEverything(path, held);
    } else if (S_ISREG(st.st_mode)) {
      int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        held.push_back(fd);
        ++count;
      } else {
        close(fd);
      }
    }
  }
  closedir(d);
  return count;
}

// Another user holds a lock on every file of the installation it can open
// (the scripts included, for as long as it likes): configuration sends still
// run, from the operator's quarnsend and from the agent's order 32.
TEST_F(Scsend, NoOtherUserCanHoldTheLock) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  // The sandbox as open to other users as an installation is.
  ASSERT_EQ(chmod(sb_.root().c_str(), 0755), 0);
  // One run first, so the lock exists while the other user looks.
  ASSERT_EQ(sb_.run({"scsend_lib.sh"}).status, 0);
  ASSERT_EQ(inbox().size(), 1u);
  packages({"bash", "zsh"});

  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t hostile = fork();
  ASSERT_GE(hostile, 0);
  if (hostile == 0) {
    close(ready[0]);
    close(release[1]);
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    std::vector<int> held;
    int count = lockEverything(sb_.root(), held);
    char c = count > 0 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    if (read(release[0], &c, 1) < 0) _exit(1);  // until the test closes its end
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  EXPECT_EQ(c, 'y') << "the other user could lock nothing: the test shows nothing";

  auto r = sb_.run({"quarnsend"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(inbox().size(), 2u);

  packages({"bash", "zsh", "tcsh"});
  auto order = drive({"sendsorder", "32"});
  EXPECT_EQ(order.out, "result=0\n");
  // The script runs in the background; the other user keeps its locks meanwhile.
  quarntest::waitUntil([&] { return inbox().size() >= 3; });
  EXPECT_EQ(inbox().size(), 3u) << "order 32 sent nothing";

  close(release[1]);
  EXPECT_EQ(quarntest::Sandbox::wait(hostile), 0);
  waitDescendants();
  struct stat st;
  ASSERT_EQ(lstat(sb_.path(kLockDir).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, 0u);
  ASSERT_EQ(lstat(sb_.path(std::string(kLockDir) + "/scsend.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A lock directory that is a link or another user's is not used: nothing is
// collected or sent.
TEST_F(Scsend, RefusesALockDirectoryThatIsNotRoots) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the directory away";
  const std::string dir = sb_.path(kLockDir);
  struct Row {
    const char* name;
    std::function<void()> make;
    std::string message;
  } rows[] = {
      {"another user's",
       [&] {
         sb_.mkdirs(kLockDir);
         ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
       },
       "scsend: refusing the lock directory " + dir + ": it is not root's\n"},
      {"a link",
       [&] {
         sb_.mkdirs("/home/elsewhere");
         ASSERT_EQ(symlink(sb_.path("/home/elsewhere").c_str(), dir.c_str()), 0);
       },
       "scsend: refusing the lock directory " + dir + ": it is a symbolic link\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.make();
    auto r = sb_.run({"scsend_lib.sh"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, row.message);
    EXPECT_EQ(exportDir(), std::vector<std::string>{});
    EXPECT_EQ(journal(), std::vector<std::string>{});
    std::filesystem::remove_all(dir);
  }
  EXPECT_EQ(quarntest::listDir(sb_.path("/home/elsewhere")), std::vector<std::string>{});
}

TEST_F(Scsend, TwoOrdersTogetherSendOnceAndCorruptNothing) {
  std::vector<std::string> names = packages_;
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A new package each round, and a slow package listing that widens the
    // window in which the two runs overlap.
    names.push_back("pkg" + std::to_string(round));
    packages(names, "sleep 0.2");
    pid_t a = sb_.spawn({"scsend_lib.sh"});
    pid_t b = sb_.spawn({"scsend.sh"});
    std::vector<int> statuses = {quarntest::Sandbox::wait(a), quarntest::Sandbox::wait(b)};
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses[0], 0);
    EXPECT_TRUE(statuses[1] == 0 || statuses[1] == 254) << statuses[1];
    // Exactly one delivery per round, whole, and the kept copy is what was sent.
    std::vector<std::string> got = inbox();
    ASSERT_EQ(got.size(), static_cast<size_t>(round));
    EXPECT_EQ(plugintest::wholeConfigurationProblem(sent(got.back()), packages_), "");
    EXPECT_EQ(sb_.readFile(exportFile(".csv")), sent(got.back()));
  }
  EXPECT_EQ(exportDir(), (std::vector<std::string>{"swconf_host-a.csv", "swconf_host-a.new"}));
}

// Waits (bounded) until `done` holds.
template <typename F>
bool eventually(F done) {
  return quarntest::waitUntil(done);
}

TEST_F(Scsend, ARunBetweenTheStepsOfAnotherOneIsKeptOut) {
  // The first run sends and leaves a kept copy.
  ASSERT_EQ(sb_.run({"scsend_lib.sh"}).status, 0);
  ASSERT_EQ(inbox().size(), 1u);
  packages({"bash", "zsh"});

  // Run A stops between collecting and sending (the script looks at the kept
  // copy with cksum there) until the test opens the gate. Collector and sender
  // both stand still then, so only the script's own lock keeps run B out.
  sb_.fakeCommand("cksum",
                  "echo arrived >> \"$QUARN_TEST_ROOT/at-gate\"\n"
                  "i=0; while [ ! -e \"$QUARN_TEST_ROOT/gate\" ] && [ $i -lt 1500 ]; do sleep "
                  "0.02; i=$((i+1)); done\n"
                  "exec /usr/bin/cksum \"$@\"\n");
  auto arrivals = [&] { return splitLines(sb_.readFile("/at-gate")).size(); };
  pid_t a = sb_.spawn({"scsend_lib.sh"});
  ASSERT_TRUE(eventually([&] { return arrivals() == 1; }));
  pid_t b = sb_.spawn({"scsend.sh", "-v"}, sb_.path("/b.out"));
  // B either ends at once or (without a lock) collects and reaches the gate too.
  int statusB = -1;
  eventually([&] {
    int st;
    if (waitpid(b, &st, WNOHANG) == b) {
      statusB = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return true;
    }
    return arrivals() == 2;
  });
  sb_.writeFile("/gate", "");
  if (statusB < 0) statusB = quarntest::Sandbox::wait(b);
  EXPECT_EQ(quarntest::Sandbox::wait(a), 0);
  EXPECT_EQ(statusB, 254);
  EXPECT_EQ(sb_.readFile("/b.out"),
            "scsend: another collection or sending is running: nothing collected or sent\n");
  std::vector<std::string> got = inbox();
  ASSERT_EQ(got.size(), 2u) << "sent twice";
  EXPECT_EQ(plugintest::wholeConfigurationProblem(sent(got[1]), packages_), "");
  EXPECT_EQ(sb_.readFile(exportFile(".csv")), sent(got[1]));
}

TEST_F(Scsend, AnOrdinaryBuildInstallsTheFixedPaths) {
  const std::string dir = QUARN_PLUGIN_FIXED_SCRIPTS;
  const std::string lib = quarntest::readAll(dir + "/scsend_lib.sh");
  const std::string top = quarntest::readAll(dir + "/scsend.sh");
  for (const std::string* text : {&lib, &top}) {
    EXPECT_EQ(text->find("QUARN_TEST_ROOT"), std::string::npos);
    EXPECT_EQ(text->find("@QUARN"), std::string::npos);
  }
  EXPECT_NE(lib.find("\nbin=\"/opt/velta/quarn/bin\"\n"), std::string::npos);
  EXPECT_NE(lib.find("\nexport_dir=\"/var/log/velta/quarn/export\"\n"), std::string::npos);
  EXPECT_NE(top.find("\nexec \"/opt/velta/quarn/bin/scsend_lib.sh\" \"$@\"\n"), std::string::npos);
  for (const std::string& path : {dir + "/scsend_lib.sh", dir + "/scsend.sh",
                                  sb_.path("/opt/velta/quarn/bin/scsend_lib.sh")}) {
    auto r = sb_.run({"/bin/sh", "-n", path});
    EXPECT_EQ(r.status, 0) << path << ": " << r.err;
  }
}

}  // namespace
