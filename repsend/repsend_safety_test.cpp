// rep_send run by root where another local user can plant names: in the
// directory it works in, beside the files it sends, in /tmp. The other user
// is a child that drops to uid 65534. Also: the ends of a run by SIGTERM,
// SIGHUP and SIGKILL, and what the next run removes.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "repsend_testutil.h"
#include "sandbox.h"

namespace {

using quarntest::RunResult;
using quarntest::splitLines;
using repsendtest::asNobody;
using repsendtest::Box;
using repsendtest::BoxOptions;
using repsendtest::kLaunch;
using repsendtest::kSent;
using repsendtest::openToAll;

// True when part occurs anywhere in text.
bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Joins lines with a newline after each, so that a failure prints a whole log or name list
// readably.
std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& l : v) s += l + "\n";
  return s;
}

// True when at least one line contains part; false for an empty vector.
bool anyLineHas(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return has(l, part); });
}

// Path of name inside kLaunch, still relative to the sandbox until b.path resolves it.
std::string launch(const std::string& name) { return std::string(kLaunch) + "/" + name; }

// A line in shadow format. The tests search the log for its pieces "s3cr3t" and "root:" to show
// that none of this file's content reaches the log.
const char kShadowLine[] = "root:$6$s3cr3tSALT$hashhashhash:19000:0:99999:7:::\n";

// ---- what is sent, and what is removed afterwards ----

TEST(RepSendPlanted, NamedLinkSendsItsTargetAndNeverRemovesIt) {
  // The two rows are a link with an extracted-archive name that points at an ordinary file, and a
  // plain link that points at a file whose own name gets shortened.
  struct Row {
    const char* name;
    std::string target;    // root's file the planted link points to
    std::string linkName;  // the link, in the directory everyone can write
    std::string listed;    // the name in the send list
  } rows[] = {
      {"target of another name", "/home/keep/victim", "/data/result20080101120000extract.tar.gz",
       "/home/keep/victim"},
      {"target with a shortened name", "/home/keep/result20080101120000extract.tar.gz",
       "/data/x.tar.gz", "/home/keep/result20080101120000ext.tar.gz"},
  };
  for (const Row& row : rows) {
    Box b;
    b.makeText(row.target, "root's own data\n");
    // Mode 0600 makes the target readable by root alone, so the other user can reach it only
    // through rep_send.
    chmod(b.path(row.target).c_str(), 0600);
    b.sb.mkdirs("/data");
    // /data is opened to everyone so that the child running as uid 65534 can create the link
    // there.
    openToAll(b, "/data");
    const std::string target = b.path(row.target), link = b.path(row.linkName);
    // asNobody runs the lambda in a child that has dropped to uid 65534 and reports whether the
    // lambda returned true.
    ASSERT_TRUE(asNobody([&] { return symlink(target.c_str(), link.c_str()) == 0; }));
    RunResult r = b.run({"-F", link, "-I", "A-1"});
    EXPECT_EQ(r.status, 0) << row.name << "\n" << r.out;
    // The list holds the resolved target, and in the second row the shortened name beside the
    // target in /home/keep rather than in /data. Shortening therefore works on the real path, not
    // on the link's name.
    EXPECT_EQ(b.lastList(), b.path(row.listed) + "\n") << row.name;
    std::vector<std::string> sent = b.sentNames();
    // The sender is given the file plus rep_send.list itself, so two names is exactly one file
    // sent.
    ASSERT_EQ(sent.size(), 2u) << row.name << joined(sent);  // the file and the list
    EXPECT_EQ(b.sb.readFile(std::string(kSent) + "/" + sent[0]), "root's own data\n") << row.name;
    EXPECT_EQ(b.sb.readFile(row.target), "root's own data\n")
        << row.name << ": the target was removed";
    // The hard link made for the shortened name has to be removed once the send is over.
    EXPECT_FALSE(b.sb.exists("/home/keep/result20080101120000ext.tar.gz")) << row.name;
    EXPECT_EQ(b.tmpLeft(), std::vector<std::string>{}) << row.name;
  }
}

