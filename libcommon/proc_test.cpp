#include "libcommon/proc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal.h"
#include "libcommon/io.h"
#include "libcommon/log.h"
#include "libcommon/text.h"
#include "testutil.h"

namespace {

using lctest::TempDir;

TEST(ProcExec, ExitCodes) {
  struct Row {
    const char* command;
    int expected;
  } rows[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -9 $$", -1},
      {"kill -TERM $$", -1},
      {"no-such-command-quarn-test", 127},
      {"", 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.expected, procExec(r.command, 7)) << r.command;
  }
}

// Runs procExec with this process's standard output and error sent to files,
// and returns what arrived there.
static std::pair<std::string, std::string> captureExec(const TempDir& dir, const char* command,
                                                       int flags) {
  std::string out = dir.file("out"), err = dir.file("err");
  fflush(stdout);
  fflush(stderr);
  // The test's own descriptors are close-on-exec, so the child sees only
  // what the library passes on.
  int saved1 = fcntl(1, F_DUPFD_CLOEXEC, 3), saved2 = fcntl(2, F_DUPFD_CLOEXEC, 3);
  int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  dup2(o, 1);
  dup2(e, 2);
  close(o);
  close(e);
  int rc = procExec(command, flags);
  dup2(saved1, 1);
  dup2(saved2, 2);
  close(saved1);
  close(saved2);
  EXPECT_EQ(0, rc) << command;
  return {lctest::readFile(out), lctest::readFile(err)};
}

TEST(ProcExec, FlagsDiscardOrInheritEachStream) {
  TempDir dir;
  struct Row {
    int flags;
    const char* out;
    const char* err;
  } rows[] = {
      {0, "o\n", "e\n"},
      {7, "", ""},
      {2, "", "e\n"},
      {4, "o\n", ""},
      {1, "o\n", "e\n"},
      // Bits other than the three discard bits are ignored: the pipe is never connected.
      {8 | 16 | 32 | 64, "o\n", "e\n"},
  };
  for (const Row& r : rows) {
    auto got = captureExec(dir, "echo o; echo e >&2", r.flags & 7);
    EXPECT_EQ(r.out, got.first) << "flags " << r.flags;
    EXPECT_EQ(r.err, got.second) << "flags " << r.flags;
  }
}

TEST(ProcExec, StdinNullGivesEndOfInput) {
  // With flag 1 a command reading its input sees end of data at once.
  EXPECT_EQ(0, procExec("read x; test -z \"$x\"", 7));
}

TEST(ProcGetLines, CollectsLinesWithinLimitAndSize) {
  struct Row {
    const char* name;
    const char* command;
    int64_t max;
    size_t size;
    const char* expected;
  } rows[] = {
      {"first line only", "printf 'host1\\nrest\\n'", 1, 512, "host1\n"},
      {"all lines", "printf 'a\\nb\\nc'", -1, 512, "a\nb\nc"},
      {"three of ten", "seq 1 10", 3, 512, "1\n2\n3\n"},
      {"zero lines", "seq 1 10", 0, 512, ""},
      {"cut to size", "printf 'abcdef\\nxyz\\n'", -1, 5, "abcd"},
      {"exactly full", "printf 'abc\\n'", -1, 5, "abc\n"},
      {"one byte short", "printf 'abcd\\n'", -1, 5, "abcd"},
      {"size one", "printf 'abc\\n'", -1, 1, ""},
      {"no output", "true", -1, 16, ""},
  };
  for (const Row& r : rows) {
    std::vector<char> buf(r.size, '#');
    EXPECT_EQ(0, procGetLines(r.command, r.max, buf.data(), r.size)) << r.name;
    EXPECT_STREQ(r.expected, buf.data()) << r.name;
  }
}

TEST(ProcGetLines, ReadsChildToTheEndPastTheLimit) {
  TempDir dir;
  std::string marker = dir.file("done");
  // 4 MB after the first line: the child would block on a full pipe if the
  // reader stopped, and would die of SIGPIPE if the pipe were closed early.
  std::string cmd =
      "echo first; head -c 4000000 /dev/zero | tr '\\0' x; echo; touch '" + marker + "'; exit 5";
  char buf[64];
  EXPECT_EQ(5, procGetLines(cmd.c_str(), 1, buf, sizeof buf));
  EXPECT_STREQ("first\n", buf);
  EXPECT_EQ(0, access(marker.c_str(), F_OK));
}

struct Collected {
  std::vector<std::string> lines;
  size_t stopAfter = 0;  // 0: never stop
};

static int collect(char* line, int size, void* arg) {
  auto* c = static_cast<Collected*>(arg);
  EXPECT_EQ(4096, size);
  c->lines.emplace_back(line);
  return c->stopAfter == 0 || c->lines.size() < c->stopAfter;
}

TEST(ProcGetLinesCb, LongLinesArriveInPartsOf4095) {
  Collected c;
  EXPECT_EQ(0,
            procGetLines_cb("head -c 10000 /dev/zero | tr '\\0' y; echo; echo end", collect, &c));
  ASSERT_EQ(4u, c.lines.size());
  EXPECT_EQ(std::string(4095, 'y'), c.lines[0]);
  EXPECT_EQ(std::string(4095, 'y'), c.lines[1]);
  EXPECT_EQ(std::string(10000 - 8190, 'y') + "\n", c.lines[2]);
  EXPECT_EQ("end\n", c.lines[3]);
}

TEST(ProcGetLinesCb, HugeOutputAndHugeLineAreReadToTheEnd) {
  struct Count {
    size_t lines = 0, bytes = 0;
  } n;
  auto count = [](char* line, int, void* arg) {
    auto* k = static_cast<Count*>(arg);
    ++k->lines;
    k->bytes += strlen(line);
    return 1;
  };
  // 200000 numbered lines, then one 3 MB line without newline.
  EXPECT_EQ(0, procGetLines_cb("seq 1 200000; head -c 3000000 /dev/zero | tr '\\0' z", count, &n));
  size_t seqBytes = 0;
  for (int i = 1; i <= 200000; ++i) seqBytes += std::to_string(i).size() + 1;
  EXPECT_EQ(seqBytes + 3000000, n.bytes);
  EXPECT_EQ(200000u + (3000000 + 4094) / 4095, n.lines);
}

TEST(ProcGetLinesCb, StoppingEarlyNeverBlocksOnEndlessChild) {
  Collected c;
  c.stopAfter = 2;
  // "yes" never ends by itself: the reader closes the pipe and the child dies
  // of SIGPIPE, so the result is -1 (killed by a signal).
  EXPECT_EQ(-1, procGetLines_cb("exec yes", collect, &c));
  EXPECT_EQ(2u, c.lines.size());
}

// The output readers read lines ahead in larger pieces than an Io does; they
// must cut the same lines as the Io reader reading the same output.
TEST(ProcGetLinesCb, CutsTheSameLinesAsTheIoReader) {
  struct Row {
    const char* name;
    const char* command;
  } rows[] = {
      {"no output", "true"},
      {"last line without newline", "printf 'a\\nb'"},
      {"empty lines", "printf '\\n\\n\\nx\\n'"},
      {"line of 4094 and newline", "head -c 4094 /dev/zero | tr '\\0' a; echo"},
      {"line of 4095 and newline", "head -c 4095 /dev/zero | tr '\\0' a; echo"},
      {"line of 8190 without newline", "head -c 8190 /dev/zero | tr '\\0' a"},
      {"NUL inside a line", "printf 'a\\0b\\nc\\n'"},
      {"a line written in pieces",
       "printf ab; sleep 0.2; printf 'c\\nd'; sleep 0.2; printf 'e\\n'"},
      {"megabytes of short lines", "seq 1 400000"},
      {"a long line across many reads", "seq 1 100000 | tr -d '\\n'; echo; seq 1 10"},
  };
  for (const Row& r : rows) {
    std::vector<std::string> expected;
    {
      Proc p;
      procInit(&p, nullptr, PROC_STDIN_NULL | PROC_STDERR_NULL);
      ASSERT_EQ(1, procOpen(&p, r.command)) << r.name;
      Io io;
      ioInitFD(&io, procGetFDOut(&p), -1);
      char line[4096];
      for (;;) {
        int res = IO_READLN(&io, line, sizeof line);
        if (res != IO_OK && res != IO_FULL) break;
        expected.emplace_back(line);
      }
      procClose(&p);
      procDrop(&p);
    }
    Collected c;
    EXPECT_EQ(0, procGetLines_cb(r.command, collect, &c)) << r.name;
    EXPECT_EQ(expected.size(), c.lines.size()) << r.name;
    EXPECT_TRUE(expected == c.lines) << r.name;

    std::string all;
    for (const std::string& l : expected) all += l;
    std::vector<char> buf(all.size() + 1, '#');
    EXPECT_EQ(0, procGetLines(r.command, -1, buf.data(), buf.size())) << r.name;
    EXPECT_EQ(all, std::string(buf.data())) << r.name;
  }
}

TEST(ProcGetOutput, WholeOutputAndEmptyOutput) {
  char* data = reinterpret_cast<char*>(1);
  size_t size = 99;
  EXPECT_EQ(4, procGetOutput("exit 4", &data, &size));
  EXPECT_EQ(nullptr, data);
  EXPECT_EQ(0u, size);

  EXPECT_EQ(0, procGetOutput("printf 'a\\0b'", &data, &size));
  ASSERT_NE(nullptr, data);
  EXPECT_EQ(3u, size);
  EXPECT_EQ(0, memcmp(data, "a\0b", 4));  // terminated after the data
  free(data);

  // Megabytes in one go, with a size that is not a multiple of the chunk.
  EXPECT_EQ(0,
            procGetOutput(
                "head -c 12345677 /dev/urandom | od -An -v -tx1 | tr -d ' \\n' | head -c 9000001",
                &data, &size));
  ASSERT_NE(nullptr, data);
  EXPECT_EQ(9000001u, size);
  EXPECT_EQ(strlen(data), size);
  free(data);
}

// The buffer doubles; where doubling would wrap around (an output past half
// the address space, reachable in a 32-bit process) growing fails instead of
// shrinking the buffer under the data already read.
TEST(ProcGetOutput, BufferGrowthFailsRatherThanWrapAround) {
  struct Row {
    size_t capacity;
    size_t expected;
  } rows[] = {
      {0, 8193},
      {8193, 16386},
      {SIZE_MAX / 2, SIZE_MAX / 2 * 2},
      {SIZE_MAX / 2 + 1, 0},
      {SIZE_MAX - 8192, 0},
  };
  for (const Row& r : rows)
    EXPECT_EQ(r.expected, lc::grownCapacity(r.capacity, 8192)) << r.capacity;
}

static int noTalk(int, Proc*, void*) { return 0; }

TEST(ProcDescriptors, NoLeakInParentOverAThousandRuns) {
  auto before = lctest::openFds();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(i % 3, procExec(i % 3 == 0 ? "exit 0" : (i % 3 == 1 ? "exit 1" : "exit 2"), 7));
  }
  char buf[16];
  char* data = nullptr;
  size_t size = 0;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(0, procGetLines("echo x", 1, buf, sizeof buf));
    ASSERT_EQ(0, procGetOutput("echo y", &data, &size));
    free(data);
    Collected c;
    c.stopAfter = 1;
    ASSERT_EQ(-1, procGetLines_cb("exec yes", collect, &c));
    ASSERT_EQ(0, procConnect("exit 0", noTalk, 7, nullptr));
  }
  EXPECT_EQ(before, lctest::openFds());
}

