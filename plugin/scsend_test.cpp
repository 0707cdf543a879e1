// The package's sending scripts in a sandbox with the real quarncc, quarncs
// and the stand-in agent.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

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

const char kSendLine[] = "scsend: sending it to the support centre if it changed since it was last sent";

TEST_F(Scsend, CollectsThenSendsOnlyWhatChanged) {
  auto r = sb_.run({"scsend.sh", "-v"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(splitLines(r.out),
            (std::vector<std::string>{collectLine(), "scsend: collected", kSendLine, "scsend: sent"}));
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
      {"collection fails", "", nullptr, nullptr, true, 246,
       {"", "scsend: collection failed (quarncc status 246)"}, false},
      {"the collector refuses: a sender runs", "", nullptr, "quarncs", false, 254,
       {"", "scsend: not collected: another collector or a sender is running (quarncc status 254)"}, false},
      {"the collector cannot be run", "", "", nullptr, false, 126,
       {"", "scsend: collection failed (quarncc status 126)"}, false},
      {"the transfer fails", "data: error -52 2 300\n", nullptr, nullptr, false, 231,
       {"", "scsend: collected", kSendLine, "*", "scsend: sending failed (quarncs status 231)"}, true},
      {"the agent is not operating", "status = maintenance\n", nullptr, nullptr, false, 1,
       {"", "scsend: collected", kSendLine, "scsend: sending failed (quarncs status 1)"}, false},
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
        sb_.writeFile(std::string(plugintest::kBin) + "/" + row.running, quarntest::readAll("/bin/sleep"), 0755);
        other = sb_.spawn({row.running, "300"});
        usleep(100 * 1000);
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

TEST_F(Scsend, ARunThatFindsAnotherOneDoesNothing) {
  int fd = open(sb_.path(std::string(plugintest::kBin) + "/scsend_lib.sh").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  auto r = sb_.run({"scsend.sh", "-v"});
  close(fd);
  EXPECT_EQ(r.status, 254);
  EXPECT_EQ(r.out, "scsend: another collection or sending is running: nothing collected or sent\n");
  EXPECT_EQ(exportDir(), std::vector<std::string>{});
  EXPECT_EQ(journal(), std::vector<std::string>{});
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
  for (int i = 0; i < 1500; ++i) {
    if (done()) return true;
    usleep(20 * 1000);
  }
  return done();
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
                  "i=0; while [ ! -e \"$QUARN_TEST_ROOT/gate\" ] && [ $i -lt 1500 ]; do sleep 0.02; i=$((i+1)); done\n"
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
  EXPECT_EQ(sb_.readFile("/b.out"), "scsend: another collection or sending is running: nothing collected or sent\n");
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
