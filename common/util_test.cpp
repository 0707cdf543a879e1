/*
 * Google Test checks of the command helpers, the system queries, directory creation, the deletion
 * guard, tree removal and the text helpers. Most tests walk a table of cases under SCOPED_TRACE,
 * so a failure names the input that caused it. Paths come from the test root helpers (freshDir,
 * at), so the /tmp and log paths in the expectations lie inside that root, apart from the mkdtemp
 * test. Several tests check that nothing outlives a call: children are reaped, the error capture
 * file is gone, and the targets of links survive a removal. The removal failure path is driven
 * through the unlinkat hook, which each such test must set back to nullptr.
 */
#include "util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "log.h"
#include "test_root.h"
#include "waiting.h"

using commontest::at;
using commontest::exists;
using commontest::freshDir;
using commontest::readFile;
using commontest::writeFile;

namespace {

// A process is gone when it no longer exists or is a zombie that some other
// parent (not this test) has to reap.
bool processGone(pid_t pid) { return quarntest::endsWithin(pid, 5000); }

// Counts a directory's entries, hidden ones included, without "." and ".."; the directory is put
// in single quotes, so it must not contain a quote itself. If the command gives no line, atoi of
// the empty text gives 0.
size_t countEntries(const std::string& dir) {
  std::string cmd = "ls -A '" + dir + "' | wc -l";
  std::string line;
  execGetLine(cmd.c_str(), line);
  return static_cast<size_t>(atoi(line.c_str()));
}

}  // namespace

// ---- command execution -------------------------------------------------------

