// The progress line as drawn: numbers, bar, time text and when it redraws.
#include "progress.h"

#include <gtest/gtest.h>

#include <string>

#include "easytest.h"
#include "libcommon.h"

namespace {

std::string render(Progress* p, const char* label = "L:") {
  char buf[512];
  int n = progressRender(label, p, buf, sizeof buf);
  return std::string(buf, static_cast<size_t>(n));
}

struct Case {
  const char* name;
  int64_t done, total, elapsedMs;
  int barFirst;
  const char* time;  // expected time text
  int bars;          // expected marks; -1: no bar and no percentage
  int pct;
};

std::string expected(const Case& c) {
  if (c.bars < 0) return std::string("\rL:") + c.time;
  char pct[8];
  snprintf(pct, sizeof pct, "%03d%%", c.pct);
  std::string bar(static_cast<size_t>(c.bars), '#');
  if (c.barFirst) return "\rL:" + bar + " " + pct + " " + c.time;
  return std::string("\rL:") + c.time + " " + bar + " " + pct;
}

TEST(ProgressRender, Table) {
  const Case cases[] = {
      {"first unit shows 1 % and one mark", 1, 1000, 0, 0, "[00:00]", 1, 1},
      {"last unit short of the end stays 99 %", 999, 1000, 0, 0, "[00:00]", 39, 99},
      {"half", 500, 1000, 2000, 0, "[00:02]", 20, 50},
      {"done beyond total is capped", 5000, 1000, 2000, 0, "[00:02]", 40, 100},
      {"finished within the first second shows 00:01", 10, 10, 300, 0, "[00:01]", 40, 100},
      {"minutes are not capped", 1, 2, 3725 * 1000LL, 0, "[62:05]", 20, 50},
      {"bar first", 1, 4, 61000, 1, "[01:01]", 10, 25},
      {"nothing known: label and time", 0, 0, 5000, 0, "[00:05]", -1, 0},
      {"total known, nothing done yet", 0, 10, 0, 0, "[00:00]", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Progress p;
    progressInit(&p, c.barFirst);
    p.start_ms -= c.elapsedMs;
    p.done = c.done;
    p.total = c.total;
    EXPECT_EQ(render(&p), expected(c));
    progressTerm(&p);
  }
}

// The worker may draw after every block: a line is written only when the
// percentage or the second changed.
TEST(ProgressRender, RedrawsOnlyOnChange) {
  Progress p;
  progressInit(&p, 0);
  p.total = 1000;
  p.done = 10;
  EXPECT_NE(render(&p), "");
  EXPECT_EQ(render(&p), "") << "same percentage, same second";
  p.done = 19;
  EXPECT_EQ(render(&p), "") << "1.9 % is still 1 %";
  p.done = 20;
  EXPECT_NE(render(&p), "");
  p.start_ms -= 1000;
  EXPECT_NE(render(&p), "") << "the clock moved";
  p.done = p.total = 0;
  p.last_pct = -1;
  EXPECT_EQ(render(&p), "") << "no news in the same second";
  progressTerm(&p);
}

TEST(ProgressRaise, NeverLowers) {
  Progress p;
  progressInit(&p, 0);
  EXPECT_EQ(progressRaise(&p, 5), 1);
  EXPECT_EQ(progressRaise(&p, 3), 0);
  EXPECT_EQ(progressRaise(&p, 5), 0);
  EXPECT_EQ(p.done, 5);
  progressTerm(&p);
}

// Off a terminal (a log file, a pipe) each tool writes one plain line per
// label when it finishes: the label, 100 % and the time taken; no redraws.
TEST(ProgressPlain, OnePlainLinePerLabelOffATerminal) {
  easytest::EasyBox b;
  b.sb.writeFile("/data/f", std::string(300000, 'x'));
  quarntest::writeAll(b.work() + "/collect.list", b.sb.path("/data/f") + "\n");
  quarntest::writeAll(b.work() + "/delete.list", "");
  b.sb.writeFile("/work/01_a_mainte_iil",
                 "#!/bin/sh\n[ \"$1\" = -m ] && { echo A; exit 0; }\necho a; echo b\n", 0755);
  struct Row {
    std::vector<std::string> argv;
    const char* want;  // the whole standard error; "T" stands for [mm:ss]
  } rows[] = {
      {{"qvcollect", "-i", "collect.list", "-d", "out"}, "collecting:           T 100%\n"},
      {{"qvcollect", "-R", "-i", "collect.list", "-d", "out2"}, "collecting:           100% T\n"},
      {{"qvclean"}, "cleaning:             T 100%\n"},
      {{"qvcount", "-i", "count: ", "-b", "3", "echo 1; echo 2; echo 3"}, "count: T 100%\n"},
      {{"prepare", "01_a_mainte_iil"}, "[ A ]\npreparing:            T 100%\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.argv[0]);
    auto r = b.run(row.argv);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string got = r.err;
    size_t t = got.find(
        '[', got.find('\n') == std::string::npos || row.argv[0] != "prepare" ? 0 : got.find('\n'));
    if (t != std::string::npos && t + 7 <= got.size() && got[t + 3] == ':' && got[t + 6] == ']') {
      got.replace(t, 7, "T");
    }
    EXPECT_EQ(got, row.want);
  }
}

}  // namespace
