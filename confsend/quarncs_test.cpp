// Black-box tests: the real quarncc and quarncs in a sandbox installation,
// with a fake rpm, a fixed host name and the stand-in agent, whose inbox
// shows what the support centre received.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "agent.h"
#include "constants.h"
#include "rpmdb.h"
#include "sandbox.h"
#include "waiting.h"

namespace {

using quarntest::FakeRpm;
using quarntest::kAgentConf;
using quarntest::kInbox;
using quarntest::kJournal;
using quarntest::listDir;
using quarntest::RpmPackage;
using quarntest::Sandbox;
using quarntest::splitLines;

using quarntest::kErrLog;
using quarntest::kExport;
using quarntest::kHost;
using quarntest::kRouteLog;
// Every log line must start with the sandbox's time stamp, "PID=", five digits or blanks and a
// blank. messages() cuts a fixed 30 characters off each line, so this head is taken to fill
// exactly that width.
const std::string kLogHead = std::string(quarntest::kLogTime) + " PID=[ 0-9]{5} ";

// Exit status as the shell sees the driver's code.
int status(int code) { return code & 0xff; }

// Builds the fake package query output as one four-line block per name, all with the same version,
// release and vendor, so packages differ only by name. For {"zsh"} the block is "NAME=zsh",
// "VERSION=1.0", "RELEASE=1", "VENDOR=Velta Example". The collector turns it into the record
// "LX-F1","zsh","1.0","1","Velta Example" that the diff lines below expect.
std::string pkgLines(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    out += "NAME=" + n + "\nVERSION=1.0\nRELEASE=1\nVENDOR=Velta Example\n";
  }
  return out;
}

// Log messages without time stamp and pid (the format is checked on the way).
std::vector<std::string> messages(const Sandbox& sb, const char* log) {
  // Each line is checked against kLogHead on the way, so every call also asserts the log format of
  // the whole file.
  std::vector<std::string> out;
  for (const std::string& line : splitLines(sb.readFile(log))) {
    EXPECT_TRUE(std::regex_match(line, std::regex(kLogHead + ".*"))) << line;
    // Lines of 30 characters or fewer are kept whole. Such a line has already failed the format
    // check above.
    out.push_back(line.size() > 30 ? line.substr(30) : line);
  }
  return out;
}

// Puts a backslash before each regex metacharacter ("$&" in the replacement is the whole match),
// so paths can be put literally into expected patterns. For example, "/tmp/a.b" becomes
// "/tmp/a\.b".
std::string regexEscape(const std::string& s) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(s, special, R"(\$&)");
}

// The last line, or "" when there is none.
std::string last(const std::vector<std::string>& v) { return v.empty() ? std::string() : v.back(); }

// Whole-line equality, not a substring search. Callers must give a message exactly as messages()
// returns it.
bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

class Quarncs : public ::testing::Test {
 protected:
  void SetUp() override {
    sb_.installProgram("quarncc");
    sb_.installProgram("quarncs");
    sb_.installAgent();
    sb_.writeFile("/opt/velta/quarn/etc/quarn.conf", "FORMAT_VER=1.0\n");
    sb_.writeFile("/etc/redhat-release", "Velta Linux release 9\n");
    sb_.setHostName(kHost);
    // The package list can be replaced later with packages(), which changes what the next
    // collect() records.
    packages({"bash", "coreutils", "rpm"});
  }
  void TearDown() override {
    EXPECT_EQ(listDir(sb_.path("/tmp")), std::vector<std::string>{})
        << "temporary files left behind";
  }

