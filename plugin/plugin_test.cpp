// The installed libquarnplug.so, loaded and called by the stand-in agent's
// driver as the agent does, in a sandbox with the real collector, sender and
// sending scripts.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "plugin_test_support.h"

namespace {

using plugintest::kExport;
using plugintest::PluginTest;
using quarntest::splitLines;

// Runs a shell command line and returns its standard output.
std::string capture(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

class Plugin : public PluginTest {
 protected:
  std::string expectedPath() const { return sb_.path(exportFile(".new")); }

  // For the life of the object, a process runs the package's program NAME
  // (the collector counts the processes whose executable is its own program
  // or the sender's): the real collector on a directory of its own, held at
  // its package listing; a stand-in sender that only waits.
  class Running {
   public:
    Running(Plugin& t, const char* name) : t_(t) {
      if (!name) return;
      const std::string gate = t_.sb_.path("/hold-rpm");
      if (std::string(name) == "quarncc") {
        const std::string marker = t_.sb_.path("/in-listing");
        // The listing waits while the gate exists (a minute at most).
        t_.packages(t_.packages_,
                    "case \"$*\" in *-qa*) : > '" + marker + "'; i=0; while [ -e '" + gate +
                        "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done;; esac");
        t_.sb_.writeFile("/hold-rpm", "");
        unlink(marker.c_str());
        t_.sb_.mkdirs("/held");
        pid_ = t_.sb_.spawn({"quarncc", t_.sb_.path("/held")});
        quarntest::waitUntil([&] { return t_.sb_.exists("/in-listing"); }, 12000);
        EXPECT_TRUE(t_.sb_.exists("/in-listing"))
            << "the held collector never reached its package listing";
      } else {
        restore_ = name;
        t_.sb_.writeFile(std::string(plugintest::kBin) + "/" + name,
                         quarntest::readAll("/bin/sleep"), 0755);
        pid_ = t_.sb_.spawn({name, "300"});
        EXPECT_TRUE(
            quarntest::runsProgram(pid_, t_.sb_.path(std::string(plugintest::kBin) + "/" + name)));
      }
    }
    ~Running() {
      if (pid_ <= 0) return;
      unlink(t_.sb_.path("/hold-rpm").c_str());
      kill(pid_, SIGKILL);
      quarntest::Sandbox::wait(pid_);
      if (!restore_.empty()) t_.sb_.installProgram(restore_);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    Plugin& t_;
    pid_t pid_ = -1;
    std::string restore_;
  };
};

TEST_F(Plugin, ExportsOnlyTheTwoEntryPointsAndNeedsTheAgentByName) {
  const std::string lib = sb_.path("/opt/velta/quarn/lib/libquarnplug.so");
  std::set<std::string> names;
  for (const std::string& line : splitLines(capture("nm -D --defined-only '" + lib + "'"))) {
    names.insert(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_EQ(names, (std::set<std::string>{"RMG_GetSInfo", "RMG_SendSOrder"}));
  const std::string dynamic = capture("readelf -d '" + lib + "'");
  EXPECT_NE(dynamic.find("Shared library: [libkvacom.so.2.0]"), std::string::npos) << dynamic;
}

TEST_F(Plugin, GetSInfoWithoutAPathEmptiesTheStringsAndRunsNothing) {
  fakeProgram("quarncc", "echo ran > \"$QUARN_TEST_ROOT/collector-ran\"\n");
  auto r = drive({"getsinfo", "nullpath"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "result=0\nfirst=\nthird=\n");
  waitDescendants();
  EXPECT_FALSE(sb_.exists("/collector-ran"));
  EXPECT_EQ(exportDir(), std::vector<std::string>{});
}

TEST_F(Plugin, GetSInfoHandsBackTheFinishedFileWithTheWholeConfiguration) {
  auto r = drive({"getsinfo"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "result=0\npath=" + expectedPath() + "\nfirst=\nthird=\n");
  EXPECT_EQ(plugintest::wholeConfigurationProblem(quarntest::readAll(expectedPath()), packages_),
            "");
  EXPECT_EQ(exportDir(), std::vector<std::string>{"swconf_host-a.new"});
  // Nothing was sent: the agent only asks for the file.
  EXPECT_EQ(inbox(), std::vector<std::string>{});
}

TEST_F(Plugin, GetSInfoFailures) {
  struct Row {
    const char* name;
    const char* fakeCollector;  // null: the real quarncc
    const char* running;        // a program of the package that runs meanwhile, or null
    bool removeExport;
    int result;
  } rows[] = {
      {"another collector runs", nullptr, "quarncc", false, 23},
      {"a sender runs", nullptr, "quarncs", false, 23},
      {"the collector cannot write the export directory", nullptr, nullptr, true, -1},
      {"the collector's own refusal", "exit 254\n", nullptr, false, 23},
      {"the collector wrote the file but failed",
       "printf '\"EOF\"\\n' > \"$1/swconf_host-a.new\"; exit 1\n", nullptr, false, -1},
      {"the collector reports success but left no file", "exit 0\n", nullptr, false, -1},
      {"the collector is killed", "kill -9 $$\n", nullptr, false, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sb_.installProgram("quarncc");
    if (row.fakeCollector) fakeProgram("quarncc", row.fakeCollector);
    for (const std::string& f : exportDir())
      unlink(sb_.path(std::string(kExport) + "/" + f).c_str());
    if (row.removeExport) rmdir(sb_.path(kExport).c_str());
    {
      Running other(*this, row.running);
      auto r = drive({"getsinfo"});
      EXPECT_EQ(r.status, 0) << r.err;
      std::vector<std::string> lines = splitLines(r.out);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0], "result=" + std::to_string(row.result));
      // The caller's buffer is left alone on a failure.
      EXPECT_EQ(lines.size() > 1 ? lines[1] : "", "path=");
    }
    if (row.result == 23 && !row.fakeCollector) {
      EXPECT_EQ(exportDir(), std::vector<std::string>{}) << "the refused collector wrote something";
    }
    sb_.mkdirs(kExport);
  }
}

TEST_F(Plugin, GetSInfoStopsACollectorThatDoesNotEnd) {
  // Test builds take a short limit from the environment; the real one is an hour.
  sb_.setEnv("QUARN_TEST_PLUG_COLLECT_SECONDS", "1");
  fakeProgram("quarncc", "echo $$ > \"$QUARN_TEST_ROOT/collector.pid\"\nexec sleep 300\n");
  auto r = drive({"getsinfo"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(splitLines(r.out).at(0), "result=-1");
  pid_t pid = std::stoi(sb_.readFile("/collector.pid"));
  EXPECT_NE(kill(pid, 0), 0) << "the collector still runs";
}

// True once PID has ended (gone, or a zombie nobody reaped yet), waiting at most SECONDS.
bool endsWithin(pid_t pid, int seconds) { return quarntest::endsWithin(pid, seconds * 1000); }

// The real collector, stopped while its package listing hangs: the listing's
// process group (rpm and what it started) is ended with it, nothing lives on.
TEST_F(Plugin, GetSInfoStopsTheCollectorsCommandsToo) {
  sb_.setEnv("QUARN_TEST_PLUG_COLLECT_SECONDS", "5");
  const std::string pidFile = sb_.path("/listing.pid");
  const std::string childFile = sb_.path("/listing-child.pid");
  // The listing starts a child of its own, then waits (ignoring SIGTERM, as
  // a stuck rpm may).
  packages(packages_, "case \"$*\" in *-qa*) trap '' TERM; sleep 300 & echo $! > '" + childFile +
                          "'; echo $$ > '" + pidFile + "'; wait;; esac");
  auto r = drive({"getsinfo"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(splitLines(r.out).at(0), "result=-1");
  ASSERT_TRUE(sb_.exists("/listing.pid")) << "the collector never reached its package listing";
  for (const char* file : {"/listing.pid", "/listing-child.pid"}) {
    SCOPED_TRACE(file);
    pid_t pid = std::stoi(sb_.readFile(file));
    EXPECT_TRUE(endsWithin(pid, 10)) << "the listing still runs";
    if (kill(pid, 0) == 0) kill(pid, SIGKILL);
  }
}

TEST_F(Plugin, TwoThreadsOfTheAgentGetOneWholeFileOrAreToldToWait) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto r = drive({"-t", "2", "getsinfo"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = splitLines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    int ok = 0;
    for (size_t i = 0; i < 2; ++i) {
      const std::string head = "thread=" + std::to_string(i + 1) + " result=";
      if (lines[i] == head + "0 path=" + expectedPath()) {
        ++ok;
      } else {
        EXPECT_EQ(lines[i], head + "23 path=");
      }
    }
    EXPECT_GE(ok, 1) << r.out;
    EXPECT_EQ(plugintest::wholeConfigurationProblem(quarntest::readAll(expectedPath()), packages_),
              "");
    EXPECT_EQ(exportDir(), std::vector<std::string>{"swconf_host-a.new"});
  }
}

TEST_F(Plugin, OrdersThatStartNothing) {
  fakeProgram("scsend_lib.sh", "echo \"$@\" >> \"$QUARN_TEST_ROOT/script-ran\"\n");
  struct Row {
    const char* order;
    const char* agentSettings;
    int result;
    bool asksAgent;
  } rows[] = {
      {"21", "", 0, false},
      {"22", "", 0, false},
      {"0x10000", "", 0, false},
      {"0x20000", "", 0, false},
      {"0x30000", "", 0, false},
      {"33", "", -641, false},
      {"0", "", -641, false},
      {"-1", "", -641, false},
      {"20", "status = maintenance\n", 0, true},
      {"20", "status = stopped\n", 0, true},
      {"20", "status: fail -3\n", 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("order ") + row.order + " with settings '" + row.agentSettings + "'");
    agent(row.agentSettings);
    unlink(sb_.path(plugintest::kJournal).c_str());
    auto r = drive({"--", "sendsorder", row.order});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "result=" + std::to_string(row.result) + "\n");
    std::vector<std::string> j = journal();
    EXPECT_EQ(j.size(), row.asksAgent ? 1u : 0u);
    if (!j.empty()) {
      EXPECT_EQ(j[0].rfind("STATUS ", 0), 0u) << j[0];
    }
  }
  waitDescendants();
  EXPECT_FALSE(sb_.exists("/script-ran"));
}

TEST_F(Plugin, Order32StartsTheScriptWithoutAskingTheAgent) {
  agent("status = maintenance\n");
  fakeProgram("scsend_lib.sh", "echo \"args=$#\" >> \"$QUARN_TEST_ROOT/script-ran\"\n");
  auto r = drive({"sendsorder", "32"});
  EXPECT_EQ(r.out, "result=0\n");
  waitDescendants();
  EXPECT_EQ(sb_.readFile("/script-ran"), "args=0\n");
  EXPECT_EQ(journal(), std::vector<std::string>{});
}

TEST_F(Plugin, TheScriptRunsDetachedFromTheAgentWithoutItsDescriptors) {
  // The script waits for the test to let it go, which happens only after the
  // driver (the agent) has returned and ended; then it records what it has.
  fakeProgram(
      "scsend_lib.sh",
      "stdout=$(readlink /proc/$$/fd/1); stderr=$(readlink /proc/$$/fd/2)\n"
      "i=0\n"
      "while [ ! -e \"$QUARN_TEST_ROOT/go\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
      "out=\"$QUARN_TEST_ROOT/script-saw\"\n"
      "{ [ -e /proc/$$/fd/57 ] && echo 'fd 57 open' || echo 'fd 57 closed'\n"
      "  echo \"stdout $stdout\"\n"
      "  echo \"stderr $stderr\"\n"
      "  echo \"session $(cut -d' ' -f6 /proc/$$/stat)\"\n"
      "} > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n");
  // A descriptor of "the agent" that must not reach the script.
  int fd = open(sb_.path("/agent-file").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(dup2(fd, 57), 57);
  close(fd);
  auto r = drive({"sendsorder", "32"});
  close(57);
  EXPECT_EQ(r.out, "result=0\n");
  EXPECT_FALSE(sb_.exists("/script-saw"));
  sb_.writeFile("/go", "");
  waitDescendants();
  std::vector<std::string> saw = splitLines(sb_.readFile("/script-saw"));
  ASSERT_EQ(saw.size(), 4u) << "the script did not finish";
  EXPECT_EQ(saw[0], "fd 57 closed");
  EXPECT_EQ(saw[1], "stdout /dev/null");
  EXPECT_EQ(saw[2], "stderr /dev/null");
  EXPECT_NE(saw[3], "session " + std::to_string(getsid(0)))
      << "the script stayed in the agent's session";
}

TEST_F(Plugin, MissingScriptIsReportedNotStartedInTheDark) {
  unlink(sb_.path("/opt/velta/quarn/bin/scsend_lib.sh").c_str());
  EXPECT_EQ(drive({"sendsorder", "32"}).out, "result=-1\n");
  EXPECT_EQ(drive({"sendsorder", "20"}).out, "result=-1\n");
  mkdir(sb_.path("/opt/velta/quarn/bin/scsend_lib.sh").c_str(), 0755);
  EXPECT_EQ(drive({"sendsorder", "32"}).out, "result=-1\n");
}

TEST_F(Plugin, Order20WhileOperatingSendsTheConfigurationInTheBackground) {
  auto r = drive({"sendsorder", "20"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "result=0\n");
  waitDescendants();
  ASSERT_EQ(inbox(), std::vector<std::string>{"0001-swconf_host-a.csv"});
  const std::string received =
      sb_.readFile(std::string(plugintest::kInbox) + "/0001-swconf_host-a.csv");
  EXPECT_EQ(plugintest::wholeConfigurationProblem(received, packages_), "");
  EXPECT_EQ(sb_.readFile(exportFile(".csv")), received);

  // The agent asks again: nothing changed, nothing is sent twice.
  EXPECT_EQ(drive({"sendsorder", "20"}).out, "result=0\n");
  waitDescendants();
  EXPECT_EQ(inbox().size(), 1u);
}

TEST_F(Plugin, AgentAsksForTheConfigurationThenOrdersASend) {
  auto r = drive({"getsinfo"});
  ASSERT_EQ(splitLines(r.out).at(0), "result=0");
  const std::string collected = quarntest::readAll(expectedPath());
  packages({"bash", "coreutils", "rpm", "zsh"});
  EXPECT_EQ(drive({"sendsorder", "32"}).out, "result=0\n");
  waitDescendants();
  ASSERT_EQ(inbox(), std::vector<std::string>{"0001-swconf_host-a.csv"});
  const std::string received =
      sb_.readFile(std::string(plugintest::kInbox) + "/0001-swconf_host-a.csv");
  EXPECT_EQ(plugintest::wholeConfigurationProblem(received, packages_), "");
  EXPECT_NE(received, collected) << "the send collected afresh";
}

}  // namespace