TEST(ProcDescriptors, ChildSeesOnlyStandardStreamsAndInheritableOnes) {
  TempDir dir;
  std::set<int> allowed = {0, 1, 2};
  for (int fd : lctest::openFds()) {
    int fl = fcntl(fd, F_GETFD);
    if (fl >= 0 && !(fl & FD_CLOEXEC)) allowed.insert(fd);
  }
  // The library's own descriptors (a log, the pipe) must not reach the child.
  ASSERT_EQ(1, initLogApp(dir.file("app.log").c_str(), 0600));
  char buf[4096];
  // "; true" keeps the shell from replacing itself by ls: the shell's own
  // descriptors are listed, once through the line reader and once through
  // procExec.
  for (const char* cmd : {"ls /proc/$$/fd; true", "procExec"}) {
    if (strcmp(cmd, "procExec") == 0) {
      // procExec with the streams inherited: the listing goes to our output.
      strlcpy(buf, captureExec(dir, "ls /proc/$$/fd; true", 0).first.c_str(), sizeof buf);
    } else {
      ASSERT_EQ(0, procGetLines(cmd, -1, buf, sizeof buf)) << cmd;
    }
    std::istringstream in(buf);
    std::string line;
    std::set<int> seen;
    while (std::getline(in, line)) seen.insert(std::stoi(line));
    EXPECT_TRUE(seen.count(1)) << buf;
    for (int fd : seen) {
      EXPECT_TRUE(allowed.count(fd)) << cmd << ": descriptor " << fd << " leaked into the child";
    }
  }
  termLog();
}

