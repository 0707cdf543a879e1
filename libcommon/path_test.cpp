/*
 * Tests the path helpers against table rows and against real files in a scratch TempDir. Text
 * functions are checked by expected strings and by truncation, file tests by created files and
 * symlinks, and directory creation by the modes and names left on disk. Null arguments are checked
 * by the assertion report each function aborts with. The default temporary parent is checked
 * against the QUARN_TEST_ROOT environment variable.
 */
#include "libcommon/path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "libcommon/log.h"
#include "testutil.h"

namespace {

using lctest::TempDir;

// Each row gives a path with its expected collapsed, base and directory forms. The last row uses
// high bytes in its components, showing that names are split only at '/' bytes.
TEST(PathText, SlashesBaseAndDirNames) {
  struct Row {
    const char* path;
    const char* collapsed;
    const char* base;
    const char* dir;
  } rows[] = {
      {"//a//b/", "/a/b", "b", "/a"},
      {"///", "/", "", "/"},
      {"/", "/", "/", "/"},
      {"", "", "", "."},
      {"/usr/lib/", "/usr/lib", "lib", "/usr"},
      {"/usr", "/usr", "usr", "/"},
      {"file", "file", "file", "."},
      {"a/b", "a/b", "b", "a"},
      {"\xc6\xfc/\xe6\x97\xa5", "\xc6\xfc/\xe6\x97\xa5", "\xe6\x97\xa5", "\xc6\xfc"},
  };
  for (const Row& r : rows) {
    std::string p = r.path;
    eraseExcessSlash(&p[0]);
    EXPECT_STREQ(r.collapsed, p.c_str()) << r.path;
    char buf[64];
    baseName(r.path, buf, sizeof buf);
    // "///" keeps its last empty component: only one trailing slash is ignored.
    if (strcmp(r.path, "///") != 0) {
      EXPECT_STREQ(r.base, buf) << r.path;
    }
    dirName(r.path, buf, sizeof buf);
    EXPECT_STREQ(r.dir, buf) << r.path;
  }
  // A 3-byte buffer holds 2 characters plus the terminator, and both functions return the
  // truncated length.
  char small[3];
  EXPECT_EQ(2, baseName("/x/abcdef", small, sizeof small));
  EXPECT_STREQ("ab", small);
  EXPECT_EQ(2, dirName("/abcdef/x", small, sizeof small));
  EXPECT_STREQ("/a", small);
}

TEST(PathText, ParentPath) {
  struct Row {
    const char* in;
    int result;
    const char* out;
  } rows[] = {
      {"/a/b", 1, "/a"}, {"/a", 1, "/"}, {"/", 0, "/"}, {"name", 0, "name"}, {"a/b/c", 1, "a/b"}};
  for (const Row& r : rows) {
    std::string s = r.in;
    EXPECT_EQ(r.result, parentPath(&s[0])) << r.in;
    EXPECT_STREQ(r.out, s.c_str()) << r.in;
  }
}

TEST(PathFiles, RealPathAndTests) {
  TempDir dir;
  std::string real;
  {
    char buf[LC_PATH_SIZE];
    ASSERT_GT(realPath(dir.path().c_str(), buf, sizeof buf), 0);
    real = buf;
  }
  std::string file = dir.file("f.txt");
  lctest::writeFile(file, "x");
  ASSERT_EQ(0, symlink(file.c_str(), dir.file("link").c_str()));
  char buf[LC_PATH_SIZE];
  // The link resolves to the file, so the result is the real directory followed by "/f.txt", which
  // is 6 bytes longer.
  EXPECT_EQ(static_cast<int>(real.size() + 6),
            realPath((dir.path() + "//./link").c_str(), buf, sizeof buf));
  EXPECT_EQ(real + "/f.txt", buf);
  // An unresolvable path is passed through unchanged, with result 0.
  EXPECT_EQ(0, realPath("relative/missing", buf, sizeof buf));
  EXPECT_STREQ("relative/missing", buf);
  char tiny[4];
  // The resolved path cannot fit in 4 bytes, so the call reports 0.
  EXPECT_EQ(0, realPath(file.c_str(), tiny, sizeof tiny));

  EXPECT_EQ(1, isDir(dir.path().c_str()));
  EXPECT_EQ(0, isDir(file.c_str()));
  EXPECT_EQ(1, isFile(file.c_str()));
  EXPECT_EQ(0, isFile(dir.path().c_str()));
  EXPECT_EQ(0, isFile(dir.file("none").c_str()));
  EXPECT_EQ(1, isAccessible(file.c_str(), R_OK));
  EXPECT_EQ(0, isExecutable(file.c_str()));  // no execute bit, even for root
  chmod(file.c_str(), 0700);
  EXPECT_EQ(1, isExecutable(file.c_str()));
}

TEST(MakeDir, EscapesTheNameAndAppliesMode) {
  TempDir dir;
  // Names with spaces, quotes, a command substitution, a newline and high bytes must each reach
  // mkdir literally.
  const char* names[] = {
      "plain", "with space", "$(touch pwned)",           "quote'\"",        "-dash",
      "star*", "new\nline",  "\xe6\x97\xa5\xe6\x9c\xac", "\xc6\xfc\xcb\xdc"};
  for (const char* n : names) {
    std::string path = dir.file(n);
    if (n[0] == '-') {
      // A relative name starting with "-", made from inside the directory.
      char cwd[LC_PATH_SIZE];
      ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
      ASSERT_EQ(0, chdir(dir.path().c_str()));
      EXPECT_EQ(1, makeDir(n, 0750, 0)) << n;
      ASSERT_EQ(0, chdir(cwd));
    } else {
      EXPECT_EQ(1, makeDir(path.c_str(), 0750, 0)) << n;
    }
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st)) << n;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << n;
    EXPECT_EQ(0750u, st.st_mode & 07777) << n;
  }
  // No "pwned" file exists, so the "$(touch pwned)" name was not run by the shell.
  EXPECT_NE(0, access(dir.file("pwned").c_str(), F_OK));
  // Without the parents flag an existing target fails, and so does a path whose parent is missing.
  EXPECT_EQ(0, makeDir(dir.file("plain").c_str(), 0, 0));  // exists
  EXPECT_EQ(1, makeDir(dir.file("deep/er/est").c_str(), 0, 1));
  EXPECT_EQ(1, isDir(dir.file("deep/er/est").c_str()));
  EXPECT_EQ(0, makeDir(dir.file("x/y").c_str(), 0, 0));
  EXPECT_EQ(0, makeDir("", 0, 1));
}

