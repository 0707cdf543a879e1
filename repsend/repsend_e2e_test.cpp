// End to end: rep_send unpacked in a launch directory hands its files to the
// real quarnics (with quarncc and quarncs for the configuration refresh) and
// the stand-in agent, whose inbox is the support centre.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "agent.h"
#include "rpmdb.h"
#include "sandbox.h"

namespace {

using quarntest::kJournal;
using quarntest::listDir;
using quarntest::RunResult;
using quarntest::Sandbox;
using quarntest::splitLines;

// The launch directory that rep_send is installed into inside the sandbox; repSend runs the
// program from here, and failing assertions print the qv.log that it writes here.
const char kLaunch[] = "/root/work/launch";

// Keeps, in their original order, the lines that begin with head. rfind(head, 0) only matches at
// position 0, so with head "NOTIFY " a line "NOTIFY op=..." is kept but "X NOTIFY op=..." is not.
std::vector<std::string> startingWith(const std::vector<std::string>& lines,
                                      const std::string& head) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (l.rfind(head, 0) == 0) out.push_back(l);
  }
  return out;
}

// Each test gets its own fixture and therefore a fresh Sandbox, so files, the agent inbox and the
// journal never carry over from one test to the next.
class RepSendE2E : public ::testing::Test {
 protected:
  // Installs quarncc, quarncs and quarnics in their default places and rep_send in kLaunch, then
  // writes the files the send path reads.
  void SetUp() override {
    sb_.installProgram("quarncc");
    sb_.installProgram("quarncs");
    sb_.installProgram("quarnics");
    sb_.installProgram("rep_send", kLaunch);
    sb_.installAgent();
    // The agent's id 7 comes back as "(PartitionNo=7)" after the host name in an event
    // notification, as EventWithBothFiles checks.
    sb_.writeFile(quarntest::kAgentConf, "id = 7\n");
    sb_.writeFile("/opt/velta/quarn/etc/quarn.conf", "FORMAT_VER=1.0\n");
    sb_.writeFile("/etc/redhat-release", "Velta Linux release 9\n");
    sb_.mkdirs("/var/opt/VADOzuvazor/log");
    // host-a is the HOSTNAME that an incident notification carries and the host part of an event's
    // description.
    sb_.setHostName("host-a");
    quarntest::installRepSendRpm(sb_);
  }
  // rep_send's temporary directory lives under /tmp, so every test, including a passing one, must
  // leave the sandbox's /tmp empty.
  void TearDown() override {
    EXPECT_EQ(listDir(sb_.path("/tmp")), std::vector<std::string>{})
        << "temporary files left behind";
  }

  // Puts the sandbox path of rep_send first as argv[0] and appends the test's options unchanged.
  RunResult repSend(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {sb_.path(std::string(kLaunch) + "/rep_send")};
    argv.insert(argv.end(), args.begin(), args.end());
    return sb_.run(argv);
  }
  std::vector<std::string> inbox() const { return quarntest::agentInbox(sb_); }
  std::string received(const std::string& name) const {
    return quarntest::agentReceived(sb_, name);
  }
  std::vector<std::string> journal() const { return quarntest::agentJournal(sb_); }

  Sandbox sb_;
};

