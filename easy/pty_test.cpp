// The progress lines of the four tools as an operator sees them, in a real
// pseudo-terminal: redrawn in place, a bar and 100 % at the end, no flood;
// nothing drawn and no drawing thread with -s; Ctrl-C.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "easytest.h"

namespace {

using easytest::EasyBox;
using easytest::redraws;
using easytest::runPty;
using quarntest::readAll;
using quarntest::writeAll;

// Drawing threads of a process (they call themselves "qvprogress").
int threadsOf(pid_t pid) {
  // Counts the tasks under /proc/<pid>/task whose comm file reads exactly "qvprogress\n" (the comm
  // text ends in a newline); the "." and ".." entries are skipped, and a process that is already
  // gone gives 0.
  int n = 0;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      n += readAll(dir + "/" + e->d_name + "/comm") == "qvprogress\n";
    }
    closedir(d);
  }
  return n;
}

// Checks a finished progress line: every redraw begins with a carriage
// return on the same line, the last one is the full bar at 100 %, and no two
// consecutive redraws show the same percentage and time.
void checkLine(const std::string& out, const std::string& label) {
  auto draws = redraws(out);
  ASSERT_FALSE(draws.empty()) << out;
  // rfind(label, 0) == 0 is a starts-with test, so every redraw must open with the label.
  for (const auto& d : draws) EXPECT_EQ(d.rfind(label, 0), 0u) << d;
  const std::string& last = draws.back();
  // Forty marks is PROGRESS_BAR_WIDTH, the bar when full.
  EXPECT_NE(last.find(std::string(40, '#') + " 100%"), std::string::npos) << last;
  // The terminal turns the final "\n" into "\r\n", so the finished line ends in " 100%\r\n".
  EXPECT_NE(out.find(" 100%\r\n"), std::string::npos) << "ended by a newline";
  for (size_t i = 1; i < draws.size(); ++i) {
    EXPECT_NE(draws[i], draws[i - 1]) << "redrawn without a change";
  }
  // Between the first draw and the final newline nothing starts a new line.
  size_t first = out.find('\r');
  size_t end = out.find(" 100%\r\n");
  ASSERT_NE(first, std::string::npos);
  // The text from the first carriage return up to the final newline holds no '\n', so every redraw
  // overwrote the same screen line.
  EXPECT_EQ(out.substr(first, end - first).find('\n'), std::string::npos) << out;
}

TEST(ProgressPty, QvcollectDrawsInPlace) {
  EasyBox b;
  b.sb.mkdirs("/data");
  // 4 << 20 is 4194304 bytes per file; the list names only the directory, so the tool has to walk
  // it.
  std::string big(4 << 20, 'x');
  for (int i = 0; i < 4; ++i) writeAll(b.sb.path("/data/f" + std::to_string(i)), big);
  writeAll(b.work() + "/collect.list", b.sb.path("/data") + "\n");
  auto r =
      runPty({b.bin("qvcollect"), "-i", "collect.list", "-d", "out"}, b.sb.environment(), b.work());
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_FALSE(r.timedOut);
  // The output must begin with the preparing line at [00:00].
  EXPECT_EQ(r.out.rfind("\rpreparing:            [00:00]", 0), 0u) << r.out;
  // Only the text from the collecting line onward is checked, so the preparing line does not count
  // against checkLine.
  std::string collecting = r.out.substr(r.out.find("\rcollecting:"));
  checkLine(collecting, "collecting:           [");
}

