/*
 * Checks the descriptor reader against pipes, a socket pair and hand-made slots. Feed puts every
 * byte into a pipe before reading starts, and Scripted and Recorder keep their Io first so that a
 * slot can cast it back to the whole record. Row tables drive readln call by call through its
 * results. The later tests cover time-outs, read failures and their log lines, the default slots,
 * the poll waits and the assertions.
 */
#include "libcommon/io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "libcommon/log.h"
#include "testutil.h"

namespace {

// A pipe holding `data`, its write end closed unless keepOpen.
class Feed {
 public:
  // The bytes are written before any read, so they must fit in the pipe's buffer or the write
  // would block; closing the write end lets the reader reach end of data.
  explicit Feed(const std::string& data, bool keepOpen = false) {
    EXPECT_EQ(0, pipe(fds_));
    if (!data.empty()) {
      EXPECT_EQ(static_cast<ssize_t>(data.size()), write(fds_[1], data.data(), data.size()));
    }
    if (!keepOpen) closeWrite();
  }
  ~Feed() {
    close(fds_[0]);
    closeWrite();
  }
  void closeWrite() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }
  int rd() const { return fds_[0]; }
  int wr() const { return fds_[1]; }

 private:
  int fds_[2] = {-1, -1};
};

struct Step {
  int result;
  const char* line;
};

TEST(IoReadln, LineByLine) {
  // With size 5, "abc\n" fits exactly while "abcd\n" splits into a full part and a lone newline.
  // Size 1 never reads, bytes above 0x7f pass unchanged, and after the end the same result
  // repeats.
  struct Row {
    const char* name;
    std::string data;
    size_t size;
    std::vector<Step> steps;
  } rows[] = {
      {"two lines, last without newline",
       "ab\ncd",
       4096,
       {{0, "ab\n"}, {0, "cd"}, {-3, ""}, {-3, ""}}},
      {"empty stream", "", 4096, {{-3, ""}}},
      {"empty lines", "\n\n", 4096, {{0, "\n"}, {0, "\n"}, {-3, ""}}},
      {"line exactly fills buffer", "abc\n", 5, {{0, "abc\n"}, {-3, ""}}},
      {"line one byte too long", "abcd\n", 5, {{-2, "abcd"}, {0, "\n"}, {-3, ""}}},
      {"size one", "ab", 1, {{-2, ""}, {-2, ""}}},
      {"bytes above 0x7f and NUL-free",
       "\xc6\xfc\xcb\xdc\n\xe6\x97\xa5",
       4096,
       {{0, "\xc6\xfc\xcb\xdc\n"}, {0, "\xe6\x97\xa5"}, {-3, ""}}},
  };
  for (const Row& r : rows) {
    Feed feed(r.data);
    Io io;
    ioInitFD(&io, feed.rd(), -1);
    std::vector<char> buf(r.size);
    for (size_t i = 0; i < r.steps.size(); ++i) {
      EXPECT_EQ(r.steps[i].result, IO_READLN(&io, buf.data(), r.size)) << r.name << " step " << i;
      if (r.steps[i].result != -3) {
        EXPECT_STREQ(r.steps[i].line, buf.data()) << r.name << " step " << i;
      }
    }
  }
}

// A back end of its own: getchar serves a script of bytes and results.
struct Scripted {
  // Must stay the first member: scriptedGetchar casts the Io pointer it receives back to this
  // record.
  Io io;
  std::string bytes;
  size_t at = 0;
  int endResult = IO_EOF;  // answered once the bytes are used up
};

// Hands out one script byte per call, then answers endResult on every later call.
static int scriptedGetchar(Io* io, const char*, int, char* c) {
  auto* s = reinterpret_cast<Scripted*>(io);
  if (s->at < s->bytes.size()) {
    *c = s->bytes[s->at++];
    return IO_OK;
  }
  return s->endResult;
}