  // Replaces the fake rpm as a whole. qaOutput is the listing the collector reads, and installed
  // holds two fixed entries, one of which owns /etc/redhat-release.
  void packages(const std::vector<std::string>& names) {
    FakeRpm rpm;
    rpm.qaOutput = pkgLines(names);
    rpm.installed = {{"quarn", "3.4.1", "1", "", "", {}},
                     {"velta-release", "9", "1", "", "", {"/etc/redhat-release"}}};
    quarntest::installFakeRpm(sb_, rpm);
  }
  // Runs the real collector, which writes the ".new" file. An ASSERT inside this helper returns
  // only from the helper, so callers keep running after a failed collection.
  void collect() {
    auto r = sb_.run({"quarncc", sb_.path(kExport)});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // With no arguments the export directory is used. Arguments given replace it entirely, so
  // callers passing options must add the directory themselves.
  quarntest::RunResult quarncs(std::vector<std::string> args = {}) {
    if (args.empty()) args.push_back(sb_.path(kExport));
    args.insert(args.begin(), "quarncs");
    return sb_.run(args);
  }
  // Returns a path relative to the sandbox root, for example kExport + "/swconf_host-a.new".
  // Callers wrap it in sb_.path() when a system call needs the real path.
  std::string exportFile(const std::string& suffix) const {
    return std::string(kExport) + "/swconf_" + kHost + suffix;
  }
  // Names delivered to the agent's inbox, each carrying a four-digit sequence number, such as
  // "0001-swconf_host-a.csv".
  std::vector<std::string> inbox() const { return quarntest::agentInbox(sb_); }
  // Contents of one delivered file, looked up by its inbox name.
  std::string received(const std::string& name) const {
    return quarntest::agentReceived(sb_, name);
  }

  Sandbox sb_;
};

TEST_F(Quarncs, SendsOnlyWhatChangedAndKeepsTheSentCopy) {
  const std::string csvName = "swconf_host-a.csv";
  const std::string csv = sb_.path(exportFile(".csv"));

  // First run: no copy sent yet, so the file goes and becomes the ".csv".
  collect();
  const std::string first = sb_.readFile(exportFile(".new"));
  // A mode other than the writer's default lets the check at 198 tell an inherited mode from a
  // fresh one.
  chmod(sb_.path(exportFile(".new")).c_str(), 0640);
  auto r = quarncs();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // The centre receives the file under its ".csv" name, not ".new".
  EXPECT_EQ(inbox(), std::vector<std::string>{"0001-" + csvName});
  EXPECT_EQ(received("0001-" + csvName), first);
  EXPECT_EQ(sb_.readFile(exportFile(".csv")), first);
  struct stat newSt, csvSt;
  ASSERT_EQ(stat(sb_.path(exportFile(".new")).c_str(), &newSt), 0);
  ASSERT_EQ(stat(csv.c_str(), &csvSt), 0);
  EXPECT_EQ(newSt.st_mode & 07777, 0640u);
  EXPECT_EQ(csvSt.st_mode & 07777, 0640u) << "the sent copy keeps the file's permissions";
  // The whole course of the run, in order.
  auto route = messages(sb_, kRouteLog);
  // The route log keeps lines of earlier runs, so checking starts at this run's start line. The
  // parameter text puts a blank before each argument.
  auto begin =
      std::find(route.begin(), route.end(),
                "***** quarncs start (PKGVL=\"3.5.0-1\", param=\" " + sb_.path(kExport) + "\")");
  ASSERT_NE(begin, route.end()) << sb_.readFile(kRouteLog);
  // The file actually sent is a copy named like the ".csv". It sits in a temporary directory
  // "quarntmp" plus six letters or digits under the sandbox's /tmp, never the ".new" itself.
  const std::string copy =
      regexEscape(sb_.path("/tmp")) + "/quarntmp[A-Za-z0-9]{6}/swconf_host-a\\.csv";
  // Elapsed seconds with exactly six decimals, such as "0.004321".
  const std::string secs = "[0-9]+\\.[0-9]{6}";
  // One pattern per line, in order. regex_match requires each pattern to cover its whole line, so
  // any extra text fails.
  const std::vector<std::string> want = {
      "\\*\\*\\*\\*\\* quarncs start .*",
      "getCenterCode\\(\\)=0",
      "copy csv file \"new file\"\\(CDiffInfo::FileDiffCheck\\)",
      "CommSendInfo call \\(param:Path=" + copy + "  FileCnt=1  IncNo=NULL Mode=0\\)",
      "SendInfo call \\(param:Path=" + copy +
          " FileCnt=1 IncNo=NULL Mode=0 MacID=100001 Host=host-a\\)",
      "call startCom\\(RM_MODE_SYNC\\)=0",
      "SendInfo Main Loop \\(Cnt/Total = 1/1\\)",
      "sendNotify call \\(param='262166', NULL, '' \\)",
      "RM_Communicate\\(\\) call \\(param='262410' '" + copy + "' '1' ''\\)",
      "RM_Communicate done \\(code='0', msg=''\\) ",
      "ELAPSED:range='quarncs call RM_Communicate\\(\\)', time='" + secs + "', size='" +
          std::to_string(first.size()) + "'",
      "ELAPSED:range='quarncs call RM_StopComm\\(\\)', time='" + secs + "'",
      "SendInfo OK\\. \\(code='0'\\)",
      "ELAPSED:range='executing quarncs', time='" + secs + "'",
      "\\*\\*\\*\\*\\* quarncs end ok \\(send file=\"" + regexEscape(csv) + "\"\\)",
  };
  std::vector<std::string> got(begin, route.end());
  // The size is compared first, so the loop below can index both vectors; a missing or extra line
  // fails here.
  ASSERT_EQ(got.size(), want.size()) << sb_.readFile(kRouteLog);
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_TRUE(std::regex_match(got[i], std::regex(want[i]))) << "line " << i << ": " << got[i];
  }
  EXPECT_EQ(sb_.readFile(kErrLog), "");
  auto journal = quarntest::agentJournal(sb_);
  std::vector<std::string> ops;
  // The first word of each journal line is the operation the agent received, checked here in
  // order.
  for (const auto& l : journal) ops.push_back(l.substr(0, l.find(' ')));
  EXPECT_EQ(ops,
            (std::vector<std::string>{"ID", "STATUS", "START", "NOTIFY", "DATA", "FILE", "STOP"}))
      << sb_.readFile(kJournal);
  // The journal prints the codes the route log shows in decimal as hexadecimal: 0x40016 is 262166
  // and 0x4010a is 262410.
  EXPECT_TRUE(
      contains(journal, "NOTIFY op=0x40016 arg=0 count=0 result=0 type=0 code=0 text=NULL"));
  EXPECT_TRUE(contains(journal, "DATA op=0x4010a arg=0 count=1 result=0 type=0 code=0"));

  // A new collection that differs only in its time is not sent again.
  sleep(1);
  collect();
  const std::string second = sb_.readFile(exportFile(".new"));
  ASSERT_NE(second, first) << "the collection time should differ";
  r = quarncs();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(inbox().size(), 1u);
  // The sent copy stays the first file. Later comparisons are against what was last sent, not what
  // was last collected.
  EXPECT_EQ(sb_.readFile(exportFile(".csv")), first);
  EXPECT_EQ(messages(sb_, kRouteLog).back(), "***** quarncs end ok (not send file)");

