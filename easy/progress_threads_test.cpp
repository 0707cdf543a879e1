// The drawing thread beside a worker: both share the record under its lock
// (run under ThreadSanitizer), the thread redraws while the work stalls and
// can advance the work from an expected duration.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "libcommon.h"
#include "progress.h"

namespace {

std::string drain(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

TEST(ProgressThread, WorkerAndThreadShareTheRecord) {
  int pp[2];
  ASSERT_EQ(pipe2(pp, O_CLOEXEC | O_NONBLOCK), 0);
  Progress p;
  progressInit(&p, 0);
  p.fd = pp[1];
  p.tty = 1;  // drawn as on a terminal
  progressSetLabel(&p, "work: ");
  pthread_t t;
  ASSERT_EQ(progressStartThread(&p, &t), 0);
  for (int i = 1; i <= 2000; ++i) {
    progressLock(&p);
    progressRaise(&p, i);
    p.total = 2000;
    progressDraw(p.label, &p);
    progressUnlock(&p);
    if (i % 500 == 0) poll(nullptr, 0, 20);
  }
  progressStopThread(&p, t);
  progressEnd(&p);
  std::string out = drain(pp[0]);
  close(pp[0]);
  close(pp[1]);
  EXPECT_NE(out.find("work: [00:0"), std::string::npos) << out;
  EXPECT_NE(out.find("######################################## 100%\n"), std::string::npos) << out;
  // Never more lines than distinct percentages and seconds (at most 100
  // percentages here and a few seconds).
  size_t lines = 0;
  for (char c : out) lines += c == '\r';
  EXPECT_LE(lines, 110u) << out;
  progressTerm(&p);
}

TEST(ProgressThread, ClockMovesWhileWorkStallsAndTimeDrivesProgress) {
  int pp[2];
  ASSERT_EQ(pipe2(pp, O_CLOEXEC | O_NONBLOCK), 0);
  Progress p;
  progressInit(&p, 0);
  p.fd = pp[1];
  p.tty = 1;  // drawn as on a terminal
  progressSetLabel(&p, "t: ");
  progressLock(&p);
  p.total = 100;
  p.expected_ms = 2000;
  progressUnlock(&p);
  pthread_t t;
  ASSERT_EQ(progressStartThread(&p, &t), 0);
  // The worker does nothing: only the thread can move the line.
  int64_t done = 0;
  for (int i = 0; i < 100 && done == 0; ++i) {
    poll(nullptr, 0, 50);
    progressLock(&p);
    done = p.done;
    progressUnlock(&p);
  }
  progressStopThread(&p, t);
  std::string out = drain(pp[0]);
  close(pp[0]);
  close(pp[1]);
  EXPECT_GT(done, 0) << "the thread advanced the work from the expected duration";
  EXPECT_LT(done, 100);
  EXPECT_NE(out.find("\rt: [00:00]"), std::string::npos) << out;
  progressTerm(&p);
}

}  // namespace