static int readAll(int, Proc* p, void* arg) {
  char chunk[256];
  int st = 0;
  for (;;) {
    long n = ioReadAllFD(__FILE__, __LINE__, procGetFDOut(p), chunk, sizeof chunk, -1, &st);
    if (st != 0) break;
    static_cast<std::string*>(arg)->append(chunk, static_cast<size_t>(n));
  }
  return 1;
}

TEST(ProcConnect, CallbackTalksThroughSlotOne) {
  std::string out;
  EXPECT_EQ(6, procConnect("echo one; echo two >&2; exit 6", readAll, 5, &out));
  EXPECT_EQ("one\n", out);
}

struct HookRun {
  std::string out;
};

static int hookAndRead(int event, Proc* p, void* arg) {
  if (event == PROC_CHILD_HOOK) {
    // In the child: standard error goes to the pipe as well.
    dup2(static_cast<int*>(arg)[1], 2);
    return 0;
  }
  char chunk[256];
  int st = 0;
  for (;;) {
    long n = ioReadAllFD(__FILE__, __LINE__, procGetFDOut(p), chunk, sizeof chunk, -1, &st);
    if (st != 0) break;
    static_cast<HookRun*>(arg)->out.append(chunk, static_cast<size_t>(n));
  }
  return 1;
}

