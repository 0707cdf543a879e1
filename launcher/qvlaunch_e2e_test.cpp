// End to end: the finished launcher, renamed with an incident number, run
// silently as root in a sandbox install of the suite with the stand-in agent.
// It collects real files, makes the result archive and sends it through
// rep_send and quarnics; the centre's inbox receives the archive under the
// incident number of the launcher's file name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agent.h"
#include "sandbox.h"
#include "testutil.h"
#include "waiting.h"

namespace {

using quarntest::runIn;
using quarntest::Sandbox;

// The tools run from the working directory and find their Japanese
// catalogues in its "locale" folder: the payload's run.tar.gz carries each
// tool's catalogue for every Japanese locale name the scripts set.
TEST(QvlaunchPayload, CarriesTheJapaneseCataloguesOfItsTools) {
  Sandbox box;
  box.installProgram("qvlaunch.run");
  box.installProgram("qvpayload", "/tools");
  box.mkdirs("/work");
  std::string work = box.path("/work");
  std::string listing = box.path("/listing.txt");
  ASSERT_EQ(runIn(box, work,
                  {"/bin/sh", "-c",
                   "p='" + box.path("/tools/qvpayload") + "' r='" +
                       box.path("/opt/velta/quarn/bin/qvlaunch.run") +
                       "'; \"$p\" list \"$r\" && \"$p\" extract \"$r\" run.tar.gz run.tar.gz && "
                       "tar tzf run.tar.gz"},
                  listing, 60),
            0)
      << quarntest::readAll(listing);
  std::string files = quarntest::readAll(listing);
  std::vector<std::string> domains = {"qvcollect", "qvcount", "qvclean", "prepare"};
  if (files.find("\tqvmask.gz\n") != std::string::npos) domains.push_back("qvmask");
  for (const char* loc : {"ja", "ja_JP.PCK", "ja_JP.UTF8"})
    for (const auto& d : domains) {
      std::string want = std::string("locale/") + loc + "/LC_MESSAGES/" + d + ".mo";
      EXPECT_NE(files.find(want), std::string::npos) << want << "\n" << files;
    }
}

TEST(QvlaunchEndToEnd, SilentRunSendsTheResultUnderTheIncidentNumberOfItsName) {
  if (geteuid() != 0) GTEST_SKIP() << "the collection runs as root";
  Sandbox box;
  for (const char* p : {"quarnics", "quarncc", "quarncs", "qvlaunch.run"}) box.installProgram(p);
  box.installAgent();
  box.setHostName("e2ehost");
  // rep_send checks that the suite's package is installed; the sandbox has no
  // package database of its own, so that one question is answered here.
  box.fakeCommand("rpm",
                  "#!/bin/sh\n"
                  "[ \"$1 $2\" = \"-qi quarn\" ] && { echo 'Name        : quarn'; exit 0; }\n"
                  "exec /usr/bin/rpm \"$@\"\n");
  box.writeFile("/etc/velta-release", "Velta Server Linux release 9.2 (Demo)\n");
  box.writeFile("/etc/hosts", "127.0.0.1 localhost e2ehost\n");
  box.writeFile("/var/log/messages", "Dec 12 10:00:00 e2ehost kernel: demo line\n");
  box.writeFile("/var/log/velta/quarn/log/quarn.log", "suite log line\n");
  box.mkdirs("/work");
  std::string work = box.path("/work");
  std::string launcher = work + "/qvlaunch_INC123.run";
  ASSERT_EQ(link(box.path("/opt/velta/quarn/bin/qvlaunch.run").c_str(), launcher.c_str()), 0);

  std::string log = box.path("/launch.out");
  int status = runIn(box, work, {launcher, "-s"}, log, 600);
  std::string out = quarntest::readAll(log);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("Please send gathered informations to support staff."), std::string::npos)
      << "rep_send reported success\n"
      << out;

  // The working directory keeps the archive and the log, nothing of the payload.
  std::string wd;
  for (const auto& n : quarntest::listDir(work))
    if (n.rfind("qvcollect", 0) == 0) wd = work + "/" + n;
  ASSERT_NE(wd, "") << out;
  std::string stamp = wd.substr(wd.size() - 14);
  std::string archive = wd + "/result" + stamp + ".tar.gz";
  ASSERT_EQ(access(archive.c_str(), F_OK), 0) << out;
  for (const char* gone :
       {"run_pre", "qvcollect", "prepare", "rep_send", "qv.conf", "WTPany_mainte_iil"})
    EXPECT_NE(access((wd + "/" + gone).c_str(), F_OK), 0) << gone;

