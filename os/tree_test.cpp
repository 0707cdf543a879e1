/*
 * Tests removeTreeAt and emptyDirAt on a small tree, built fresh for each test in a temporary
 * directory, with symlinks that point outside it. The tests supply rules that observe the walk
 * through the visit, unlink and failed callbacks. Those rules also force failures, or rename
 * entries mid-walk, to check that links are not followed and that a directory swapped after being
 * looked at is not entered.
 */
#include "os/tree.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os/fd.h"
#include "tempdir.h"

namespace {

using quarn::os::emptyDirAt;
using quarn::os::removeTreeAt;
using quarn::os::TreeEntry;
using quarn::os::TreeRules;
using quarn::os::TreeVisit;
using quarn::os::UniqueFd;

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Creates an empty file, or leaves an existing one as it is, since O_TRUNC is not given.
void touch(const std::string& path) { close(open(path.c_str(), O_WRONLY | O_CREAT, 0644)); }

class OsTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    // top/ a/ b/ c/ f ; top/a/g ; top/h ; top/out -> outside ; top/a/b/link -> outside/kept
    for (const char* d : {"top", "top/a", "top/a/b", "top/a/b/c", "outside"})
      ASSERT_EQ(0, mkdir(dir_.file(d).c_str(), 0755));
    for (const char* f : {"top/a/b/c/f", "top/a/g", "top/h", "outside/kept"}) touch(dir_.file(f));
    ASSERT_EQ(0, symlink(dir_.file("outside").c_str(), dir_.file("top/out").c_str()));
    ASSERT_EQ(0, symlink(dir_.file("outside/kept").c_str(), dir_.file("top/a/b/link").c_str()));
    // This is the directory fd the walks start from, so names given to removeTreeAt are relative
    // to the temporary directory.
    base_.reset(open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(base_.valid());
  }
  quarntest::TempDir dir_{"ostree."};
  UniqueFd base_;
};

TEST_F(OsTree, RemovesTheWholeTreeButNothingALinkPointsAt) {
  EXPECT_EQ(0, removeTreeAt(base_.get(), "top"));
  EXPECT_FALSE(exists(dir_.file("top")));
  EXPECT_TRUE(exists(dir_.file("outside/kept")));
  // A file or link at the top goes like any entry; a missing one is a failure.
  ASSERT_EQ(0, symlink("outside", dir_.file("l").c_str()));
  EXPECT_EQ(0, removeTreeAt(base_.get(), "l"));
  EXPECT_TRUE(exists(dir_.file("outside")));
  errno = 0;
  // The link is already gone, so the walk's first stat fails and errno carries its ENOENT.
  EXPECT_EQ(-1, removeTreeAt(base_.get(), "l"));
  EXPECT_EQ(ENOENT, errno);
}

