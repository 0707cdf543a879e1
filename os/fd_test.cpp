/*
 * Tests that UniqueFd closes on scope exit, move and reset but not after release, that writeAll
 * and readAll carry a large buffer through a small pipe, and that they fail with EFBIG and EPIPE.
 */
#include "os/fd.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

using quarn::os::readAll;
using quarn::os::UniqueFd;
using quarn::os::writeAll;

// F_GETFD fails with EBADF on a descriptor that is not open.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(OsFd, ClosesOnScopeExitResetAndMoveButNotAfterRelease) {
  int p[2];
  ASSERT_EQ(0, pipe(p));
  {
    UniqueFd a(p[0]);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(p[0], b.get());
    UniqueFd c;
    c = std::move(b);
    EXPECT_TRUE(isOpen(p[0]));
  }
  EXPECT_FALSE(isOpen(p[0]));
  UniqueFd w(p[1]);
  int kept = w.release();
  // After release the object holds -1, so this reset closes nothing.
  w.reset();
  EXPECT_TRUE(isOpen(kept));
  w.reset(kept);
  w.reset(kept);  // the same descriptor again is not closed under itself
  EXPECT_TRUE(isOpen(kept));
  w.reset();
  EXPECT_FALSE(isOpen(kept));
}

// A pipe smaller than the data forces short writes; the reader takes it all.
TEST(OsFd, WholeWriteAndReadThroughASmallPipe) {
  int p[2];
  ASSERT_EQ(0, pipe(p));
  fcntl(p[1], F_SETPIPE_SZ, 4096);
  std::string data(3 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  std::string got;
  bool readOk = false;
  // The reader runs on its own thread because a 4096-byte pipe would block the writer long before
  // 3 MiB are in.
  std::thread reader([&] {
    UniqueFd in(p[0]);
    readOk = readAll(in.get(), got, data.size());
  });
  {
    UniqueFd out(p[1]);
    EXPECT_TRUE(writeAll(out.get(), data));
  }
  reader.join();
  EXPECT_TRUE(readOk);
  EXPECT_TRUE(got == data);
}

TEST(OsFd, ReadPastTheLimitIsRefusedAndWriteToAClosedPipeFails) {
  int p[2];
  ASSERT_EQ(0, pipe(p));
  UniqueFd in(p[0]);
  {
    UniqueFd out(p[1]);
    ASSERT_TRUE(writeAll(out.get(), "0123456789", 10));
  }
  std::string got;
  errno = 0;
  EXPECT_FALSE(readAll(in.get(), got, 9));
  EXPECT_EQ(EFBIG, errno);

  ASSERT_EQ(0, pipe(p));
  close(p[0]);
  UniqueFd out(p[1]);
  // Ignoring SIGPIPE turns a write to a pipe with no reader into an EPIPE failure instead of
  // ending the process.
  signal(SIGPIPE, SIG_IGN);
  errno = 0;
  EXPECT_FALSE(writeAll(out.get(), "x", 1));
  EXPECT_EQ(EPIPE, errno);
  signal(SIGPIPE, SIG_DFL);
}

}  // namespace
