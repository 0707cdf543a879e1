// Test entry point: every test process gets a sandbox root of its own, so that
// fixed paths (such as the system's temporary directory) never reach the real
// system.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

static std::string gRoot;

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  // A death-test child (re-run of this program) keeps its parent's root.
  if (const char* owned = getenv("LIBCOMMON_TEST_ROOT_OWNER"); owned && *owned) {
    return RUN_ALL_TESTS();
  }
  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/libcommon-test.XXXXXX";
  char* root = mkdtemp(&templ[0]);
  if (root == nullptr) return 2;
  gRoot = root;
  setenv("QUARN_TEST_ROOT", gRoot.c_str(), 1);
  setenv("LIBCOMMON_TEST_ROOT_OWNER", "1", 1);
  mkdir((gRoot + "/tmp").c_str(), 01777);
  int rc = RUN_ALL_TESTS();
  std::string cmd = "rm -rf '" + gRoot + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", gRoot.c_str());
  return rc;
}