  // A package added, then one removed: each is sent and kept.
  struct Step {
    const char* what;
    std::vector<std::string> packages;
    std::string diffLine;
  } steps[] = {
      {"added at the end",
       {"bash", "coreutils", "rpm", "zsh"},
       "copy csv file \"diff new=\"LX-F1\",\"zsh\",\"1.0\",\"1\",\"Velta Example\"  "
       "csv=\"EOF\"\"(CDiffInfo::FileDiffCheck)"},
      {"removed",
       {"bash", "rpm", "zsh"},
       "copy csv file \"diff new=\"LX-F1\",\"rpm\",\"1.0\",\"1\",\"Velta Example\"  "
       "csv=\"LX-F1\",\"coreutils\","
       "\"1.0\",\"1\",\"Velta Example\"\"(CDiffInfo::FileDiffCheck)"},
  };
  // Counts deliveries so far. The prefix "000"+n gives "0002-" and "0003-" here and holds only up
  // to nine.
  int n = 1;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    packages(s.packages);
    collect();
    const std::string now = sb_.readFile(exportFile(".new"));
    r = quarncs();
    ASSERT_EQ(r.status, 0) << r.err;
    ++n;
    const std::string name = "000" + std::to_string(n) + "-" + csvName;
    ASSERT_EQ(inbox().size(), static_cast<size_t>(n));
    EXPECT_EQ(received(name), now);
    EXPECT_EQ(sb_.readFile(exportFile(".csv")), now);
    route = messages(sb_, kRouteLog);
    EXPECT_TRUE(contains(route, s.diffLine)) << sb_.readFile(kRouteLog);
    EXPECT_EQ(route.back(), "***** quarncs end ok (send file=\"" + csv + "\")");
  }

  // "-f" sends an unchanged file again.
  const std::string now = sb_.readFile(exportFile(".new"));
  // A forced run with an unchanged file logs "new file" (296), as when no sent copy exists.
  r = quarncs({"-f", sb_.path(kExport)});
  ASSERT_EQ(r.status, 0) << r.err;
  // Four deliveries: the first run, the two steps and this forced one.
  ASSERT_EQ(inbox().size(), 4u);
  EXPECT_EQ(received("0004-" + csvName), now);
  EXPECT_EQ(sb_.readFile(exportFile(".csv")), now);
  route = messages(sb_, kRouteLog);
  EXPECT_TRUE(contains(route, "copy csv file \"new file\""));
  EXPECT_EQ(route.back(), "***** quarncs end ok (send file=\"" + csv + "\")");
}

// Every refusal of the agent keeps the ".csv" as it was, so the next run
// (with the agent answering again) sends the file.
TEST_F(Quarncs, AgentFailuresKeepTheOldCopyForTheNextRun) {
  struct Row {
    const char* what;
    const char* settings;
    bool verbose;
    int code;
    std::vector<std::string> errLines;
    std::vector<std::string> routeLines;
    std::string out;
  } rows[] = {
      {"agent stopped",
       "status = stopped\n",
       false,
       1,
       {"ERR_RMSEND: Cancel sending because connection status is not operating. (status=131072)"},
       {},
       ""},
      {"status unreadable",
       "status: fail -3\n",
       false,
       1,
       {"ERR_RMSEND: Cancel sending because connection status is not operating. (status=0)"},
       {},
       ""},
      {"start refused",
       "start: fail -5\n",
       false,
       -23,
       {"CRMSenderBase::RM_StartComm() error(code=-5) (CSendInfo::CommSendInfo)"},
       {},
       ""},
      {"notification refused",
       "notify: error -72 1 -6\n",
       false,
       -24,
       {"sendNotify notify error (code='-72', msg='(SMTP) RL:-72,Ferrox:-6,Mailsvr:\"\"') "},
       {},
       ""},
      {"transfer timed out",
       "data: timeout\n",
       false,
       127,
       {"ERR_RMTIMEOUT: sendData send file error (code=24) (CSendInfo::CommSendInfo)"},
       {"SendInfo Timeout", "***** quarncs end (error code=127)"},
       ""},
      {"transfer failed",
       "data: fail -7\n",
       false,
       -25,
       {"ERR_RMSEND: sendData send file error (code=-7) (CSendInfo::CommSendInfo)"},
       {},
       ""},
      {"transfer failed, verbose",
       "data: error -52 2 300\n",
       true,
       -25,
       {"ERR_RMSEND: sendData send file error (code=-52) (CSendInfo::CommSendInfo)",
        "CommSendInfo fail=-25 reason='(HTTP) RL:-52,Ferrox:300,Mailsvr:\"\"'"},
       {},
       // Row 46 of the error table (EUC-JP), then the code line.
       "(HTTP) "
       "\xC4\xCC\xBF\xAE\xBD\xE8\xCD\xFD\xA4\xCE\xC6\xB0\xBA\xEE\xB0\xDB\xBE\xEF("
       "HTTP\xA5\xB5\xA1\xBC\xA5\xD0"
       "\xB0\xDB\xBE\xEF)"
       "\xA4\xAC\xC8\xAF\xC0\xB8\xA4\xB7\xA4\xDE\xA4\xB7\xA4\xBF\xA1\xA3\n\xA5\xB5\xA5\xDD\xA1\xBC"
       "\xA5\xC8\xCD\xD7\xB0\xF7\xA4\xCB\xB0\xCA\xB2\xBC\xA4\xCE\xA5\xA8\xA5\xE9\xA1\xBC\xA5\xB3"
       "\xA1\xBC\xA5\xC9"
       "\xA4\xF2\xA4\xAA\xC3\xCE\xA4\xE9\xA4\xBB\xA4\xAF\xA4\xC0\xA4\xB5\xA4\xA4\xA1\xA3\nRL:-52,"
       "Ferrox:300\n\n"},
  };
  // The baseline: one successful send, whose ".csv" every row must leave untouched.
  collect();
  ASSERT_EQ(quarncs().status, 0);
  const std::string sent = sb_.readFile(exportFile(".csv"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The package named after the row (blanks included) makes each row's collection differ from
    // the baseline, so every row really attempts a send.
    sleep(1);  // the old record differs in time
    packages({"bash", "coreutils", "rpm", row.what});
    collect();
    const std::string now = sb_.readFile(exportFile(".new"));
    const size_t before = inbox().size();
    sb_.writeFile(kAgentConf, row.settings);
    std::vector<std::string> args = {sb_.path(kExport)};
    if (row.verbose) args.insert(args.begin(), "-v");
    auto r = quarncs(args);
    // The exit status is the truncated code, while the end line at 393 carries the full negative
    // code.
    EXPECT_EQ(r.status, status(row.code)) << r.err;
    EXPECT_EQ(r.out, row.out);
    auto err = messages(sb_, kErrLog);
    for (const auto& l : row.errLines)
      EXPECT_TRUE(contains(err, l)) << l << "\n" << sb_.readFile(kErrLog);
    auto route = messages(sb_, kRouteLog);
    for (const auto& l : row.routeLines) EXPECT_TRUE(contains(route, l)) << l;
    EXPECT_EQ(route.back(), "***** quarncs end (error code=" + std::to_string(row.code) + ")");
    EXPECT_EQ(inbox().size(), before) << "nothing delivered";
    EXPECT_EQ(sb_.readFile(exportFile(".csv")), sent) << "the old copy stays";
    // The temporary copy is removed on each failing path as well.
    EXPECT_EQ(listDir(sb_.path("/tmp")), std::vector<std::string>{});

    // The agent answers again: the next run sends the new file.
    sb_.writeFile(kAgentConf, "");
    r = quarncs();
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(inbox().size(), before + 1);
    EXPECT_EQ(received(inbox().back()), now);
    // Without restoring the baseline, the ".csv" would hold this row's file and the check at 395
    // would fail for the next row.
    sb_.writeFile(exportFile(".csv"), sent);  // back to the old copy for the next row
  }
}

// A forced run drops the sent copy before it sends, so a failed forced send
// is sent again by the next ordinary run.
TEST_F(Quarncs, FailedForcedSendIsRepeatedByTheNextRun) {
  // A good first send creates a ".csv", so the forced run below has one to drop.
  collect();
  ASSERT_EQ(quarncs().status, 0);
  sb_.writeFile(kAgentConf, "data: fail -7\n");
  auto r = quarncs({"-f", sb_.path(kExport)});
  EXPECT_EQ(r.status, status(-25));
  // After the failed forced send no ".csv" exists, so the ordinary run at 419 finds nothing to
  // compare with and sends.
  EXPECT_FALSE(sb_.exists(exportFile(".csv")));
  EXPECT_EQ(inbox().size(), 1u);
  sb_.writeFile(kAgentConf, "");
  r = quarncs();
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(inbox().size(), 2u);
  EXPECT_EQ(received(inbox().back()), sb_.readFile(exportFile(".new")));
  EXPECT_EQ(sb_.readFile(exportFile(".csv")), sb_.readFile(exportFile(".new")));
}

TEST_F(Quarncs, BusyAgentIsRetriedAfterFiveSeconds) {
  collect();
  // The first data transfer answers busy; the driver waits and tries again.
  sb_.writeFile(kAgentConf, "data: busy\n");
  time_t start = time(nullptr);
  auto r = quarncs();
  ASSERT_EQ(r.status, 0) << r.err;
  // time() counts whole seconds, so a five-second wait can read as four; the bound allows for
  // that.
  EXPECT_GE(time(nullptr) - start, 4) << "waited before the second attempt";
  EXPECT_EQ(inbox().size(), 1u);
  EXPECT_EQ(sb_.readFile(exportFile(".csv")), sb_.readFile(exportFile(".new")));
  EXPECT_TRUE(contains(messages(sb_, kErrLog),
                       "ERR_RMUSING: sendData busy (code=-400) (CSendInfo::CommSendInfo)"));
  auto journal = quarntest::agentJournal(sb_);
  // Exactly two transfer attempts: the busy one and the retry.
  EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                          [](const std::string& l) { return l.rfind("DATA ", 0) == 0; }),
            2);
}

