/*
 * Tests the logger and its level table from outside, through the global logs, the level table and
 * the reopen functions. The checks cover the line format, cutting long lines, the mode of a
 * created log, and refusing names planted at the log's path. They also cover table bounds, parsing
 * level text, gating a library message by level 0, and aborting on a null record. The fixture
 * gives each test a temporary directory and closes both global logs afterwards.
 */
#include "libcommon/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "libcommon/io.h"
#include "testutil.h"

namespace {

using lctest::TempDir;

using lctest::matches;

class LogTest : public testing::Test {
 protected:
  // termLog closes both EXlogApp and EXlogDbg, so no descriptor opened by one test is still open
  // in the next.
  void TearDown() override { termLog(); }
  TempDir dir_;
};

TEST_F(LogTest, LineFormatWithAndWithoutLocation) {
  std::string file = dir_.file("app.log");
  ASSERT_EQ(1, initLogApp(file.c_str(), 0644));
  EXPECT_EQ(1, logApp(12, "unit", "hello %d", 5));
  EXPECT_EQ(1, logApp(3, nullptr, "%s", "plain"));
  EXPECT_EQ(1, log(&EXlogApp, "f.c", 12345, "wide"));
  std::string text = lctest::readFile(file);
  // A stamp is 14 digits of date and time, a dot, milliseconds, a tab, the pid padded by %05d to
  // at least five digits, and the thread printed with %p.
  const char* stamp = "[0-9]{14}\\.[0-9]{3}\t[0-9]{5,},0x[0-9a-f]+\t";
  std::string p1 = std::string("^") + stamp + "\\(unit:  12\\)hello 5\n" + stamp + "plain\n" +
                   stamp + "\\(f\\.c:12345\\)wide\n$";
  EXPECT_TRUE(matches(text, p1.c_str())) << text;
}

TEST_F(LogTest, LongMessageIsCutButKeepsItsLineEnd) {
  std::string file = dir_.file("app.log");
  ASSERT_EQ(1, initLogApp(file.c_str(), 0644));
  // 5000 bytes overflow the 1024-byte line buffer, so the first line is cut to 1023 bytes whose
  // last byte is turned back into a newline.
  std::string big(5000, 'm');
  logApp(1, "u", "%s", big.c_str());
  logApp(2, "u", "after");
  std::string text = lctest::readFile(file);
  size_t nl = text.find('\n');
  ASSERT_NE(std::string::npos, nl);
  EXPECT_EQ(1023u, nl + 1);
  // The cut line must not swallow the next call: "after" still starts its own line.
  EXPECT_NE(std::string::npos, text.find(")after\n", nl));
}

TEST_F(LogTest, ModeEmptyNameAndOpenFailure) {
  // With umask 0 the file created for 0640 must show exactly 0640.
  mode_t old = umask(0);
  std::string file = dir_.file("made.log");
  ASSERT_EQ(1, initLogDbg(file.c_str(), 0640));
  umask(old);
  struct stat st;
  ASSERT_EQ(0, stat(file.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);

  // An empty name: no log, no message, writes are no-ops.
  testing::internal::CaptureStderr();
  // An empty name leaves fd at -1 yet reports success, and logApp then returns 0 without writing.
  EXPECT_EQ(1, initLogApp("", 0644));
  EXPECT_EQ(0, logApp(1, "u", "dropped"));
  EXPECT_EQ("", testing::internal::GetCapturedStderr());

  // A file that cannot be opened is reported once.
  std::string bad = dir_.file("missing/dir/x.log");
  Log l;
  testing::internal::CaptureStderr();
  // The missing directory makes the open fail with ENOENT, and the create step then fails with
  // something other than EEXIST, so one message is printed. The second openLog prints nothing
  // because reported is already set.
  EXPECT_EQ(0, logInit(&l, bad.c_str(), 0644));
  EXPECT_EQ(0, openLog(&l));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ("*** failed to open(" + bad + "):No such file or directory\n", err);
  EXPECT_EQ(1, l.reported);
  // A record whose fd is -1 refuses every write and returns 0.
  EXPECT_EQ(0, log(&l, "u", 1, "x"));

  // A name longer than the record holds is refused, not cut to another file.
  std::string longName = dir_.path() + "/" + std::string(4200, 'n');
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, logInit(&l, longName.c_str(), 0644));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("File name too long"));
  EXPECT_EQ(-1, l.fd);
}

