// Black-box tests: the real quarnics, quarncc and quarncs installed in a
// sandbox with a fake rpm, a fixed host name and the stand-in agent, whose
// journal shows every exchange and whose inbox shows what the support
// centre received.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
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
using quarntest::Sandbox;
using quarntest::splitLines;

using quarntest::kHost;
// The log directory must exist before a run; RunsOnlyAsTheSuperUser hands it to another user.
const char kLogDir[] = "/var/opt/VADOzuvazor/log";
const char kLog[] = "/var/opt/VADOzuvazor/log/msg_action.log";
using quarntest::kRouteLog;
// The files to send, the send lists and the message files all live here.
const char kFiles[] = "/home/files";
// Program path inside the sandbox, used when a test runs it through its own shell or execve.
const char kProgram[] = "/opt/velta/quarn/bin/quarnics";
// A log line's head is the time stamp, a process id right-aligned in five characters, and a blank.
// logTexts matches it against each line's first 26 characters.
const std::string kLogHead = std::string(quarntest::kLogTime) + " [ 0-9]{5} ";

// The event message file with %s where SendType goes; eventFile fills it in.
const char kEventFile[] =
    "EventID=0000\nTime=2026/12/12 10:00:00 +0900\nLabel=VELTA "
    "Sendlog\nOSType=Linux\nOSName=velta-release\n"
    "OSVersion=9-1\nPkgName=WTP\nMsgType=E\nMsgID=\nSendType=%s\nHostName=host-a(PartitionNo=3)\n"
    "PartitionName=host-a\n";

std::string eventFile(const std::string& sendType) {
  return std::regex_replace(std::string(kEventFile), std::regex("%s"), sendType);
}

// Exit status as the shell sees a code.
int status(int code) { return code & 0xff; }

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Counting exact matches lets a test require a log line exactly once.
size_t count(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<size_t>(std::count(v.begin(), v.end(), s));
}

