/*
 * Unit tests of CTemp. They cover uniqueness, naming and removal, the default directory, explicit
 * and environment-controlled deletion, a prefix that is a file, and the fallbacks when the rename
 * step is refused. The refusals are played by refuseRename, installed with
 * tempSetRenameNoReplaceForTest. All paths lie below the per-process test root from test_root.h.
 */
#include "temp.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "test_root.h"

using commontest::at;
using commontest::exists;
using commontest::freshDir;
using commontest::writeFile;

// Twenty files and one directory from one object must all differ, end in "_", and vanish with the
// object; the directory goes with its nested content. The freshDir parent stays.
TEST(CTemp, FilesAndDirectoriesAreUniqueAndRemovedAtTheEnd) {
  std::string dir = freshDir("temp");
  std::set<std::string> made;
  {
    CTemp temp;
    for (int i = 0; i < 20; ++i) {
      std::string path;
      int fd = -1;
      ASSERT_EQ(temp.getTempFile(path, "execGetLines", dir.c_str(), &fd), 1);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(write(fd, "x", 1), 1);
      close(fd);
      EXPECT_EQ(path.rfind(dir + "/execGetLines", 0), 0u) << path;
      EXPECT_EQ(path.back(), '_');
      EXPECT_TRUE(made.insert(path).second);
    }
    std::string sub;
    ASSERT_EQ(temp.getTempDir(sub, "swconf", dir.c_str()), 1);
    EXPECT_EQ(sub.back(), '_');
    struct stat st;
    ASSERT_EQ(stat(sub.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    writeFile(sub + "/deep/inside", "content");
    made.insert(sub);
    EXPECT_EQ(temp.paths().size(), 21u);
  }
  for (const std::string& p : made) EXPECT_FALSE(exists(p)) << p;
  EXPECT_TRUE(exists(dir));
}

TEST(CTemp, DefaultDirectoryMissingParentsAndNoDescriptor) {
  CTemp temp;
  std::string path;
  ASSERT_EQ(temp.getTempFile(path, "plain"), 1);
  // Without a dir argument the file lands in the system temporary directory, which the test root
  // places below ROOT.
  EXPECT_EQ(path.rfind(at("/tmp/plain"), 0), 0u) << path;
  std::string nested = freshDir("temp") + "/a/b";
  ASSERT_EQ(temp.getTempDir(path, "d", nested.c_str()), 1);
  EXPECT_EQ(path.rfind(nested + "/", 0), 0u);
  // A null name fails, and out is left empty even though it held the previous path.
  EXPECT_EQ(temp.getTempFile(path, nullptr), 0);
  EXPECT_EQ(path, "");
}

TEST(CTemp, DeleteOneOrAllAndKeepOnRequest) {
  std::string dir = freshDir("temp");
  std::string a, b, c;
  {
    CTemp temp;
    ASSERT_EQ(temp.getTempFile(a, "a", dir.c_str()), 1);
    ASSERT_EQ(temp.getTempFile(b, "b", dir.c_str()), 1);
    temp.delTempFile(a.c_str());
    EXPECT_FALSE(exists(a));
    EXPECT_TRUE(exists(b));
    EXPECT_EQ(temp.paths().size(), 1u);

    // Set before the block ends, so the destructor keeps both b and c.
    setenv("QUARN_NOT_DEL_TEMP", "keep", 1);
    ASSERT_EQ(temp.getTempDir(c, "c", dir.c_str()), 1);
  }
  EXPECT_TRUE(exists(b));
  EXPECT_TRUE(exists(c));
  unsetenv("QUARN_NOT_DEL_TEMP");
  // An empty value counts as unset, so this object removes its file.
  setenv("QUARN_NOT_DEL_TEMP", "", 1);
  {
    CTemp temp;
    ASSERT_EQ(temp.getTempFile(a, "a", dir.c_str()), 1);
  }
  EXPECT_FALSE(exists(a)) << "an empty QUARN_NOT_DEL_TEMP keeps nothing";
  unsetenv("QUARN_NOT_DEL_TEMP");
}

TEST(CTemp, ADirectoryArgumentThatIsAFileFails) {
  std::string file = freshDir("temp") + "/file";
  writeFile(file, "x");
  CTemp temp;
  std::string out = "stale";
  EXPECT_EQ(temp.getTempDir(out, "x", file.c_str()), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(temp.getTempFile(out, "x", file.c_str()), 0);
  EXPECT_TRUE(temp.paths().empty());
  std::string log = commontest::readFile(at("/var/log/velta/quarn/log/quarn.log"));
  EXPECT_NE(log.find("QRN90100L:prefix:" + file + " already exist and it's file"),
            std::string::npos);
}

namespace {
int gRefusal = 0;
std::string gPlantAt;  // the test's own file made at the new name before refusing
// Rename step for the fallback test. It always fails with gRefusal. When the target starts with
// gPlantAt, it first creates a file there, as if another process had taken the name.
int refuseRename(const char*, const char* to) {
  if (!gPlantAt.empty() && std::string(to).rfind(gPlantAt, 0) == 0) writeFile(to, "planted");
  errno = gRefusal;
  return -1;
}
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
    }
    closedir(d);
  }
  return out;
}
}  // namespace