  // Real files were collected, each with its result line.
  std::string listing = box.path("/listing.txt");
  ASSERT_EQ(
      runIn(box, wd,
            {"/bin/sh", "-c",
             "tar tzvf '" + archive + "'; tar xzOf '" + archive + "' --wildcards '*/result.txt'"},
            listing, 60),
      0);
  std::string files = quarntest::readAll(listing);
  for (const char* want :
       {"etc/velta-release", "etc/hosts", "uname-a.txt", "mounts.txt", "df-k.txt", "dmesg.txt",
        "messages.tail", "var/log/velta/quarn/log/quarn.log"})
    EXPECT_NE(files.find(want), std::string::npos) << want << "\n" << files;
  EXPECT_NE(files.find("\tOK\t"), std::string::npos) << files;

  // The centre received the archive, byte for byte, under INC123.
  std::string inbox = box.path(quarntest::kInbox);
  bool received = false;
  for (const auto& n : quarntest::listDir(inbox))
    if (n.find(".tar.gz") != std::string::npos &&
        quarntest::readAll(inbox + "/" + n) == quarntest::readAll(archive))
      received = true;
  EXPECT_TRUE(received) << "inbox: " << quarntest::listDir(inbox).size() << " files\n" << out;
  std::string journal = quarntest::readAll(box.path(quarntest::kJournal));
  EXPECT_NE(journal.find("INC123"), std::string::npos) << journal;
}

// A result directory on a file system that fills up while the archive is
// made: the start module fails, nothing is sent, no archive or unpacked tool
// is left, and no closing text tells the operator to send anything.
TEST(QvlaunchEndToEnd, FullResultDiskFailsTheCollection) {
  if (geteuid() != 0) GTEST_SKIP() << "the collection runs as root";
  // A private mount namespace: the small file system is this test's alone.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "cannot make a private mount namespace";
  Sandbox box;
  for (const char* p : {"quarnics", "quarncc", "quarncs", "qvlaunch.run"}) box.installProgram(p);
  box.installAgent();
  box.setHostName("e2ehost");
  box.fakeCommand("rpm",
                  "#!/bin/sh\n"
                  "[ \"$1 $2\" = \"-qi quarn\" ] && { echo 'Name        : quarn'; exit 0; }\n"
                  "exec /usr/bin/rpm \"$@\"\n");
  // Room for the unpacked payload and one copy of the collected log, not for
  // a second copy in the archive.
  struct stat st;
  ASSERT_EQ(stat(box.path("/opt/velta/quarn/bin/qvlaunch.run").c_str(), &st), 0);
  long unpack = 4 * long(st.st_size);
  long big = 2 * unpack;
  std::string bigLog(size_t(big), '\0');
  for (size_t i = 0; i < bigLog.size(); ++i) bigLog[i] = char((i * 2654435761u) >> 13);
  box.writeFile("/var/log/velta/quarn/log/big.log", bigLog);
  box.mkdirs("/work");
  std::string work = box.path("/work");
  std::string opts = "size=" + std::to_string((unpack + big + big / 2) / 1024) + "k,mode=0755";
  if (mount("tmpfs", work.c_str(), "tmpfs", 0, opts.c_str()) != 0)
    GTEST_SKIP() << "cannot mount a tmpfs";
  std::string launcher = work + "/qvlaunch_INC123.run";
  ASSERT_EQ(system(("cp '" + box.path("/opt/velta/quarn/bin/qvlaunch.run") + "' '" + launcher + "'")
                       .c_str()),
            0);

  std::string log = box.path("/launch.out");
  int status = runIn(box, work, {launcher, "-s"}, log, 600);
  std::string out = quarntest::readAll(log);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Collection stopped: run_post_collect failed"), std::string::npos) << out;
  EXPECT_EQ(out.find("Please send gathered informations to support staff."), std::string::npos)
      << out;
  std::string wd;
  for (const auto& n : quarntest::listDir(work))
    if (n.rfind("qvcollect", 0) == 0) wd = work + "/" + n;
  ASSERT_NE(wd, "") << out;
  for (const auto& n : quarntest::listDir(wd)) {
    EXPECT_EQ(n.find("result"), n == "resultdir" ? 0u : std::string::npos)
        << "no archive left: " << n;
    for (const char* gone :
         {"run_pre", "qvcollect", "qvcount", "rep_send", "run.tar.gz", ".qvlaunch.items"})
      EXPECT_NE(n, gone);
  }
  EXPECT_EQ(quarntest::listDir(box.path(quarntest::kInbox)).size(), 0u) << "nothing sent";
  umount2(work.c_str(), MNT_DETACH);
}

}  // namespace
