/*
 * Checks baseName and dirName together on a table of path shapes, among them empty, root,
 * trailing-slash and doubled-slash paths.
 */
#include "os/names.h"

#include <gtest/gtest.h>

namespace {

TEST(OsNames, BaseAndDirNameOfEachShape) {
  struct Row {
    const char* path;
    const char* base;
    const char* dir;
  };
  // In "a//b" only the last slash splits, so the directory keeps the other one: "a/".
  const Row rows[] = {
      {"/var/log/quarn.log", "quarn.log", "/var/log"},
      {"quarn.log", "quarn.log", "."},
      {"/quarn.log", "quarn.log", "/"},
      {"/", "", "/"},
      {"", "", "."},
      {"a/b/", "", "a/b"},
      {"a//b", "b", "a/"},
      {"./x", "x", "."},
      {"../x/..", "..", "../x"},
      {"dir.d/name.tar.gz", "name.tar.gz", "dir.d"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.base, quarn::os::baseName(r.path)) << "row " << r.path;
    EXPECT_EQ(r.dir, quarn::os::dirName(r.path)) << "row " << r.path;
  }
}

}  // namespace