TEST(IoReadln, GoesThroughTheGetcharSlot) {
  // Here getchar is not getcharFD, so readln goes byte by byte. The time-out row loses the two
  // bytes already taken, and because the script is used up, the second call times out as well.
  struct Row {
    const char* name;
    std::string bytes;
    int end;
    size_t size;
    std::vector<Step> steps;
  } rows[] = {
      {"lines then end", "xy\nz", IO_EOF, 16, {{0, "xy\n"}, {0, "z"}, {-3, ""}}},
      {"full buffer", "abcdef\n", IO_EOF, 4, {{-2, "abc"}, {-2, "def"}, {0, "\n"}, {-3, ""}}},
      {"time-out loses the partial line", "ab", IO_TIMEOUT, 16, {{-5, ""}, {-5, ""}}},
      {"error", "ab", IO_ERROR, 16, {{-1, "ab"}}},
  };
  for (const Row& r : rows) {
    Scripted s;
    ioInitCommon(&s.io);
    s.io.getchar = scriptedGetchar;
    s.bytes = r.bytes;
    s.endResult = r.end;
    std::vector<char> buf(r.size);
    for (size_t i = 0; i < r.steps.size(); ++i) {
      EXPECT_EQ(r.steps[i].result, IO_READLN(&s.io, buf.data(), r.size)) << r.name << " step " << i;
      // Only complete and full results are compared, so the error row's text is not checked.
      if (r.steps[i].result == 0 || r.steps[i].result == -2) {
        EXPECT_STREQ(r.steps[i].line, buf.data()) << r.name << " step " << i;
      }
    }
  }
}

TEST(IoReadln, LongLineSpansBufferRefills) {
  // 20000 bytes cross two 8192-byte refills; a 4096-byte line buffer takes
  // them in parts of 4095.
  std::string line(20000, 'q');
  Feed feed(line + "\nz\n");
  Io io;
  ioInitFD(&io, feed.rd(), -1);
  char buf[4096];
  std::string got;
  int r;
  int parts = 0;
  // Four full parts of 4095 bytes take 16380 of the 20000; the fifth call returns the other 3620
  // and the newline.
  while ((r = IO_READLN(&io, buf, sizeof buf)) == IO_FULL) {
    EXPECT_EQ(4095u, strlen(buf));
    got += buf;
    ++parts;
  }
  EXPECT_EQ(IO_OK, r);
  got += buf;
  EXPECT_EQ(4, parts);
  EXPECT_EQ(line + "\n", got);
  EXPECT_EQ(IO_OK, IO_READLN(&io, buf, sizeof buf));
  EXPECT_STREQ("z\n", buf);
  EXPECT_EQ(IO_EOF, IO_READLN(&io, buf, sizeof buf));
  EXPECT_EQ(1, ioIsEOF(&io));
}

TEST(IoGetchar, TimeoutThenData) {
  Feed feed("", true);
  Io io;
  // A time-out of 0 on an empty, open pipe makes each wait return at once, so getchar and readln
  // both time out without blocking.
  ioInitFD(&io, feed.rd(), 0);
  char c = 0;
  EXPECT_EQ(IO_TIMEOUT, IO_GETCHAR(&io, &c));
  char buf[16];
  EXPECT_EQ(IO_TIMEOUT, IO_READLN(&io, buf, sizeof buf));
  ASSERT_EQ(2, write(feed.wr(), "k\n", 2));
  EXPECT_EQ(IO_OK, IO_GETCHAR(&io, &c));
  EXPECT_EQ('k', c);
  feed.closeWrite();
  // "k\n" arrived in one read, so the newline is still served from the buffer after the close; the
  // end comes next and then repeats.
  EXPECT_EQ(IO_OK, IO_GETCHAR(&io, &c));
  EXPECT_EQ(IO_EOF, IO_GETCHAR(&io, &c));
  EXPECT_EQ(IO_EOF, IO_GETCHAR(&io, &c));
}

