// Test entry point: every test process gets a sandbox root of its own, so that
// fixed paths (such as the system's temporary directory) never reach the real
// system.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tempdir.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  // A death-test child (re-run of this program) keeps its parent's root.
  const std::string& root = quarntest::privateRoot("libcommon-test", {});
  mkdir((root + "/tmp").c_str(), 01777);
  return RUN_ALL_TESTS();
}