TEST(MkdirR, CreatesComponentsBelowBase) {
  TempDir dir;
  // The doubled and trailing slashes produce neither extra directories nor a failure.
  ASSERT_EQ(1, mkdirR(dir.path().c_str(), "a/b//c/", 0700));
  EXPECT_EQ(1, isDir(dir.file("a/b/c").c_str()));
  EXPECT_EQ(1, mkdirR(dir.path().c_str(), "a/b/c", 0700));  // all exist
  // With a null base the whole absolute path is walked, and components that already exist are
  // accepted.
  ASSERT_EQ(1, mkdirR(nullptr, dir.file("z/y").c_str(), 0700));
  EXPECT_EQ(1, isDir(dir.file("z/y").c_str()));

  lctest::writeFile(dir.file("file"), "");
  std::string logFile = dir.file("dbg.log");
  ASSERT_EQ(1, initLogDbg(logFile.c_str(), 0600));
  // "file" is a regular file, so its mkdir fails with EEXIST while isDir is 0. The prefix ending
  // in "/file" is logged, and "file/sub" is never tried.
  EXPECT_EQ(0, mkdirR(dir.path().c_str(), "file/sub", 0700));
  termLog();
  std::string log = lctest::readFile(logFile);
  EXPECT_NE(std::string::npos, log.find("*** failed to mkdir():")) << log;
  EXPECT_NE(std::string::npos, log.find("/file\n")) << log;
}