TEST(IoReadFD, ReadAllAndEndOfData) {
  Feed feed(std::string(100, 'd'));
  char buf[8192];
  int st = 9;
  // The end after 100 bytes is folded into IO_OK, which leaves 0 with IO_EOF to the second call.
  EXPECT_EQ(100, ioReadAllFD(__FILE__, __LINE__, feed.rd(), buf, sizeof buf, -1, &st));
  EXPECT_EQ(IO_OK, st);
  EXPECT_EQ(0, ioReadAllFD(__FILE__, __LINE__, feed.rd(), buf, sizeof buf, -1, &st));
  EXPECT_EQ(IO_EOF, st);

  Feed exact("12345678");
  // Filling the buffer exactly ends the loop before the end is read, so the status stays IO_OK.
  EXPECT_EQ(8, ioReadAllFD(__FILE__, __LINE__, exact.rd(), buf, 8, 1000, &st));
  EXPECT_EQ(IO_OK, st);

  Feed open("abc", true);
  // The write end is open: the 3 bytes are kept, and the 10 ms wait for more ends in a time-out.
  EXPECT_EQ(3, ioReadAllFD(__FILE__, __LINE__, open.rd(), buf, sizeof buf, 10, &st));
  EXPECT_EQ(IO_TIMEOUT, st);
  EXPECT_EQ(0, ioReadFD(__FILE__, __LINE__, open.rd(), buf, sizeof buf, 0, &st));
  EXPECT_EQ(IO_TIMEOUT, st);
}

TEST(IoReadFD, ReadFailureIsLoggedAndEndsTheReader) {
  lctest::TempDir dir;
  ASSERT_EQ(1, initLogApp(dir.file("app.log").c_str(), 0600));
  EXlogLevel[0] = 1;  // the getChar failure is logged from level 1 on
  // read() fails on a directory descriptor, which drives the error path first of ioReadFD and then
  // of an Io built on it.
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  char buf[16];
  int st = 0;
  EXPECT_EQ(-1, ioReadFD("caller.c", 42, fd, buf, sizeof buf, -1, &st));
  EXPECT_EQ(IO_ERROR, st);
  Io io;
  ioInitFD(&io, fd, -1);
  EXPECT_EQ(IO_ERROR, IO_READLN(&io, buf, sizeof buf));
  EXPECT_EQ(1, ioIsEOF(&io));
  char c;
  // The failure set eof, so getchar answers end of data without reading.
  EXPECT_EQ(IO_EOF, IO_GETCHAR(&io, &c));
  close(fd);
  termLog();
  EXlogLevel[0] = 0;
  std::string log = lctest::readFile(dir.file("app.log"));
  EXPECT_NE(std::string::npos, log.find("*** failed to read():Is a directory\n")) << log;
  EXPECT_NE(std::string::npos, log.find("failed to ioReadFD():status=-1(")) << log;
  EXPECT_NE(std::string::npos, log.find("failed to getChar():ret=-1(")) << log;
}

struct Recorder {
  Io io;
  std::string written;
};

// Appends what it is given and returns its length, so writeln's result shows the count of the
// first write alone.
static int recordWrite(Io* io, const char*, int, const char* buf, int len) {
  reinterpret_cast<Recorder*>(io)->written.append(buf, static_cast<size_t>(len));
  return len;
}

TEST(IoSlots, DefaultsAndWriteln) {
  Io io;
  ioInitCommon(&io);
  char buf[8];
  char c;
  EXPECT_EQ(IO_NOTSUP, IO_WRITE(&io, "x", 1));
  EXPECT_EQ(IO_NOTSUP, io.writef(&io, __FILE__, __LINE__, "%d", 1));
  EXPECT_EQ(IO_NOTSUP, IO_WRITELN(&io, "x", 1));
  EXPECT_EQ(IO_EOF, IO_GETCHAR(&io, &c));
  EXPECT_EQ(IO_EOF, IO_READLN(&io, buf, sizeof buf));
  io.write = nullptr;
  EXPECT_EQ(IO_NOTSUP, IO_WRITELN(&io, "x", 1));

  Recorder rec;
  ioInitCommon(&rec.io);
  rec.io.write = recordWrite;
  EXPECT_EQ(3, IO_WRITELN(&rec.io, "abc", 3));
  EXPECT_EQ(4, IO_WRITELN(&rec.io, "def\n", 4));
  EXPECT_EQ("abc\ndef\n", rec.written);

  EXPECT_EQ(1, ioSetEOF(&io, 1));
  EXPECT_EQ(0, ioSetEOF(&io, 2));
  EXPECT_EQ(0, ioSetEOF(nullptr, 1));
  EXPECT_EQ(0, ioIsEOF(nullptr));
}

