/*
 * Tests the open helpers in a sticky, world-writable temporary directory, where a forked child
 * running as user 65534 plants a link and a FIFO as another user would. Appends must refuse
 * whatever is not a regular file and leave the link's target untouched; fresh names must be new,
 * private and distinct; renames must replace only when asked.
 */
#include "os/open.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>

#include "os/fd.h"
#include "tempdir.h"

namespace {

using quarn::os::openForAppend;
using quarn::os::openFreshAt;
using quarn::os::renameIntoPlace;
using quarn::os::UniqueFd;

std::string readFile(const std::string& path) {
  std::string out;
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // A file that cannot be opened gives an empty string.
  if (fd.valid()) quarn::os::readAll(fd.get(), out, 1 << 20);
  return out;
}

// Runs `plant` as the unprivileged user 65534, as another user of the server.
void asOtherUser(const std::function<void()>& plant) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Exit code 2 tells the parent that dropping to the other user failed; the group goes first,
    // since it cannot be changed once root is given up.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    plant();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class OsOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    // Mode 01777 makes the directory world-writable and sticky, so user 65534 can plant entries in
    // it.
    chmod(dir_.path().c_str(), 01777);
  }
  quarntest::TempDir dir_{"osopen."};
};

TEST_F(OsOpen, AppendsToARegularFileAndCreatesOnlyWhenAsked) {
  std::string log = dir_.file("a.log");
  errno = 0;
  // Without create a missing file is not made: ENOENT.
  EXPECT_EQ(-1, openForAppend(log, false));
  EXPECT_EQ(ENOENT, errno);
  for (const char* line : {"one\n", "two\n"}) {
    UniqueFd fd(openForAppend(log, true, 0640));
    ASSERT_TRUE(fd.valid());
    ASSERT_TRUE(quarn::os::writeAll(fd.get(), line, 4));
  }
  EXPECT_EQ("one\ntwo\n", readFile(log));
  struct stat st;
  ASSERT_EQ(0, stat(log.c_str(), &st));
  // The umask can only be read by setting it, so it is set to 0 and put back at once; 0640 under a
  // mask of 022 expects 0640.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(0640u & ~mask, st.st_mode & 0777);
}

// What another user put at the name is never written through, and a FIFO
// does not hold the writer.
TEST_F(OsOpen, AppendRefusesALinkAFifoADirectoryAndADevice) {
  std::string victim = dir_.file("victim");
  {
    UniqueFd fd(open(victim.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    ASSERT_TRUE(quarn::os::writeAll(fd.get(), "kept", 4));
  }
  std::string link = dir_.file("link.log"), fifo = dir_.file("fifo.log");
  asOtherUser([&] {
    if (symlink(victim.c_str(), link.c_str()) != 0 || mkfifo(fifo.c_str(), 0666) != 0) _exit(3);
  });
  ASSERT_EQ(0, mkdir(dir_.file("dir.log").c_str(), 0755));
  struct Row {
    std::string path;
    int err;
    int errCreating;  // a link of another user in a sticky directory: EACCES
  };
  const Row rows[] = {{link, ELOOP, EACCES},
                      {fifo, ENXIO, ENXIO},
                      {dir_.file("dir.log"), EISDIR, EISDIR},
                      {"/dev/null", EINVAL, EINVAL}};
  for (const Row& r : rows) {
    for (bool create : {false, true}) {
      errno = 0;
      EXPECT_EQ(-1, openForAppend(r.path, create)) << r.path;
      int err = errno;
      // Without create each row has one expected errno; with create the errno may instead be the
      // row's errCreating.
      if (create && err != r.err) {
        EXPECT_EQ(r.errCreating, err) << r.path;
      } else {
        EXPECT_EQ(r.err, err) << r.path;
      }
    }
  }
  // The link's target still holds what it held: nothing was written through the link.
  EXPECT_EQ("kept", readFile(victim));
}

TEST_F(OsOpen, FreshNamesAreNewPrivateAndBesideTheTarget) {
  UniqueFd dfd(open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dfd.valid());
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    std::string name;
    UniqueFd fd(openFreshAt(dfd.get(), ".x.", 0600, name));
    ASSERT_TRUE(fd.valid());
    EXPECT_EQ(0u, name.rfind(".x.", 0)) << name;
    // The random part adds 10 characters to the prefix's 3, so a name is longer than 11.
    EXPECT_GT(name.size(), 3u + 8u) << name;
    struct stat st;
    ASSERT_EQ(0, fstat(fd.get(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(0, st.st_size);
    names.insert(name);
  }
  // Twenty opens under one prefix gave twenty distinct names.
  EXPECT_EQ(20u, names.size());
  // A prefix may name a directory below dirfd (here the working one).
  ASSERT_EQ(0, mkdir(dir_.file("sub").c_str(), 0700));
  std::string name;
  UniqueFd fd(openFreshAt(AT_FDCWD, dir_.file("sub/.y."), 0600, name));
  ASSERT_TRUE(fd.valid());
  EXPECT_EQ(0u, name.rfind(dir_.file("sub/.y."), 0));
  errno = 0;
  // A missing directory in the prefix fails with ENOENT, not EEXIST, so openFreshAt gives up after
  // one attempt.
  EXPECT_EQ(-1, openFreshAt(AT_FDCWD, dir_.file("none/.y."), 0600, name));
  EXPECT_EQ(ENOENT, errno);
}

TEST_F(OsOpen, RenameIntoPlaceReplacesOnlyWhenAsked) {
  UniqueFd dfd(open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto fresh = [&](const char* text) {
    std::string name;
    UniqueFd fd(openFreshAt(dfd.get(), ".t.", 0644, name));
    EXPECT_TRUE(quarn::os::writeAll(fd.get(), text, strlen(text)));
    return name;
  };
  std::string first = fresh("first");
  ASSERT_TRUE(renameIntoPlace(dfd.get(), first, "target", false));
  EXPECT_EQ("first", readFile(dir_.file("target")));
  // Without replace the fresh name is gone once the target has taken the file.
  EXPECT_NE(0, access(dir_.file(first).c_str(), F_OK));

  std::string second = fresh("second");
  errno = 0;
  EXPECT_FALSE(renameIntoPlace(dfd.get(), second, "target", false));
  EXPECT_EQ(EEXIST, errno);
  EXPECT_EQ("first", readFile(dir_.file("target")));
  EXPECT_EQ("second", readFile(dir_.file(second)));  // left for the caller
  // With replace the same fresh file takes the target's place in one rename.
  ASSERT_TRUE(renameIntoPlace(dfd.get(), second, "target", true));
  EXPECT_EQ("second", readFile(dir_.file("target")));
  EXPECT_NE(0, access(dir_.file(second).c_str(), F_OK));
}

}  // namespace