TEST(ExecGetLines, CollectsLinesStatusAndErrorOutput) {
  // One command with its limits and its expected results; a maxLines or maxErrLines of -1 means
  // all lines. The table also pins edge cases: "\r\n" loses both characters while an empty line
  // stays, a shell killed by signal gives -1, and a command the shell cannot find gives 127.
  struct Case {
    const char* cmd;
    int maxLines;
    bool captureErr;
    int maxErrLines;
    int status;
    StringList out;
    StringList err;
  } cases[] = {
      {"printf 'a\\nb\\nc\\n'", -1, false, -1, 0, {"a", "b", "c"}, {}},
      {"printf 'a\\nb\\nc\\n'", 1, false, -1, 0, {"a"}, {}},
      {"printf 'a\\nb\\nc\\n'", 0, false, -1, 0, {}, {}},
      {"printf 'no final newline'", -1, false, -1, 0, {"no final newline"}, {}},
      {"printf 'dos\\r\\n\\n'", -1, false, -1, 0, {"dos", ""}, {}},
      {"exit 3", -1, false, -1, 3, {}, {}},
      {"kill -9 $$", -1, false, -1, -1, {}, {}},
      {"echo out; echo e1 >&2; echo e2 >&2; exit 2", -1, true, -1, 2, {"out"}, {"e1", "e2"}},
      {"echo e1 >&2; echo e2 >&2", -1, true, 1, 0, {}, {"e1"}},
      {"echo hidden >&2; echo shown", -1, false, -1, 0, {"shown"}, {}},
      {"/nonexistent/command", -1, true, -1, 127, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    // Both lists start with a "stale" entry, so the expectations prove that the call replaces
    // their contents rather than appending to them.
    StringList out{"stale"}, err{"stale"};
    int rc = execGetLines(out, c.cmd, c.maxLines, c.captureErr ? &err : nullptr, c.maxErrLines);
    EXPECT_EQ(rc, c.status);
    EXPECT_EQ(out, c.out);
    // For the missing command, the error output is text written by the shell, so only its status
    // and empty output are compared.
    if (c.captureErr && std::string(c.cmd) != "/nonexistent/command") {
      EXPECT_EQ(err, c.err);
    }
  }
  StringList out;
  // A null command starts nothing and returns -1.
  EXPECT_EQ(execGetLines(out, nullptr), -1);
}

TEST(ExecGetLines, ErrorCaptureFileIsRemovedAfterTheCall) {
  StringList out, err;
  ASSERT_EQ(execGetLines(out, "echo e >&2", -1, &err), 0);
  EXPECT_EQ(err, StringList{"e"});
  // The capture file lives in the root's /tmp; only the work folder is left.
  EXPECT_EQ(countEntries(at("/tmp")), 1u);
}

// The 200000 lines are more than a pipe holds. With a limit of 3, the remaining lines must still
// be read and dropped, or the writer would block and the call would never end. Reusing out also
// shows that the second call replaces the first result.
TEST(ExecGetLines, ReadsOutputLargerThanAPipe) {
  StringList out;
  ASSERT_EQ(execGetLines(out, "seq 1 200000", 3), 0);
  EXPECT_EQ(out, (StringList{"1", "2", "3"}));
  ASSERT_EQ(execGetLines(out, "seq 1 200000"), 0);
  ASSERT_EQ(out.size(), 200000u);
  EXPECT_EQ(out.back(), "200000");
}

// The error output goes to /dev/null, so "two" is missing, while the exit code 4 comes back
// unchanged.
TEST(ExecGetLinesTimeout, ReturnsOutputAndStatusOfACommandThatEnds) {
  StringList out;
  EXPECT_EQ(execGetLinesTimeout(out, "echo one; echo two >&2; echo three; exit 4", 30), 4);
  EXPECT_EQ(out, (StringList{"one", "three"}));
}

TEST(ExecGetLinesTimeout, ReadsWhileWaitingSoABigOutputIsNoDeadlock) {
  StringList out;
  // Far more than a pipe holds: only the time limit would end a writer that
  // nobody reads, and that would give -1 and a cut output.
  EXPECT_EQ(execGetLinesTimeout(out, "seq 1 300000", 120), 0);
  ASSERT_EQ(out.size(), 300000u);
  EXPECT_EQ(out.front(), "1");
  EXPECT_EQ(out.back(), "300000");
}

// The shell and its subshell both ignore SIGTERM, so with a limit of 1 s and a grace of 1 s only
// the SIGKILL sent to the whole group can end them. The three output lines are the shell pid, the
// plain background sleep pid and the subshell pid.
TEST(ExecGetLinesTimeout, EndsTheWholeGroupOfACommandThatIgnoresSigterm) {
  StringList out;
  const char* cmd =
      "trap '' TERM; echo $$; sleep 300 & echo $!; "
      "(trap '' TERM; sleep 300) & echo $!; wait";
  int rc = execGetLinesTimeout(out, cmd, 1, 1);
  EXPECT_EQ(rc, -1);
  ASSERT_EQ(out.size(), 3u);
  for (const std::string& pid : out) {
    SCOPED_TRACE(pid);
    EXPECT_TRUE(processGone(atoi(pid.c_str()))) << "still running";
  }
  // The shell itself was this process's child: it must have been reaped.
  EXPECT_FALSE(exists("/proc/" + out[0]));
  // WNOHANG with pid -1 returning ECHILD shows that this process has no child left at all, reaped
  // or zombie.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ExecGetLinesTimeout, ABackgroundProcessHoldingTheOutputIsEndedAtTheLimit) {
  StringList out;
  // The shell ends at once with 0, but its background child keeps the pipe.
  EXPECT_EQ(execGetLinesTimeout(out, "echo $$; sleep 300 & echo $!", 1, 5), 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(processGone(atoi(out[1].c_str())));
}

// exec makes sleep replace the shell, and sleep ends at SIGTERM, so the 120 s grace is never used.
// The result is -1 because the command was killed, but the line read before the limit is kept.
TEST(ExecGetLinesTimeout, ACooperativeCommandEndsAtSigterm) {
  StringList out;
  EXPECT_EQ(execGetLinesTimeout(out, "echo started; exec sleep 300", 1, 120), -1);
  EXPECT_EQ(out, StringList{"started"});
}

// A normal exit keeps its code in the second byte (3 << 8 gives 3). A signal sits in the low bits,
// and 0x80 is the core dump flag; both signal forms give -1.
TEST(ExitStatus, DecodesWaitStatuses) {
  struct Case {
    int wstat;
    int expected;
  } cases[] = {{0, 0}, {3 << 8, 3}, {255 << 8, 255}, {SIGKILL, -1}, {SIGTERM | 0x80, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wstat);
    EXPECT_EQ(exitStatus(c.wstat), c.expected);
  }
}

// The first line loses its "\r\n" and the second line is ignored. "true" prints nothing and gives
// an empty line. The 5000 'x' characters are cut at 1023, leaving room for the terminating zero in
// the 1024-byte buffer.
TEST(ExecGetLine, GivesTheFirstLineAndTheExitCode) {
  char line[1024];
  EXPECT_EQ(execGetLine("printf 'first\\r\\nsecond\\n'; exit 5", line), 5);
  EXPECT_STREQ(line, "first");
  EXPECT_EQ(execGetLine("true", line), 0);
  EXPECT_STREQ(line, "");
  EXPECT_EQ(execGetLine(nullptr, line), -1);
  EXPECT_EQ(execGetLine("kill -9 $$", line), -1);
  // A line longer than the buffer is cut, never overruns it.
  EXPECT_EQ(execGetLine("head -c 5000 /dev/zero | tr '\\0' x", line), 0);
  EXPECT_EQ(strlen(line), 1023u);
}

TEST(SPopen, StreamsOutputAndGivesTheRawStatus) {
  int fd = -1, pid = -1;
  FILE* fp = s_popen("echo a; echo b; exit 2", &fd, &pid);
  ASSERT_NE(fp, nullptr);
  EXPECT_GT(pid, 0);
  char buf[64];
  std::string all;
  while (fgets(buf, sizeof buf, fp)) all += buf;
  EXPECT_EQ(all, "a\nb\n");
  // s_pclose gives the raw wait status, so exit 2 arrives as 512 and is decoded with the wait
  // macros.
  int wstat = s_pclose(fp, fd, pid);
  EXPECT_TRUE(WIFEXITED(wstat));
  EXPECT_EQ(WEXITSTATUS(wstat), 2);
}

// Standard output is sent to a file with dup and dup2 around the call, with fflush before each
// switch so buffered text lands on the right side. The "last" text without a line end checks that
// a final partial line is copied unchanged. Exit 1 comes back raw as 1 << 8.
TEST(SSystem, CopiesOutputToStandardOutput) {
  std::string dir = freshDir("ssystem");
  std::string file = dir + "/stdout";
  fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  dup2(fd, STDOUT_FILENO);
  close(fd);
  int wstat = s_system("printf 'x\\n%0600d\\nlast'; exit 1");
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_EQ(wstat, 1 << 8);
  EXPECT_EQ(readFile(file), "x\n" + std::string(600, '0') + "\nlast");
  EXPECT_EQ(s_system(nullptr), -1);
}

// ---- system queries ------------------------------------------------------------

TEST(SystemQueries, HostNameDiskSpaceAndSizes) {
  // The fake uname prints two lines, and only the first one is used. Removing the fake afterwards
  // lets later tests reach the system command.
  commontest::fakeCommand("uname", "echo fakehost; echo ignored");
  EXPECT_EQ(getHostname(), "fakehost");
  commontest::removeFake("uname");

  std::string dir = freshDir("sizes");
  EXPECT_GT(getFreeSize(dir.c_str()), 0);
  EXPECT_EQ(getFreeSize((dir + "/missing").c_str()), -1);
  // A name with a blank, a semicolon and "$(x)" only works when the helpers pass it to df and du
  // as one quoted argument, without running anything.
  std::string odd = dir + "/with space;$(x)";
  mkdir(odd.c_str(), 0755);
  EXPECT_GT(getFreeSize(odd.c_str()), 0);

  writeFile(odd + "/f", std::string(10000, 'x'));
  EXPECT_EQ(getFileSize((odd + "/f").c_str()), 10000);
  EXPECT_EQ(getFileSize((dir + "/missing").c_str()), -1);
  // 10000 bytes take at least ten one-kilobyte units, so du -sk reports 10 or more.
  EXPECT_GE(getDirSize(odd.c_str()), 10);
  EXPECT_EQ(getDirSize(nullptr), -1);
  EXPECT_EQ(getDirSize((dir + "/missing").c_str()), -1);
}

// ---- directories and deletion -----------------------------------------------------

TEST(MakeDir, CreatesParentsOnlyWhenRecursive) {
  // Without the recursive flag, a missing parent and an existing target both give -1. With the
  // flag, an existing directory is accepted, but a file in the path still fails.
  std::string dir = freshDir("mkdir");
  EXPECT_EQ(makeDir(dir + "/a/b/c", 0), -1);
  EXPECT_EQ(makeDir(dir + "/a/b/c", 1), 0);
  struct stat st;
  ASSERT_EQ(stat((dir + "/a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(makeDir(dir + "/a/b/c", 1), 0) << "an existing directory is fine";
  EXPECT_EQ(makeDir(dir + "/a/b/c", 0), -1);
  writeFile(dir + "/file", "x");
  EXPECT_EQ(makeDir(dir + "/file/sub", 1), -1);
}

TEST(DupDir, CopiesOwnerAndModeAndRefusesAFile) {
  std::string dir = freshDir("dupdir");
  ASSERT_EQ(mkdir((dir + "/src").c_str(), 0700), 0);
  // chmod sets the mode after mkdir because the umask can clear bits of the mode given to mkdir.
  // The check then shows that dupDir copies 0711 exactly and creates the missing parent "x".
  ASSERT_EQ(chmod((dir + "/src").c_str(), 0711), 0);
  ASSERT_EQ(chown((dir + "/src").c_str(), 12345, 23456), 0);
  EXPECT_EQ(dupDir((dir + "/src").c_str(), (dir + "/x/dst").c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat((dir + "/x/dst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0711u);
  EXPECT_EQ(st.st_uid, 12345u);
  EXPECT_EQ(st.st_gid, 23456u);
  writeFile(dir + "/file", "x");
  EXPECT_EQ(dupDir((dir + "/src").c_str(), (dir + "/file").c_str()), -1);
  EXPECT_EQ(dupDir((dir + "/missing").c_str(), (dir + "/y").c_str()), -1);
}

// Paths are judged after their dots are resolved on the text: "/tmp/x/.." is "/tmp" and is
// refused, while "/usr/lib/../../tmp/a" is "/tmp/a" and is allowed. Below /tmp one more name is
// enough, below /var two are needed, and the shown /etc paths are refused.
TEST(DeletionGuard, RefusesTheRootAndShallowPaths) {
  struct Case {
    const char* path;
    int allowed;
  } cases[] = {
      {"/", 0},
      {"//", 0},
      {"/.", 0},
      {"/..", 0},
      {"/tmp", 0},
      {"/tmp/", 0},
      {"/tmp/.", 0},
      {"/tmp/x/..", 0},
      {"/tmp/x", 1},
      {"/tmp//x/", 1},
      {"/var", 0},
      {"/var/x", 0},
      {"/var/x/y", 1},
      {"/etc/passwd", 0},
      {"/tmp/../etc/passwd", 0},
      {"/tmp/../etc/ssh", 0},
      {"/tmp/x/../../etc", 0},
      {"/tmp/x/../../../../etc/x", 0},
      {"/var/x/y/../..", 0},
      {"/var/x/y/./../../z", 0},
      {"/usr/lib/../../tmp/a", 1},
      {"/./tmp/./a", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(isAllowDelete(c.path), c.allowed);
  }
}

// Builds a tree next to an "outside" directory, with links from the tree to an outside directory
// and file, and links from the base to outside/sub and to "/". expectOutsideIntact fails whenever
// a removal followed a link.
class RemoveFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = freshDir("remove");
    tree = base + "/tree";
    outside = base + "/outside";
    writeFile(tree + "/a/b/file", "1");
    writeFile(tree + "/a/file2", "2");
    writeFile(tree + "/top", "3");
    writeFile(outside + "/victim", "v");
    writeFile(outside + "/sub/victim2", "v");
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/dirlink").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/victim").c_str(), (tree + "/a/filelink").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/sub").c_str(), (base + "/sublink").c_str()), 0);
    ASSERT_EQ(symlink("/", (base + "/rootlink").c_str()), 0);
  }
  void expectOutsideIntact() {
    EXPECT_TRUE(exists(outside + "/victim"));
    EXPECT_TRUE(exists(outside + "/sub/victim2"));
  }
  std::string base, tree, outside;
};

TEST_F(RemoveFilesTest, RemovesATreeWithoutFollowingLinks) {
  EXPECT_EQ(removeFiles(tree.c_str(), 1), 0);
  EXPECT_FALSE(exists(tree));
  expectOutsideIntact();
}

TEST_F(RemoveFilesTest, ATreeTwoNamesBelowTheSystemTmpIsRemoved) {
  // mkdtemp replaces the X characters with a unique name, giving a real path two names deep under
  // the system /tmp. The link inside it must be removed without touching its target.
  char templ[] = "/tmp/quarn-remove-XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  std::string dir = templ;
  writeFile(dir + "/sub/file", "x");
  ASSERT_EQ(symlink(outside.c_str(), (dir + "/link").c_str()), 0);
  EXPECT_EQ(removeFiles(dir.c_str(), 1), 0);
  EXPECT_FALSE(exists(dir));
  expectOutsideIntact();
}

// A refused or missing path returns 0 here, as "/" and the "../.." walk show, while nothing
// outside the tree is removed. The final checks confirm this on /etc/passwd and /tmp.
TEST_F(RemoveFilesTest, HostilePathsNeverReachOutsideTheTree) {
  struct Case {
    std::string path;
    int recursive;
    int rc;
  } cases[] = {
      // The link itself goes, never what it points to.
      {tree + "/dirlink", 1, 0},
      {tree + "/a/filelink", 0, 0},
      // ".." is resolved on the text: this names base/victim2, which does not
      // exist, not outside/sub/victim2 that the system would reach.
      {base + "/sublink/../victim2", 1, -1},
      {base + "/sublink/../victim2", 0, -1},
      // Through a link to "/" the path is shallow where it really lands.
      {base + "/rootlink/quarn-no-such-dir", 1, 0},
      {base + "/rootlink/etc", 0, 0},
      // Shallow once the dots are applied.
      {tree + "/../../../../../../../../..", 1, 0},
      {"/tmp/quarn-no-such-dir/..", 1, 0},
      {"/quarn-no-such-dir/x", 1, 0},
      {"/", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(removeFiles(c.path.c_str(), c.recursive), c.rc);
    expectOutsideIntact();
  }
  EXPECT_FALSE(exists(tree + "/dirlink"));
  EXPECT_FALSE(exists(tree + "/a/filelink"));
  EXPECT_TRUE(exists(tree + "/a/b/file"));
  EXPECT_TRUE(exists("/etc/passwd"));
  EXPECT_TRUE(exists("/tmp"));
}

TEST_F(RemoveFilesTest, RefusalIsLogged) {
  // The refusal still returns 0, so only the log line with the tag QRN90008L shows that the path
  // was judged too shallow.
  std::string log = at("/var/log/velta/quarn/log/quarn.log");
  EXPECT_EQ(removeFiles("/var/x", 1), 0);
  EXPECT_NE(readFile(log).find("QRN90008L:/var/x too shallow to delete"), std::string::npos);
}

// A replacement for unlinkat that fails with EBUSY only for the name "b" and passes every other
// name to unlinkat.
int failOn(int dirfd, const char* name, int flags) {
  if (strcmp(name, "b") == 0) {
    errno = EBUSY;
    return -1;
  }
  return unlinkat(dirfd, name, flags);
}

TEST_F(RemoveFilesTest, AFailureStopsTheWalkAndKeepsWhatWasRemoved) {
  // The walk removes a/b/file first and then fails on directory b, so -1 comes back with b, a and
  // the tree left in place. The hook is reset right after the call so that later tests use
  // unlinkat directly.
  quarn::setUnlinkAtForTest(failOn);
  int rc = removeFiles(tree.c_str(), 1);
  quarn::setUnlinkAtForTest(nullptr);
  EXPECT_EQ(rc, -1);
  EXPECT_FALSE(exists(tree + "/a/b/file")) << "removed before the failure";
  EXPECT_TRUE(exists(tree + "/a/b"));
  EXPECT_TRUE(exists(tree));
  expectOutsideIntact();
}

TEST_F(RemoveFilesTest, NonRecursiveRemovesOneFileOnly) {
  EXPECT_EQ(removeFiles((tree + "/top").c_str(), 0), 0);
  EXPECT_FALSE(exists(tree + "/top"));
  // Without recursion, a non-empty directory is refused with -1 and its files stay.
  EXPECT_EQ(removeFiles((tree + "/a").c_str(), 0), -1);
  EXPECT_TRUE(exists(tree + "/a/file2"));
  EXPECT_EQ(removeFiles(nullptr, 1), -1);
}

// ---- small functions ---------------------------------------------------------------

TEST(ShellEsc, EveryStringSurvivesTheShellUnchanged) {
  // The strings cover quotes, blanks, command substitution, globs, a tilde, redirections and a
  // leading dash. printf '%s' prints each one as it arrives, and running inside a fresh directory
  // means an escaped substitution would leave "pwned" there. The newline case comes back as two
  // lines and is joined again.
  const char* cases[] = {
      "plain",           "with space",    "semi;colon",  "$(touch pwned)", "`touch pwned`",
      "a'b\"c",          "tab\there",     "new\nline",   "glob*?[ab]",     "~root",
      "pipe|amp&lt<gt>", "hash#caret^{}", "back\\slash", "-dash",
  };
  std::string dir = freshDir("esc");
  for (const char* s : cases) {
    SCOPED_TRACE(s);
    std::string cmd = "cd '" + dir + "' && printf '%s' " + shellEsc(s, 1);
    StringList out;
    ASSERT_EQ(execGetLines(out, cmd.c_str()), 0);
    std::string joined;
    for (size_t i = 0; i < out.size(); ++i) joined += (i ? "\n" : "") + out[i];
    EXPECT_EQ(joined, s);
  }
  EXPECT_FALSE(exists(dir + "/pwned"));
  // Without wildcard escaping, "*" stays bare, but the blank and "$" are still escaped.
  EXPECT_EQ(shellEsc("a*b", 0), "a*b");
  EXPECT_EQ(shellEsc("a b$", 0), "a\\ b\\$");
}

TEST(CanonicalPath, IsTextual) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/", "/"},      {"//a//b/", "/a/b"}, {"/a/./b/.", "/a/b"},       {"/a/b/../c", "/a/c"},
      {"/../..", "/"}, {"/a/../..", "/"},   {"/a/b/c/../../d", "/a/d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(getCanonicalPath(c.in), c.out);
  }
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // A relative path is placed behind the working directory before its dots are applied, and ".."
  // at the root stays at "/".
  EXPECT_EQ(getCanonicalPath("x/../y"), getCanonicalPath(std::string(cwd) + "/y"));
}

TEST(SmallFunctions, TextHelpers) {
  struct CommaCase {
    long long v;
    const char* s;
  } commaCases[] = {{0, "0"},
                    {999, "999"},
                    {1000, "1,000"},
                    {1234567, "1,234,567"},
                    {100000, "100,000"},
                    {9223372036854775807LL, "9,223,372,036,854,775,807"}};
  for (const CommaCase& c : commaCases) {
    std::string out;
    EXPECT_STREQ(commas(c.v, out), c.s) << c.v;
  }

  char a[] = "line\r\n";
  EXPECT_EQ(eraseLastCRLF(a), 0);
  EXPECT_STREQ(a, "line");
  // Only one trailing line feed is removed, so the second "\n" stays.
  char b[] = "x\n\n";
  eraseLastCRLF(b);
  EXPECT_STREQ(b, "x\n");
  EXPECT_EQ(eraseLastCRLF(nullptr), -1);

  char t[] = " \t mid dle \n";
  EXPECT_STREQ(trim(t), "mid dle");
  char blank[] = "  \t ";
  EXPECT_STREQ(trim(blank), "");
  char low[] = "MiXeD";
  EXPECT_STREQ(toLowerStr(low), "mixed");

  for (const char* yes : {"1", "yes", "YES", "On", "true"}) EXPECT_TRUE(conv2Bool(yes)) << yes;
  // The match is exact apart from letter case, so "y", "truee" and " yes" with a leading blank are
  // false.
  for (const char* no : {"0", "no", "", "y", "truee", " yes"}) EXPECT_FALSE(conv2Bool(no)) << no;
  EXPECT_FALSE(conv2Bool(nullptr));

  setenv("QUARN_UTIL_TEST_VAR", "v", 1);
  EXPECT_EQ(getEnvValue("QUARN_UTIL_TEST_VAR"), "v");
  EXPECT_EQ(getEnvValue("QUARN_UTIL_TEST_UNSET"), "");
}

TEST(SmallFunctions, TimeStrings) {
  // Setting TZ to UTC and calling tzset makes localtime give fixed fields. 1970 has 365 days, so
  // 86400 * 365 + 3661 seconds is 1971-01-01 01:01:01.
  setenv("TZ", "UTC", 1);
  tzset();
  std::string s;
  EXPECT_STREQ(getTimeStr(s, 86400L * 365 + 3661), "19710101010101");
  EXPECT_EQ(getTimeStr(86400L * 365 + 3661), "1971/01/01 01:01:01");
}
