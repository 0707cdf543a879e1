// Black-box tests of rep_send: the program unpacked in a launch directory of
// a sandbox, with the stand-in agent, a fake quarnics, a fake rpm, and the
// stand-ins of the partition manager's evpost and of qvextract. Screens and
// prompts are driven on a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "agent.h"
#include "repsend_testutil.h"
#include "sandbox.h"

namespace {

using quarntest::kAgentConf;
using quarntest::RunResult;
using quarntest::splitLines;
using repsendtest::Box;
using repsendtest::BoxOptions;
using repsendtest::kLaunch;
using repsendtest::Pty;

// True when part occurs anywhere in text.
bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// True only when some line equals line exactly, unlike has, which matches a part.
bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Joins lines with a newline after each, for readable failure messages.
std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& l : v) s += l + "\n";
  return s;
}

// The expected content of rep_send.list: each fixed path resolved in the sandbox and followed by a
// newline, in the given order, ready to compare with lastList.
std::string listOf(const Box& b, const std::vector<std::string>& fixed) {
  std::string s;
  for (const std::string& f : fixed) s += b.path(f) + "\n";
  return s;
}

// The two small files most cases send: /data/a and /data/b.
void makeTwoFiles(const Box& b) {
  b.makeText("/data/a", "a");
  b.makeText("/data/b", "b");
}

// "-F /data/a -F /data/b" (paths in the sandbox) followed by MORE.
std::vector<std::string> twoFileArgs(const Box& b, const std::vector<std::string>& more = {}) {
  // The -F pairs come first and more follows; for example, more {"-I","Q-1"} gives -F a -F b -I
  // Q-1.
  std::vector<std::string> args = {"-F", b.path("/data/a"), "-F", b.path("/data/b")};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// ---- named files through quarnics ----

TEST(RepSendSingle, NamedFilesWithAwkwardNamesAreSentUnchanged) {
  Box b;
  // Blanks, both quotes, $, ;, a leading dash and backticks. If any name were handed to a shell
  // unquoted, a name would change or a PWNED file would appear.
  const std::vector<std::string> names = {"/data/with blank",  "/data/quo'te\"s",
                                          "/data/dollar$HOME", "/data/semi;touch PWNED",
                                          "/data/-dash",       "/data/back`id`"};
  std::vector<std::string> args;
  for (const std::string& n : names) {
    b.makeText(n, "content of " + n);
    args.push_back("-F");
    args.push_back(b.path(n));
  }
  args.push_back("-I");
  args.push_back("ABC-123");
  // The working directory is /data, so a "touch PWNED" run through a shell would leave
  // /data/PWNED.
  RunResult r = b.run(args, "/data");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "File sending...\nFile send successfully.\n");

  // quarnics refuses the number without an option; the "-i" call follows.
  std::vector<std::string> calls = b.quarnicsCalls();
  ASSERT_EQ(calls.size(), 2u) << joined(calls);
  std::smatch m;
  // Captures the list path, which must be a rep_send.list inside a rep_send.* directory under
  // /tmp, followed by the number as a separate argument.
  ASSERT_TRUE(std::regex_match(
      calls[0], m, std::regex(R"(ARGS \[(.*/tmp/rep_send\.[^/]+/rep_send\.list)\] \[ABC-123\])")))
      << calls[0];
  EXPECT_EQ(calls[1], "ARGS [" + m[1].str() + "] [-i] [ABC-123]");
  // rfind(..., 0) == 0 is a prefix test: the list's directory has to be under the sandbox's own
  // /tmp.
  EXPECT_EQ(m[1].str().rfind(b.path("/tmp/rep_send."), 0), 0u)
      << "the temporary directory is under the sandbox's /tmp";
  EXPECT_EQ(b.lastList(), listOf(b, names));
  // The sender stores each file as "<n>-<base>", with n counting from 1 in list order; for
  // example, the second name is stored as "2-quo'te\"s".
  for (size_t i = 0; i < names.size(); ++i) {
    std::string base = names[i].substr(names[i].rfind('/') + 1);
    EXPECT_EQ(
        b.sb.readFile(std::string(repsendtest::kSent) + "/" + std::to_string(i + 1) + "-" + base),
        "content of " + names[i]);
  }
  EXPECT_FALSE(b.sb.exists("/data/PWNED"));
  EXPECT_FALSE(b.sb.exists("/home/PWNED"));
  EXPECT_EQ(b.tmpLeft(), std::vector<std::string>{});
  // The number given with -I is written into incident.txt in the directory of the listed files.
  EXPECT_EQ(b.sb.readFile("/data/incident.txt"), "ABC-123\n");

  std::vector<std::string> log = b.logLines();
  ASSERT_GE(log.size(), 2u);
  // The first log line names the version and the last gives the return code.
  EXPECT_EQ(log.front(), "### rep_send start : ver=SND_1.2.0L");
  EXPECT_EQ(log.back(), "### rep_send end : return=0");
}

TEST(RepSendSingle, TemporaryDirectoryIsPrivate) {
  Box b;
  makeTwoFiles(b);
  // The fake quarnics records the mode of the list's directory.
  b.sb.writeFile(
      "/opt/velta/quarn/bin/quarnics",
      "#!/bin/sh\nstat -c %a \"$(dirname \"$1\")\" >>" + b.path("/home/mode") + "\nexit 0\n", 0755);
  RunResult r = b.run(twoFileArgs(b, {"-I", "Q-1"}));
  EXPECT_EQ(r.status, 0) << r.out;
  // 700 means only root can enter or list the directory while the send is going on.
  EXPECT_EQ(b.sb.readFile("/home/mode"), "700\n");
}