TEST(ProgressPty, SilentDrawsNothingAndStartsNoThread) {
  EasyBox b;
  // Each slot keeps the largest count of drawing threads that any sample saw.
  int threads[2] = {0, 0};  // drawing threads seen: [0] with progress, [1] with -s
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "-s" : "with progress");
    std::vector<std::string> argv = {b.bin("qvcount"), "-i", "count: ", "-b", "3"};
    if (silent) argv.push_back("-s");
    // The sleep keeps the process alive long enough for the callback to catch it while it runs.
    argv.push_back("echo a; sleep 1; echo b");
    int& seen = threads[silent ? 1 : 0];
    // The callback runs as output arrives and reads the thread count of the live child from /proc.
    auto r = runPty(argv, b.sb.environment(), b.work(), [&](const std::string&, int, pid_t pid) {
      seen = std::max(seen, threadsOf(pid));
    });
    EXPECT_EQ(r.status, 0);
    if (silent) {
      EXPECT_EQ(r.out, "");
    } else {
      checkLine(r.out, "count: [");
    }
  }
  EXPECT_EQ(threads[0], 1);
  EXPECT_EQ(threads[1], 0);
  // With an empty collect list, qvcollect under -s must also write nothing at all.
  writeAll(b.work() + "/collect.list", "");
  auto c = runPty({b.bin("qvcollect"), "-s", "-i", "collect.list", "-d", "out"}, b.sb.environment(),
                  b.work());
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.out, "");
}

TEST(ProgressPty, QvcountLagsOneLine) {
  EasyBox b;
  bool sawThirty = false;
  // With -b 10, each echoed line is worth 10 %; the sleep holds the last shown percentage on
  // screen before the end.
  auto r = runPty({b.bin("qvcount"), "-i", "count: ", "-b", "10",
                   "for i in 1 2 3 4; do echo $i; done; sleep 2"},
                  b.sb.environment(), b.work());
  ASSERT_EQ(r.status, 0);
  checkLine(r.out, "count: [");
  std::vector<int> pcts;
  for (const auto& d : redraws(r.out)) {
    size_t p = d.find('%');
    // The three digits before '%' are parsed, so "030%" gives 30.
    if (p != std::string::npos) pcts.push_back(std::stoi(d.substr(p - 3, 3)));
  }
  // i + 1 < size leaves out the last draw, which is the final 100 %; before it 40 % must never
  // appear, and the percentages must never fall.
  for (size_t i = 0; i + 1 < pcts.size(); ++i) {
    EXPECT_NE(pcts[i], 40) << "the display lags one line";
    EXPECT_LE(pcts[i], pcts[i + 1]);
    sawThirty = sawThirty || pcts[i] == 30;
  }
  EXPECT_TRUE(sawThirty) << r.out;
}

TEST(ProgressPty, QvcountForwardsCtrlCAsSigterm) {
  // A shell that traps TERM, writes "term" to got.txt and exits 7, and loops until it is
  // signalled.
  const std::string trap =
      "trap 'echo term >> got.txt; exit 7' TERM; echo ready; while :; do sleep 0.1; done";
  struct Row {
    const char* name;
    std::string cmd;
    int status;
  } rows[] = {
      {"the shell itself", trap, 7},
      // A program the shell started gets it too (the shell, untrapped, ends
      // by the signal: 255).
      {"a program below the shell", "sh -c \"" + trap + "\"; exit 9", 255},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EasyBox b;
    bool sent = false;
    auto r = runPty({b.bin("qvcount"), "-b", "5", row.cmd}, b.sb.environment(), b.work(),
                    [&](const std::string& out, int master, pid_t) {
                      // The 0x03 byte written to the master side is the terminal's Ctrl-C. It is
                      // sent once, after "5\r\n" appears in the output, and sent is set only when
                      // the write succeeded.
                      if (!sent && out.find("5\r\n") != std::string::npos) {
                        sent = write(master, "\x03", 1) == 1;
                      }
                    });
    ASSERT_TRUE(sent) << r.out;
    // 7 comes from the trap itself; 255 is the untrapped outer shell ended by the signal, as the
    // row says.
    EXPECT_EQ(r.status, row.status) << r.out;
    EXPECT_EQ(readAll(b.work() + "/got.txt"), "term\n");
  }
}