TEST_F(OsTree, EmptyKeepsTheDirectoryItselfAndNamesPathsFromIt) {
  UniqueFd top(open(dir_.file("top").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::vector<std::string> seen;
  TreeRules rules;
  rules.unlink = [&](const TreeEntry& e, int flags) {
    seen.push_back(e.path + ":" + std::to_string(e.depth));
    return unlinkat(e.dirfd, e.name, flags);
  };
  EXPECT_EQ(0, emptyDirAt(top.get(), rules));
  EXPECT_TRUE(exists(dir_.file("top")));
  EXPECT_EQ(0, rmdir(dir_.file("top").c_str()));
  // Children before their directory.
  auto at = [&](const std::string& s) {
    for (size_t i = 0; i < seen.size(); ++i)
      if (seen[i] == s) return static_cast<int>(i);
    return -1;
  };
  // Eight entries lie below top: a, a/g, a/b, a/b/c, a/b/c/f, a/b/link, h and out. top itself is
  // not passed to unlink.
  ASSERT_EQ(8u, seen.size());
  // Depth counts from the emptied directory, so a is 1 and f, four levels down, is 4.
  EXPECT_LT(at("a/b/c/f:4"), at("a/b/c:3"));
  EXPECT_LT(at("a/b/c:3"), at("a/b:2"));
  EXPECT_LT(at("a/b:2"), at("a:1"));
  EXPECT_GE(at("out:1"), 0);
}

// The caller's rules: what to skip, what to walk but keep, how deep to go,
// and a removal that only reports (a dry run).
TEST_F(OsTree, TheCallersRulesDecide) {
  TreeRules rules;
  rules.visit = [](const TreeEntry& e) {
    if (e.path == "top") return TreeVisit::kWalkOnly;
    if (e.path == "top/h") return TreeVisit::kSkip;
    return TreeVisit::kRemove;
  };
  // top is depth 1, so c at depth 4 exceeds 3 and fails with ELOOP before it is opened, which
  // keeps f.
  rules.maxDepth = 3;  // top/a/b/c is left
  std::vector<std::string> failures;
  rules.failed = [&](const std::string& path, const char* call, int err) {
    failures.push_back(path + " " + call + " " + std::to_string(err));
  };
  EXPECT_EQ(-1, removeTreeAt(base_.get(), "top", rules));
  EXPECT_TRUE(exists(dir_.file("top/h")));
  EXPECT_TRUE(exists(dir_.file("top/a/b/c/f")));
  EXPECT_FALSE(exists(dir_.file("top/a/g")));
  EXPECT_FALSE(exists(dir_.file("top/a/b/link")));
  EXPECT_FALSE(exists(dir_.file("top/out")));
  // top is kWalkOnly and is not removed. The only failures are therefore c's depth, then b and a,
  // each still holding what is left below it.
  ASSERT_EQ(3u, failures.size());
  EXPECT_EQ("top/a/b/c depth " + std::to_string(ELOOP), failures[0]);
  EXPECT_EQ("top/a/b rmdir " + std::to_string(ENOTEMPTY), failures[1]);
  EXPECT_EQ("top/a rmdir " + std::to_string(ENOTEMPTY), failures[2]);

  std::vector<std::string> reported;
  TreeRules dry;
  dry.unlink = [&](const TreeEntry& e, int) {
    reported.push_back(e.path);
    return 0;
  };
  EXPECT_EQ(0, removeTreeAt(base_.get(), "top", dry));
  // After the first run, top, a, b, c, f and h remain. Nothing goes in the dry run, so each is
  // reported once, with top last, after its children.
  EXPECT_EQ(6u, reported.size());  // top, a, b, c, f, h
  EXPECT_EQ("top", reported.back());
  EXPECT_TRUE(exists(dir_.file("top/a/b/c/f")));
}

TEST_F(OsTree, StopsAtTheFirstFailureWhenAsked) {
  for (bool stop : {true, false}) {
    TreeRules rules;
    rules.stopAtFailure = stop;
    int calls = 0;
    rules.unlink = [&](const TreeEntry& e, int flags) {
      ++calls;
      // Refusing f leaves c non-empty. Without stopping, the directories above then fail too, but
      // only the first error, EPERM, is returned.
      if (e.path == "top/a/b/c/f") {
        errno = EPERM;
        return -1;
      }
      return unlinkat(e.dirfd, e.name, flags);
    };
    errno = 0;
    EXPECT_EQ(-1, removeTreeAt(base_.get(), "top", rules));
    EXPECT_EQ(EPERM, errno);
    EXPECT_TRUE(exists(dir_.file("top/a/b/c/f")));
    if (stop) {
      // Nothing after the failure: neither c nor any directory above it.
      EXPECT_LE(calls, 4);
      EXPECT_TRUE(exists(dir_.file("top/a/b/c")));
      EXPECT_TRUE(exists(dir_.file("top")));
    } else {
      EXPECT_FALSE(exists(dir_.file("top/h")));
      EXPECT_FALSE(exists(dir_.file("top/a/g")));
    }
  }
}

// A directory swapped for a link to another tree between the look at it and
// the entering is not entered: nothing of the other tree goes.
TEST_F(OsTree, ADirectorySwappedMidWalkIsNotEntered) {
  std::vector<std::string> failures;
  TreeRules rules;
  rules.visit = [&](const TreeEntry& e) {
    // The swap happens inside visit, after the walk's stat saw a directory at top/a.
    if (e.path == "top/a") {
      rename(dir_.file("top/a").c_str(), dir_.file("moved").c_str());
      symlink(dir_.file("outside").c_str(), dir_.file("top/a").c_str());
    }
    return TreeVisit::kRemove;
  };
  rules.failed = [&](const std::string& path, const char* call, int) {
    failures.push_back(path + " " + call);
  };
  EXPECT_EQ(-1, removeTreeAt(base_.get(), "top", rules));
  EXPECT_TRUE(exists(dir_.file("outside/kept")));
  // moved holds the real a, which the walk never entered.
  EXPECT_TRUE(exists(dir_.file("moved/g")));
  ASSERT_FALSE(failures.empty());
  // O_NOFOLLOW makes openat refuse the link now at top/a. This is reported as an open failure, and
  // nothing under outside is reached.
  EXPECT_EQ("top/a open", failures[0]);

  // The same with another directory put in its place.
  ASSERT_EQ(0, mkdir(dir_.file("top2").c_str(), 0755));
  ASSERT_EQ(0, mkdir(dir_.file("top2/d").c_str(), 0755));
  touch(dir_.file("outside/more"));
  rules.visit = [&](const TreeEntry& e) {
    // This time a real directory takes the name, so openat succeeds. Only the device and inode
    // check against the earlier stat stops the walk from entering it.
    if (e.path == "top2/d") {
      rmdir(dir_.file("top2/d").c_str());
      rename(dir_.file("outside").c_str(), dir_.file("top2/d").c_str());
    }
    return TreeVisit::kRemove;
  };
  EXPECT_EQ(-1, removeTreeAt(base_.get(), "top2", rules));
  // The files of outside, now under top2/d, are all kept.
  EXPECT_TRUE(exists(dir_.file("top2/d/kept")));
  EXPECT_TRUE(exists(dir_.file("top2/d/more")));
}

}  // namespace