// Each bad command line exits with status(-1) = 255. The start line, with the arguments as given,
// is still logged before the refusal.
TEST_F(Quarncs, RefusesWrongArgumentsAfterTheStartLine) {
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string param;
  } rows[] = {
      {"no directory", {}, ""},
      {"options only", {"-f", "-v"}, " -f -v"},
      {"two directories", {"/a", "/b"}, " /a /b"},
      {"near-options count as directories", {"-F", "/a"}, " -F /a"},
      // An empty directory must not become the file system's root.
      {"empty directory", {""}, " "},
      {"empty directory, forced", {"-f", ""}, " -f "},
  };
  // A host name no real root holds files of, in case "" were taken as "/".
  const std::string host = "quarn-test-" + std::to_string(getpid());
  // Matching files under a real root are unlikely for this name, so an empty directory wrongly
  // read as "/" would fail instead of sending a real file.
  sb_.setHostName(host);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> argv = {"quarncs"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    // Run directly, because the quarncs() helper would add the export directory for the empty row.
    auto r = sb_.run(argv);
    EXPECT_EQ(r.status, status(-1));
    auto route = messages(sb_, kRouteLog);
    ASSERT_FALSE(route.empty());
    EXPECT_EQ(route.back(), "***** quarncs start (PKGVL=\"3.5.0-1\", param=\"" + row.param + "\")");
    EXPECT_EQ(messages(sb_, kErrLog).back(), "ERR_PARAM: param error (quarncs main)");
  }
  EXPECT_EQ(inbox().size(), 0u);
}