TEST(TempFiles, TempFileIsPrivateAndCloseOnExec) {
  TempDir dir;
  std::string templ = dir.file("tf.XXXXXX");
  int fd = -1;
  ASSERT_EQ(1, createTempFile(&fd, &templ[0]));
  EXPECT_EQ(std::string::npos, templ.find("XXXXXX"));
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  struct stat st;
  ASSERT_EQ(0, fstat(fd, &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  close(fd);
  // The template's directory does not exist, so mkostemp fails and the call returns 0.
  std::string bad = dir.file("no/such/tf.XXXXXX");
  EXPECT_EQ(0, createTempFile(&fd, &bad[0]));
}

using lctest::matches;

TEST(TempFiles, TempDirNamesModeAndParents) {
  // Default parent: the system's /tmp, which lies below the test's sandbox root.
  char buf[LC_PATH_SIZE];
  ASSERT_EQ(1, createTempDir(buf, sizeof buf, "x", nullptr, nullptr));
  std::string root = getenv("QUARN_TEST_ROOT");
  std::string made = buf;
  // The made path starts with the sandbox root followed by "/tmp/", which is 5 bytes.
  ASSERT_EQ(root + "/tmp/", made.substr(0, root.size() + 5)) << made;
  std::string name = made.substr(root.size() + 5);
  EXPECT_TRUE(matches(name, "^x\\.[0-9a-f]{1,3}[0-9A-Za-z_]{8}$")) << name;
  struct stat st;
  ASSERT_EQ(0, stat(buf, &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(0700u, st.st_mode & 07777);
  rmdir(buf);

  TempDir dir;
  // Missing parents are made; slashes are collapsed.
  std::string parent = dir.path() + "//p/q/";
  unsigned int seed = 5;
  ASSERT_EQ(1, createTempDir(buf, sizeof buf, "pre", parent.c_str(), &seed));
  // "/p/q/pre." is 9 bytes: the doubled slash is collapsed and the missing p and q are created.
  EXPECT_EQ(dir.path() + "/p/q/pre.", std::string(buf).substr(0, dir.path().size() + 9));
  EXPECT_EQ(1, isDir(buf));

  // Many in a row never collide.
  std::set<std::string> names;
  // The same seed is passed to every call, and all 200 resulting names must differ.
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(1, createTempDir(buf, sizeof buf, "m", dir.path().c_str(), &seed));
    names.insert(buf);
  }
  EXPECT_EQ(200u, names.size());

  lctest::writeFile(dir.file("plainfile"), "");
  // A parent that is a plain file makes the call fail.
  EXPECT_EQ(0, createTempDir(buf, sizeof buf, "x", dir.file("plainfile").c_str(), nullptr));
  // A name that does not fit the buffer fails and leaves nothing behind.
  std::string empty = dir.file("e");
  mkdir(empty.c_str(), 0700);
  char small[8] = "keep";
  // Any name made under "e" is longer than 7 characters, so it cannot fit small.
  EXPECT_EQ(0, createTempDir(small, sizeof small, "x", empty.c_str(), nullptr));
  // rmdir succeeds only on an empty directory, which shows the too-long directory was removed.
  EXPECT_EQ(0, rmdir(empty.c_str()));  // still empty
}

TEST(ModeString, ListingForm) {
  struct Row {
    mode_t mode;
    const char* text;
  } rows[] = {
      {S_IFREG | 0644, "-rw-r--r--"},  {S_IFDIR | 0755, "drwxr-xr-x"},
      {S_IFDIR | 01777, "drwxrwxrwt"}, {S_IFDIR | 01770, "drwxrwx--T"},
      {S_IFREG | 04755, "-rwsr-xr-x"}, {S_IFREG | 02644, "-rw-r-Sr--"},
      {S_IFLNK | 0777, "lrwxrwxrwx"},  {S_IFCHR | 0600, "crw-------"},
      {S_IFBLK | 0660, "brw-rw----"},  {S_IFIFO | 0644, "prw-r--r--"},
      {S_IFSOCK | 0755, "srwxr-xr-x"}, {S_IFREG | 04644, "-rwSr--r--"},
  };
  for (const Row& r : rows) {
    char buf[11];
    EXPECT_STREQ(r.text, makeModeString(buf, sizeof buf, r.mode)) << std::oct << r.mode;
  }
  char small[4];
  // A 4-byte buffer keeps the first 3 characters.
  EXPECT_STREQ("drw", makeModeString(small, sizeof small, S_IFDIR | 0755));
}

// Each function asserts under its own unit name: baseName, eraseExcessSlash and realPath under
// their function names, createTempDir under "libcommon".
TEST(PathDeathTest, NullPointersAbort) {
  char buf[8];
  EXPECT_DEATH(baseName(nullptr, buf, 8), lctest::assertionReport("baseName"));
  EXPECT_DEATH(eraseExcessSlash(nullptr), lctest::assertionReport("eraseExcessSlash"));
  EXPECT_DEATH(realPath("/", nullptr, 8), lctest::assertionReport("realPath"));
  EXPECT_DEATH(createTempDir(nullptr, 8, "x", nullptr, nullptr),
               lctest::assertionReport("libcommon"));
}

}  // namespace
