/*
 * Tests the sandbox prefixing of sysPath and the bounds of the C form. Each sysPath case runs in a
 * forked child that sets or unsets the root variable before the first call. The child sends the
 * result back through a pipe.
 */
#include "paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// sysRoot() reads the environment once, so each case runs in a child.
std::string pathInChild(const char* root, const char* fixed) {
  int fds[2];
  if (pipe(fds) != 0) return "<pipe>";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (root)
      setenv("QUARN_TEST_ROOT", root, 1);
    else
      unsetenv("QUARN_TEST_ROOT");
    std::string r = quarn::paths::sysPath(fixed);
    ssize_t n = write(fds[1], r.data(), r.size());
    // The exit status only tells whether the whole result was written. The parent reads the pipe
    // whatever the status.
    _exit(n == static_cast<ssize_t>(r.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return out;
}

TEST(SysPath, TestBuildMovesFixedPathsUnderTheRoot) {
  struct Row {
    const char* root;
    const char* fixed;
    const char* want;
  } rows[] = {
      {nullptr, "/opt/velta/quarn/etc/quarn.conf", "/opt/velta/quarn/etc/quarn.conf"},
      {"", "/var/log/velta/quarn/log", "/var/log/velta/quarn/log"},
      {"/sb", "/var/log/velta/quarn/log", "/sb/var/log/velta/quarn/log"},
      {"/sb///", "/tmp", "/sb/tmp"},
      {"/", "/tmp", "/tmp"},
      {"/sb", "relative/file", "relative/file"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(pathInChild(r.root, r.fixed), r.want)
        << "root=" << (r.root ? r.root : "(unset)") << " path=" << r.fixed;
  }
}

TEST(SysPath, CFormIsBoundedAndAlwaysTerminated) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(quarnSysPath("/tmp", buf, sizeof buf), buf);
  EXPECT_STREQ(buf, "/tmp");
  // "/opt/velta" has 10 characters and does not fit in 8 bytes, so the call fails and leaves the
  // empty string.
  EXPECT_EQ(quarnSysPath("/opt/velta", buf, sizeof buf), nullptr);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(quarnSysPath("/tmp", buf, 0), nullptr);
  EXPECT_EQ(quarnSysPath(nullptr, buf, sizeof buf), nullptr);
  char exact[5];
  // Five bytes are exactly "/tmp" plus its terminator, the smallest size that succeeds.
  EXPECT_EQ(quarnSysPath("/tmp", exact, sizeof exact), exact);
}

}  // namespace