// The text of a journal line's text="..." field, unquoted.
std::string journalText(const std::string& line) {
  size_t pos = line.find(" text=\"");
  if (pos == std::string::npos) return "<none>";
  std::string out;
  // i starts after the 7 characters of ` text="`. The loop ends at the first unescaped quote, so
  // text="a\"b" gives a"b.
  for (size_t i = pos + 7; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') break;
    if (c == '\\' && i + 1 < line.size()) {
      char n = line[++i];
      // \n, \t and \r become control characters; any other escaped character, such as a quote or a
      // backslash, stands for itself.
      out += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> startingWith(const std::vector<std::string>& lines,
                                      const std::string& head) {
  std::vector<std::string> out;
  // rfind at position 0 matches only where the line starts, making this a prefix test.
  for (const std::string& l : lines)
    if (l.rfind(head, 0) == 0) out.push_back(l);
  return out;
}

// Log texts without time stamp and pid (the line head is checked on the way).
// Lines that end in a line end of their own leave an empty line behind; those
// are skipped.
std::vector<std::string> logTexts(const Sandbox& sb) {
  static const std::regex head(kLogHead);
  std::vector<std::string> out;
  for (const std::string& line : splitLines(sb.readFile(kLog))) {
    if (line.empty()) continue;
    // Every line must start with the 26-character head. A failure is reported, but the line is
    // still used.
    EXPECT_TRUE(line.size() >= 26 && std::regex_match(line.substr(0, 26), head)) << line;
    // A line that is only the head gives "".
    out.push_back(line.size() > 26 ? line.substr(26) : "");
  }
  return out;
}

// An installation with the three programs, the stand-in agent, a fake rpm,
// the host name host-a and quarnics' log directory.
void setUpSandbox(Sandbox& sb) {
  // All three programs are installed because an incident run calls quarncc and quarncs for the
  // configuration refresh.
  sb.installProgram("quarncc");
  sb.installProgram("quarncs");
  sb.installProgram("quarnics");
  sb.installAgent();
  sb.writeFile("/opt/velta/quarn/etc/quarn.conf", "FORMAT_VER=1.0\n");
  sb.writeFile("/etc/redhat-release", "Velta Linux release 9\n");
  sb.mkdirs(kLogDir);
  sb.mkdirs(kFiles);
  sb.setHostName(kHost);
  FakeRpm rpm;
  // The package listing the fake rpm prints for a package query. The configuration CSV must
  // contain it, as the check for "bash","5.1" shows.
  rpm.qaOutput = "NAME=bash\nVERSION=5.1\nRELEASE=1\nVENDOR=Velta Example\n";
  // Installed packages: quarn, whose row opens the CSV, and the release package that owns
  // /etc/redhat-release.
  rpm.installed = {{"quarn", "3.4.1", "1", "", "", {}},
                   {"velta-release", "9", "1", "", "", {"/etc/redhat-release"}}};
  quarntest::installFakeRpm(sb, rpm);
}

class Quarnics : public ::testing::Test {
 protected:
  void SetUp() override { setUpSandbox(sb_); }
  // Every run must remove its refresh directory; a test that leaves /tmp non-empty fails here.
  void TearDown() override {
    EXPECT_EQ(listDir(sb_.path("/tmp")), std::vector<std::string>{})
        << "temporary files left behind";
  }

  // Writes files under /home/files and returns their paths as the programs see them.
  std::vector<std::string> files(const std::vector<std::pair<std::string, std::string>>& named) {
    std::vector<std::string> out;
    for (const auto& f : named) {
      sb_.writeFile(std::string(kFiles) + "/" + f.first, f.second);
      out.push_back(sb_.path(std::string(kFiles) + "/" + f.first));
    }
    return out;
  }
  // Three kinds of content: a text line, 17 bytes with a NUL and non-ASCII bytes, and 70000 bytes.
  // The explicit length keeps the string from stopping at the NUL.
  std::vector<std::string> threeFiles() {
    return files({{"messages.1", "first file\n"},
                  {"core.txt", std::string("binary\0\x01\xff bytes\n", 17)},
                  {"dmesg.out", std::string(70000, 'd')}});
  }
  // One path per line, each ended by a line end.
  std::string sendList(const std::vector<std::string>& paths,
                       const std::string& name = "rep_send.list") {
    std::string text;
    for (const std::string& p : paths) text += p + "\n";
    sb_.writeFile(std::string(kFiles) + "/" + name, text);
    return sb_.path(std::string(kFiles) + "/" + name);
  }
  // argv[0] is "quarnics", so the program's start and exit lines name it that way, as expectFrame
  // expects.
  quarntest::RunResult quarnics(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"quarnics"};
    argv.insert(argv.end(), args.begin(), args.end());
    return sb_.run(argv);
  }
  void agent(const std::string& conf) { sb_.writeFile(kAgentConf, conf); }

  std::vector<std::string> log() const { return logTexts(sb_); }
  std::string logText() const { return sb_.readFile(kLog); }
  std::vector<std::string> journal() const { return quarntest::agentJournal(sb_); }
  std::vector<std::string> inbox() const { return quarntest::agentInbox(sb_); }
  std::string received(const std::string& name) const {
    return quarntest::agentReceived(sb_, name);
  }
  std::vector<std::string> route() const { return splitLines(sb_.readFile(kRouteLog)); }

  // Checks the run's first and last log lines and returns the exit line's code.
  void expectFrame(int code) const {
    auto l = log();
    ASSERT_GE(l.size(), 3u) << logText();
    EXPECT_EQ(l.front(), "### main : quarnics started.");
    EXPECT_TRUE(std::regex_match(
        l[l.size() - 2],
        std::regex("ELAPSED:range='executing quarnics', time='[0-9]+\\.[0-9]{6}'")))
        << l[l.size() - 2];
    EXPECT_EQ(l.back(), "### main : quarnics exit. code = " + std::to_string(code));
  }

  Sandbox sb_;
};

// ---- incidents -------------------------------------------------------------------

TEST_F(Quarnics, IncidentFilesReachTheCentreThenTheConfiguration) {
  const auto paths = threeFiles();
  auto r = quarnics({sendList(paths), "-i", "1234-ABC"});
  ASSERT_EQ(r.status, 0) << r.err << logText();
  expectFrame(0);

  // Three pairs, PART 1..3 of TOTAL 3, each file byte for byte, then the
  // configuration quarncc collected and quarncs sent.
  const std::vector<std::string> names = {"messages.1", "core.txt", "dmesg.out"};
  auto in = inbox();
  ASSERT_EQ(in.size(), 4u) << sb_.readFile(kJournal);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(in[i], "000" + std::to_string(i + 1) + "-" + names[i]);
    // Each file arrives byte for byte, including the NUL file and the 70000-byte file.
    EXPECT_EQ(received(in[i]), quarntest::readAll(paths[i]));
  }
  // Inbox names are a four-digit delivery number, a dash and the file name. The fourth delivery is
  // the host's configuration CSV, sent by quarncs after the three files.
  EXPECT_EQ(in[3], "0004-swconf_host-a.csv");
  // The CSV's first row is that of the quarn package at the version the fake rpm reports.
  EXPECT_EQ(received(in[3]).rfind("\"LX-HD\",\"quarn\",\"3.4.1\"", 0), 0u) << received(in[3]);
  EXPECT_NE(received(in[3]).find("\"bash\",\"5.1\""), std::string::npos);

  auto j = journal();
  // One incident NOTIFY per file, whose text carries PART i of TOTAL 3.
  auto notes = startingWith(j, "NOTIFY op=0x40017 ");
  ASSERT_EQ(notes.size(), 3u) << sb_.readFile(kJournal);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(journalText(notes[i]), "INCNO=\"1234-ABC\",HOSTNAME=\"host-a\",PART=\"" +
                                         std::to_string(i + 1) + "\",TOTAL=\"3\"");
  // One DATA of a single file per part.
  EXPECT_EQ(startingWith(j, "DATA op=0x4010b arg=0 count=1 result=0").size(), 3u);
  // quarnics' own period comes first and is closed before the refresh.
  std::vector<std::string> ops;
  // The first word of each journal line is the kind of exchange.
  for (const auto& l : j) ops.push_back(l.substr(0, l.find(' ')));
  // 13 entries are ID, STATUS, START, three NOTIFY/DATA/FILE triples, then STOP. Taking at most 13
  // keeps a short journal from being read past its end; the refresh's exchanges follow these.
  std::vector<std::string> head(ops.begin(), ops.begin() + std::min<size_t>(ops.size(), 13));
  EXPECT_EQ(head,
            (std::vector<std::string>{"ID", "STATUS", "START", "NOTIFY", "DATA", "FILE", "NOTIFY",
                                      "DATA", "FILE", "NOTIFY", "DATA", "FILE", "STOP"}));

  // The course of the run.
  auto l = log();
  // Exactly one main-loop line per file, numbered i/3.
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(count(l, "commonSendEvent Main Loop (" + std::to_string(i) + "/3)"), 1u) << logText();
  EXPECT_TRUE(contains(l, "(CSendInfo::SendInfo) call startCom(RM_MODE_SYNC)=0"));
  EXPECT_TRUE(contains(
      l,
      "RM_Communicate call (param=0x40017 0 0 INCNO=\"1234-ABC\",HOSTNAME=\"host-a\",PART=\"2\","
      "TOTAL=\"3\" NULL  NULL)"));
  EXPECT_TRUE(contains(l, "RM_Communicate call (param=0x4010b ? 1 " + paths[2] + " NULL  NULL)"));
  // Six successful calls: three NOTIFY and three DATA.
  EXPECT_EQ(count(l, "RM_Communicate done (code='0', msg='') "), 6u);
  EXPECT_TRUE(contains(l, "commonSendEvent OK"));

  // quarncc and quarncs ran on one private directory of the sandbox's /tmp
  // (removed again: see TearDown).
  const std::string tmp = sb_.path("/tmp");
  std::smatch m;
  const std::string rl = sb_.readFile(kRouteLog);
  // tmp is escaped for the regex by putting a backslash before each metacharacter. The group
  // captures quarncc's directory: "swconf", six letters or digits, then "_".
  ASSERT_TRUE(std::regex_search(
      rl, m,
      std::regex("quarncc start \\(PKGVL=\"[^\"]*\", param=\" (" +
                 std::regex_replace(tmp, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
                 "/swconf[A-Za-z0-9]{6}_)\"\\)")))
      << rl;
  // quarncs must send the CSV from that same directory.
  EXPECT_NE(rl.find("quarncs end ok (send file=\"" + m[1].str() + "/swconf_host-a.csv\")"),
            std::string::npos)
      << rl;
}

// Also shows the size accounting of the trace log.
TEST_F(Quarnics, IncidentNumberJoinedToTheOption) {
  auto paths = files({{"one", "1"}, {"two", "22"}});
  // The trace level makes the per-file size accounting appear in the log.
  sb_.setEnv("QUARN_LOG_LEVEL", "LOG_LEVEL_TRACE");
  auto r = quarnics({sendList(paths), "-iA123"});
  ASSERT_EQ(r.status, 0) << logText();
  auto notes = startingWith(journal(), "NOTIFY op=0x40017 ");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(journalText(notes[0]), "INCNO=\"A123\",HOSTNAME=\"host-a\",PART=\"1\",TOTAL=\"2\"");
  const std::string text = logText();
  // Before each file the running total and that file's size are traced: 0 and 1 for the first, 1
  // and 2 for the second, then a final total of 3. The first trace text ends in its own line end,
  // so an empty line follows it.
  EXPECT_TRUE(std::regex_search(
      text, std::regex("\\[T\\]\\(sendeventcomm:[0-9]+\\):current_total='0'  target='" + paths[0] +
                       "' size='1'bytes\\.\n\n")))
      << text;
  EXPECT_NE(text.find(":current_total='1'  target='" + paths[1] + "' size='2'bytes.\n"),
            std::string::npos);
  EXPECT_NE(text.find(":final_total='3' bytes. \n"), std::string::npos);
}

// Names the shell would act on reach the centre as they are, and nothing runs.
TEST_F(Quarnics, HostileNamesAreSentAsTheyAre) {
  // Names with a blank, both quotes, command substitution, a semicolon and a leading dash.
  auto paths = files({{"a b", "blank"},
                      {"q'uo\"te", "quotes"},
                      {"$(touch ran)", "dollar"},
                      {"x;touch ran", "semicolon"},
                      {"-rf", "dash"}});
  auto r = quarnics({sendList(paths), "-i", "1"});
  ASSERT_EQ(r.status, 0) << logText();
  // Each name reaches the inbox unchanged, "-rf" included after its number.
  EXPECT_EQ(inbox(),
            (std::vector<std::string>{"0001-a b", "0002-q'uo\"te", "0003-$(touch ran)",
                                      "0004-x;touch ran", "0005--rf", "0006-swconf_host-a.csv"}))
      << sb_.readFile(kJournal);
  EXPECT_EQ(received("0001-a b"), "blank");
  EXPECT_EQ(received("0002-q'uo\"te"), "quotes");
  EXPECT_EQ(received("0003-$(touch ran)"), "dollar");
  EXPECT_EQ(received("0005--rf"), "dash");
  auto fileLines = startingWith(journal(), "FILE ");
  ASSERT_GE(fileLines.size(), 5u);
  // The fourth FILE line shows the path and the inbox name exactly as given.
  EXPECT_EQ(fileLines[3], "FILE 1/1 \"" + paths[3] + "\" -> \"0004-x;touch ran\"");
  struct stat st;
  // No file "ran" may appear in the test's working directory or beside the sent files.
  EXPECT_NE(stat("ran", &st), 0) << "a name was run in the working directory";
  EXPECT_FALSE(sb_.exists("/home/files/ran"));
}

// The refresh finds quarncc and quarncs and hands them the directory even
// when the installation lies under a path with blanks and shell syntax.
TEST(QuarnicsRefresh, DirectoryIsQuotedForTheShell) {
  char base[] = "/tmp/quarnics-odd-XXXXXX";
  ASSERT_NE(mkdtemp(base), nullptr);
  // The sandbox base holds a blank, a semicolon, command substitution and a quote. The refresh
  // must still run quarncc and quarncs from under it.
  const std::string odd = std::string(base) + "/a b;$(touch ran)'x";
  ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
  // The Sandbox built next goes under this base. The variable is removed right after so no other
  // sandbox uses it.
  setenv("QUARN_SANDBOX_BASE", odd.c_str(), 1);
  {
    Sandbox sb;
    unsetenv("QUARN_SANDBOX_BASE");
    setUpSandbox(sb);
    sb.writeFile("/home/files/one", "1");
    sb.writeFile("/home/files/list", sb.path("/home/files/one") + "\n");
    auto r = sb.run({"quarnics", sb.path("/home/files/list"), "-i", "1"});
    EXPECT_EQ(r.status, 0) << sb.readFile(kLog);
    // The CSV in the inbox shows quarncc and quarncs both ran under the odd path.
    EXPECT_EQ(quarntest::agentInbox(sb),
              (std::vector<std::string>{"0001-one", "0002-swconf_host-a.csv"}))
        << sb.readFile(kRouteLog);
    EXPECT_EQ(listDir(sb.path("/tmp")), std::vector<std::string>{});
    // base must still hold only the odd directory, with nothing created beside it.
    EXPECT_EQ(listDir(base), std::vector<std::string>{"a b;$(touch ran)'x"}) << "something ran";
    struct stat st;
    EXPECT_NE(stat("ran", &st), 0) << "something ran in the working directory";
  }
  // Only empty directories are removed here.
  rmdir(odd.c_str());
  rmdir(base);
}

// ---- events -------------------------------------------------------------------------

TEST_F(Quarnics, EventSendsTheWholeListInOnePair) {
  // Rows choose the SendType and whether -r is joined to its file. SendType err and any other
  // value use different NOTIFY operations.
  struct Row {
    const char* name;
    std::string sendType;
    bool joined;
    const char* notifyOp;
  } rows[] = {
      {"SendType err", "err", false, "0x40204"},
      {"other SendType, file joined to -r", "warn", true, "0x40205"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets its own sandbox, so its inbox and journal start empty.
    Sandbox sb;
    setUpSandbox(sb);
    sb.writeFile("/home/files/a.txt", "alpha\n");
    sb.writeFile("/home/files/node.syslog.txt", "# collected\nkernel: disk \"sda\" failed\n");
    // Three bytes including a NUL; the explicit length keeps them all.
    sb.writeFile("/home/files/c.bin", std::string("\0\1\2", 3));
    std::vector<std::string> paths = {sb.path("/home/files/a.txt"),
                                      sb.path("/home/files/node.syslog.txt"),
                                      sb.path("/home/files/c.bin")};
    std::string list;
    for (const auto& p : paths) list += p + "\n";
    sb.writeFile("/home/files/rep_send.list", list);
    sb.writeFile("/home/files/sendfile.info", eventFile(row.sendType));
    const std::string info = sb.path("/home/files/sendfile.info");
    std::vector<std::string> argv = {"quarnics", sb.path("/home/files/rep_send.list")};
    if (row.joined) {
      argv.push_back("-r" + info);
    } else {
      argv.push_back("-r");
      argv.push_back(info);
    }
    auto r = sb.run(argv);
    ASSERT_EQ(r.status, 0) << sb.readFile(kLog);

    auto j = splitLines(sb.readFile(kJournal));
    auto notes = startingWith(j, "NOTIFY ");
    // One NOTIFY for the whole list, not one per file.
    ASSERT_EQ(notes.size(), 1u) << sb.readFile(kJournal);
    EXPECT_EQ(
        notes[0].rfind(std::string("NOTIFY op=") + row.notifyOp + " arg=0 count=0 result=0", 0), 0u)
        << notes[0];
    // The event text's last field is the first non-comment line of node.syslog.txt, with inner
    // quotes doubled. MsgID is empty, so only its comma appears.
    EXPECT_EQ(journalText(notes[0]),
              "\"2026/12/12 10:00:00 +0900\",,\"VELTA "
              "Sendlog\",\"host-a(PartitionNo=3)\",\"Linux\",\"velta-release\","
              "\"9-1\",\"WTP\",\"E\",,\"kernel: disk \"\"sda\"\" failed\"");
    auto data = startingWith(j, "DATA ");
    ASSERT_EQ(data.size(), 1u);
    // One DATA carrying all three files (count=3).
    EXPECT_EQ(data[0], "DATA op=0x4010d arg=0 count=3 result=0 type=0 code=0");
    auto fileLines = startingWith(j, "FILE ");
    ASSERT_EQ(fileLines.size(), 3u);
    // FILE lines number the files 1/3 to 3/3 in list order.
    for (size_t i = 0; i < 3; ++i)
      EXPECT_EQ(fileLines[i].rfind("FILE " + std::to_string(i + 1) + "/3 \"" + paths[i], 0), 0u);
    // No configuration refresh after an event.
    EXPECT_EQ(listDir(sb.path(kInbox)),
              (std::vector<std::string>{"0001-a.txt", "0002-node.syslog.txt", "0003-c.bin"}));
    EXPECT_EQ(quarntest::agentReceived(sb, "0003-c.bin"), std::string("\0\1\2", 3));
    // The route log may be absent; either way it must not show a quarncc start.
    EXPECT_FALSE(sb.exists(kRouteLog) &&
                 sb.readFile(kRouteLog).find("quarncc start") != std::string::npos);

    std::vector<std::string> l = logTexts(sb);
    EXPECT_EQ(count(l, "commonSendEvent Main Loop (1/3)"), 1u);
    // Only one main-loop line: the whole list is one pass, labelled 1/3.
    EXPECT_EQ(startingWith(l, "commonSendEvent Main Loop").size(), 1u);
    EXPECT_TRUE(contains(l, "RM_Communicate call (param=0x4010d ? 3 " + paths[0] + " NULL  NULL)"));
    EXPECT_EQ(listDir(sb.path("/tmp")), std::vector<std::string>{});
  }
}

// ---- agent states ------------------------------------------------------------------

TEST_F(Quarnics, AgentStates) {
  // Each row gives the agent configuration, an incident (-i 55) or an event (-r) run, the exit
  // code, a log line, the inbox afterwards, and whether quarncc and quarncs ran. When stopped,
  // nothing arrives. When the status is unreadable or the start is refused, only the refresh's CSV
  // arrives. In maintenance both files arrive, and the inbox shows no CSV.
  struct Row {
    const char* name;
    std::string conf;
    bool incident;
    int code;
    std::string logLine;
    std::vector<std::string> inbox;
    bool refreshed;
  } rows[] = {
      {"stopped, incident: nothing sent, configuration still refreshed",
       "status = stopped\n",
       true,
       1,
       "(CSendInfo::SendInfo) Cancel sending investigation information, because connection status "
       "is not "
       "operating. (status=131072) ",
       {},
       true},
      {"maintenance-stopped, event: nothing sent, no refresh",
       "status = maintenance-stopped\n",
       false,
       1,
       "(CSendInfo::SendInfo) Cancel sending investigation information, because connection status "
       "is not "
       "operating. (status=196608) ",
       {},
       false},
      {"status unreadable",
       "status: fail -3\nstatus: fail -3\n",
       true,
       1,
       "(CSendInfo::SendInfo) Cancel sending investigation information, because connection status "
       "is not "
       "operating. (status=0) ",
       {"0001-swconf_host-a.csv"},
       true},
      {"start refused",
       "start: fail -5\n",
       true,
       1,
       "(CSendInfo::SendInfo) CRMSenderBase::RM_StartComm() error(code=-5)",
       {"0001-swconf_host-a.csv"},
       true},
      {"maintenance: everything is sent",
       "status = maintenance\n",
       true,
       0,
       "commonSendEvent OK",
       {"0001-one", "0002-two"},
       true},
      {"maintenance, event",
       "status = maintenance\n",
       false,
       0,
       "commonSendEvent OK",
       {"0001-one", "0002-two"},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Sandbox sb;
    setUpSandbox(sb);
    sb.writeFile(kAgentConf, row.conf);
    sb.writeFile("/home/files/one", "1");
    sb.writeFile("/home/files/two", "2");
    sb.writeFile("/home/files/list",
                 sb.path("/home/files/one") + "\n" + sb.path("/home/files/two") + "\n");
    // The event file is written for every row, but only event rows pass it.
    sb.writeFile("/home/files/sendfile.info", eventFile("err"));
    std::vector<std::string> argv = {"quarnics", sb.path("/home/files/list")};
    if (row.incident) {
      argv.push_back("-i");
      argv.push_back("55");
    } else {
      argv.push_back("-r");
      argv.push_back(sb.path("/home/files/sendfile.info"));
    }
    auto r = sb.run(argv);
    EXPECT_EQ(r.status, row.code) << sb.readFile(kLog);
    std::vector<std::string> l = logTexts(sb);
    EXPECT_TRUE(contains(l, row.logLine)) << sb.readFile(kLog);
    EXPECT_EQ(l.back(), "### main : quarnics exit. code = " + std::to_string(row.code));
    EXPECT_EQ(listDir(sb.path(kInbox)), row.inbox) << sb.readFile(kJournal);
    const std::string rl = sb.readFile(kRouteLog);
    // quarncc and quarncs either both start or neither does, as the row says.
    EXPECT_EQ(rl.find("quarncc start") != std::string::npos, row.refreshed) << rl;
    EXPECT_EQ(rl.find("quarncs start") != std::string::npos, row.refreshed) << rl;
    EXPECT_EQ(listDir(sb.path("/tmp")), std::vector<std::string>{});
  }
}

// ---- failures in the middle of a list ------------------------------------------------

TEST_F(Quarnics, FailuresMidListKeepGoingAndTheLastOneIsTheExitCode) {
  // Each row gives the agent script, the exit code expected, what arrived of one, two and three,
  // and the log line of the failed exchange.
  struct Row {
    const char* name;
    std::string script;
    int code;
    std::vector<std::string> delivered;  // of one, two, three
    std::string doneLine;                // the failed exchange's log line
  } rows[] = {
      {"busy transfer",
       "data: ok\ndata: busy\n",
       -400,
       {"0001-one", "0002-three"},
       "RM_Communicate done (code='-400', msg='') "},
      {"time-out",
       "data: ok\ndata: timeout\n",
       24,
       {"0001-one", "0002-three"},
       "RM_Communicate done (code='24', msg='') "},
      {"agent error",
       "data: ok\ndata: error -52 2 300\n",
       -52,
       {"0001-one", "0002-three"},
       "RM_Communicate done (code='-52', msg='(HTTP) RL:-52,Ferrox:300,Mailsvr:\"\"') "},
      {"notify error, the file still goes",
       "notify: ok\nnotify: error -72 1 -6\n",
       -72,
       {"0001-one", "0002-two", "0003-three"},
       "RM_Communicate done (code='-72', msg='(SMTP) RL:-72,Ferrox:-6,Mailsvr:\"\"') "},
      {"the later failure wins",
       "data: error -52 2 300\ndata: ok\ndata: timeout\n",
       24,
       {"0001-two"},
       "RM_Communicate done (code='-52', msg='(HTTP) RL:-52,Ferrox:300,Mailsvr:\"\"') "},
  };
  // In the last row the first DATA fails with -52 and the third times out with 24. The exit code
  // is the later 24, and only two arrives. When a NOTIFY fails, its file's DATA still goes, so all
  // three arrive and the code is -72.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Sandbox sb;
    setUpSandbox(sb);
    sb.writeFile(kAgentConf, row.script);
    std::string list;
    for (const char* n : {"one", "two", "three"}) {
      sb.writeFile(std::string("/home/files/") + n, n);
      list += sb.path(std::string("/home/files/") + n) + "\n";
    }
    sb.writeFile("/home/files/list", list);
    auto r = sb.run({"quarnics", sb.path("/home/files/list"), "-i", "77"});
    // The shell sees the code's low 8 bits: -400 becomes 112, -52 becomes 204, and 24 stays 24.
    EXPECT_EQ(r.status, status(row.code)) << sb.readFile(kLog);
    std::vector<std::string> l = logTexts(sb);
    // A failure does not stop the loop; the third file is still tried.
    EXPECT_TRUE(contains(l, "commonSendEvent Main Loop (3/3)")) << sb.readFile(kLog);
    EXPECT_TRUE(contains(l, row.doneLine)) << sb.readFile(kLog);
    EXPECT_TRUE(contains(l, "commonSendEvent Error."));
    EXPECT_EQ(l.back(), "### main : quarnics exit. code = " + std::to_string(row.code));
    // There are three DATA exchanges whatever failed. The inbox numbers only what arrived, so
    // three becomes 0002 after two failed.
    EXPECT_EQ(startingWith(splitLines(sb.readFile(kJournal)), "DATA ").size(), 3u);
    EXPECT_EQ(listDir(sb.path(kInbox)), row.delivered);
    // A failed sending ends the run before the configuration refresh.
    EXPECT_FALSE(sb.exists(kRouteLog) &&
                 sb.readFile(kRouteLog).find("quarncc start") != std::string::npos);
  }
}

// A refused end of the period after every file went is logged; the run's
// result is that of the exchanges, and the configuration refresh still runs.
// Alongside a failed exchange, the exchange's code stays the result.
TEST_F(Quarnics, RefusedEndOfCommunicationIsLoggedNotTheResult) {
  struct Row {
    const char* name;
    std::string script;
    int code;
    std::vector<std::string> delivered;
  } rows[] = {
      {"all delivered",
       "stop: fail -8\n",
       0,
       {"0001-one", "0002-two", "0003-three", "0004-swconf_host-a.csv"}},
      {"a transfer failed too",
       "data: ok\ndata: timeout\nstop: fail -8\n",
       24,
       {"0001-one", "0002-three"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Sandbox sb;
    setUpSandbox(sb);
    // The script makes the agent refuse the end of communication with -8; the second row also
    // times out the second transfer.
    sb.writeFile(kAgentConf, row.script);
    std::string list;
    for (const char* n : {"one", "two", "three"}) {
      sb.writeFile(std::string("/home/files/") + n, n);
      list += sb.path(std::string("/home/files/") + n) + "\n";
    }
    sb.writeFile("/home/files/list", list);
    auto r = sb.run({"quarnics", sb.path("/home/files/list"), "-i", "77"});
    // With everything delivered the result is 0 and the CSV arrives too. With the failed transfer
    // it is 24, and no refresh runs.
    EXPECT_EQ(r.status, status(row.code)) << sb.readFile(kLog);
    std::vector<std::string> l = logTexts(sb);
    EXPECT_TRUE(contains(l, "(CSendInfo::SendInfo) CRMSenderBase::RM_StopComm() error(code=-8)"))
        << sb.readFile(kLog);
    EXPECT_TRUE(contains(l, row.code == 0 ? "commonSendEvent OK" : "commonSendEvent Error."))
        << sb.readFile(kLog);
    EXPECT_EQ(l.back(), "### main : quarnics exit. code = " + std::to_string(row.code));
    EXPECT_EQ(listDir(sb.path(kInbox)), row.delivered) << sb.readFile(kJournal);
    // The journal records the refused STOP.
    EXPECT_TRUE(contains(splitLines(sb.readFile(kJournal)), "STOP result=-8"))
        << sb.readFile(kJournal);
  }
}

// ---- refusals ------------------------------------------------------------------------

TEST_F(Quarnics, RefusalsEndWith68AndTheirLogLine) {
  const std::string one = files({{"one", "1"}})[0];
  const std::string list = sendList({one});
  const std::string dir = sb_.path(kFiles);
  // An empty list and a list of blank lines (CRLF included) both leave no file to send.
  sb_.writeFile(std::string(kFiles) + "/empty.list", "");
  sb_.writeFile(std::string(kFiles) + "/blank.list", "\n\n\r\n\n");
  sb_.writeFile(std::string(kFiles) + "/nul.list", one + "\n" + one + std::string("\0tail\n", 6));
  // Writes an event message file under the files directory and returns its path for the command
  // line.
  auto event = [&](const std::string& name, const std::string& text) {
    sb_.writeFile(std::string(kFiles) + "/" + name, text);
    return dir + "/" + name;
  };
  std::string ev = eventFile("err");
  // Removes one whole line and its line end from the text.
  auto drop = [](std::string text, const std::string& line) {
    text.erase(text.find(line + "\n"), line.size() + 1);
    return text;
  };
  // An event file lacking Label, given both separately and joined to -r below.
  const std::string noLabel = event("nolabel.info", drop(ev, "Label=VELTA Sendlog"));
  // A bare number is an option error rather than a count error, and a list path naming a directory
  // is reported as not found.
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string logLine;
  } rows[] = {
      {"no arguments", {}, "parameter count error.(CSendEventSingleSystem::parseCommandLine)"},
      {"list only", {list}, "parameter count error.(CSendEventSingleSystem::parseCommandLine)"},
      {"send list missing",
       {dir + "/none.list", "-i", "1"},
       dir + "/none.list not found.(CSendEventSingleSystem::parseCommandLine)"},
      {"send list is a directory",
       {dir, "-i", "1"},
       dir + " not found.(CSendEventSingleSystem::parseCommandLine)"},
      {"empty send list",
       {dir + "/empty.list", "-i", "1"},
       "No send file.(CSendEventSingleSystem::parseCommandLine)"},
      {"only blank lines",
       {dir + "/blank.list", "-i", "1"},
       "No send file.(CSendEventSingleSystem::parseCommandLine)"},
      {"NUL byte in the list",
       {dir + "/nul.list", "-i", "1"},
       "line 2 of " + dir +
           "/nul.list holds a NUL byte.(CSendEventSingleSystem::parseCommandLine)"},
      {"-i without a number",
       {list, "-i"},
       "parameter count error.(CSendEventSingleSystem::parseCommandLine)"},
      {"-r without a file",
       {list, "-r"},
       "parameter count error.(CSendEventSingleSystem::parseCommandLine)"},
      {"unknown option",
       {list, "-x"},
       "parameter option error.(CSendEventSingleSystem::parseCommandLine)"},
      {"a bare number",
       {list, "1234"},
       "parameter option error.(CSendEventSingleSystem::parseCommandLine)"},
      {"event file missing",
       {list, "-r", dir + "/none.info"},
       dir + "/none.info not found.(CSendEventBase::parseMsgCommon)"},
      {"event file with a key missing",
       {list, "-r", noLabel},
       noLabel + " parameter error.(CSendEventBase::parseQuarnMsg)"},
      {"joined event file with a key missing",
       {list, "-r" + noLabel},
       noLabel + " parameter error.(CSendEventBase::parseQuarnMsg)"},
      {"empty value",
       {list, "-r", event("empty.info", ev + "Label=\n")},
       "Label value error.(CSendEventBase::parseMsgCommon)"},
      {"wrong keyword",
       {list, "-r", event("kw.info", ev + "Colour=red\n")},
       "Colour Keyword error.(CSendEventBase::parseMsgCommon)"},
      {"line without =",
       {list, "-r", event("fmt.info", ev + "just words\n")},
       "just words format error.(CSendEventBase::parseMsgCommon)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The log is emptied before each row, so expectFrame checks only this run's lines.
    sb_.writeFile(kLog, "");
    auto r = quarnics(row.args);
    // Every refusal exits 68, writes nothing on stdout and logs its own line between the start and
    // exit lines.
    EXPECT_EQ(r.status, 68);
    EXPECT_EQ(r.out, "");
    auto l = log();
    EXPECT_TRUE(contains(l, row.logLine)) << row.logLine << "\n" << logText();
    expectFrame(68);
  }
  // No refusal reached the agent: its journal was never created.
  EXPECT_FALSE(sb_.exists(kJournal)) << sb_.readFile(kJournal);
}

// A path longer than a 1024-byte line is one path, not two.
TEST_F(Quarnics, LongSendListLinesAreReadWhole) {
  std::string dir = kFiles;
  // Six directory levels of 200 characters each make a path over 1200 characters long.
  for (int i = 0; i < 6; ++i) dir += "/" + std::string(200, static_cast<char>('a' + i));
  sb_.writeFile(dir + "/deep.txt", "deep");
  const std::string deep = sb_.path(dir + "/deep.txt");
  // The path is longer than a 1024-byte line could hold.
  ASSERT_GT(deep.size(), 1100u);
  auto r = quarnics({sendList({deep}), "-i", "9"});
  ASSERT_EQ(r.status, 0) << logText();
  EXPECT_EQ(inbox(), (std::vector<std::string>{"0001-deep.txt", "0002-swconf_host-a.csv"}));
  auto data = startingWith(journal(), "DATA op=0x4010b");
  // One DATA shows the path was read as one entry, not two.
  EXPECT_EQ(data.size(), 1u);
  EXPECT_TRUE(contains(journal(), "FILE 1/1 \"" + deep + "\" -> \"0001-deep.txt\""));
}

// Writes FIXED in the sandbox: HEAD, then a hole of zero bytes up to LENGTH
// (one long line that costs no disk), then TAIL.
void writeLongLine(const Sandbox& sb, const std::string& fixed, const std::string& head,
                   off_t length, const std::string& tail) {
  // HEAD is written first. Seeking to LENGTH and writing TAIL there leaves zero bytes in between,
  // a hole the file system need not store, so the file is LENGTH plus TAIL bytes long.
  sb.writeFile(fixed, head);
  int fd = open(sb.path(fixed).c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // lseek must land exactly at LENGTH before TAIL is written.
  ASSERT_EQ(lseek(fd, length, SEEK_SET), length);
  ASSERT_EQ(write(fd, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
  close(fd);
}

// An overlong line costs no more memory than a short one: quarnics runs
// under a 64 MiB address-space limit with a 128 MiB line in its log file,
// its event message file or its send list. The log line sent is the head of
// the long line (as far as the event text's bound lets it); a long comment
// is skipped; a long list line
// (no file has such a path) refuses the list.
TEST(QuarnicsLongLines, MemoryDoesNotGrowWithTheLine) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an address-space limit does not fit the sanitizers' shadow memory";
#endif
  // 128 MiB, twice the 64 MiB address-space limit the program runs under, so holding a whole line
  // in memory would not fit.
  const off_t kLong = 128 << 20;
  struct Row {
    const char* name;
    int status;
    std::string logTail;  // the event text ends with it ("" when nothing is sent)
    std::string logLine;  // a line the log must hold
  } rows[] = {
      {"long first line of the log file", 0, std::string(200, 'L') + "\"", "commonSendEvent OK"},
      {"long comment before the line", 0, "\"kernel: oops\"", "commonSendEvent OK"},
      {"long comment in the event message file", 0, "\"kernel: oops\"", "commonSendEvent OK"},
      {"long line in the send list", 68, "", "(CSendEventSingleSystem::parseCommandLine)"},
  };
  // Rows are chosen by index. In row 0 the log file's first line is 3000 'L' running on as zeros.
  // In the others the log file starts with a long comment before "kernel: oops". Row 2 also puts a
  // long comment before the event message file, and row 3 adds a long second line to the send
  // list.
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    Sandbox sb;
    setUpSandbox(sb);
    const std::string syslog = "/home/files/node.syslog.txt";
    if (i == 0)
      writeLongLine(sb, syslog, std::string(3000, 'L'), kLong, "\nsecond\n");
    else
      writeLongLine(sb, syslog, "#", kLong, "\nkernel: oops\n");
    std::string info = eventFile("err");
    if (i == 2) {
      // The event file's contents start on the line after the long comment.
      writeLongLine(sb, "/home/files/sendfile.info", "#", kLong, "\n" + info);
    } else {
      sb.writeFile("/home/files/sendfile.info", info);
    }
    if (i == 3) {
      // The list's second line is "/" followed by the zero bytes, longer than 4095 bytes, so the
      // list is refused.
      writeLongLine(sb, "/home/files/rep_send.list", sb.path(syslog) + "\n/", kLong, "\n");
    } else {
      sb.writeFile("/home/files/rep_send.list", sb.path(syslog) + "\n");
    }
    // The shell limits virtual memory to 65536 KiB (64 MiB) and replaces itself with quarnics; $0
    // is the program path and "$@" its arguments.
    auto r =
        sb.run({"/bin/sh", "-c", "ulimit -v 65536 && exec \"$0\" \"$@\"", sb.path(kProgram),
                sb.path("/home/files/rep_send.list"), "-r", sb.path("/home/files/sendfile.info")});
    EXPECT_EQ(r.status, row.status) << r.err << sb.readFile(kLog);
    const std::string log = sb.readFile(kLog);
    EXPECT_NE(log.find(row.logLine), std::string::npos) << log;
    // 0x40204 is the NOTIFY of an event with SendType err, as in the event test above.
    auto notes = startingWith(quarntest::agentJournal(sb), "NOTIFY op=0x40204 ");
    // A refused list sends nothing, and its log names the over-long line.
    if (row.logTail.empty()) {
      EXPECT_EQ(notes.size(), 0u);
      EXPECT_NE(log.find("is longer than 4095 bytes."), std::string::npos) << log;
      continue;
    }
    ASSERT_EQ(notes.size(), 1u) << sb.readFile(kJournal) << log;
    const std::string text = journalText(notes[0]);
    ASSERT_GE(text.size(), row.logTail.size()) << text;
    // The event text must end with the row's tail: the quoted start of the long line, or the line
    // after the long comment.
    EXPECT_EQ(text.substr(text.size() - row.logTail.size()), row.logTail) << text;
    // Only the log file was listed, so it is the one delivery.
    EXPECT_EQ(listDir(sb.path(kInbox)), std::vector<std::string>{"0001-node.syslog.txt"});
  }
}

TEST_F(Quarnics, NoTemporaryDirectoryForTheRefresh) {
  auto paths = files({{"one", "1"}});
  const std::string list = sendList(paths);
  // /tmp taken by a file: no directory can be made there.
  ASSERT_EQ(rmdir(sb_.path("/tmp").c_str()), 0);
  sb_.writeFile("/tmp", "not a directory");
  auto r = quarnics({list, "-i", "3"});
  // The refresh fails with 78 and its log line, yet file one was already delivered, because
  // sending comes before the refresh.
  EXPECT_EQ(r.status, 78);
  EXPECT_TRUE(contains(log(), "make tempname error (CSendEventSingleSystem::SendEvent)"))
      << logText();
  expectFrame(78);
  EXPECT_EQ(inbox(), std::vector<std::string>{"0001-one"});
  // Give TearDown its directory back.
  unlink(sb_.path("/tmp").c_str());
  // Recreated with the sticky, world-writable mode of a usual /tmp.
  mkdir(sb_.path("/tmp").c_str(), 01777);
}

// ---- signals and leftovers ------------------------------------------------------------

// The status of PID as RunResult::status, waiting at most SECONDS (then it is
// killed and -1 returned).
int waitBounded(pid_t pid, int seconds) { return quarntest::waitBounded(pid, seconds * 1000); }

// True once PID has ended (gone, or a zombie nobody reaped yet), waiting at most SECONDS.
bool endsWithin(pid_t pid, int seconds) { return quarntest::endsWithin(pid, seconds * 1000); }

// SIGTERM, SIGHUP or SIGINT while the configuration refresh runs (here the
// collector waits for a package listing that never ends): the refresh's
// commands are ended down to the listing and what it started, its temporary
// directory is removed, and quarnics ends by that signal.
TEST(QuarnicsSignals, DuringTheRefreshEndItsCommandsAndLeaveNothing) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    // A signal the test process ignores is inherited as ignored, so quarnics would not act on it;
    // that signal is skipped.
    struct sigaction current {};
    sigaction(sig, nullptr, &current);
    if (current.sa_handler == SIG_IGN)
      continue;  // inherited as ignored: quarnics keeps ignoring it
    Sandbox sb;
    setUpSandbox(sb);
    const std::string listingPid = sb.path("/home/files/listing.pid");
    const std::string childPid = sb.path("/home/files/child.pid");
    FakeRpm rpm;
    rpm.installed = {{"quarn", "3.4.1", "1", "", "", {}},
                     {"velta-release", "9", "1", "", "", {"/etc/redhat-release"}}};
    // For a query holding -qa, the fake rpm starts a background sleep, writes its pid and the
    // shell's own pid to the two files, then waits. The collector's package listing therefore
    // never ends.
    rpm.prelude = "case \"$*\" in *-qa*) sleep 300 & echo $! > '" + childPid + "'; echo $$ > '" +
                  listingPid + "'; wait; exit 1;; esac";
    quarntest::installFakeRpm(sb, rpm);
    sb.writeFile("/home/files/one", "1");
    sb.writeFile("/home/files/list", sb.path("/home/files/one") + "\n");
    pid_t pid = sb.spawn({"quarnics", sb.path("/home/files/list"), "-i", "5"});
    // The listing's pid file appears once the refresh has reached the package query.
    quarntest::waitUntil([&] { return sb.exists("/home/files/listing.pid"); });
    ASSERT_TRUE(sb.exists("/home/files/listing.pid")) << sb.readFile(kLog);
    // At that moment exactly one refresh directory exists in /tmp.
    ASSERT_EQ(listDir(sb.path("/tmp")).size(), 1u);
    kill(pid, sig);
    // The run must end within 30 seconds with the status of a death by the signal, 128 plus its
    // number.
    EXPECT_EQ(waitBounded(pid, 30), 128 + sig) << sb.readFile(kLog);
    for (const std::string& file : {listingPid, childPid}) {
      // Both the listing shell and its sleep must end. Any still running is killed so no process
      // outlives the test.
      pid_t left = std::stoi(quarntest::readAll(file));
      EXPECT_TRUE(endsWithin(left, 10)) << file << ": still runs";
      if (kill(left, 0) == 0) kill(left, SIGKILL);
    }
    EXPECT_EQ(listDir(sb.path("/tmp")), std::vector<std::string>{})
        << "temporary files left behind";
    std::vector<std::string> l = logTexts(sb);
    EXPECT_TRUE(contains(l, "configuration refresh stopped by signal " + std::to_string(sig) +
                                " (CSendEventSingleSystem::SendEvent)"))
        << sb.readFile(kLog);
    // The last log line names the signal instead of an exit code.
    EXPECT_EQ(l.back(), "### main : quarnics exit. signal = " + std::to_string(sig));
    // File one was sent before the refresh was interrupted.
    EXPECT_EQ(listDir(sb.path(kInbox)), std::vector<std::string>{"0001-one"});
  }
}

// What killed runs left behind is removed at the next start: only refresh
// directories of quarnics' own pattern, owned by root, not links, and not
// made in the last second.
TEST_F(Quarnics, LeftoversOfKilledRunsAreRemovedAtTheNextStart) {
  const std::string tmp = sb_.path("/tmp");
  // Makes a directory holding a partial file and a subdirectory. When old, its times are set 600
  // seconds back without following a link.
  auto dir = [&](const std::string& name, bool old) {
    sb_.writeFile("/tmp/" + name + "/swconf_host-a.tmp", "partial");
    sb_.mkdirs("/tmp/" + name + "/sub");
    if (old) {
      struct timespec times[2] = {{time(nullptr) - 600, 0}, {time(nullptr) - 600, 0}};
      utimensat(AT_FDCWD, (tmp + "/" + name).c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
  };
  // Only AbC123_ meets every rule: "swconf", six characters and "_", owned by root, a real
  // directory, and older than a second.
  dir("swconfAbC123_", true);  // a killed run's: removed
  dir("swconfAbC124_", true);  // another user's
  ASSERT_EQ(chown((tmp + "/swconfAbC124_").c_str(), 65534, 65534), 0);
  dir("swconfAbC126_", false);  // just made: a run that starts now
  dir("swconfAbC12_", true);    // not the pattern
  dir("swconfAbC1234", true);   // not the pattern
  sb_.writeFile("/home/files/target/keep", "keep");
  // A symbolic link matching the pattern, pointing at a directory whose contents must survive.
  ASSERT_EQ(symlink(sb_.path("/home/files/target").c_str(), (tmp + "/swconfAbC125_").c_str()), 0);
  // A plain file matching the pattern.
  sb_.writeFile("/tmp/swconfAbC127_", "a file");
  struct timespec times[2] = {{time(nullptr) - 600, 0}, {time(nullptr) - 600, 0}};
  // The link's own time is set back, not that of its target.
  utimensat(AT_FDCWD, (tmp + "/swconfAbC125_").c_str(), times, AT_SYMLINK_NOFOLLOW);
  utimensat(AT_FDCWD, (tmp + "/swconfAbC127_").c_str(), times, AT_SYMLINK_NOFOLLOW);

  auto r = quarnics({sendList(files({{"one", "1"}})), "-i", "6"});
  EXPECT_EQ(r.status, 0) << logText();
  // Every entry but AbC123_ remains.
  EXPECT_EQ(listDir(tmp),
            (std::vector<std::string>{"swconfAbC1234", "swconfAbC124_", "swconfAbC125_",
                                      "swconfAbC126_", "swconfAbC127_", "swconfAbC12_"}));
  EXPECT_TRUE(contains(log(), "remove leftover \"" + tmp + "/swconfAbC123_\"")) << logText();
  EXPECT_EQ(sb_.readFile("/home/files/target/keep"), "keep");
  EXPECT_EQ(sb_.readFile("/tmp/swconfAbC124_/swconf_host-a.tmp"), "partial");
  // Give TearDown an empty /tmp.
  for (const std::string& name : listDir(tmp)) std::filesystem::remove_all(tmp + "/" + name);
}

// ---- super-user ------------------------------------------------------------------------

TEST_F(Quarnics, RunsOnlyAsTheSuperUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop privileges";
  auto paths = files({{"one", "1"}});
  const std::string list = sendList(paths);
  // The log directory is the only place the other user may write.
  ASSERT_EQ(chown(sb_.path(kLogDir).c_str(), 65534, 65534), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child drops its groups, then its gid, then its uid. 100 marks a failed drop and 101 a
    // failed exec, so neither can be taken for 65.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    std::vector<std::string> env = sb_.environment();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string prog = sb_.path(kProgram);
    std::string l = list, opt = "-i", num = "1";
    char* argv[] = {&prog[0], &l[0], &opt[0], &num[0], nullptr};
    execve(prog.c_str(), argv, envp.data());
    _exit(101);
  }
  // 65 is kNotSuperUser.
  EXPECT_EQ(Sandbox::wait(pid), 65);
  auto l = log();
  // Exactly four lines: start, refusal, ELAPSED and exit. argv[0] is the full program path here,
  // so the start and exit lines carry it.
  ASSERT_EQ(l.size(), 4u) << logText();
  EXPECT_EQ(l[0], "### main : " + sb_.path(kProgram) + " started.");
  EXPECT_EQ(l[1], "not Super-User");
  EXPECT_TRUE(std::regex_match(
      l[2], std::regex("ELAPSED:range='executing quarnics', time='[0-9]+\\.[0-9]{6}'")));
  EXPECT_EQ(l[3], "### main : " + sb_.path(kProgram) + " exit. code = 65");
  // The agent was never contacted and nothing was delivered.
  EXPECT_FALSE(sb_.exists(kJournal));
  EXPECT_EQ(inbox(), std::vector<std::string>{});
}

}  // namespace