// What another user may leave at a log's name in a directory everyone can
// write: the log is never written through it, and the run is not held up.
TEST_F(LogTest, PlantedNamesAreNeverWrittenThrough) {
  // Each row rewrites victim to "keep\n"; the row passes only if victim is unchanged after the log
  // has tried its own name.
  const std::string victim = dir_.file("victim");
  struct Row {
    const char* name;
    std::function<void(const std::string&)> plant;
    std::string why;
  } rows[] = {
      {"link to a file",
       [&](const std::string& p) { ASSERT_EQ(0, symlink(victim.c_str(), p.c_str())); },
       "a symbolic link"},
      {"dangling link",
       [&](const std::string& p) {
         // O_NOFOLLOW fails with ELOOP even when the link target does not exist, so no file is
         // created through a dangling link.
         ASSERT_EQ(0, symlink(dir_.file("nowhere").c_str(), p.c_str()));
       },
       "a symbolic link"},
      {"FIFO", [](const std::string& p) { ASSERT_EQ(0, mkfifo(p.c_str(), 0666)); },
       "not a regular file"},
      {"directory", [](const std::string& p) { ASSERT_EQ(0, mkdir(p.c_str(), 0777)); },
       "not a regular file"},
      {"second name of a file",
       [&](const std::string& p) { ASSERT_EQ(0, link(victim.c_str(), p.c_str())); },
       "a file with other names"},
      {"another user's file",
       [](const std::string& p) {
         lctest::writeFile(p, "");
         // Giving the file to another uid needs privilege; without it this ASSERT stops the row.
         ASSERT_EQ(0, chown(p.c_str(), 65534, 65534));
         // The file is writable by all, so only the owner check can refuse it.
         ASSERT_EQ(0, chmod(p.c_str(), 0666));
       },
       "owned by another user"},
  };
  for (const Row& row : rows) {
    lctest::writeFile(victim, "keep\n");
    // &row - rows is the row's index, giving each row a distinct name.
    const std::string file = dir_.file(std::string("qv.log.") + std::to_string(&row - rows));
    row.plant(file);
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, initLogApp(file.c_str(), 0600)) << row.name;
    EXPECT_EQ("*** failed to open(" + file + "):" + row.why + "\n",
              testing::internal::GetCapturedStderr())
        << row.name;
    EXPECT_EQ(-1, EXlogApp.fd) << row.name;
    EXPECT_EQ(0, logApp(1, "u", "secret")) << row.name;
    EXPECT_EQ("keep\n", lctest::readFile(victim)) << row.name;
    // Closing here keeps a failed row from leaving EXlogApp open for the next one.
    termLog();
  }
  // The null device, a log asked to go nowhere, is taken as it is.
  EXPECT_EQ(1, initLogApp("/dev/null", 0600));
  EXPECT_EQ(1, logApp(1, "u", "nowhere"));
  termLog();
  // A reader waiting at a FIFO does not make it a log either.
  const std::string fifo = dir_.file("qv.log.fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0666));
  // A nonblocking reader lets the write-side open succeed; fstat then finds a FIFO, and it is
  // refused as not a regular file.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, initLogApp(fifo.c_str(), 0600));
  // Only the refusal matters here; the message is drained and dropped.
  testing::internal::GetCapturedStderr();
  close(reader);
}