// File systems that refuse renaming without replacement still get their
// temporaries, made without ever replacing an existing name.
TEST(CTemp, FileSystemsWithoutNoReplaceRenameFallBack) {
  struct Row {
    const char* what;
    int err;
  } rows[] = {{"EINVAL", EINVAL}, {"ENOSYS", ENOSYS}, {"EOPNOTSUPP", EOPNOTSUPP}};
  // Restores the system rename step even when an assertion ends the test early.
  struct Restore {
    ~Restore() { tempSetRenameNoReplaceForTest(nullptr); }
  } restore;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    gRefusal = row.err;
    gPlantAt.clear();
    tempSetRenameNoReplaceForTest(refuseRename);
    std::string dir = freshDir("temp");
    std::string file, sub;
    {
      CTemp temp;
      int fd = -1;
      ASSERT_EQ(temp.getTempFile(file, "f", dir.c_str(), &fd), 1);
      ASSERT_GE(fd, 0);
      // Data written through fd must be readable at the "_" name, whichever fallback gave the file
      // its name.
      EXPECT_EQ(write(fd, "data", 4), 4);
      close(fd);
      EXPECT_EQ(file.back(), '_');
      EXPECT_EQ(commontest::readFile(file), "data") << "the descriptor is the named file";
      ASSERT_EQ(temp.getTempDir(sub, "d", dir.c_str()), 1);
      struct stat st;
      ASSERT_EQ(lstat(sub.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0755u);
      std::vector<std::string> names = namesIn(dir);
      // Exactly the two "_" entries remain, because the fallbacks removed the first-step names.
      EXPECT_EQ(names.size(), 2u) << "no name of the first step left behind";
      for (const std::string& n : names) EXPECT_EQ(n.back(), '_') << n;
    }
    EXPECT_FALSE(exists(file));
    EXPECT_FALSE(exists(sub));

    // A name that appears in the meantime is never replaced: the step is
    // tried again under another name.
    gPlantAt = dir + "/p";
    {
      CTemp temp;
      // Each attempt plants a file at its "_" name. link() then fails with EEXIST, renameNoReplace
      // returns false, the first-step file is deleted, and the next attempt starts; after 10
      // attempts getTempFile returns 0.
      ASSERT_EQ(temp.getTempFile(file, "p", dir.c_str()), 0) << "every name taken";
      std::vector<std::string> names = namesIn(dir);
      // Ten attempts leave ten planted files and no first-step names. Each still reads "planted",
      // so none was replaced.
      EXPECT_EQ(names.size(), 10u) << "only the planted files";
      for (const std::string& n : names)
        EXPECT_EQ(commontest::readFile(dir + "/" + n), "planted") << n;
    }
  }
}