// "...extract.tar.gz" is listed as a hard link named "...ext.tar.gz" in the same directory. After
// sending the link is removed and the original stays.
TEST(RepSendSingle, ShortenedNameIsAHardLinkRemovedAfterwards) {
  Box b;
  const std::string arc = "/data/result20080101120000extract.tar.gz";
  b.makeText(arc, "archive");
  RunResult r = b.run({"-F", b.path(arc), "-I", "ABC-123"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(b.lastList(), b.path("/data/result20080101120000ext.tar.gz") + "\n");
  EXPECT_EQ(b.sb.readFile(std::string(repsendtest::kSent) + "/1-result20080101120000ext.tar.gz"),
            "archive");
  EXPECT_FALSE(b.sb.exists("/data/result20080101120000ext.tar.gz")) << "hard link left behind";
  EXPECT_EQ(b.sb.readFile(arc), "archive");
  EXPECT_EQ(b.tmpLeft(), std::vector<std::string>{});
}

// When the shortened name is already taken, that file is not touched: the link error is logged and
// the original name is sent instead.
TEST(RepSendSingle, ShortenedNameTakenAlreadySendsTheFileItself) {
  Box b;
  const std::string arc = "/data/result20080101120000extract.tar.gz";
  b.makeText(arc, "archive");
  b.makeText("/data/result20080101120000ext.tar.gz", "someone else's");
  RunResult r = b.run({"-F", b.path(arc), "-I", "ABC-123"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(b.lastList(), b.path(arc) + "\n");
  EXPECT_EQ(b.sb.readFile("/data/result20080101120000ext.tar.gz"), "someone else's");
  EXPECT_TRUE(hasLine(b.logLines(), "### link error : hard-link of " + b.path(arc) +
                                        " is not maked.(sendFileSingle)"));
}

// With the sender returning 3, both calls fail. The run ends with 70 and SND00009E, never says
// "successfully", and still removes the link and the temporary directory.
TEST(RepSendSingle, FailedSendIsNeverSuccessAndCleansUp) {
  Box b;
  b.quarnicsStatus(3);
  const std::string arc = "/data/result20080101120000extract.tar.gz";
  b.makeText(arc, "archive");
  RunResult r = b.run({"-F", b.path(arc), "-I", "ABC-123"});
  EXPECT_EQ(r.status, 70);
  EXPECT_EQ(r.out,
            "File sending...\nSND00009E : Some error occured in sending\n"
            "Please check the network environment such mail server.\n");
  EXPECT_EQ(b.quarnicsCalls().size(), 2u);
  EXPECT_FALSE(b.sb.exists("/data/result20080101120000ext.tar.gz"));
  EXPECT_EQ(b.tmpLeft(), std::vector<std::string>{});
  std::vector<std::string> log = b.logLines();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
    // The failing -i call must be logged with its command line.
    return l.rfind("### quarnics error : command=", 0) == 0 && has(l, " -i ");
  })) << joined(log);
  EXPECT_EQ(log.back(), "### rep_send end : return=70");
}

// Without QV_PATH_QUARNICS, rep_send first asks rpm for the quarn package. A fake rpm that does
// not know it gives 71 before anything is sent.
TEST(RepSendSingle, DefaultSenderNeedsThePackage) {
  {
    Box b;  // the fake rpm knows "quarn": the package's quarnics is used
    makeTwoFiles(b);
    RunResult r = b.run(twoFileArgs(b, {"-I", "X1"}));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(b.quarnicsCalls().size(), 2u);
  }
  {
    BoxOptions o;
    o.quarnPackage = false;
    Box b(o);
    makeTwoFiles(b);
    RunResult r = b.run(twoFileArgs(b, {"-I", "X1"}));
    EXPECT_EQ(r.status, 71);
    EXPECT_EQ(r.out,
              "SND00008E : File cannot send, because requirement packages was not installed.\n");
    EXPECT_TRUE(hasLine(b.logLines(), "### PKG_QUARN  not installed.(checkInstallPkg)"));
    // QV_PATH_QUARNICS skips the check.
    b.sb.setEnv("QV_PATH_QUARNICS", b.path("/opt/velta/quarn/bin/quarnics"));
    r = b.run(twoFileArgs(b, {"-I", "X1"}));
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

// ---- exit codes of the start-up ----

TEST(RepSendStartup, ExitCodes) {
  // "@" at the start of an argument, and every "@" in out and logLine, is replaced by the sandbox
  // root, so a row can name /data files before the box exists.
  struct Row {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the sandbox root
    std::vector<std::pair<std::string, std::string>> env;
    std::string conf;  // rep_send.conf in the working directory ("" none)
    // Rows show the size limit: the 2048 KiB (2097152-byte) file passes and one byte more gives
    // 69. -L 3MB lets 2048k1 through, and -L 100:1mb refuses two 600 KiB files because together
    // they come to 1200 KiB.
    int status;
    std::string out;
    // An empty string means the row does not check the log.
    std::string logLine;  // "" none
  } rows[] = {
      {"unknown option",
       {"-x"},
       {},
       "",
       65,
       "SND00002E : Invalid parameter.\n",
       "### commandline option specified error."},
      {"-A always an error",
       {"-A", "v", "-F", "@/data/a", "-F", "@/data/b"},
       {},
       "",
       65,
       "SND00002E : Invalid parameter.\n",
       ""},
      {"10GB", {"-L", "10GB"}, {}, "", 65, "SND00002E : Invalid parameter.\n", ""},
      {"left-over argument",
       {"-F", "@/data/a", "stray"},
       {},
       "",
       65,
       "SND00002E : Invalid parameter.\n",
       ""},
      {"-Z ignores option errors",
       {"-Z", "-x", "-F", "@/data/a", "-F", "@/data/b", "-I", "A-1"},
       {},
       "",
       0,
       "File sending...\nFile send successfully.\n",
       ""},
      {"missing named file",
       {"-F", "@/data/a", "-F", "@/data/none"},
       {},
       "",
       65,
       "SND00016E : There is no specified file(@/data/none).\n",
       ""},
      {"14 digits",
       {"-F", "@/data/a", "-F", "@/data/b", "-I", "12345678901234"},
       {},
       "",
       255,
       "SND00011E : The form of the incident number is wrong.\n",
       ""},
      {"bad OPT_QV",
       {"-F", "@/data/a"},
       {{"OPT_QV", "-L 10GB"}},
       "",
       65,
       "SND00010E : Invalid export parameter.\n",
       "### OPT_QV specified error."},
      {"OPT_QV adds the number",
       {"-F", "@/data/a", "-F", "@/data/b"},
       {{"OPT_QV", " -I\tENV-1 "}},
       "",
       0,
       "File sending...\nFile send successfully.\n",
       ""},
      {"cancel switch before the configuration",
       {"-F", "@/data/a"},
       {{"OPT_QUARN", "-x -C"}},
       "junk\n",
       0,
       "",
       "### rep_send exit : environment variable canceller"},
      {"bad QV_SEND_TYPE",
       {"-F", "@/data/a"},
       {{"QV_SEND_TYPE", "RM_OTHER"}},
       "",
       84,
       "",
       "### QV_SEND_TYPE specified error.(QV_SEND_TYPE=RM_OTHER)"},
      {"invalid rep_send.conf",
       {"-F", "@/data/a", "-F", "@/data/b"},
       {},
       "Other=1\n",
       64,
       "SND00017E : Some error detected in Definition File.\n",
       ""},
      {"rep_send.conf not read with -I",
       {"-F", "@/data/a", "-F", "@/data/b", "-I", "A-1"},
       {},
       "Other=1\n",
       0,
       "File sending...\nFile send successfully.\n",
       ""},
      {"rep_send.conf limit",
       {"-F", "@/data/a", "-F", "@/data/big"},
       {},
       "# limits\nMaxSendSize=2\n",
       69,
       "SND00007E : File cannot send, because the size of the File is big.\n",
       "### size over @/data/big (checkSendSize)"},
      {"exactly the limit",
       {"-F", "@/data/a", "-F", "@/data/2048k", "-I", "A-1"},
       {},
       "",
       0,
       "File sending...\nFile send successfully.\n",
       ""},
      {"one byte over",
       {"-F", "@/data/a", "-F", "@/data/2048k1", "-I", "A-1"},
       {},
       "",
       69,
       "SND00007E : File cannot send, because the size of the File is big.\n",
       ""},
      {"-L 3MB",
       {"-L", "3MB", "-F", "@/data/a", "-F", "@/data/2048k1", "-I", "A-1"},
       {},
       "",
       0,
       "File sending...\nFile send successfully.\n",
       ""},
      {"-L 100:1mb total",
       {"-L", "100:1mb", "-F", "@/data/600k", "-F", "@/data/600k2", "-I", "A-1"},
       {},
       "",
       69,
       "SND00007E : File cannot send, because the size of the File is big.\n",
       "### total size over(checkSendSize)"},
      {"no incident number",
       {"-F", "@/data/a", "-F", "@/data/b"},
       {},
       "",
       72,
       "SND00011E : The form of the incident number is wrong.\n",
       ""},
      {"-z without qvextract",
       {"-z", "-F", "@/data/a"},
       {},
       "",
       81,
       "SND00022E : Not exist qvextract.\n",
       "### extract option specified despite no qvextract."},
      {"no archive", {}, {}, "", 79, "SND00019E : Not exist archive file anywhere.\n", ""},
      {"silent", {"-s", "-F", "@/data/a", "-F", "@/data/b"}, {}, "", 72, "", ""},
      {"end of input at the confirmation",
       {"-R", "-F", "@/data/a", "-F", "@/data/b", "-I", "A-1"},
       {},
       "",
       1,
       "Do you want to send the information as E-mail?(y,n,q(quit)):\n",
       "### rep_send end : return=1"},
  };
  // Every row gets a fresh box with the same files, so rows cannot affect each other.
  for (const Row& row : rows) {
    Box b;
    makeTwoFiles(b);
    // 3 KiB, over the MaxSendSize=2 that the "rep_send.conf limit" row sets.
    b.makeFile("/data/big", 3 * 1024);
    b.makeFile("/data/2048k", 2048 * 1024);
    b.makeFile("/data/2048k1", 2048 * 1024 + 1);
    b.makeFile("/data/600k", 600 * 1024);
    b.makeFile("/data/600k2", 600 * 1024);
    // An empty incident.txt beside the files offers no number. Rows without -I or OPT_QV therefore
    // end with 72, and "silent" does so without any output.
    b.makeText("/data/incident.txt", "");  // no number beside the files
    // rep_send.conf is written to /data, the working directory of the run. It is read only when -I
    // is absent, so "Other=1" breaks only the row without -I.
    if (!row.conf.empty()) b.makeText("/data/rep_send.conf", row.conf);
    for (const auto& kv : row.env) b.sb.setEnv(kv.first, kv.second);
    std::vector<std::string> args;
    for (const std::string& a : row.args)
      args.push_back(a[0] == '@' ? b.sb.root() + a.substr(1) : a);
    RunResult r = b.run(args, "/data");
    std::string out = std::regex_replace(row.out, std::regex("@"), b.sb.root());
    EXPECT_EQ(r.status, row.status) << "row: " << row.name << "\n" << r.out;
    EXPECT_EQ(r.out, out) << "row: " << row.name;
    std::vector<std::string> log = b.logLines();
    if (!row.logLine.empty()) {
      std::string line = std::regex_replace(row.logLine, std::regex("@"), b.sb.root());
      EXPECT_TRUE(hasLine(log, line)) << "row: " << row.name << "\n" << joined(log);
    }
    // Codes below 70 come from start-up checks that run before sending, so the sender must not
    // have been called. Codes from 70 up are not checked here.
    if (row.status != 0 && row.status < 70) {
      EXPECT_EQ(b.quarnicsCalls().size(), 0u) << "row: " << row.name;
    }
    // Even failing runs must leave /tmp empty.
    EXPECT_EQ(b.tmpLeft(), std::vector<std::string>{}) << "row: " << row.name;
  }
}

TEST(RepSendStartup, NotSuperUser) {
  Box b;
  makeTwoFiles(b);
  // Opening /root, /root/work and kLaunch lets the program, run as uid 65534 through setpriv,
  // reach its directory, so that the super-user check is what ends the run with 68.
  chmod(b.path("/root").c_str(), 0755);
  chmod(b.path("/root/work").c_str(), 0755);
  chmod(b.path(kLaunch).c_str(), 0777);
  RunResult r =
      b.sb.run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", b.program(),
                "-F", b.path("/data/a"), "-F", b.path("/data/b"), "-I", "A-1"});
  EXPECT_EQ(r.status, 68) << r.out << r.err;
  EXPECT_EQ(r.out, "SND00001E : Not super-user.\n");
  EXPECT_EQ(b.quarnicsCalls().size(), 0u);
}

// -O names the log file itself, while -P names a directory for qv.log. "/logs/./p/", with its "./"
// and trailing slash, still leads to /logs/p/qv.log, and no qv.log appears in kLaunch.
TEST(RepSendStartup, LogPlacement) {
  Box b;
  makeTwoFiles(b);
  b.sb.mkdirs("/logs/p");
  std::vector<std::string> files = twoFileArgs(b, {"-I", "A-1"});
  std::vector<std::string> args = files;
  args.insert(args.begin(), {"-O", b.path("/logs/o.log")});
  EXPECT_EQ(b.run(args).status, 0);
  EXPECT_EQ(b.logLines("/logs/o.log").front(), "### rep_send start : ver=SND_1.2.0L");
  args = files;
  args.insert(args.begin(), {"-P", b.path("/logs/./p/")});
  EXPECT_EQ(b.run(args).status, 0);
  EXPECT_EQ(b.logLines("/logs/p/qv.log").back(), "### rep_send end : return=0");
  EXPECT_FALSE(b.sb.exists(std::string(kLaunch) + "/qv.log"));
}

// ---- incident numbers ----

TEST(RepSendIncident, Sources) {
  // The incident number comes from the -N file when there is one, else the first line of
  // incident.txt, else the launcher name in QVLAUNCH. A bad incident.txt falls through to the
  // launcher, and "launcher_ABC123.run" gives ABC123.
  struct Row {
    const char* name;
    std::string incidentTxt;  // beside the files ("" none)
    std::string nFile;        // content of the -N file ("" no -N)
    std::string qvlaunch;
    std::string expected;
  } rows[] = {
      {"incident.txt", "FILE-1\nignored\n", "", "/x/launcher_L1.run", "FILE-1"},
      {"-N file", "FILE-1\n", "NFILE-2\n", "", "NFILE-2"},
      {"launcher name", "", "", "/root/launcher_ABC123.run", "ABC123"},
      {"bad file, launcher", "not a number\n", "", "/root/launcher_ABC123.run", "ABC123"},
  };
  for (const Row& row : rows) {
    Box b;
    b.makeText("/data/one/a", "a");
    b.makeText("/data/two/b", "b");
    // incident.txt exists only in /data/one; the check below shows the chosen number written into
    // both directories.
    if (!row.incidentTxt.empty()) b.makeText("/data/one/incident.txt", row.incidentTxt);
    std::vector<std::string> args = {"-F", b.path("/data/one/a"), "-F", b.path("/data/two/b")};
    if (!row.nFile.empty()) {
      b.makeText("/home/inc", row.nFile);
      args.push_back("-N");
      args.push_back(b.path("/home/inc"));
    }
    if (!row.qvlaunch.empty()) b.sb.setEnv("QVLAUNCH", row.qvlaunch);
    RunResult r = b.run(args);
    EXPECT_EQ(r.status, 0) << "row: " << row.name << "\n" << r.out;
    std::vector<std::string> calls = b.quarnicsCalls();
    ASSERT_EQ(calls.size(), 2u) << "row: " << row.name;
    EXPECT_TRUE(has(calls[1], "[-i] [" + row.expected + "]"))
        << "row: " << row.name << ": " << calls[1];
    if (row.nFile.empty()) {
      // Written into each directory of the send list.
      EXPECT_EQ(b.sb.readFile("/data/one/incident.txt"), row.expected + "\n")
          << "row: " << row.name;
      EXPECT_EQ(b.sb.readFile("/data/two/incident.txt"), row.expected + "\n")
          << "row: " << row.name;
    } else {
      // With -N, the number is written back into the -N file, and no incident.txt is created next
      // to the files.
      EXPECT_EQ(b.sb.readFile("/home/inc"), row.expected + "\n") << "row: " << row.name;
      EXPECT_FALSE(b.sb.exists("/data/two/incident.txt")) << "row: " << row.name;
    }
  }
}

// The incident.txt that is a link to /home/victim is replaced by a regular file holding A-1, and
// the victim keeps its content.
TEST(RepSendIncident, PlantedLinkIsReplacedNotFollowed) {
  Box b;
  makeTwoFiles(b);
  b.makeText("/home/victim", "keep me\n");
  ASSERT_EQ(symlink(b.path("/home/victim").c_str(), b.path("/data/incident.txt").c_str()), 0);
  RunResult r = b.run(twoFileArgs(b, {"-I", "A-1"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(b.sb.readFile("/home/victim"), "keep me\n");
  EXPECT_EQ(b.sb.readFile("/data/incident.txt"), "A-1\n");
}

// ---- event sending ----

TEST(RepSendEvent, OneEventWithBothFiles) {
  // "id = 4711" adds "(PartitionNo=4711)" after the host name. An agent that refuses the id leaves
  // the suffix off, and the event is still sent.
  struct Row {
    const char* name;
    std::string agentConf;
    std::string suffix;
  } rows[] = {
      {"machine number", "id = 4711\n", "(PartitionNo=4711)"},
      {"agent refuses the number", "id: fail -1\n", ""},
  };
  for (const Row& row : rows) {
    Box b;
    b.sb.writeFile(kAgentConf, row.agentConf);
    b.sb.setEnv("QV_SEND_TYPE", "RM_ERROR_S");
    makeTwoFiles(b);
    // No -I: event sending needs no incident number.
    RunResult r = b.run(twoFileArgs(b));
    EXPECT_EQ(r.status, 0) << row.name << r.out;
    std::vector<std::string> calls = b.quarnicsCalls();
    // An event is a single call with -r and sendfile.info, not the two calls of incident sending.
    ASSERT_EQ(calls.size(), 1u) << row.name;
    EXPECT_TRUE(std::regex_match(
        calls[0], std::regex(R"(ARGS \[.*/rep_send\.list\] \[-r\] \[.*/sendfile\.info\])")))
        << calls[0];
    EXPECT_EQ(b.lastList(), listOf(b, {"/data/a", "/data/b"}));
    std::vector<std::string> info =
        splitLines(b.sb.readFile(std::string(repsendtest::kSent) + "/event.info"));
    // Twelve lines: EventID and Time, followed by the ten fixed lines in rest.
    ASSERT_EQ(info.size(), 12u) << row.name;
    EXPECT_EQ(info[0], "EventID=0000");
    // The time carries its zone offset, for example 2008/01/01-12:00:00+0900.
    EXPECT_TRUE(std::regex_match(
        info[1], std::regex(R"(Time=\d{4}/\d{2}/\d{2}-\d{2}:\d{2}:\d{2}[+-]\d{4})")))
        << info[1];
    const std::vector<std::string> rest = {"Label=VELTA Sendlog",
                                           "OSType=Linux",
                                           "OSName=velta-release",
                                           "OSVersion=9.2-1",
                                           "PkgName=WTP",
                                           "MsgType=E",
                                           "MsgID=",
                                           "SendType=err",
                                           "HostName=host-a" + row.suffix,
                                           "PartitionName=host-a"};
    EXPECT_EQ(std::vector<std::string>(info.begin() + 2, info.end()), rest) << row.name;
    EXPECT_TRUE(hasLine(b.logLines(), "### QV_SEND_TYPE=RM_ERROR_S)"));
    EXPECT_EQ(b.tmpLeft(), std::vector<std::string>{});
  }
}

TEST(RepSendSingle, NoTemporaryDirectory) {
  Box b;
  makeTwoFiles(b);
  // Replacing /tmp with a regular file makes creating the temporary directory fail: the run ends
  // with 66 before the sender runs.
  ASSERT_EQ(rmdir(b.path("/tmp").c_str()), 0);
  b.makeText("/tmp", "a file where the temporary directory belongs");
  RunResult r = b.run(twoFileArgs(b, {"-I", "A-1"}));
  EXPECT_EQ(r.status, 66);
  EXPECT_EQ(r.out, "SND00004E : Failed to create directory.(" + b.path("/tmp") + ")\n");
  EXPECT_TRUE(
      hasLine(b.logLines(), "### createTempDir error : " + b.path("/tmp") + " (sendFileSingle)"));
  EXPECT_EQ(b.quarnicsCalls().size(), 0u);
}

TEST(RepSendEvent, NoNodeNameGives75) {
  Box b;
  // A failing uname leaves no host name for the event description: the run ends with 75, and
  // nothing is left in /tmp.
  b.sb.fakeCommand("uname", "exit 1\n");
  b.sb.setEnv("QV_SEND_TYPE", "RM_ERROR_S");
  makeTwoFiles(b);
  RunResult r = b.run(twoFileArgs(b));
  EXPECT_EQ(r.status, 75);
  EXPECT_TRUE(has(r.out, "SND00012E : Failed to create file.(")) << r.out;
  EXPECT_TRUE(hasLine(b.logLines(), "Failed in get the hostname."));
  EXPECT_EQ(b.quarnicsCalls().size(), 0u);
  EXPECT_EQ(b.tmpLeft(), std::vector<std::string>{});
}

TEST(RepSendEvent, NoOsPackageGives85) {
  BoxOptions o;
  // Without the OS package, "rpm -qf /etc/redhat-release" fails, sendfile.info cannot be written,
  // and the run ends with 85.
  o.osPackage = false;
  Box b(o);
  b.sb.setEnv("QV_SEND_TYPE", "RM_ERROR_S");
  makeTwoFiles(b);
  RunResult r = b.run(twoFileArgs(b));
  EXPECT_EQ(r.status, 85);
  EXPECT_TRUE(std::regex_match(
      r.out,
      std::regex("File sending...\nSND00012E : Failed to create file.\\(.*/sendfile.info\\)\n")))
      << r.out;
  EXPECT_EQ(b.quarnicsCalls().size(), 0u);
  EXPECT_TRUE(hasLine(b.logLines(), "Get OS info error(cmd=rpm -qf /etc/redhat-release)"));
  EXPECT_EQ(b.tmpLeft(), std::vector<std::string>{});
}

// ---- the partition manager's path ----

struct BladeRow {
  // evpostOutput "-" means the program prints nothing. renamed tells whether the archive is left
  // as .bak afterwards.
  const char* name;
  std::string evpostOutput;  // "-" prints nothing
  std::string evpostStatus;
  int status;
  bool renamed;
};

// On this path quarnics is never called: an archive swinfo_<host>..000000.tar is built in the
// export directory and evpost is run with -c 8000. Printed text decides over the exit status: "OK"
// with status 3 still succeeds. BUSY gives 83, other text gives 70, and with no text the status
// decides.
TEST(RepSendBlade, EventCommandAnswers) {
  const BladeRow rows[] = {
      {"OK", "OK", "0", 0, true},
      {"OK with failing status", "OK", "3", 0, true},
      {"OLD", "OLD", "0", 0, true},
      {"BUSY", "BUSY", "0", 83, false},
      {"other text", "DENIED", "0", 70, false},
      {"nothing, failing", "-", "4", 70, false},
      {"nothing, success", "-", "0", 0, true},
  };
  for (const BladeRow& row : rows) {
    BoxOptions o;
    o.blade = true;
    Box b(o);
    b.sb.setEnv("EVPOST_OUTPUT", row.evpostOutput);
    b.sb.setEnv("EVPOST_STATUS", row.evpostStatus);
    // The host is taken from the indented "my-host:" entry despite the leading blanks and the
    // trailing comment, which gives blade-7.
    b.sb.writeFile("/etc/opt/KDRWmadm/tovan.cnf",
                   "# partition\nother: x\n  my-host: blade-7   # this one\n");
    b.makeText("/data/a", "a");
    b.makeText("/data/result20080101120000extract.tar.gz", "archive");
    RunResult r = b.run({"-F", b.path("/data/a"), "-F",
                         b.path("/data/result20080101120000extract.tar.gz"), "-I", "BL-1"});
    EXPECT_EQ(r.status, row.status) << "row: " << row.name << "\n" << r.out;
    EXPECT_EQ(b.quarnicsCalls().size(), 0u) << "row: " << row.name;
    std::vector<std::string> journal = splitLines(b.sb.readFile("/home/evpost.log"));
    ASSERT_GE(journal.size(), 5u) << "row: " << row.name;
    EXPECT_EQ(journal[0], "ARGS [-c] [8000]");
    EXPECT_EQ(journal[1], "ARCHIVE swinfo_blade-7..000000.tar");
    // The archive holds the plain file, quarn.msg, and the extracted archive under its shortened
    // name.
    EXPECT_EQ(std::vector<std::string>(journal.begin() + 2, journal.end()),
              (std::vector<std::string>{"  ./", "  ./a", "  ./quarn.msg",
                                        "  ./result20080101120000ext.tar.gz"}))
        << "row: " << row.name;
    std::vector<std::string> left = quarntest::listDir(b.path("/var/opt/KDRWmadm/export"));
    // Exactly one file is left: .bak after an accepted answer, otherwise the archive as built.
    EXPECT_EQ(left, std::vector<std::string>{row.renamed ? "swinfo_blade-7..000000.tar.bak"
                                                         : "swinfo_blade-7..000000.tar"})
        << "row: " << row.name;
    EXPECT_EQ(b.tmpLeft(), std::vector<std::string>{}) << "row: " << row.name;
    if (row.status == 0) {
      EXPECT_EQ(r.out, "File sending...\nFile send successfully.\n");
    } else {
      EXPECT_TRUE(has(r.out, "SND00009E")) << r.out;
      EXPECT_FALSE(has(r.out, "successfully")) << r.out;
    }
  }
}

TEST(RepSendBlade, Failures) {
  struct Row {
    const char* name;
    bool noExportDir;
    bool noHostName;
    int status;
    std::string outPattern;
  } rows[] = {
      {"archive not created", true, false, 78,
       "SND00012E : Failed to create file.\\(.*/swinfo_host-a\\.\\.000000\\.tar\\)\n"},
      {"no host name", false, true, 73, "SND00012E : Failed to create file.\\(.*/quarn\\.msg\\)\n"},
  };
  for (const Row& row : rows) {
    BoxOptions o;
    o.blade = true;
    Box b(o);
    if (row.noExportDir) {
      ASSERT_EQ(rmdir(b.path("/var/opt/KDRWmadm/export").c_str()), 0);
    }
    if (row.noHostName) b.sb.fakeCommand("uname", "exit 1\n");
    makeTwoFiles(b);
    RunResult r = b.run(twoFileArgs(b, {"-I", "BL-1"}));
    EXPECT_EQ(r.status, row.status) << "row: " << row.name << "\n" << r.out;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(row.outPattern))) << "row: " << row.name << "\n"
                                                                     << r.out;
    EXPECT_FALSE(b.sb.exists("/home/evpost.log")) << "row: " << row.name;
    EXPECT_EQ(b.tmpLeft(), std::vector<std::string>{}) << "row: " << row.name;
  }
}

// The host name is taken from tovan.cnf first, then from /etc/hostname.hme0 with its blanks
// trimmed, then from uname. PartitionName stays host-a in every row.
TEST(RepSendBlade, DescriptionFilesAndHostNames) {
  struct Row {
    const char* name;
    std::string tovan;  // "" none
    std::string hme0;   // "" none
    std::string host;
  } rows[] = {
      {"partition configuration", "my-host:cnf-host\n", "hme-host\n", "cnf-host"},
      {"hostname.hme0", "", "  hme-host \n", "hme-host"},
      {"uname", "", "", "host-a"},
  };
  for (const Row& row : rows) {
    BoxOptions o;
    o.blade = true;
    Box b(o);
    if (!row.tovan.empty()) b.sb.writeFile("/etc/opt/KDRWmadm/tovan.cnf", row.tovan);
    if (!row.hme0.empty()) b.sb.writeFile("/etc/hostname.hme0", row.hme0);
    makeTwoFiles(b);
    // Keep the archive: evpost copies it aside.
    b.sb.setEnv("EVPOST_STATUS", "0");
    RunResult r = b.run(twoFileArgs(b, {"-I", "BL-2"}));
    EXPECT_EQ(r.status, 0) << row.name << r.out;
    std::string tar = b.path("/var/opt/KDRWmadm/export/swinfo_" + row.host + "..000000.tar.bak");
    // xOf extracts the one member to standard output.
    RunResult msg = b.sb.run({"/bin/tar", "xOf", tar, "./quarn.msg"});
    std::vector<std::string> lines = splitLines(msg.out);
    ASSERT_EQ(lines.size(), 4u) << row.name << msg.err;
    EXPECT_EQ(lines[0], "IncidentNumber=BL-2");
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex(R"(CollectionTime=\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})")))
        << lines[1];
    EXPECT_EQ(lines[2], "HostName=" + row.host) << row.name;
    EXPECT_EQ(lines[3], "PartitionName=host-a") << row.name;
  }
  // An event on this path carries quarnevent.msg.
  BoxOptions o;
  o.blade = true;
  Box b(o);
  b.sb.setEnv("QV_SEND_TYPE", "RM_ERROR_S");
  makeTwoFiles(b);
  RunResult r = b.run(twoFileArgs(b));
  EXPECT_EQ(r.status, 0) << r.out;
  RunResult ev =
      b.sb.run({"/bin/tar", "xOf", b.path("/var/opt/KDRWmadm/export/swinfo_host-a..000000.tar.bak"),
                "./quarnevent.msg"});
  EXPECT_TRUE(
      has(ev.out, "SendType=err\nHostName=host-a(PartitionNo=100001)\nPartitionName=host-a\n"))
      << ev.out;
}