// Blanks, quotes, "$" and ";" in the export directory or the host name are
// plain characters: nothing runs, the file is sent and kept under its name.
TEST_F(Quarncs, HostileNamesNeitherBreakTheRunNorRunAnything) {
  // The embedded commands would create this file. Its absence at 493 shows that no part of a name
  // ran.
  const std::string marker = sb_.path("/pwned");
  struct Row {
    const char* what;
    std::string dir;
    std::string host;
  } rows[] = {
      {"directory", "/var/ex p'o\"rt $HOME;touch " + marker + ";`touch " + marker + "`/", kHost},
      {"host name", kExport, "h o'st\";touch " + std::string("x") + "$(touch y)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    sb_.setHostName(row.host);
    // The file is written directly, not by the collector, so the name under test is used exactly
    // as given. Its content is only a header record and the end marker.
    sb_.mkdirs(row.dir);
    sb_.writeFile(row.dir + "/swconf_" + row.host + ".new", "\"LX-HD\",\"quarn\"\n\"EOF\"\n");
    auto r = quarncs({sb_.path(row.dir)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(sb_.exists("/pwned"));
    EXPECT_EQ(sb_.readFile(row.dir + "/swconf_" + row.host + ".csv"),
              "\"LX-HD\",\"quarn\"\n\"EOF\"\n");
    EXPECT_EQ(received(inbox().back()), "\"LX-HD\",\"quarn\"\n\"EOF\"\n");
    EXPECT_EQ(messages(sb_, kErrLog), std::vector<std::string>{}) << sb_.readFile(kErrLog);
  }
  // One delivery per row.
  EXPECT_EQ(inbox().size(), 2u);
}

// What cannot be compared is an error, never "unchanged"; nothing is sent and
// the old copy stays.
TEST_F(Quarncs, UnreadableFilesFailWithoutSending) {
  // Each row breaks the comparison in one way. code -11 means the ".new" failed and -12 the
  // ".csv".
  struct Row {
    const char* what;
    bool newIsDir;
    bool csvIsDir;
    bool noNew;
    int code;
    std::string errLine;
  } rows[] = {
      {"no new file", false, false, true, -11,
       "ERR_NEWFILEREAD: fopen error \"file=" + sb_.path(exportFile(".new")) +
           "\" (CDiffInfo::FileDiffCheck)"},
      {"sent copy is a directory", false, true, false, -12,
       "ERR_CSVFILEREAD: fopen error \"file=" + sb_.path(exportFile(".csv")) +
           "\" (CDiffInfo::FileDiffCheck):open " + sb_.path(exportFile(".csv")) +
           ": not a regular file"},
      {"new file is a directory", true, false, false, -11,
       "ERR_NEWFILEREAD: fopen error \"file=" + sb_.path(exportFile(".new")) +
           "\" (CDiffInfo::FileDiffCheck):open " + sb_.path(exportFile(".new")) +
           ": not a regular file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Sandbox& sb = sb_;
    // Starts each row from an empty export directory, because earlier rows leave directories where
    // files are expected.
    ASSERT_EQ(
        ::system(
            ("rm -rf '" + sb.path(kExport) + "' && mkdir -p '" + sb.path(kExport) + "'").c_str()),
        0);
    if (row.newIsDir)
      sb.mkdirs(exportFile(".new"));
    else if (!row.noNew)
      sb.writeFile(exportFile(".new"), "\"LX-HD\",\"a\"\n\"EOF\"\n");
    if (row.csvIsDir)
      sb.mkdirs(exportFile(".csv"));
    else
      sb.writeFile(exportFile(".csv"), "\"LX-HD\",\"b\"\n\"EOF\"\n");
    auto r = quarncs();
    EXPECT_EQ(r.status, status(row.code));
    EXPECT_EQ(messages(sb, kErrLog).back(), row.errLine);
    EXPECT_EQ(messages(sb, kRouteLog).back(),
              "***** quarncs end (error code=" + std::to_string(row.code) + ")");
    // A ".csv" that is a directory has no content to check.
    if (!row.csvIsDir) {
      EXPECT_EQ(sb.readFile(exportFile(".csv")), "\"LX-HD\",\"b\"\n\"EOF\"\n");
    }
  }
  // No row delivered anything.
  EXPECT_EQ(inbox().size(), 0u);
}

// A ".new" that is not the collector's own regular file (a link to any file
// of the server, a directory) is refused: nothing is sent, the ".csv" stays
// and never receives another file's contents.
TEST_F(Quarncs, RefusesANewFileThatIsNotARegularFileOfItsOwn) {
  // A root-only file outside the export directory whose contents must never reach the ".csv" or
  // the centre.
  const std::string secret = "\"LX-HD\",\"root's secret\"\n\"EOF\"\n";
  const std::string old = "\"LX-HD\",\"quarn\"\n\"EOF\"\n";
  struct Row {
    const char* what;
    const char* kind;
    bool force;
    std::string reason;
  } rows[] = {
      {"symbolic link", "symlink", false, "a symbolic link"},
      {"symbolic link, forced", "symlink", true, "a symbolic link"},
      {"hard link", "hardlink", false, "a file with other hard links"},
      {"hard link, forced", "hardlink", true, "a file with other hard links"},
      {"directory, forced", "dir", true, "not a regular file"},
  };
  const std::string newPath = sb_.path(exportFile(".new"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(
        ::system(
            ("rm -rf '" + sb_.path(kExport) + "' && mkdir -p '" + sb_.path(kExport) + "'").c_str()),
        0);
    sb_.writeFile("/etc/secret", secret, 0600);
    sb_.writeFile(exportFile(".csv"), old);
    const std::string kind = row.kind;
    if (kind == "symlink") {
      ASSERT_EQ(symlink(sb_.path("/etc/secret").c_str(), newPath.c_str()), 0);
    } else if (kind == "hardlink") {
      // A hard link shares the inode of /etc/secret, so the ".new" is a regular file with a link
      // count of two.
      ASSERT_EQ(link(sb_.path("/etc/secret").c_str(), newPath.c_str()), 0);
    } else {
      sb_.mkdirs(exportFile(".new"));
    }
    std::vector<std::string> args = {sb_.path(kExport)};
    if (row.force) args.insert(args.begin(), "-f");
    auto r = quarncs(args);
    EXPECT_EQ(r.status, status(-11)) << r.err;
    // Forced runs refuse the file while copying it in the driver; ordinary runs refuse it in the
    // diff step. The message shows which path refused.
    const std::string where = row.force ? "(quarncs main)" : "(CDiffInfo::FileDiffCheck)";
    const std::string what = row.force ? "copy error" : "fopen error";
    EXPECT_EQ(last(messages(sb_, kErrLog)), "ERR_NEWFILEREAD: " + what + " \"file=" + newPath +
                                                "\" " + where + ":open " + newPath + ": " +
                                                row.reason);
    EXPECT_EQ(last(messages(sb_, kRouteLog)), "***** quarncs end (error code=-11)");
    EXPECT_EQ(inbox().size(), 0u) << "nothing sent";
    EXPECT_EQ(sb_.readFile(exportFile(".csv")), old) << "the sent copy stays as it was";
    // The linked file is not changed either.
    EXPECT_EQ(sb_.readFile("/etc/secret"), secret);
  }
}

// A FIFO in place of either file is refused at once instead of waiting for
// a writer that never comes.
TEST_F(Quarncs, AFifoInPlaceOfAFileDoesNotHang) {
  const std::string good = "\"LX-HD\",\"quarn\"\n\"EOF\"\n";
  struct Row {
    const char* what;
    const char* fifo;
    bool force;
    int code;
    std::string errStart;
  } rows[] = {
      {"new file", ".new", false, -11, "ERR_NEWFILEREAD: fopen error"},
      {"new file, forced", ".new", true, -11, "ERR_NEWFILEREAD: copy error"},
      {"sent copy", ".csv", false, -12, "ERR_CSVFILEREAD: fopen error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(
        ::system(
            ("rm -rf '" + sb_.path(kExport) + "' && mkdir -p '" + sb_.path(kExport) + "'").c_str()),
        0);
    sb_.writeFile(exportFile(".new"), good);
    sb_.writeFile(exportFile(".csv"), good);
    const std::string fifo = sb_.path(exportFile(row.fifo));
    // Replaces one file by a FIFO with the same name. Opening a FIFO for reading blocks until a
    // writer opens it.
    ASSERT_EQ(unlink(fifo.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    std::vector<std::string> argv = {"quarncs", sb_.path(kExport)};
    if (row.force) argv.insert(argv.begin() + 1, "-f");
    pid_t pid = sb_.spawn(argv);
    // A bound on the wait only, so that a hang fails the row instead of the run.
    int st = quarntest::waitBounded(pid, 30000);
    if (st < 0) {
      ADD_FAILURE() << "quarncs waited on the FIFO";
      continue;
    }
    EXPECT_EQ(st, status(row.code));
    // rfind(prefix, 0) == 0 is a starts-with test; the rest of the message holds the path and
    // reason.
    EXPECT_EQ(last(messages(sb_, kErrLog)).rfind(row.errStart, 0), 0u) << sb_.readFile(kErrLog);
    EXPECT_EQ(last(messages(sb_, kRouteLog)),
              "***** quarncs end (error code=" + std::to_string(row.code) + ")");
    EXPECT_EQ(inbox().size(), 0u);
  }
}

// A ".new" whose last line is not the end marker was cut short or damaged
// outside the collector: it is neither sent nor kept.
TEST_F(Quarncs, RefusesANewFileWithoutItsEndMarker) {
  // Each row damages the end of the ".new" differently. The marker counts only as a whole line
  // "EOF" (with its quotes) at the very end, so a record whose field is "EOF" does not count.
  const std::string old = "\"LX-HD\",\"quarn\"\n\"EOF\"\n";
  const std::string head = "\"LX-HD\",\"quarn\"\n\"LX-F1\",\"bash\",\"1\",\"1\",\"V\"\n";
  struct Row {
    const char* what;
    std::string content;
  } rows[] = {
      {"cut inside a record", head + "\"LX-F1\",\"cor"},
      {"cut after a record", head},
      {"cut inside the marker", head + "\"EO"},
      {"empty", ""},
      {"marker not last", head + "\"EOF\"\n\"LX-F1\",\"zsh\"\n"},
      {"marker inside a record", head + "\"LX-F1\",\"EOF\"\n"},
  };
  const std::string newPath = sb_.path(exportFile(".new"));
  // Forced and ordinary runs fail with the same message from the driver, so the check runs on both
  // paths.
  for (bool force : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (force ? ", forced" : ""));
      sb_.writeFile(exportFile(".new"), row.content);
      sb_.writeFile(exportFile(".csv"), old);
      std::vector<std::string> args = {sb_.path(kExport)};
      if (force) args.insert(args.begin(), "-f");
      auto r = quarncs(args);
      EXPECT_EQ(r.status, status(-11)) << r.err;
      EXPECT_EQ(last(messages(sb_, kErrLog)),
                "ERR_NEWFILEREAD: end marker missing \"file=" + newPath + "\" (quarncs main)");
      EXPECT_EQ(last(messages(sb_, kRouteLog)), "***** quarncs end (error code=-11)");
      EXPECT_EQ(inbox().size(), 0u) << "nothing sent";
      EXPECT_EQ(sb_.readFile(exportFile(".csv")), old) << "the sent copy stays";
    }
  }
  // The marker as the last line without its line end is still whole.
  sb_.writeFile(exportFile(".new"), head + "\"EOF\"");
  auto r = quarncs();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(inbox().size(), 1u);
}

// Runs quarncs as root but without the power to override file permissions,
// so that a directory without write permission refuses it as it refuses
// everyone; returns the exit status (-1 when that cannot be arranged).
int runWithoutPermissionOverride(const Sandbox& sb, const std::vector<std::string>& args) {
  // The capabilities are dropped only in the child, so the test process keeps its own.
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Dropping these two from the bounding set keeps the program, run as root, from gaining them
    // at execve. Exit 100 tells the caller the drop failed; 101 means execve failed.
    if (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
        prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0) {
      _exit(100);
    }
    std::vector<std::string> env = sb.environment();
    // execve needs null-terminated arrays of char*. They point into env and argv, which must
    // outlive the call.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), sb.path("/opt/velta/quarn/bin/quarncs"));
    std::vector<char*> argp;
    for (auto& a : argv) argp.push_back(&a[0]);
    argp.push_back(nullptr);
    execve(argp[0], argp.data(), envp.data());
    _exit(101);
  }
  return Sandbox::wait(pid);
}

// The centre has the file but the ".csv" cannot be replaced: the send is
// logged as done and the run still ends with an error, so the operator sees
// why every later run sends again.
TEST_F(Quarncs, ASentCopyThatCannotBeKeptEndsTheRunWithAnError) {
  // Dropping capabilities and a read-only directory that binds root both need root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::string old = "\"LX-HD\",\"quarn\"\n\"EOF\"\n";
  const std::string now = "\"LX-HD\",\"quarn\"\n\"LX-F1\",\"bash\"\n\"EOF\"\n";
  const std::string dir = sb_.path(kExport);
  const std::string csv = sb_.path(exportFile(".csv"));
  sb_.writeFile(exportFile(".new"), now);
  sb_.writeFile(exportFile(".csv"), old);
  // With the directory read-only, no replacement for the ".csv" can be created there, after the
  // transfer has already succeeded.
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);  // a read-only export directory
  int st = runWithoutPermissionOverride(sb_, {dir});
  // Permissions are restored before any assertion can end the test, so the sandbox can still be
  // cleaned up.
  chmod(dir.c_str(), 0755);
  ASSERT_NE(st, 100) << "cannot drop the capability here";
  // status(-10) is 246.
  EXPECT_EQ(st, status(-10));
  ASSERT_EQ(inbox().size(), 1u) << "the centre has the file";
  EXPECT_EQ(received(inbox().back()), now);
  auto route = messages(sb_, kRouteLog);
  EXPECT_TRUE(contains(route, "SendInfo OK. (code='0')"));
  EXPECT_EQ(last(route), "***** quarncs end (error code=-10)");
  auto err = last(messages(sb_, kErrLog));
  EXPECT_EQ(err.rfind("ERR_NEWFILEMAKE: copy error \"", 0), 0u) << err;
  EXPECT_NE(err.find(" to " + csv + "\" (quarncs main):"), std::string::npos) << err;
  EXPECT_EQ(sb_.readFile(exportFile(".csv")), old) << "the old copy stays whole";
  // Only the two files remain; no hidden replacement is left.
  EXPECT_EQ(listDir(dir), (std::vector<std::string>{"swconf_host-a.csv", "swconf_host-a.new"}));
}

// Waits (bounded) until `log` holds `line`; false when it never came.
bool waitForLine(const Sandbox& sb, const char* log, const std::string& line) {
  // Polls the log until the line appears or the bound runs out. Each poll also checks the log
  // format through messages().
  return quarntest::waitUntil([&] { return contains(messages(sb, log), line); }, 30000, 50);
}

// Ended by a signal while it waits on a busy agent, quarncs removes its
// temporary directory (a full copy of the configuration) and still ends by
// that signal; the ".csv" stays as it was.
TEST_F(Quarncs, EndedByASignalItRemovesItsTemporaryFiles) {
  // Each signal gets a fresh pair of differing files, so the run reaches the transfer and waits on
  // the busy agent.
  const std::string old = "\"LX-HD\",\"quarn\"\n\"EOF\"\n";
  const std::string now = "\"LX-HD\",\"quarn\"\n\"LX-F1\",\"bash\"\n\"EOF\"\n";
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    sb_.writeFile(exportFile(".new"), now);
    sb_.writeFile(exportFile(".csv"), old);
    // Emptying the error log makes the wait below see this round's busy line, not the previous
    // round's.
    sb_.writeFile(kErrLog, "");
    // Three busy answers keep the run waiting long enough for the signal.
    sb_.writeFile(kAgentConf, "data: busy x3\n");
    pid_t pid = sb_.spawn({"quarncs", sb_.path(kExport)});
    const bool waiting = waitForLine(
        sb_, kErrLog, "ERR_RMUSING: sendData busy (code=-400) (CSendInfo::CommSendInfo)");
    EXPECT_TRUE(waiting) << "quarncs never reached the busy wait";
    if (waiting) {
      auto tmp = listDir(sb_.path("/tmp"));
      // While waiting, the run's single temporary directory exists; this shows the later empty
      // listing is a real removal.
      ASSERT_EQ(tmp.size(), 1u);
      EXPECT_EQ(tmp[0].rfind("quarntmp", 0), 0u);
    }
    kill(pid, sig);
    // The status follows the shell convention for death by signal: SIGTERM (15) gives 143.
    EXPECT_EQ(Sandbox::wait(pid), 128 + sig);
    EXPECT_EQ(listDir(sb_.path("/tmp")), std::vector<std::string>{}) << "temporary directory left";
    EXPECT_EQ(listDir(sb_.path(kExport)),
              (std::vector<std::string>{"swconf_host-a.csv", "swconf_host-a.new"}));
    EXPECT_EQ(sb_.readFile(exportFile(".csv")), old);
    EXPECT_EQ(inbox().size(), 0u);
  }
}

// Runs killed outright leave a temporary directory, a code-check file and a
// hidden replacement of the ".csv"; the next run removes exactly those, and
// only while no other quarncs runs.
TEST_F(Quarncs, TheNextRunRemovesLeftoversOfKilledRuns) {
  // Equal ".new" and ".csv" mean both runs of quarncs here end without sending ("not send file").
  const std::string tmp = sb_.path("/tmp");
  const std::string dir = sb_.path(kExport);
  const std::string same = "\"LX-HD\",\"quarn\"\n\"EOF\"\n";
  sb_.writeFile(exportFile(".new"), same);
  sb_.writeFile(exportFile(".csv"), same);
  // Another quarncs, waiting on a busy agent (twice 5 seconds) with its own
  // export directory.
  const std::string otherDir = "/var/tmp/other-export";
  sb_.writeFile(otherDir + "/swconf_host-a.new", "\"LX-HD\",\"other\"\n\"EOF\"\n");
  // Two busy answers keep the other run waiting about ten seconds, the window in which the first
  // run must keep its hands off the leftovers.
  sb_.writeFile(kAgentConf, "data: busy x2\n");
  pid_t other = sb_.spawn({"quarncs", sb_.path(otherDir)});
  // Never left running past the sandbox, whatever fails below.
  struct Reap {
    pid_t& pid;
    ~Reap() {
      if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reap{other};
  // Waits until the other run holds its temporary directory, then records it as the only entry of
  // /tmp.
  ASSERT_TRUE(waitForLine(sb_, kErrLog,
                          "ERR_RMUSING: sendData busy (code=-400) (CSendInfo::CommSendInfo)"));
  const std::vector<std::string> otherTmp = listDir(tmp);
  ASSERT_EQ(otherTmp.size(), 1u);

  // The three kinds of leftovers a killed run can leave: a "quarntmp" directory with a
  // six-character suffix, a "quarnnew" file with a six-character suffix, and a hidden ".csv"
  // replacement with a six-character suffix.
  const std::vector<std::string> leftovers = {tmp + "/quarntmpAb12Cd", tmp + "/quarnnewXy34Zw",
                                              dir + "/.swconf_host-a.csv.Qw12Er"};
  sb_.writeFile("/tmp/quarntmpAb12Cd/swconf_host-a.csv", same);
  sb_.writeFile("/tmp/quarnnewXy34Zw", same);
  sb_.writeFile(std::string(kExport) + "/.swconf_host-a.csv.Qw12Er", same);
  // Names that are not the sender's own, or not made by it: all kept.
  sb_.writeFile("/var/tmp/keep/inside", "keep");
  // Each kept entry differs from a leftover in one way: a 5- or 7-character suffix, a symbolic
  // link, a directory owned by another user, a directory where a file is expected, another host's
  // name, a 4-character suffix, or a name without the leading dot.
  std::vector<std::string> kept = {
      tmp + "/quarntmpShort",           tmp + "/quarntmpAb12Cd7",
      tmp + "/quarntmpLnk123",          tmp + "/quarntmpUsr123",
      tmp + "/quarnnewDir123",          dir + "/.swconf_other.csv.Qw12Er",
      dir + "/.swconf_host-a.csv.Qw12", dir + "/swconf_host-a.csv.Qw12Er"};
  sb_.writeFile("/tmp/quarntmpShort", "x");
  sb_.writeFile("/tmp/quarntmpAb12Cd7", "x");
  ASSERT_EQ(symlink(sb_.path("/var/tmp/keep").c_str(), (tmp + "/quarntmpLnk123").c_str()), 0);
  sb_.mkdirs("/tmp/quarntmpUsr123");
  ASSERT_EQ(chown((tmp + "/quarntmpUsr123").c_str(), 65534, 65534), 0);
  sb_.mkdirs("/tmp/quarnnewDir123");
  sb_.writeFile(std::string(kExport) + "/.swconf_other.csv.Qw12Er", "x");
  sb_.writeFile(std::string(kExport) + "/.swconf_host-a.csv.Qw12", "x");
  sb_.writeFile(std::string(kExport) + "/swconf_host-a.csv.Qw12Er", "x");
  // All of it from an hour ago.
  const struct timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  for (const auto& group : {leftovers, kept}) {
    for (const std::string& p : group)
      ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), old, AT_SYMLINK_NOFOLLOW), 0) << p;
  }

  auto r = quarncs();
  EXPECT_EQ(r.status, 0) << r.err;
  int raw;
  // If the other run has already ended, the check would prove nothing. The pid is cleared so the
  // guard does not touch a reaped child.
  if (waitpid(other, &raw, WNOHANG) != 0) {
    other = 0;
    FAIL() << "the other quarncs ended too early for this check";
  }
  for (const std::string& p : leftovers)
    EXPECT_TRUE(access(p.c_str(), F_OK) == 0) << p << ": another quarncs runs";
  // The other run still ends well after waiting, and the pid is cleared so the guard stays idle.
  EXPECT_EQ(Sandbox::wait(other), 0);
  other = 0;

  // Alone now, the run removes exactly the leftovers and logs each removal.
  r = quarncs();
  EXPECT_EQ(r.status, 0) << r.err;
  auto route = messages(sb_, kRouteLog);
  for (const std::string& p : leftovers) {
    EXPECT_FALSE(access(p.c_str(), F_OK) == 0) << p;
    EXPECT_TRUE(contains(route, "remove leftover \"" + p + "\"")) << p;
  }
  for (const std::string& p : kept) {
    struct stat st;
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  }
  EXPECT_EQ(sb_.readFile("/var/tmp/keep/inside"), "keep");
  EXPECT_EQ(last(route), "***** quarncs end ok (not send file)");
  // The kept entries in /tmp would fail TearDown's empty-directory check.
  for (const std::string& p : kept) ::system(("rm -rf '" + p + "'").c_str());
}

TEST_F(Quarncs, RunsOnlyAsTheSuperUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop privileges";
  collect();
  // The child drops to an unprivileged user and runs the program directly.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group is set first: after setuid to a non-root user, setgid would be refused.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    std::vector<std::string> env = sb_.environment();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string prog = sb_.path("/opt/velta/quarn/bin/quarncs");
    std::string dir = sb_.path(kExport);
    char* argv[] = {&prog[0], &dir[0], nullptr};
    execve(prog.c_str(), argv, envp.data());
    _exit(101);
  }
  int st = Sandbox::wait(pid);
  // status(-41) is 215.
  EXPECT_EQ(st, status(-41));
  // A refused run writes no quarncs line to the route log.
  EXPECT_FALSE(sb_.exists(kRouteLog) &&
               sb_.readFile(kRouteLog).find("quarncs") != std::string::npos);
  EXPECT_EQ(inbox().size(), 0u);
}

}  // namespace