TEST(ProcConnect, ChildHookSetsUpStandardError) {
  HookRun run;
  // Flag 97: output piped, input discarded, error set up by the hook. The hook
  // receives the pipe pair, not the caller's argument.
  EXPECT_EQ(0, procConnect("echo out; echo err >&2", hookAndRead, 97, &run));
  EXPECT_EQ("out\nerr\n", run.out);
}

TEST(ProcRecord, SlotsWaitAndStatus) {
  Proc p;
  procInit(&p, nullptr, 5);
  EXPECT_EQ(-1, p.pid);
  EXPECT_EQ(0, procWait(&p));
  int is_exit = 7;
  EXPECT_EQ(-1, procGetExitStatus(&p, &is_exit));
  EXPECT_EQ(0, is_exit);
  EXPECT_EQ(0, setFD(&p, 3, 9));
  EXPECT_EQ(-1, getFD(&p, 3));
  EXPECT_EQ(0, closeFD(&p, 2));
  EXPECT_EQ(0, procCloseFDIn(&p));

  ASSERT_EQ(1, procOpen(&p, "echo hi"));
  EXPECT_EQ(-1, procGetFDIn(&p));  // flag 1: the write end is not kept
  EXPECT_GE(procGetFDOut(&p), 0);
  char buf[8] = {0};
  EXPECT_EQ(3, read(procGetFDOut(&p), buf, sizeof buf));
  EXPECT_EQ(1, procCloseFDOut(&p));
  EXPECT_EQ(-1, procGetFDOut(&p));
  EXPECT_EQ(1, procClose(&p));
  EXPECT_EQ(0, procGetExitStatus(&p, &is_exit));
  EXPECT_EQ(1, is_exit);
  procDrop(&p);
}

TEST(ProcRecord, DecodesWaitStatus) {
  struct Row {
    int status, code, is_exit;
  } rows[] = {
      {0, 0, 1}, {3 << 8, 3, 1}, {255 << 8, 255, 1}, {SIGKILL, -1, 0}, {SIGSEGV | 0x80, -1, 0}};
  for (const Row& r : rows) {
    int is_exit = -5;
    EXPECT_EQ(r.code, getExitStatus(r.status, &is_exit)) << r.status;
    EXPECT_EQ(r.is_exit, is_exit) << r.status;
  }
}

// In a death-test child: no descriptor can be opened any more, so the pipe
// cannot be made.
static void execWithoutDescriptors(const std::string& logFile) {
  initLogApp(logFile.c_str(), 0600);
  EXlogLevel[0] = 10;
  int highest = *lctest::openFds().rbegin();
  struct rlimit rl;
  rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(highest + 1);
  setrlimit(RLIMIT_NOFILE, &rl);
  while (open("/dev/null", O_RDONLY) >= 0) {
  }
  int rc = procExec("true", 7);
  _exit(rc == -1 ? 0 : 1);
}

TEST(ProcFailure, PipeFailureIsLoggedAndGivesMinusOne) {
  // The death-test child runs this test again: the log's name must be the same there.
  std::string logFile = std::string(getenv("QUARN_TEST_ROOT")) + "/pipe-failure.log";
  EXPECT_EXIT(execWithoutDescriptors(logFile), testing::ExitedWithCode(0), "");
  std::string log = lctest::readFile(logFile);
  EXPECT_NE(std::string::npos, log.find("(process:")) << log;
  EXPECT_NE(std::string::npos, log.find("*** failed to pipe():Too many open files\n")) << log;
  EXPECT_NE(std::string::npos, log.find("failed to procOpen()\n")) << log;
}

TEST(ProcDeathTest, NullArgumentsAbortWithReport) {
  const std::string report = lctest::assertionReport("process");
  char buf[8];
  EXPECT_DEATH(procExec(nullptr, 7), report + "command != NULL\\)");
  EXPECT_DEATH(procGetLines("true", 1, nullptr, 8), report + "buf != NULL\\)");
  EXPECT_DEATH(procGetLines("true", 1, buf, 0), report + "size > 0\\)");
  EXPECT_DEATH(procConnect("true", nullptr, 5, nullptr), report + "func != NULL\\)");
  EXPECT_DEATH(procInit(nullptr, nullptr, 5), report + "p != NULL\\)");
  EXPECT_DEATH(procInit(reinterpret_cast<Proc*>(buf), nullptr, 128), report);
}

}  // namespace