// ---- archive selection without a terminal ----

std::string arcName(int i, bool extracted = false) {
  char buf[64];
  snprintf(buf, sizeof buf, "result200801011200%02d%s", i,
           extracted ? "extract.tar.gz" : ".tar.gz");
  return buf;
}

TEST(RepSendArchive, SilentAndSingleChoices) {
  {
    Box b;
    // With -s the newest by name, arcName(3), is taken. The .bak file and the short
    // "result2008.tar" are not candidates.
    for (int i = 1; i <= 3; ++i) b.makeText(std::string(kLaunch) + "/" + arcName(i), "arc");
    b.makeText(std::string(kLaunch) + "/result20080101120000.tar.gz.bak", "not a candidate");
    b.makeText(std::string(kLaunch) + "/result2008.tar", "not a candidate");
    RunResult r = b.run({"-s", "-I", "A-1"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(b.lastList(), b.path(std::string(kLaunch) + "/" + arcName(3)) + "\n");
  }
  {
    Box b;  // none beside the program: the working directory is searched
    b.makeText("/data/" + arcName(5), "arc");
    RunResult r = b.run({"-I", "A-1"}, "/data");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(b.lastList(), b.path("/data/" + arcName(5)) + "\n");
  }
  {
    Box b;  // one named file: no search
    b.makeText(std::string(kLaunch) + "/" + arcName(1), "arc");
    b.makeText("/data/x.tar", "x");
    RunResult r = b.run({"-F", b.path("/data/x.tar"), "-I", "A-1"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(b.lastList(), b.path("/data/x.tar") + "\n");
    // A named file that is missing gives 65; the archive search is not tried instead.
    r = b.run({"-F", b.path("/data/none.tar"), "-I", "A-1"});
    EXPECT_EQ(r.status, 65);
  }
}

TEST(RepSendArchive, ExtractionModes) {
  // Without a terminal, the options decide: a 1024-byte archive under -s is sent as it is; one
  // over 2048 KiB gets "-z 2097152 -d 1"; -1 asks for the first carving; -u passes no mode; -P is
  // handed on; an output still too large gives 69; a failing qvextract gives 80.
  struct Row {
    const char* name;
    std::vector<std::string> opts;
    long long arcBytes;
    std::vector<std::pair<std::string, std::string>> env;
    int status;
    std::string qvextractArgs;  // "" not run; "@A" archive, "@O" output
    bool sendsExtracted;
  } rows[] = {
      {"-s within the limit", {"-s"}, 1024, {}, 0, "", false},
      {"-s too large",
       {"-s"},
       3 * 1024 * 1024,
       {},
       0,
       "[-f] [@A] [-o] [@O] [-s] [-z] [2097152] [-d] [1] [-r]",
       true},
      {"-z too large",
       {"-z"},
       3 * 1024 * 1024,
       {},
       0,
       "[-f] [@A] [-o] [@O] [-s] [-z] [2097152] [-d] [1] [-r]",
       true},
      {"-1", {"-1", "-s"}, 1024, {}, 0, "[-f] [@A] [-o] [@O] [-s] [-1] [-r]", true},
      {"-u", {"-u"}, 1024, {}, 0, "[-f] [@A] [-o] [@O] [-r]", true},
      {"-P passed on",
       {"-1", "-P", "@/logs"},
       1024,
       {},
       0,
       "[-f] [@A] [-o] [@O] [-s] [-1] [-r] [-P] [@/logs]",
       true},
      {"extracted still too large",
       {"-z"},
       3 * 1024 * 1024,
       {{"QVEXTRACT_SIZE", "3000000"}},
       69,
       "[-f] [@A] [-o] [@O] [-s] [-z] [2097152] [-d] [1] [-r]",
       false},
      {"extraction fails",
       {"-1"},
       1024,
       {{"QVEXTRACT_STATUS", "5"}},
       80,
       "[-f] [@A] [-o] [@O] [-s] [-1] [-r]",
       false},
      {"extraction fails silently",
       {"-s"},
       3 * 1024 * 1024,
       {{"QVEXTRACT_STATUS", "5"}},
       80,
       "[-f] [@A] [-o] [@O] [-s] [-z] [2097152] [-d] [1] [-r]",
       false},
  };
  for (const Row& row : rows) {
    BoxOptions o;
    o.extractor = true;
    Box b(o);
    b.sb.mkdirs("/logs");
    // makeFile creates a file of exactly arcBytes bytes; 3 MiB is over the 2097152-byte limit.
    const std::string arc = b.makeFile(std::string(kLaunch) + "/" + arcName(1), row.arcBytes);
    for (const auto& kv : row.env) b.sb.setEnv(kv.first, kv.second);
    std::vector<std::string> args;
    for (const std::string& a : row.opts)
      args.push_back(a[0] == '@' ? b.sb.root() + a.substr(1) : a);
    args.push_back("-I");
    args.push_back("A-1");
    RunResult r = b.run(args);
    EXPECT_EQ(r.status, row.status) << "row: " << row.name << "\n" << r.out;
    std::vector<std::string> calls =
        splitLines(b.sb.readFile(std::string(kLaunch) + "/qvextract.log"));
    if (row.qvextractArgs.empty()) {
      EXPECT_EQ(calls.size(), 0u) << "row: " << row.name;
      EXPECT_EQ(b.lastList(), arc + "\n") << "row: " << row.name;
      continue;
    }
    ASSERT_EQ(calls.size(), 1u) << "row: " << row.name;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(calls[0], m, std::regex(R"(\[-o\] \[([^\]]*)\])"))) << calls[0];
    const std::string out = m[1];
    EXPECT_TRUE(std::regex_match(out, std::regex(".*/result[0-9]{14}extract\\.tar\\.gz"))) << out;
    std::string expected = "ARGS " + row.qvextractArgs;
    // The placeholders become the archive, the chosen output and the sandbox root ("@/logs" for
    // -P).
    expected = std::regex_replace(expected, std::regex("@A"), arc);
    expected = std::regex_replace(expected, std::regex("@O"), out);
    expected = std::regex_replace(expected, std::regex("@/"), b.sb.root() + "/");
    EXPECT_EQ(calls[0], expected) << "row: " << row.name;
    if (row.sendsExtracted) {
      // Sent under its shortened name.
      std::string shortName = std::regex_replace(out, std::regex("extract\\.tar\\."), "ext.tar.");
      EXPECT_EQ(b.lastList(), shortName + "\n") << "row: " << row.name;
      EXPECT_FALSE(b.sb.exists(shortName.substr(b.sb.root().size()))) << "row: " << row.name;
    } else {
      EXPECT_EQ(b.quarnicsCalls().size(), 0u) << "row: " << row.name;
    }
  }
}

// ---- on a terminal ----

class RepSendPty : public ::testing::Test {
 protected:
  std::vector<std::string> env(const Box& b) {
    std::vector<std::string> e = b.sb.environment();
    // A dumb terminal keeps control sequences out of the screens that are matched.
    e.push_back("TERM=dumb");
    return e;
  }
  std::unique_ptr<Pty> start(const Box& b, std::vector<std::string> args,
                             const std::string& cwd = "/home") {
    // The program goes first as argv[0]. The default working directory /home holds no archives, so
    // only kLaunch is searched.
    args.insert(args.begin(), b.program());
    return std::make_unique<Pty>(args, env(b), b.path(cwd), repsendtest::ptyOptions());
  }
  // rep_send -R -F /data/a -F /data/b: asks before sending the two files.
  std::unique_ptr<Pty> startConfirming(const Box& b) {
    return start(b, {"-R", "-F", b.path("/data/a"), "-F", b.path("/data/b")});
  }

  // One answer typed at a prompt and the text that must follow it.
  struct Step {
    std::string typed;
    std::string then;
  };
  // Types each answer in turn and waits for its text; the failure names the
  // first step whose text did not come.
  static ::testing::AssertionResult dialogue(Pty& p, const std::vector<Step>& steps) {
    // Stops at the first step whose text does not come, and prints everything the terminal showed
    // after it.
    for (size_t i = 0; i < steps.size(); ++i) {
      p.line(steps[i].typed);
      if (!p.expect(steps[i].then)) {
        return ::testing::AssertionFailure()
               << "step " << i + 1 << ": typed \"" << steps[i].typed << "\", waiting for \""
               << steps[i].then << "\"; got:\n"
               << p.rest();
      }
    }
    return ::testing::AssertionSuccess();
  }
};

TEST_F(RepSendPty, PagingThroughTwentyThreeArchives) {
  Box b;
  for (int i = 1; i <= 23; ++i)
    b.makeFile(std::string(kLaunch) + "/" + arcName(i, i == 2), i == 3 ? 1536 * 1024 : 1000 * 1024);
  auto p = start(b, {"-I", "A-1"});
  ASSERT_TRUE(
      p->expect("[WTP easy collection - sending center]\nExist result of easy collect file below.\n"
                " No  Time                  Size        Status\n"
                " --  -------------------   --------    --------------  \n"
                "  1. 2008/01/01 12:00:01    1000KB     result of collect\n"
                "  2. 2008/01/01 12:00:02    1000KB     after extract process\n"
                "  3. 2008/01/01 12:00:03    1.5MB      result of collect\n"))
      << p->output();
  ASSERT_TRUE(
      p->expect(" 10. 2008/01/01 12:00:10    1000KB     result of collect\n\nq)quit sending\n"
                "n)following page\n------------------------------------------------\n"
                "Please select result of collect to send.(1-10,n,q) :"))
      << p->output();
  // On the first page, p, 11 (beyond this page), 0 and x are all refused; n moves to page 2.
  ASSERT_TRUE(dialogue(
      *p,
      {
          {"p",
           "Invalid input. Retry again.\n\nPlease select result of collect to send.(1-10,n,q) :"},
          {"11", "Invalid input. Retry again.\n"},
          {"0", "Invalid input. Retry again.\n"},
          {"x", "Invalid input. Retry again.\n"},
          {"n", " 11. 2008/01/01 12:00:11 "},
      }));
  ASSERT_TRUE(p->expect(" 20. 2008/01/01 12:00:20 ")) << p->rest();
  ASSERT_TRUE(
      p->expect("\nq)quit sending\nn)following page\np)previous page\n"
                "------------------------------------------------\n"
                "Please select result of collect to send.(11-20,n,p,q) :"))
      << p->rest();
  // From the last header on, the first page's "  1. " line must not appear again.
  EXPECT_FALSE(has(p->output().substr(p->output().rfind("Exist result")), "  1. "))
      << "page 2 shows page 1";
  p->line("n");
  ASSERT_TRUE(p->expect(" 23. 2008/01/01 12:00:23 ")) << p->rest();
  ASSERT_TRUE(p->expect(
      "\nq)quit sending\np)previous page\n------------------------------------------------\n"
      "Please select result of collect to send.(21-23,p,q) :"))
      << p->rest();
  // The last page offers no n, and 20 belongs to another page; p goes back to page 2.
  ASSERT_TRUE(dialogue(*p, {
                               {"n", "Invalid input. Retry again.\n"},
                               {"20", "Invalid input. Retry again.\n"},
                               {"p", "(11-20,n,p,q) :"},
                           }));
  // An upper-case Q also quits, with status 1 and nothing sent.
  p->line("Q");
  EXPECT_EQ(p->wait(), 1);
  EXPECT_EQ(b.quarnicsCalls().size(), 0u);
}

TEST_F(RepSendPty, ChoosingANumberSendsThatArchive) {
  Box b;
  for (int i = 1; i <= 23; ++i) b.makeFile(std::string(kLaunch) + "/" + arcName(i), 1024);
  auto p = start(b, {"-I", "A-1"});
  ASSERT_TRUE(p->expect("(1-10,n,q) :")) << p->output();
  ASSERT_TRUE(dialogue(*p, {
                               {"n", "(11-20,n,p,q) :"},
                               {"12", "File sending...\nFile send successfully.\n"},
                           }));
  EXPECT_EQ(p->wait(), 0);
  EXPECT_EQ(b.lastList(), b.path(std::string(kLaunch) + "/" + arcName(12)) + "\n");
}

// Only a single letter is taken, so "yes" and an empty line are refused. An empty number, or one
// in a bad form, is asked for again, and "n" at "is it right?" starts the number over.
TEST_F(RepSendPty, ConfirmationAndIncidentPrompts) {
  Box b;
  makeTwoFiles(b);
  auto p = startConfirming(b);
  ASSERT_TRUE(p->expect("Do you want to send the information as E-mail?(y,n,q(quit)):"))
      << p->output();
  p->line("yes");
  ASSERT_TRUE(
      p->expect("Invalid input. Retry again.\n\nDo you want to send the information as "
                "E-mail?(y,n,q(quit)):"))
      << p->rest();
  p->line("");
  ASSERT_TRUE(dialogue(
      *p, {
              {"Y",
               "[WTP easy collection - sending center]\nNote)\n"
               "    Please enter the incident number correctly which was told by our engineer.\n"
               "\nplease enter the incident no. :"},
              {"", "please enter the incident no. :"},
              {"bad number!", "The form of the incident number is wrong. Please reinput.\n"},
              {"ABC-9", "current incident no : ABC-9\nis it right?(y,n,q(quit)) :"},
              {"n", "please enter the incident no. :"},
              {"ABC-10", "is it right?(y,n,q(quit)) :"},
              {"y", "File sending...\nFile send successfully.\n"},
          }));
  EXPECT_EQ(p->wait(), 0);
  EXPECT_TRUE(has(b.quarnicsCalls().back(), "[-i] [ABC-10]"));
  // The confirmed number, not the first one typed, is sent and written into incident.txt.
  EXPECT_EQ(b.sb.readFile("/data/incident.txt"), "ABC-10\n");
}

// Both n and q at the confirmation end with 1. After y, the number in incident.txt is offered, and
// an empty line takes it.
TEST_F(RepSendPty, IncidentPromptOffersTheKnownNumberAndQuits) {
  struct Row {
    const char* name;
    std::string confirm;  // first answer at the confirmation
    int status;
  } rows[] = {{"declined", "n", 1}, {"quit", "q", 1}};
  for (const Row& row : rows) {
    Box b;
    makeTwoFiles(b);
    b.makeText("/data/incident.txt", "KNOWN-1\n");
    auto p = startConfirming(b);
    ASSERT_TRUE(p->expect("(y,n,q(quit)):")) << p->output();
    p->line(row.confirm);
    EXPECT_EQ(p->wait(), row.status) << row.name;
  }
  Box b;
  makeTwoFiles(b);
  b.makeText("/data/incident.txt", "KNOWN-1\n");
  auto p = startConfirming(b);
  ASSERT_TRUE(p->expect("(y,n,q(quit)):")) << p->output();
  ASSERT_TRUE(dialogue(
      *p, {
              {"y", "please enter the incident no.\n(RETURN=incident no. that used KNOWN-1) :"},
              {"", "current incident no : KNOWN-1\n"},
          }));
  p->line("q");
  EXPECT_EQ(p->wait(), 1);
  EXPECT_EQ(b.quarnicsCalls().size(), 0u);
}

// Ctrl-C at the number prompt prints the cancel message, ends with 1, logs a user cancel, and
// leaves /tmp empty.
TEST_F(RepSendPty, CtrlCAtThePromptCancels) {
  Box b;
  makeTwoFiles(b);
  auto p = startConfirming(b);
  ASSERT_TRUE(p->expect("(y,n,q(quit)):")) << p->output();
  p->line("y");
  ASSERT_TRUE(p->expect("please enter the incident no. :")) << p->rest();
  p->interrupt();
  ASSERT_TRUE(p->expect("\nrep_send cancelled.\n")) << p->rest();
  EXPECT_EQ(p->wait(), 1);
  EXPECT_TRUE(hasLine(b.logLines(), "### rep_send exit : user cancel"));
  EXPECT_EQ(b.tmpLeft(), std::vector<std::string>{});
}

// Ctrl-C while the sender is blocked must remove the temporary directory and the hard link, keep
// the original archive, and never report success.
TEST_F(RepSendPty, CtrlCWhileSendingRemovesTemporaryDirectoryAndLinks) {
  Box b;
  b.quarnicsWaitFor("/home/started", "/home/release");
  b.makeText("/data/result20080101120000extract.tar.gz", "arc");
  auto p = start(b, {"-F", b.path("/data/result20080101120000extract.tar.gz"), "-I", "A-1"});
  ASSERT_TRUE(p->expect("File sending...\n")) << p->output();
  quarntest::waitUntil([&] { return b.sb.exists("/home/started"); }, 6000);
  ASSERT_TRUE(b.sb.exists("/home/started"));
  EXPECT_TRUE(b.sb.exists("/data/result20080101120000ext.tar.gz"));
  EXPECT_EQ(b.tmpLeft().size(), 1u);
  p->interrupt();
  ASSERT_TRUE(p->expect("rep_send cancelled.\n")) << p->rest();
  EXPECT_EQ(p->wait(), 1);
  b.makeText("/home/release", "");
  EXPECT_EQ(b.tmpLeft(), std::vector<std::string>{});
  EXPECT_FALSE(b.sb.exists("/data/result20080101120000ext.tar.gz"));
  EXPECT_TRUE(b.sb.exists("/data/result20080101120000extract.tar.gz"));
  EXPECT_FALSE(has(p->output(), "successfully"));
}

// The method screen appears only because the 3 MiB archive is over the limit and qvextract exists.
// Choice 2 asks for the first carving, "-s -1", as the -1 row does without a terminal.
TEST_F(RepSendPty, ExtractionMethodScreen) {
  BoxOptions o;
  o.extractor = true;
  Box b(o);
  b.makeFile(std::string(kLaunch) + "/" + arcName(7), 3 * 1024 * 1024);
  auto p = start(b, {"-I", "A-1"});
  ASSERT_TRUE(
      p->expect("[WTP easy collection - sending center]\n"
                "Result of collect [" +
                arcName(7) +
                "] is sended.\n"
                "You can send archive, after extracting result of collect.\n"
                "1. send after auto-extracting within size limit. \n"
                "2. send after auto-extracting first carving file.\n"
                "3. send after manual-extracting file table.\n\nq)quit sending\n"
                "------------------------------------------------\n"
                "Please select method of extracting.(1-3,q) :"))
      << p->output();
  ASSERT_TRUE(dialogue(
      *p, {
              {"4", "Invalid input. Retry again.\n\nPlease select method of extracting.(1-3,q) :"},
              {"2", "File sending...\nFile send successfully.\n"},
          }));
  EXPECT_EQ(p->wait(), 0);
  std::vector<std::string> calls =
      splitLines(b.sb.readFile(std::string(kLaunch) + "/qvextract.log"));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(has(calls[0], "[-s] [-1] [-r]")) << calls[0];
}

// qvextract fails with status 2 after choice 3, and "y" leads back to the menu. Choice 1 then
// sends the 1024-byte archive as it is, so qvextract ran only once.
TEST_F(RepSendPty, FailedExtractionAsksAgain) {
  BoxOptions o;
  o.extractor = true;
  Box b(o);
  b.sb.setEnv("QVEXTRACT_STATUS", "2");
  b.makeFile(std::string(kLaunch) + "/" + arcName(7), 1024);
  auto p = start(b, {"-I", "A-1"});
  ASSERT_TRUE(p->expect("(1-3,q) :")) << p->output();
  ASSERT_TRUE(dialogue(*p, {
                               {"3", "Extract file again?(y,n,q(quit)) :"},
                               {"y", "(1-3,q) :"},
                           }));
  p->line("1");  // within the limit: sent as it is, qvextract not run again
  ASSERT_TRUE(p->expect("File send successfully.\n")) << p->rest();
  EXPECT_EQ(p->wait(), 0);
  EXPECT_EQ(splitLines(b.sb.readFile(std::string(kLaunch) + "/qvextract.log")).size(), 1u);
  EXPECT_EQ(b.lastList(), b.path(std::string(kLaunch) + "/" + arcName(7)) + "\n");
}

TEST_F(RepSendPty, JapaneseLocales) {
  struct Row {
    const char* lang;
    std::string expected;  // SND00019E's text in that encoding
  } rows[] = {
      {"ja_JP.eucJP", "\xa5\xa2\xa1\xbc\xa5\xab\xa5\xa4\xa5\xd6"},  // "アーカイブ" in EUC-JP
      {"ja_JP.SJIS", "\x83\x41\x81\x5b\x83\x4a\x83\x43\x83\x75"},   // in Shift-JIS
      {"ja_JP.UTF-8", "\xe3\x82\xa2\xe3\x83\xbc\xe3\x82\xab\xe3\x82\xa4\xe3\x83\x96"},  // in UTF-8
      {"C", "Not exist archive file anywhere."},
  };
  // LANG chooses the message table; C falls back to the English text. Without an archive every
  // locale ends with 79 and the same message ID.
  for (const Row& row : rows) {
    Box b;
    b.sb.setEnv("LANG", row.lang);
    RunResult r = b.run({"-I", "A-1"});
    EXPECT_EQ(r.status, 79) << row.lang;
    EXPECT_EQ(r.out.rfind("SND00019E : ", 0), 0u) << row.lang << ": " << r.out;
    EXPECT_TRUE(has(r.out, row.expected)) << row.lang << ": " << r.out;
  }
}

}  // namespace