TEST(ProgressPty, QvcountWithGLeavesCtrlCAlone) {
  EasyBox b;
  bool sent = false;
  auto r = runPty({b.bin("qvcount"), "-g", "-b", "5", "echo ready; sleep 30"}, b.sb.environment(),
                  b.work(), [&](const std::string& out, int master, pid_t) {
                    if (!sent && out.find("5\r\n") != std::string::npos) {
                      sent = write(master, "\x03", 1) == 1;
                    }
                  });
  ASSERT_TRUE(sent);
  // With -g, qvcount gets the SIGINT itself and dies by it: 128 + 2 = 130.
  EXPECT_EQ(r.status, 128 + SIGINT);
}

TEST(ProgressPty, PrepareCancelledByCtrlC) {
  EasyBox b;
  // The pattern writes 10 to its output and then loops until TERM, which it traps to write
  // got.txt.
  b.sb.writeFile("/work/01_slow_mainte",
                 "#!/bin/sh\n[ \"$1\" = -m ] && { echo Slow; exit 0; }\n"
                 // The terminal hangs up when prepare (its session leader here) ends.
                 "trap '' HUP\n"
                 "trap 'echo term > \"" +
                     b.work() +
                     "/got.txt\"; exit 1' TERM\n"
                     "echo 10; echo started >&2\nwhile :; do sleep 0.1; done\n",
                 0755);
  bool sent = false;
  auto r = runPty({b.bin("prepare"), "01_slow_mainte"}, b.sb.environment(), b.work(),
                  [&](const std::string& out, int master, pid_t) {
                    // "010%" appears once the pattern's 10 has been drawn, so Ctrl-C arrives while
                    // the pattern is running.
                    if (!sent && out.find("010%") != std::string::npos) {
                      sent = write(master, "\x03", 1) == 1;
                    }
                  });
  ASSERT_TRUE(sent) << r.out;
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("\r\nCancel accepted.\r\nPlease wait a moment.\r\n"), std::string::npos)
      << r.out;
  // The pattern was told to end, and its private error file is gone.
  quarntest::waitUntil([&] { return !readAll(b.work() + "/got.txt").empty(); }, 5000);
  EXPECT_EQ(readAll(b.work() + "/got.txt"), "term\n");
  // An empty sandbox /tmp shows the pattern's private error file was removed.
  EXPECT_EQ(quarntest::listDir(b.sb.path("/tmp")), std::vector<std::string>{});
}

TEST(ProgressPty, QvcleanAndPrepareFinishAtFullBar) {
  EasyBox b;
  b.sb.writeFile("/tmp/a", "x");
  b.sb.writeFile("/tmp/b", "x");
  writeAll(b.work() + "/delete.list", b.sb.path("/tmp/a") + "\n" + b.sb.path("/tmp/b") + "\n");
  auto c = runPty({b.bin("qvclean"), "-R"}, b.sb.environment(), b.work());
  EXPECT_EQ(c.status, 0);
  auto draws = redraws(c.out);
  ASSERT_FALSE(draws.empty()) << c.out;
  // With -R the bar comes first and the time last, so the final draw ends with "100% [00:0".
  EXPECT_NE(draws.back().find("cleaning:             " + std::string(40, '#') + " 100% [00:0"),
            std::string::npos)
      << "bar first with -R: " << draws.back();
  EXPECT_FALSE(b.sb.exists("/tmp/a"));
  b.sb.writeFile("/work/01_x_mainte_iil",
                 "#!/bin/sh\n[ \"$1\" = -m ] && { echo X; exit 0; }\necho FILE=/a\nsleep 1\n",
                 0755);
  auto p = runPty({b.bin("prepare"), "01_x_mainte_iil"}, b.sb.environment(), b.work());
  EXPECT_EQ(p.status, 0);
  // prepare first prints the name that the pattern gives for -m, inside "[ ]", on its own line
  // before any progress.
  EXPECT_EQ(p.out.rfind("[ X ]\r\n", 0), 0u) << p.out;
  checkLine(p.out.substr(p.out.find("\rpreparing")), "preparing:            [");
}

}  // namespace