TEST_F(LogTest, NewLogAppearsWithItsModeAndNothingElse) {
  const std::string file = dir_.file("qv.log");
  // umask 022 clears no bits of 0600, so the check below sees the mode as asked.
  mode_t old = umask(022);
  ASSERT_EQ(1, initLogApp(file.c_str(), 0600));
  umask(old);
  EXPECT_EQ(1, logApp(1, nullptr, "first"));
  termLog();
  struct stat st;
  // lstat, so a symbolic link left at the name would not pass as a regular file.
  ASSERT_EQ(0, lstat(file.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  // The fresh name it was made under is gone; an existing log is appended to.
  ASSERT_EQ(1, initLogApp(file.c_str(), 0644));
  EXPECT_EQ(1, logApp(1, nullptr, "second"));
  termLog();
  std::string text = lctest::readFile(file);
  EXPECT_NE(std::string::npos, text.find("\tfirst\n")) << text;
  EXPECT_NE(std::string::npos, text.find("\tsecond\n")) << text;
  ASSERT_EQ(0, lstat(file.c_str(), &st));
  // Reopening with 0644 appends to the existing log and keeps its 0600 mode.
  EXPECT_EQ(0600u, st.st_mode & 07777);
  // ls -A also lists dot files, so a hidden temporary name left behind after the rename would show
  // up here.
  std::string cmd = "ls -A '" + dir_.path() + "'";
  FILE* ls = popen(cmd.c_str(), "r");
  ASSERT_NE(nullptr, ls);
  char names[256] = "";
  size_t n = fread(names, 1, sizeof names - 1, ls);
  names[n] = '\0';
  pclose(ls);
  EXPECT_EQ(std::string("qv.log\n"), names);
}

TEST(LogLevel, TableAccess) {
  int levels[5] = {1, 2, 3, 4, 5};
  struct Row {
    int index, got, setResult;
  } rows[] = {{0, 1, 1}, {4, 5, 1}, {5, 0, 0}, {-1, 0, 0}, {100, 0, 0}};
  for (const Row& r : rows) {
    EXPECT_EQ(r.got, logLevel(levels, 5, r.index)) << r.index;
    EXPECT_EQ(r.setResult, logSetLevel(levels, 5, r.index, 77)) << r.index;
  }
  EXPECT_EQ(77, levels[0]);
  EXPECT_EQ(77, levels[4]);
  // The global table is bounds-checked the same way.
  EXPECT_EQ(0, logSetLevel(EXlogLevel, LOG_LEVEL_COUNT, 100, 9));
}

TEST(LogLevel, InitFromText) {
  struct Row {
    const char* text;
    int result, index, value;
  } rows[] = {
      {"30", 1, 0, 30},         {"5=2", 1, 5, 2},     {"0x10", 1, 0, 16}, {"7,010", 1, 7, 8},
      {" 9 = 0x1f ", 1, 9, 31}, {"99=-4", 1, 99, -4}, {"30\n", 1, 0, 30}, {"012", 1, 0, 10},
  };
  for (const Row& r : rows) {
    memset(EXlogLevel, 0, sizeof EXlogLevel);
    EXPECT_EQ(r.result, initLogLevel(r.text)) << r.text;
    EXPECT_EQ(r.value, EXlogLevel[r.index]) << r.text;
  }
  // Refused: nothing changes.
  const char* refused[] = {nullptr, "",      "abc",         "100=1", "-1=2", "5=", "=5",
                           "1 2",   "3=4,5", "99999999999", "0x",    "5=2x", "08"};
  for (const char* text : refused) {
    // Filling with 3 makes any stray write by a refused text visible.
    for (int& v : EXlogLevel) v = 3;
    EXPECT_EQ(0, initLogLevel(text)) << (text ? text : "(null)");
    for (int i = 0; i < LOG_LEVEL_COUNT; ++i)
      ASSERT_EQ(3, EXlogLevel[i]) << (text ? text : "(null)");
  }
  // The level table is global, so it is zeroed for later tests.
  memset(EXlogLevel, 0, sizeof EXlogLevel);
}

TEST_F(LogTest, LibraryMessagesFollowLevelZero) {
  // "recv eof" goes to the debug log only from level 20 on.
  std::string file = dir_.file("dbg.log");
  ASSERT_EQ(1, initLogDbg(file.c_str(), 0600));
  struct Row {
    int level;
    bool logged;
  } rows[] = {{0, false}, {19, false}, {20, true}};
  for (const Row& r : rows) {
    // The library message is gated by entry 0 of the table; the rows put its threshold between 19
    // and 20.
    EXlogLevel[0] = r.level;
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    // With the write end closed, the read sees end of file at once.
    close(fds[1]);
    Io io;
    ioInitFD(&io, fds[0], -1);
    char buf[8];
    // Only text added after this size is inspected, since the debug log keeps earlier rows.
    size_t before = lctest::readFile(file).size();
    EXPECT_EQ(IO_EOF, IO_READLN(&io, buf, sizeof buf));
    close(fds[0]);
    std::string added = lctest::readFile(file).substr(before);
    EXPECT_EQ(r.logged, added.find("recv eof(") != std::string::npos) << r.level << ": " << added;
  }
  EXlogLevel[0] = 0;
}

TEST(LogDeathTest, NullRecordAborts) {
  // LC_ASSERT reports the unit "log" and the failed expression before aborting.
  EXPECT_DEATH(logInit(nullptr, "x", 0), lctest::assertionReport("log") + "l != NULL\\)");
  EXPECT_DEATH(logLevel(nullptr, 1, 0), lctest::assertionReport("log"));
}

}  // namespace
