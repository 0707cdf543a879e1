// Masking wired into the senders, end to end in a sandbox with the stand-in
// agent: rep_send with QV_MASK=1 sends masked copies and leaves the
// operator's files alone; the finished launcher with QV_MASK=1 (or the item
// QV_MASK.env) archives and sends a masked collection; the map stays on the
// server; when masking fails nothing is sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent.h"
#include "rpmdb.h"
#include "sandbox.h"

namespace {

using quarntest::listDir;
using quarntest::readAll;
using quarntest::runIn;
using quarntest::RunResult;
using quarntest::Sandbox;

// Map of masked values, checked after each masked run: it must exist, be mode 0600, and none of
// its originals may appear in the inbox.
const char kMap[] = "/var/log/velta/quarn/mask/map";
// rep_send is installed here, and a failed run prints the qv.log from this same directory.
const char kLaunch[] = "/root/work/launch";

// Everything the inbox received of what was sent, names and contents
// (archives unpacked). The configuration record quarnics sends along with
// every incident (swconf_HOST.csv) names the machine to the centre on
// purpose, as the agent's own messages do; it is not one of the files sent.
std::string inboxText(const Sandbox& sb) {
  // Each inbox name is appended with a newline, then its content, so a plain file app.log yields
  // "0001-app.log\n" followed by its bytes, as the last check of AFailedMaskingSendsNothing
  // expects exactly.
  std::string dir = sb.path(quarntest::kInbox);
  std::string all;
  for (const auto& n : listDir(dir)) {
    // The match is on a substring, so any name containing swconf_ is dropped with its content.
    if (n.find("swconf_") != std::string::npos) continue;
    all += n + "\n";
    std::string p = dir + "/" + n;
    // Any name containing .tar is read as a gzip tar archive.
    if (n.find(".tar") != std::string::npos) {
      // xOzf writes every member's content and tzf then lists the member names, so both can be
      // searched; errors are discarded, so an unreadable archive adds only its inbox name.
      std::string cmd = "tar xOzf '" + p + "' 2>/dev/null; tar tzf '" + p + "' 2>/dev/null";
      FILE* f = popen(cmd.c_str(), "r");
      char buf[4096];
      size_t k;
      while ((k = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, k);
      pclose(f);
    } else {
      all += readAll(p);
    }
  }
  return all;
}

// What the server holds (the map's originals) must not reach the inbox.
void expectMapOriginalsAbsent(const Sandbox& sb, const std::string& inbox) {
  // The map is read from the server side of the sandbox, never from the inbox.
  std::string map = sb.readFile(kMap);
  // With an empty map the loop below would check nothing and the test would pass without proof.
  ASSERT_NE(map, "");
  for (const auto& line : quarntest::splitLines(map)) {
    // The original is the field between the first and second tab: for the line "a\tbcd\te", t1 is
    // 1, t2 is 5, and substr(2, 3) gives "bcd".
    size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
    std::string orig = line.substr(t1 + 1, t2 - t1 - 1);
    EXPECT_EQ(inbox.find(orig), std::string::npos) << orig << " reached the centre";
  }
}

class RepSendMask : public ::testing::Test {
 protected:
  void SetUp() override {
    // These programs plus rep_send and the agent make up the sending chain under test.
    for (const char* p : {"quarncc", "quarncs", "quarnics", "qvmask"}) sb_.installProgram(p);
    sb_.installProgram("rep_send", kLaunch);
    sb_.installAgent();
    sb_.writeFile(quarntest::kAgentConf, "id = 7\n");
    sb_.writeFile("/opt/velta/quarn/etc/quarn.conf", "FORMAT_VER=1.0\n");
    sb_.writeFile("/etc/redhat-release", "Velta Linux release 9\n");
    // The passwd, hosts and host-name entries seed the user, host and address values that the
    // masked output must no longer contain.
    sb_.writeFile("/etc/passwd",
                  "root:x:0:0::/root:/bin/sh\nalice:x:1000:1000::/home/alice:/bin/sh\n");
    sb_.writeFile("/etc/hosts",
                  "127.0.0.1 localhost\n192.168.10.5 host-a.corp.example.com host-a\n");
    sb_.mkdirs("/var/opt/VADOzuvazor/log");
    sb_.setHostName("host-a");
    quarntest::installRepSendRpm(sb_);
    // The log holds a host name, a user, IPv4 and IPv6 addresses, a password value and a domain,
    // all checked for absence later.
    sb_.writeFile("/home/files/app.log", kLog);
    // An archive of the operator's, made with tar as an operator would.
    sb_.writeFile("/home/files/res/messages", kLog);
    // A real gzip tar with the member res/messages, so masking must unpack it, keep the member
    // name and mask its content.
    std::string cmd = "tar czf '" + sb_.path("/home/files/res.tar.gz") + "' -C '" +
                      sb_.path("/home/files") + "' res";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  void TearDown() override {
    // Every test here must leave the sandbox /tmp empty, so masked temporaries have to be removed
    // after sending.
    EXPECT_EQ(listDir(sb_.path("/tmp")), std::vector<std::string>{})
        << "temporary files left behind";
  }
  RunResult repSend(const std::vector<std::string>& args) {
    // The installed rep_send path becomes argv[0], followed by the test's arguments.
    std::vector<std::string> argv = {sb_.path(std::string(kLaunch) + "/rep_send")};
    argv.insert(argv.end(), args.begin(), args.end());
    return sb_.run(argv);
  }
  static constexpr const char* kLog =
      "Dec 13 host-a sshd[1]: Accepted password for alice from 192.168.10.10 port 22\n"
      "db password=hunter2 at db7.corp.example.com fe80::5054:ff:fe12:3456\n";
  Sandbox sb_;
};

TEST_F(RepSendMask, SendsMaskedCopiesAndLeavesTheOperatorsFiles) {
  std::string archiveBefore = readAll(sb_.path("/home/files/res.tar.gz"));
  sb_.setEnv("QV_MASK", "1");
  RunResult r = repSend({"-F", sb_.path("/home/files/app.log"), "-F",
                         sb_.path("/home/files/res.tar.gz"), "-I", "ABC-123"});
  ASSERT_EQ(r.status, 0) << r.out << r.err << sb_.readFile(std::string(kLaunch) + "/qv.log");
  std::vector<std::string> in = quarntest::agentInbox(sb_);
  ASSERT_GE(in.size(), 2u);
  // Inbox names carry a four-digit sequence in the order of the -F arguments.
  EXPECT_EQ(in[0], "0001-app.log");
  EXPECT_EQ(in[1], "0002-res.tar.gz");
  std::string text = inboxText(sb_);
  for (const char* gone :
       {"host-a", "alice", "192.168.10.10", "hunter2", "corp.example.com", "5054:ff:fe12"})
    EXPECT_EQ(text.find(gone), std::string::npos) << gone << "\n" << text;
  // The archive member's path must survive, so masking changes contents but not the archive's
  // layout.
  EXPECT_NE(text.find("res/messages"), std::string::npos) << text;
  expectMapOriginalsAbsent(sb_, text);
  // The operator's files are as they were; the map is the server's.
  EXPECT_EQ(sb_.readFile("/home/files/app.log"), kLog);
  // The operator's archive is compared byte for byte, not just by its listing.
  EXPECT_EQ(readAll(sb_.path("/home/files/res.tar.gz")), archiveBefore);
  for (const auto& n : listDir(sb_.path("/home/files")))
    EXPECT_EQ(n.find("mask"), std::string::npos)
        << n << ": nothing masked is left beside the files";
  struct stat st;
  ASSERT_EQ(stat(sb_.path(kMap).c_str(), &st), 0);
  // Only the owner may read or write the map.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RepSendMask, AFailedMaskingSendsNothing) {
  sb_.setEnv("QV_MASK", "1");
  // A map directory others could write into is refused.
  sb_.mkdirs("/var/log/velta/quarn/mask");
  // A world-writable map directory must make the run refuse before anything is sent.
  chmod(sb_.path("/var/log/velta/quarn/mask").c_str(), 0777);
  RunResult r = repSend({"-F", sb_.path("/home/files/app.log"), "-I", "ABC-123"});
  EXPECT_EQ(r.status, 86) << r.out << r.err;
  EXPECT_NE(r.err.find("nothing is sent"), std::string::npos) << r.err;
  EXPECT_EQ(quarntest::agentInbox(sb_), std::vector<std::string>{});
  // Without QV_MASK the same file goes as it is.
  sb_.setEnv("QV_MASK", "");
  r = repSend({"-F", sb_.path("/home/files/app.log"), "-I", "ABC-123"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // An exact match also proves that the refused run left nothing in the inbox.
  EXPECT_EQ(inboxText(sb_), std::string("0001-app.log\n") + kLog);
}

// ------------------------------------------------------------- the launcher

class LaunchMask : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without root the whole fixture is skipped, not failed.
    if (geteuid() != 0) GTEST_SKIP() << "the collection runs as root";
    for (const char* p : {"quarnics", "quarncc", "quarncs", "qvlaunch.run", "qvpayload"})
      box.installProgram(p);
    box.installAgent();
    box.setHostName("e2ehost");
    // The fake rpm answers the -qi query for one package itself and passes every other call to the
    // real rpm.
    box.fakeCommand("rpm",
                    "#!/bin/sh\n"
                    "[ \"$1 $2\" = \"-qi quarn\" ] && { echo 'Name        : quarn'; exit 0; }\n"
                    "exec /usr/bin/rpm \"$@\"\n");
    box.writeFile("/etc/velta-release", "Velta Server Linux release 9.2 (Demo)\n");
    box.writeFile("/etc/hosts",
                  "127.0.0.1 localhost\n192.168.77.5 e2ehost.corp.example.com e2ehost\n");
    box.writeFile("/etc/passwd",
                  "root:x:0:0::/root:/bin/sh\ncarol:x:1000:1000::/home/carol:/bin/sh\n");
    box.writeFile("/var/log/messages",
                  "Dec 12 10:00:00 e2ehost sshd: Accepted password for carol from 192.168.77.9\n");
    box.writeFile("/var/log/velta/quarn/log/quarn.log", "suite log line e2ehost\n");
    box.mkdirs("/work");
    work = box.path("/work");
    launcher = work + "/qvlaunch_INC123.run";
    // A hard link under the incident's name; addPayloadItem later renames a new file over this
    // link, so the installed launcher itself is never changed.
    ASSERT_EQ(link(box.path("/opt/velta/quarn/bin/qvlaunch.run").c_str(), launcher.c_str()), 0);
  }
  // The launcher again, its payload with one item more.
  void addPayloadItem(const std::string& name) {
    std::string q = box.path("/opt/velta/quarn/bin/qvpayload");
    std::string items = box.path("/items");
    box.mkdirs("/items");
    // Each listing line holds index, type, length and name separated by tabs.
    FILE* f = popen(("'" + q + "' list '" + launcher + "'").c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string listing;
    char buf[4096];
    size_t k;
    while ((k = fread(buf, 1, sizeof buf, f)) > 0) listing.append(buf, k);
    pclose(f);
    std::string cmd =
        "'" + q + "' pack '" + launcher + ".new' '" + quarntest::buildDir() + "/bin/qvlaunch'";
    for (const auto& line : quarntest::splitLines(listing)) {
      char type[16], len[32], item[512];
      int index;
      // The field widths keep each string within its buffer; %s stops at whitespace, so an item
      // name with a space fails this assert.
      ASSERT_EQ(sscanf(line.c_str(), "%d\t%15s\t%31s\t%511s", &index, type, len, item), 4) << line;
      std::string file = items + "/" + std::to_string(index);
      // Every existing item is extracted to /items/<index> and re-added under its own type and
      // name.
      ASSERT_EQ(system(("'" + q + "' extract '" + launcher + "' '#" + std::to_string(index) +
                        "' '" + file + "'")
                           .c_str()),
                0);
      cmd += std::string(" '") + type + ":" + item + ":" + file + "'";
    }
    box.writeFile("/items/extra", "");
    // The new item is empty, and its name is the whole request.
    cmd += " '3:" + name + ":" + items + "/extra'";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    ASSERT_EQ(rename((launcher + ".new").c_str(), launcher.c_str()), 0);
    // The renamed file is given mode 0755 so that it can still be run as the launcher.
    chmod(launcher.c_str(), 0755);
  }
  std::string workingDir() const {
    for (const auto& n : listDir(work))
      if (n.rfind("qvcollect", 0) == 0) return work + "/" + n;
    return "";
  }
  Sandbox box;
  std::string work, launcher;
};

TEST_F(LaunchMask, TheInformationListsMasking) {
  std::string out = box.path("/info.out");
  // The run with -i must finish within 60 and return 0.
  ASSERT_EQ(runIn(box, work, {launcher, "-i"}, out, 60), 0);
  EXPECT_NE(readAll(out).find("Masking of host names, addresses and user names"), std::string::npos)
      << readAll(out);
}

TEST_F(LaunchMask, AMaskedCollectionReachesTheCentreAndTheMapStaysBehind) {
  box.setEnv("QV_MASK", "1");
  std::string log = box.path("/launch.out");
  int status = runIn(box, work, {launcher, "-s"}, log, 600);
  std::string out = readAll(log);
  ASSERT_EQ(status, 0) << out;
  std::string text = inboxText(box);
  // The collected file's path must still appear, so the absence checks below are not vacuous.
  ASSERT_NE(text.find("var/log/messages"), std::string::npos) << out << text;  // not masked away
  for (const char* gone : {"e2ehost", "carol", "192.168.77.", "corp.example.com"})
    EXPECT_EQ(text.find(gone), std::string::npos) << gone;
  expectMapOriginalsAbsent(box, text);
  // The map and the report stay on the server, out of the archive.
  EXPECT_EQ(text.find("mask.txt"), std::string::npos);
  EXPECT_EQ(text.find("ipv4\t"), std::string::npos);
  EXPECT_TRUE(box.exists(kMap));
  std::string wd = workingDir();
  ASSERT_NE(wd, "");
  // The masking tool must be gone from the working directory after the run.
  EXPECT_EQ(access((wd + "/qvmask").c_str(), F_OK), -1) << "the tool is removed like the others";
}

TEST_F(LaunchMask, ThePayloadItemAsksForMasking) {
  // Only the payload item asks for masking here; QV_MASK is not set.
  addPayloadItem("QV_MASK.env");
  std::string log = box.path("/launch.out");
  ASSERT_EQ(runIn(box, work, {launcher, "-s"}, log, 600), 0) << readAll(log);
  std::string text = inboxText(box);
  // A non-empty inbox keeps the absence check below meaningful.
  ASSERT_NE(text, "") << readAll(log);
  EXPECT_EQ(text.find("e2ehost"), std::string::npos);
  EXPECT_TRUE(box.exists(kMap));
}

TEST_F(LaunchMask, AFailedMaskingSendsNothing) {
  box.setEnv("QV_MASK", "1");
  box.mkdirs("/var/log/velta/quarn/mask");
  chmod(box.path("/var/log/velta/quarn/mask").c_str(), 0755);
  std::string log = box.path("/launch.out");
  // The exit status is not checked: only the message, the empty inbox and the absence of any
  // archive count.
  runIn(box, work, {launcher, "-s"}, log, 600);
  std::string out = readAll(log);
  EXPECT_NE(out.find("Masking failed"), std::string::npos) << out;
  EXPECT_EQ(listDir(box.path(quarntest::kInbox)), std::vector<std::string>{}) << out;
  std::string wd = workingDir();
  ASSERT_NE(wd, "");
  // No archive of the collection may be left in the working directory either.
  for (const auto& n : listDir(wd)) EXPECT_EQ(n.find(".tar"), std::string::npos) << n;
}

}  // namespace