// The second file has a blank in its name, and its content holds a NUL and a 0xff byte, so names
// and bytes must both pass through unchanged.
TEST_F(RepSendE2E, TwoFilesReachTheCentreUnderTheIncident) {
  sb_.writeFile("/home/files/a", "alpha\n");
  // The length 6 is given explicitly because a plain C string would stop at the NUL and keep only
  // "beta".
  sb_.writeFile("/home/files/b c", std::string("beta\0\xff", 6));
  RunResult r = repSend(
      {"-F", sb_.path("/home/files/a"), "-F", sb_.path("/home/files/b c"), "-I", "ABC-123"});
  ASSERT_EQ(r.status, 0) << r.out << r.err << sb_.readFile(std::string(kLaunch) + "/qv.log");
  EXPECT_EQ(r.out, "File sending...\nFile send successfully.\n");
  std::vector<std::string> in = inbox();
  ASSERT_GE(in.size(), 2u) << sb_.readFile(kJournal);
  // Inbox names are the send order as four digits followed by the base name, so "b c" keeps its
  // blank as "0002-b c".
  EXPECT_EQ(in[0], "0001-a");
  EXPECT_EQ(in[1], "0002-b c");
  EXPECT_EQ(received(in[0]), "alpha\n");
  EXPECT_EQ(received(in[1]), std::string("beta\0\xff", 6));
  // One 0x40017 notification per file is expected. The journal escapes quotes with a backslash, so
  // the first one has to carry INCNO, HOSTNAME, PART="1" and TOTAL="2" in that escaped form.
  std::vector<std::string> notes = startingWith(journal(), "NOTIFY op=0x40017 ");
  ASSERT_EQ(notes.size(), 2u) << sb_.readFile(kJournal);
  EXPECT_NE(
      notes[0].find("INCNO=\\\"ABC-123\\\",HOSTNAME=\\\"host-a\\\",PART=\\\"1\\\",TOTAL=\\\"2\\\""),
      std::string::npos)
      << notes[0];
}

// A named "...extract.tar.gz" is sent as "...ext.tar.gz" through a hard link beside it. Afterwards
// the link must be gone and the original must still be there.
TEST_F(RepSendE2E, ExtractedArchiveGoesUnderItsShortenedName) {
  const std::string arc = "/home/files/result20080101120000extract.tar.gz";
  sb_.writeFile(arc, "archive bytes");
  RunResult r = repSend({"-F", sb_.path(arc), "-I", "ABC-123"});
  ASSERT_EQ(r.status, 0) << r.out << sb_.readFile(std::string(kLaunch) + "/qv.log");
  std::vector<std::string> in = inbox();
  ASSERT_GE(in.size(), 1u);
  EXPECT_EQ(in[0], "0001-result20080101120000ext.tar.gz");
  EXPECT_EQ(received(in[0]), "archive bytes");
  EXPECT_FALSE(sb_.exists("/home/files/result20080101120000ext.tar.gz")) << "hard link left behind";
  EXPECT_TRUE(sb_.exists(arc));
}

// QV_SEND_TYPE=RM_ERROR_S makes repSendMain choose event sending, so no -I is needed and both
// files go out as a single event.
TEST_F(RepSendE2E, EventWithBothFiles) {
  sb_.setEnv("QV_SEND_TYPE", "RM_ERROR_S");
  sb_.writeFile("/home/files/a", "alpha\n");
  sb_.writeFile("/home/files/b", "kernel: disk failed\n");
  RunResult r = repSend({"-F", sb_.path("/home/files/a"), "-F", sb_.path("/home/files/b")});
  ASSERT_EQ(r.status, 0) << r.out << sb_.readFile(std::string(kLaunch) + "/qv.log");
  std::vector<std::string> j = journal();
  std::vector<std::string> notes = startingWith(j, "NOTIFY ");
  ASSERT_EQ(notes.size(), 1u) << sb_.readFile(kJournal);
  EXPECT_NE(notes[0].find("\\\"VELTA "
                          "Sendlog\\\",\\\"host-a(PartitionNo=7)\\\",\\\"Linux\\\",\\\"velta-"
                          "release\\\",\\\"9-1\\\""),
            std::string::npos)
      << notes[0];
  std::vector<std::string> data = startingWith(j, "DATA ");
  ASSERT_EQ(data.size(), 1u);
  // Checks the prefix of the one DATA line: count=2 shows that both files travel in that single
  // event.
  EXPECT_EQ(data[0].rfind("DATA op=0x4010d arg=0 count=2 result=0", 0), 0u) << data[0];
  EXPECT_EQ(inbox(), (std::vector<std::string>{"0001-a", "0002-b"}));
}

}  // namespace