// Only regular archives owned by root, other than one writable by everyone, may be chosen by the
// archive search.
TEST(RepSendPlanted, OnlyRootsOwnArchivesAreCandidates) {
  Box b;
  openToAll(b, kLaunch);
  b.makeText("/home/secret.tar.gz", "root only");
  chmod(b.path("/home/secret.tar.gz").c_str(), 0600);
  // own is "...00", the oldest by name. Every other candidate sorts after it, so it can only be
  // picked if all of them are refused.
  const std::string own = b.makeText(launch("result20080101120000.tar.gz"), "root's archive");
  b.makeText(launch("result20080101120005.tar.gz"), "writable by all");
  chmod(b.path(launch("result20080101120005.tar.gz")).c_str(), 0666);
  const std::string secret = b.path("/home/secret.tar.gz");
  const std::string dir = b.path(kLaunch);
  // As the other user: an archive of its own (07), a link to root's secret (09), and a FIFO (08),
  // which would block a reader.
  ASSERT_TRUE(asNobody([&] {
    int fd =
        open((dir + "/result20080101120007.tar.gz").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || write(fd, "planted", 7) != 7) return false;
    close(fd);
    return symlink(secret.c_str(), (dir + "/result20080101120009.tar.gz").c_str()) == 0 &&
           mkfifo((dir + "/result20080101120008.tar").c_str(), 0666) == 0;
  }));
  // Silent: the newest by name is taken, among root's own archives only.
  RunResult r = b.run({"-s", "-I", "A-1"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(b.lastList(), own + "\n");
  std::vector<std::string> log = b.logLines();
  // Each refused name must appear in a log line ending with its name and "(arcFileGets)".
  for (const char* n : {"05.tar.gz", "07.tar.gz", "08.tar", "09.tar.gz"}) {
    EXPECT_TRUE(anyLineHas(log, "### archive not used : ")) << joined(log);
    EXPECT_TRUE(anyLineHas(log, std::string("/result200801011200") + n + " (arcFileGets)"))
        << n << joined(log);
  }
  // Nothing of root's own: no archive at all.
  ASSERT_EQ(unlink(own.c_str()), 0);
  r = b.run({"-s", "-I", "A-1"});
  EXPECT_EQ(r.status, 79);
  EXPECT_EQ(b.quarnicsCalls().size(), 2u) << "only the first run sent";
}

// A device, a FIFO and a directory are each refused with 65 and SND00016E, both when named alone
// and when named second after a real file.
TEST(RepSendPlanted, NamedFileMustBeRegular) {
  Box b;
  b.quarnicsStatus(0);  // a sender that reads nothing: a device must never reach it
  b.makeText("/data/a", "a");
  openToAll(b, "/data");
  const std::string fifo = b.path("/data/fifo");
  ASSERT_TRUE(asNobody([&] { return mkfifo(fifo.c_str(), 0666) == 0; }));
  b.sb.mkdirs("/data/dir");
  for (const std::string& f : {std::string("/dev/zero"), fifo, b.path("/data/dir")}) {
    for (bool alone : {true, false}) {
      std::vector<std::string> args = {"-F", f, "-I", "A-1"};
      // Putting /data/a first makes two files, so the bad file goes through the many-files path.
      // Both paths hit the same regular-file check in repSendMain.
      if (!alone) args.insert(args.begin(), {"-F", b.path("/data/a")});
      RunResult r = b.run(args);
      EXPECT_EQ(r.status, 65) << f;
      EXPECT_EQ(r.out, "SND00016E : There is no specified file(" + f + ").\n") << f;
      EXPECT_TRUE(anyLineHas(b.logLines(), "### not a regular file : " + f + " (initOption)")) << f;
    }
  }
  EXPECT_EQ(b.quarnicsCalls().size(), 0u);
}

// Names with a line break would split into two names in the one-name-a-line send list, so they are
// refused with 65 and shown with the byte written as \x0a or \x0d.
TEST(RepSendPlanted, NamesWithLineBreaksAreRefused) {
  Box b;
  b.makeText("/data/a", "a");
  b.makeText("/data/b", "b");
  b.makeText("/data/a\n/data/b", "two names in one");
  b.makeText("/data/b\r", "b with a carriage return");
  b.makeText("/data/odd\ndir/file", "in a directory with a line break");
  // /data/plain has no line break itself. Its resolved path does, so only checkSendNames, which
  // checks realPath after the list is built, can refuse it.
  ASSERT_EQ(symlink(b.path("/data/odd\ndir/file").c_str(), b.path("/data/plain").c_str()), 0);
  struct Row {
    std::string named;
    std::string shown;
  } rows[] = {
      {"/data/a\n/data/b", "/data/a\\x0a/data/b"},
      {"/data/b\r", "/data/b\\x0d"},
      {"/data/plain", "/data/odd\\x0adir/file"},
  };
  for (const Row& row : rows) {
    for (bool alone : {true, false}) {
      std::vector<std::string> args = {"-F", b.path(row.named), "-I", "A-1"};
      if (!alone) args.insert(args.begin(), {"-F", b.path("/data/a")});
      RunResult r = b.run(args);
      // 65 is what refuseLineBreak returns, whether it is reached from the option check or from
      // checkSendNames.
      EXPECT_EQ(r.status, 65) << row.shown;
      EXPECT_EQ(r.out,
                "SND00023E : The file name contains a line break(" + b.path(row.shown) + ").\n")
          << row.shown;
    }
  }
  EXPECT_EQ(b.quarnicsCalls().size(), 0u);
  EXPECT_EQ(b.tmpLeft(), std::vector<std::string>{});
}

// ---- the incident file and the log ----

TEST(RepSendPlanted, IncidentFileOfAnotherUserOrThroughALinkIsNotUsed) {
  // One row plants a link to root's /home/shadow as incident.txt; the other plants the other
  // user's own file holding EVIL-1.
  struct Row {
    const char* name;
    bool link;            // a link to root's /home/shadow, else the other user's own file
    std::string content;  // of the other user's file
  } rows[] = {
      {"link to a secret", true, ""},
      {"another user's number", false, "EVIL-1\n"},
  };
  for (const Row& row : rows) {
    Box b;
    b.makeText("/home/shadow", kShadowLine);
    chmod(b.path("/home/shadow").c_str(), 0600);
    b.makeText("/data/a", "a");
    b.makeText("/data/b", "b");
    openToAll(b, "/data");
    // Without -I, the number is looked for in incident.txt beside the files. Both planted files
    // must be refused, which leaves no number and exit 72.
    const std::string inc = b.path("/data/incident.txt"), shadow = b.path("/home/shadow");
    ASSERT_TRUE(asNobody([&] {
      if (row.link) return symlink(shadow.c_str(), inc.c_str()) == 0;
      int fd = open(inc.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      bool ok = fd >= 0 && write(fd, row.content.data(), row.content.size()) ==
                               static_cast<ssize_t>(row.content.size());
      close(fd);
      return ok;
    }));
    RunResult r = b.run({"-F", b.path("/data/a"), "-F", b.path("/data/b")});
    EXPECT_EQ(r.status, 72) << row.name << "\n" << r.out;
    EXPECT_EQ(b.quarnicsCalls().size(), 0u) << row.name;
    const std::string log = b.sb.readFile(launch("qv.log"));
    // Neither a piece of the shadow line nor the number from the file may appear in the log.
    EXPECT_FALSE(has(log, "s3cr3t")) << row.name << "\n" << log;
    EXPECT_FALSE(has(log, "root:")) << row.name << "\n" << log;
    EXPECT_TRUE(has(log, "### incident file not used : ")) << row.name << "\n" << log;
    EXPECT_EQ(b.sb.readFile("/home/shadow"), kShadowLine) << row.name;
    // lstat checks qv.log itself; it must have been created with mode 0600, as openAppLog asks.
    struct stat st;
    ASSERT_EQ(lstat(b.path(launch("qv.log")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << row.name;
  }
}

// An invalid number is logged as its first 16 characters with control bytes escaped, then "...":
// "root:$6$" is 8, the escape byte 1, "[2J" 3 and "secr" 4. The rest of the line never reaches the
// log.
TEST(RepSendPlanted, InvalidNumberIsLoggedAsAShortEscapedStart) {
  Box b;
  b.makeText("/data/a", "a");
  b.makeText("/data/b", "b");
  b.makeText("/data/incident.txt", "root:$6$\x1b[2Jsecretsecretsecretsecret\n");
  RunResult r = b.run({"-F", b.path("/data/a"), "-F", b.path("/data/b")});
  EXPECT_EQ(r.status, 72) << r.out;
  std::vector<std::string> log = b.logLines();
  EXPECT_TRUE(std::find(log.begin(), log.end(),
                        "### incident Number not used : No=root:$6$\\x1b[2Jsecr..., file=" +
                            b.path("/data/incident.txt") + " (readIncidentFile)") != log.end())
      << joined(log);
}

// The other user turns qv.log into a link to /home/victim. rep_send refuses to open it, reports
// this on stderr, leaves the victim untouched, and still sends with status 0.
TEST(RepSendPlanted, PlantedLogIsNotWrittenThrough) {
  Box b;
  openToAll(b, kLaunch);
  b.makeText("/home/victim", "keep\n");
  b.makeText("/data/a", "a");
  b.makeText("/data/b", "b");
  const std::string victim = b.path("/home/victim"), log = b.path(launch("qv.log"));
  ASSERT_TRUE(asNobody([&] { return symlink(victim.c_str(), log.c_str()) == 0; }));
  RunResult r = b.run({"-F", b.path("/data/a"), "-F", b.path("/data/b"), "-I", "A-1"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "*** failed to open(" + log + "):a symbolic link\n");
  EXPECT_EQ(b.sb.readFile("/home/victim"), "keep\n");
  EXPECT_EQ(b.quarnicsCalls().size(), 2u);
}

// ---- extraction ----

std::string stamp(time_t t) {
  struct tm tm;
  localtime_r(&t, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  return buf;
}

// Names stamped with this second and the next four are taken in advance. qvextract's output must
// be a fresh name, and none of the taken files may be overwritten.
TEST(RepSendExtraction, OutputIsAFreshName) {
  BoxOptions o;
  o.extractor = true;
  Box b(o);
  // Extracted archives named for this second and the next few: the output
  // must be none of them, and never the archive extracted.
  const time_t now = time(nullptr);
  std::vector<std::string> taken;
  for (int i = 0; i < 5; ++i) {
    taken.push_back(
        b.makeText(launch("result" + stamp(now + i) + "extract.tar.gz"), "earlier extraction"));
  }
  RunResult r = b.run({"-1", "-s", "-F", taken[0], "-I", "A-1"});
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::string> calls = splitLines(b.sb.readFile(launch("qvextract.log")));
  ASSERT_EQ(calls.size(), 1u);
  std::smatch m;
  // Captures the bracketed argument after "[-o]" in qvextract's logged command line, which is the
  // output path rep_send chose.
  ASSERT_TRUE(std::regex_search(calls[0], m, std::regex(R"(\[-o\] \[([^\]]*)\])"))) << calls[0];
  const std::string out = m[1];
  EXPECT_TRUE(std::regex_match(out, std::regex(".*/result[0-9]{14}extract\\.tar\\.gz"))) << out;
  for (const std::string& t : taken) EXPECT_NE(out, t);
  for (const std::string& t : taken) EXPECT_EQ(quarntest::readAll(t), "earlier extraction") << t;
  // The send list must hold the shortened form of that output, with "extract.tar." turned into
  // "ext.tar.".
  const std::string shortName = std::regex_replace(out, std::regex("extract\\.tar\\."), "ext.tar.");
  EXPECT_EQ(b.lastList(), shortName + "\n");
}

// QVEXTRACT_WRITE=0 leaves the output unwritten. The older "...extract.tar.gz" next to the archive
// must not be sent in its place; the run ends with 79 and nothing is sent.
TEST(RepSendExtraction, OutputNotWrittenFailsWith79) {
  BoxOptions o;
  o.extractor = true;
  Box b(o);
  b.sb.setEnv("QVEXTRACT_WRITE", "0");
  b.makeText(launch("result20080101120000extract.tar.gz"), "an older extraction");
  const std::string arc = b.makeText(launch("result20080101120001.tar.gz"), "archive");
  RunResult r = b.run({"-1", "-F", arc, "-I", "A-1"});
  EXPECT_EQ(r.status, 79) << r.out;
  EXPECT_EQ(r.out, "SND00019E : Not exist archive file anywhere.\n");
  EXPECT_EQ(b.quarnicsCalls().size(), 0u);
  EXPECT_TRUE(anyLineHas(b.logLines(), "### extracted archive not written : "))
      << joined(b.logLines());
}

// ---- ends by signal, and what the next run removes ----

pid_t waitForStarted(const Box& b) {
  quarntest::waitUntil([&] { return b.sb.exists("/home/started"); }, 10000);
  return static_cast<pid_t>(atoi(b.sb.readFile("/home/started").c_str()));
}

// True once kill(pid, 0) fails with ESRCH, meaning no process with that pid exists any more.
bool gone(pid_t pid) {
  return quarntest::waitUntil([pid] { return kill(pid, 0) != 0 && errno == ESRCH; }, 2000);
}

// For both SIGTERM and SIGHUP, rep_send must end with status 1, take the blocked sender down with
// it, remove the temporary directory and the hard link, and log the signal number last.
TEST(RepSendSignals, TermAndHangUpEndTheSenderAndCleanUp) {
  for (int sig : {SIGTERM, SIGHUP}) {
    Box b;
    // The sender blocks after starting until /home/release exists, so the signal arrives while the
    // send is still going on.
    b.quarnicsWaitFor("/home/started", "/home/release");
    const std::string arc = b.makeText("/data/result20080101120000extract.tar.gz", "arc");
    pid_t pid = b.sb.spawn({b.program(), "-F", arc, "-I", "A-1"}, b.path("/home/out"));
    pid_t sender = waitForStarted(b);
    ASSERT_GT(sender, 0) << sig;
    // The shortened hard link exists while sending, so its removal below has to be done by the
    // signal handling.
    EXPECT_TRUE(b.sb.exists("/data/result20080101120000ext.tar.gz")) << sig;
    ASSERT_EQ(kill(pid, sig), 0);
    EXPECT_EQ(quarntest::Sandbox::wait(pid), 1) << sig;
    EXPECT_TRUE(gone(sender)) << sig << ": the sending program lives on";
    // Lets a sender that is still blocked finish, so nothing it holds open stays in /tmp when the
    // checks run.
    b.makeText("/home/release", "");
    EXPECT_EQ(b.tmpLeft(), std::vector<std::string>{}) << sig;
    EXPECT_FALSE(b.sb.exists("/data/result20080101120000ext.tar.gz")) << sig;
    EXPECT_EQ(b.sb.readFile("/data/result20080101120000extract.tar.gz"), "arc") << sig;
    EXPECT_EQ(b.sb.readFile("/home/out"), "File sending...\n\nrep_send cancelled.\n") << sig;
    EXPECT_EQ(b.logLines().back(), "### rep_send exit : signal " + std::to_string(sig)) << sig;
  }
}

// SIGKILL cannot be caught, so the temporary directory and the hard link stay behind. The next
// run's removeLeftovers has to clear them before it sends.
TEST(RepSendSignals, NextRunRemovesWhatAKilledRunLeft) {
  Box b;
  b.quarnicsWaitFor("/home/started", "/home/release");
  const std::string arc = b.makeText("/data/result20080101120000extract.tar.gz", "arc");
  pid_t pid = b.sb.spawn({b.program(), "-F", arc, "-I", "A-1"});
  pid_t sender = waitForStarted(b);
  ASSERT_GT(sender, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  quarntest::Sandbox::wait(pid);
  b.makeText("/home/release", "");
  gone(sender);
  std::vector<std::string> left = b.tmpLeft();
  ASSERT_EQ(left.size(), 1u);
  // The killed run's directory, the only entry left in /tmp.
  const std::string killed = "/tmp/" + left[0];
  ASSERT_TRUE(b.sb.exists("/data/result20080101120000ext.tar.gz"));

  // What must stay: another user's directory of the same pattern, a link of
  // that pattern to a directory of root's, a directory of a run still going
  // (locked), another name, and a recorded link whose file has no other name.
  b.sb.mkdirs("/home/rootdir");
  b.makeText("/home/rootdir/keep", "keep");
  // A link with the leftover pattern that points at root's directory. It must be neither followed
  // nor removed.
  ASSERT_EQ(symlink(b.path("/home/rootdir").c_str(), b.path("/tmp/rep_send.1a2LinkLink").c_str()),
            0);
  const std::string tmp = b.path("/tmp");
  ASSERT_TRUE(asNobody([&] { return mkdir((tmp + "/rep_send.1a2Nobody12").c_str(), 0755) == 0; }));
  b.makeText("/tmp/rep_send.1a2Running1/rep_send.list", "x\n");
  b.makeText("/tmp/rep_send.other/x", "x");
  // An orphan directory whose .links records the device, inode and path of a file that has no
  // other name. The directory goes, but removing that file would lose its only copy.
  b.makeText("/tmp/rep_send.3f0Orphan12/rep_send.list", "x\n");
  b.makeText("/data/result20080101120001ext.tar.gz", "only name left");
  struct stat st;
  ASSERT_EQ(stat(b.path("/data/result20080101120001ext.tar.gz").c_str(), &st), 0);
  b.makeText("/tmp/rep_send.3f0Orphan12/.links",
             std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
                 b.path("/data/result20080101120001ext.tar.gz") + "\n");
  // Holding an exclusive flock on Running1 marks it as the directory of a run still going, which
  // must be left alone.
  int lock = open(b.path("/tmp/rep_send.1a2Running1").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  // Older than a second, as leftovers are.
  for (const std::string& n :
       {killed, std::string("/tmp/rep_send.1a2Nobody12"), std::string("/tmp/rep_send.1a2Running1"),
        std::string("/tmp/rep_send.other"), std::string("/tmp/rep_send.3f0Orphan12")}) {
    // Puts both times 10 seconds in the past, since leftovers younger than a second are not
    // touched.
    struct timespec old[2] = {{time(nullptr) - 10, 0}, {time(nullptr) - 10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, b.path(n).c_str(), old, AT_SYMLINK_NOFOLLOW), 0) << n;
  }

  b.quarnicsWaitFor("", "");
  RunResult r = b.run({"-F", arc, "-I", "A-1"});
  // The lock is released only after the run, so the run sees Running1 as locked the whole time.
  close(lock);
  EXPECT_EQ(r.status, 0) << r.out;
  // Sent under the short name again: the killed run's link was removed first.
  EXPECT_EQ(b.lastList(), b.path("/data/result20080101120000ext.tar.gz") + "\n");
  EXPECT_FALSE(b.sb.exists("/data/result20080101120000ext.tar.gz"));
  EXPECT_EQ(b.sb.readFile("/data/result20080101120000extract.tar.gz"), "arc");
  // Only the protected entries remain; the killed run's directory and Orphan12 are gone.
  EXPECT_EQ(b.tmpLeft(), (std::vector<std::string>{"rep_send.1a2LinkLink", "rep_send.1a2Nobody12",
                                                   "rep_send.1a2Running1", "rep_send.other"}));
  EXPECT_EQ(b.sb.readFile("/home/rootdir/keep"), "keep");
  EXPECT_TRUE(b.sb.exists("/tmp/rep_send.1a2Running1/rep_send.list"));
  EXPECT_EQ(b.sb.readFile("/data/result20080101120001ext.tar.gz"), "only name left");
  std::vector<std::string> log = b.logLines();
  // The removal of both the directory and the killed run's hard link must be logged.
  EXPECT_TRUE(
      anyLineHas(log, "### remove leftover : path=" + b.path(killed) + " (removeLeftovers)"))
      << joined(log);
  EXPECT_TRUE(anyLineHas(
      log, "### remove leftover : hard-link " + b.path("/data/result20080101120000ext.tar.gz")))
      << joined(log);
}

}  // namespace