TEST(IoSelect, ReadableWritableAndTimeout) {
  Feed feed("", true);
  // A zero wait on the empty pipe gives 0, a time-out, for reading, while its write end is
  // writable at once.
  EXPECT_EQ(0, ioSelectR(feed.rd(), 0));
  EXPECT_EQ(2, ioSelectW(feed.wr(), 0));
  ASSERT_EQ(1, write(feed.wr(), "x", 1));
  EXPECT_EQ(1, ioSelectR(feed.rd(), -1));
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  EXPECT_EQ(2, ioSelectRW(sv[0], 0));
  ASSERT_EQ(1, write(sv[1], "y", 1));
  EXPECT_EQ(3, ioSelectRW(sv[0], 0));
  fd_set r;
  FD_ZERO(&r);
  FD_SET(sv[1], &r);
  // sv[1] received nothing, so the 20 ms wait times out; sv[0] still holds the unread byte, so the
  // wait without limit returns at once.
  EXPECT_EQ(IO_TIMEOUT, ioSelect(sv[1] + 1, &r, nullptr, nullptr, 20));
  FD_ZERO(&r);
  FD_SET(sv[0], &r);
  EXPECT_EQ(0, ioSelect(sv[0] + 1, &r, nullptr, nullptr, -1));
  close(sv[0]);
  close(sv[1]);
}

TEST(IoSelect, DescriptorAboveSelectLimit) {
  struct rlimit rl;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &rl));
  // Raises the soft limit so that a descriptor above FD_SETSIZE can exist; a hard limit below that
  // skips the test.
  if (rl.rlim_max < 2 * FD_SETSIZE) GTEST_SKIP() << "descriptor limit too low";
  rl.rlim_cur = 2 * FD_SETSIZE;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &rl));
  Feed feed("late\n", true);
  int high = FD_SETSIZE + 100;
  ASSERT_EQ(high, dup2(feed.rd(), high));
  EXPECT_EQ(1, ioSelectR(high, 0));
  Io io;
  // The 1000 ms time-out makes ioReadFD wait through poll on the high descriptor before it reads.
  ioInitFD(&io, high, 1000);
  char buf[16];
  EXPECT_EQ(IO_OK, IO_READLN(&io, buf, sizeof buf));
  EXPECT_STREQ("late\n", buf);
  close(high);
}

TEST(IoDeathTest, ImpossibleArgumentsAbortWithReport) {
  Io io;
  char buf[4];
  int st;
  // Each impossible argument aborts with the report of the unit that checks it: io_fd for the
  // descriptor back end, io for the object and readln.
  EXPECT_DEATH(ioInitFD(&io, -1, 0), lctest::assertionReport("io_fd") + "fd >= 0\\)");
  EXPECT_DEATH(ioInitCommon(nullptr), lctest::assertionReport("io") + "io != NULL\\)");
  ioInitFD(&io, 0, 0);
  EXPECT_DEATH(IO_READLN(&io, buf, 0), lctest::assertionReport("io") + "size > 0\\)");
  EXPECT_DEATH(IO_READLN(&io, nullptr, 4), lctest::assertionReport("io") + "buf != NULL\\)");
  EXPECT_DEATH(ioReadFD(__FILE__, __LINE__, 0, buf, sizeof buf, 0, nullptr),
               lctest::assertionReport("io_fd"));
  EXPECT_DEATH(ioSelect(1, nullptr, nullptr, nullptr, 0), lctest::assertionReport("io_fd"));
  EXPECT_DEATH(ioReadAllFD(__FILE__, __LINE__, 0, nullptr, 4, 0, &st),
               lctest::assertionReport("io_fd"));
}

}  // namespace
