/*
 * Drives CEnvConf through temporary configuration files named by QUARN_CONF. The tests check
 * stored values, the log and the operator output for bad lines, defaults, host-name expansion, the
 * save-core search and the fuser count. Commands such as uname, dumpadm and fuser are replaced by
 * fakes from the test-root helpers. The log is read from the test root's copy of the package log
 * path.
 */
#include "envconf.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "log.h"
#include "msg.h"
#include "paths.h"
#include "test_root.h"

using commontest::at;
using commontest::fakeCommand;
using commontest::freshDir;
using commontest::readFile;
using commontest::removeFake;
using commontest::writeFile;

namespace {

// Loads `content` as the configuration file; returns init's result and the
// operator output.
int load(CEnvConf& conf, const std::string& content, std::string* shown = nullptr) {
  // A fresh directory per call keeps earlier files out. Standard output is captured because the
  // operator messages appear there, and QUARN_CONF is unset afterwards so later loads start clean.
  std::string path = freshDir("conf") + "/quarn.conf";
  writeFile(path, content);
  setenv("QUARN_CONF", path.c_str(), 1);
  testing::internal::CaptureStdout();
  int rc = conf.init();
  std::string out = testing::internal::GetCapturedStdout();
  if (shown) *shown = out;
  unsetenv("QUARN_CONF");
  return rc;
}

std::string value(CEnvConf& conf, const char* key) {
  std::string v;
  conf.getValueString(key, v);
  return v;
}

class EnvConfTest : public ::testing::Test {
 protected:
  // The fake uname printing "confhost" is what the expected expanded host names rely on; TearDown
  // also drops any dumpadm fake a test left behind.
  void SetUp() override { fakeCommand("uname", "echo confhost"); }
  void TearDown() override {
    removeFake("uname");
    removeFake("dumpadm");
  }
};

}  // namespace

TEST_F(EnvConfTest, ValuesAreCheckedAndNormalisedByKeyClass) {
  // Worked cases: "2MB" is 2 × 1024 = "2048"; "20mb" is 20480, which init caps at "10240".
  // "100hour" exceeds 99 and "RCExtremeFrequency=0" is below 1, so both give "0". "RCWaitLimit=0"
  // and "16384min" fall outside 1 to 16383 and give "180". "a=b" survives because only the first
  // '=' splits.
  struct Case {
    const char* line;
    const char* key;
    const char* stored;
  } cases[] = {
      {"SmallLimit=2MB", "SmallLimit", "2048"},
      {"SmallLimit=2kb", "SmallLimit", "2"},
      {"BigLimit=300", "BigLimit", "300"},
      {"SaveAreaSize=1Mb", "SaveAreaSize", "1024"},
      {"MaxSendTotal=20mb", "MaxSendTotal", "10240"},
      {"MaxSendTotal=10240", "MaxSendTotal", "10240"},
      {"MaxSendTotal=10241", "MaxSendTotal", "10240"},
      {"SaveLocalHost=Yes", "SaveLocalHost", "yes"},
      {"AutoCleaning=OFF", "AutoCleaning", "off"},
      {"RCExtremeTime=24hour", "RCExtremeTime", "24"},
      {"RCExtremeTime=100hour", "RCExtremeTime", "0"},
      {"RCExtremeFrequency=0", "RCExtremeFrequency", "0"},
      {"RCWaitLimit=30min", "RCWaitLimit", "30"},
      {"RCWaitLimit=0", "RCWaitLimit", "180"},
      {"RCWaitLimit=16384min", "RCWaitLimit", "180"},
      {"FORMAT_VER=2.1 beta", "FORMAT_VER", "2.1 beta"},
      {"  PCWaitLimit=a=b   # comment", "PCWaitLimit", "a=b"},
      {"SysLogFacility=LOG_LOCAL1", "SysLogFacility", "LOG_LOCAL1"},
      // The largest sizes that still fit an int of kilobytes.
      {"BigLimit=2097151mb", "BigLimit", "2147482624"},
      {"BigLimit=2147483647", "BigLimit", "2147483647"},
      {"SmallLimit=0002147483647kb", "SmallLimit", "2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CEnvConf conf;
    // Every case also sets SaveCore, so init does not run the save-core search.
    ASSERT_EQ(load(conf, std::string(c.line) + "\nSaveCore=/c\n"), 1);
    EXPECT_EQ(value(conf, c.key), c.stored);
  }
}

TEST_F(EnvConfTest, TheFirstBadLineStopsReadingAndIsReported) {
  struct Case {
    std::string content;
    int line;
    const char* error;
  } cases[] = {
      {"SmallLimit=2k\n", 1, "value error."},
      {"SmallLimit=kb\n", 1, "value error."},
      // Sizes that do not fit an int of kilobytes would read back negative.
      {"SmallLimit=3000000mb\n", 1, "value error."},
      {"BigLimit=2097152mb\n", 1, "value error."},
      {"SaveAreaSize=2147483648\n", 1, "value error."},
      {"MaxSendTotal=99999999999999999999kb\n", 1, "value error."},
      {"# c\n\nSaveLocalHost=1\n", 3, "value error."},
      {"SmallLimit =5\n", 1, "keyword error."},
      {"Unknown=5\n", 1, "keyword error."},
      {"smalllimit=5\n", 1, "keyword error."},
      {"BigLimit=1\nno equals sign\n", 2, "keyword not exist."},
      {"=value\n", 1, "keyword not exist."},
      {"FORMAT_VER=1\nSaveArea=/x/" + std::string(300, 'a') + "\n", 2,
       "keyword or value longer than 256 bytes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    CEnvConf conf;
    std::string shown;
    // Only the text the log gains during this load is searched, measured from its size before the
    // load.
    std::string log = at("/var/log/velta/quarn/log/quarn.log");
    size_t before = readFile(log).size();
    EXPECT_EQ(load(conf, c.content, &shown), 0);
    EXPECT_FALSE(conf.initialised());
    std::string added = readFile(log).substr(before);
    std::string expected =
        "(line=" + std::to_string(c.line) + ") : " + c.error + " (CEnvConf::init)";
    EXPECT_NE(added.find(expected), std::string::npos) << added;
    // The two operator messages must be the first output, in this order.
    EXPECT_EQ(shown.find("QRN10101E\nSome error detected in Environment Definition File.\n"
                         "QRN10102E\n"),
              0u)
        << shown;
    EXPECT_NE(shown.find("(Line=" + std::to_string(c.line) + ")\n"), std::string::npos);
  }
  // BigLimit came before the bad line and stays; FORMAT_VER came after it, was never read, and
  // looks up empty.
  CEnvConf kept;
  EXPECT_EQ(load(kept, "BigLimit=7\nSmallLimit=2k\nFORMAT_VER=9\n"), 0);
  EXPECT_EQ(kept.getBigLimit(), 7) << "keys before the error stay";
  EXPECT_EQ(value(kept, "FORMAT_VER"), "");
}

TEST_F(EnvConfTest, AMissingFileIsReported) {
  setenv("QUARN_CONF", at("/no/such.conf").c_str(), 1);
  CEnvConf conf;
  testing::internal::CaptureStdout();
  EXPECT_EQ(conf.init(), 0);
  std::string shown = testing::internal::GetCapturedStdout();
  unsetenv("QUARN_CONF");
  EXPECT_EQ(shown, "QRN10100E\nFailed to load the quarn conf file(" + at("/no/such.conf") + ")\n");
}

// With no dumpadm fake and no script answering, SaveCore takes the default. Unset BigLimit and
// AutoCleaning read as 0 and false, and MaxSendTotal is left empty.
TEST_F(EnvConfTest, DefaultsForAnEmptyFile) {
  CEnvConf conf;
  ASSERT_EQ(load(conf, ""), 1);
  EXPECT_TRUE(conf.initialised());
  EXPECT_EQ(value(conf, "SaveArea"),
            quarn::paths::sysPath("/var/crash/") + "confhost/velta/quarn_sa");
  EXPECT_EQ(value(conf, "SaveCore"), quarn::paths::sysPath("/var/crash/") + "confhost");
  EXPECT_STREQ(conf.getSaveAreaPath(), value(conf, "SaveArea").c_str());
  EXPECT_EQ(conf.getBigLimit(), 0);
  EXPECT_FALSE(conf.needAutoClean());
  EXPECT_EQ(value(conf, "MaxSendTotal"), "");
}

// Only the first "$HOSTNAME$" of SaveArea is expanded, and "3mb" reads back as 3072. SWRetryCount
// is plain text, so "abc" is accepted and reads as 0. getValueBool on an absent key returns 1 with
// false and adds the key.
TEST_F(EnvConfTest, LookupsAndHostNameExpansion) {
  CEnvConf conf;
  ASSERT_EQ(load(conf,
                 "SaveArea=/sa/$HOSTNAME$/x/$HOSTNAME$\nSaveCore=/c/$HOSTNAME$\n"
                 "SmallLimit=3mb\nAutoCleaning=ON\nSWRetryCount=abc\nFORMAT_VER=1\n"
                 "FORMAT_VER=2\n"),
            1);
  EXPECT_EQ(value(conf, "SaveArea"), "/sa/confhost/x/$HOSTNAME$");
  EXPECT_EQ(value(conf, "SaveCore"), "/c/confhost");
  EXPECT_EQ(conf.getSmallLimit(), 3072);
  EXPECT_TRUE(conf.needAutoClean());
  EXPECT_EQ(value(conf, "FORMAT_VER"), "2") << "the last occurrence wins";
  int n = -1;
  conf.getValueInt("SWRetryCount", n);
  EXPECT_EQ(n, 0);
  bool b = true;
  EXPECT_EQ(conf.getValueBool("NotThere", b), 1);
  EXPECT_FALSE(b);
  EXPECT_EQ(conf.values().count("NotThere"), 1u) << "a looked-up key is added";
}

TEST_F(EnvConfTest, LongLinesAreReadInPiecesAndCountedAsLines) {
  // 9000 characters: the first 8191 are one line (a comment), the rest the next.
  std::string longLine = "#" + std::string(8190, 'c') + "SmallLimit=5";
  CEnvConf conf;
  ASSERT_EQ(load(conf, longLine + "\nBigLimit=x\n"), 0);
  std::string log = readFile(at("/var/log/velta/quarn/log/quarn.log"));
  EXPECT_NE(log.find("(line=3) : value error."), std::string::npos);
  EXPECT_EQ(conf.getSmallLimit(), 5);
}

TEST_F(EnvConfTest, SaveCoreDirectorySearch) {
  std::string log = at("/var/log/velta/quarn/log/quarn.log");
  {
    // awk takes the text after the colon, and trimming leaves "/var/crash/$HOSTNAME$", which is
    // logged as found and stored with the host name expanded.
    fakeCommand("dumpadm",
                "echo '      Dump content: kernel pages'\n"
                "echo ' Savecore directory: /var/crash/$HOSTNAME$ '");
    CEnvConf conf;
    ASSERT_EQ(load(conf, ""), 1);
    EXPECT_EQ(value(conf, "SaveCore"), "/var/crash/confhost");
    EXPECT_NE(readFile(log).find("save core decided from dumpadm : /var/crash/$HOSTNAME$"),
              std::string::npos);
    removeFake("dumpadm");
  }
  {
    std::string script = quarn::paths::sysPath("/etc/rc2.d/S75KDRWsavecore");
    // Of these lines only the third yields a command: the first loses "# savecore /wrong" as a
    // comment and the second is all comment. "$DIR/$(echo sub)" is expanded by the shell with DIR
    // unset, giving "/sub".
    writeFile(script,
              "#!/bin/sh\nDIR=/dumps # savecore /wrong\n"
              "  # savecore /commented\n"
              "\tsavecore $DIR/$(echo sub) # trailing\n");
    CEnvConf conf;
    ASSERT_EQ(load(conf, ""), 1);
    EXPECT_EQ(value(conf, "SaveCore"), "/sub") << "shell variables of the script are not set";
    EXPECT_NE(readFile(log).find("save core decided from " + script + " : /sub"),
              std::string::npos);
    std::string sysetup = quarn::paths::sysPath("/etc/init.d/sysetup");
    writeFile(sysetup, "savecore /first\n");
    // Once sysetup also names a directory, it wins because it is searched before the savecore
    // script.
    CEnvConf first;
    ASSERT_EQ(load(first, ""), 1);
    EXPECT_EQ(value(first, "SaveCore"), "/first") << "sysetup is asked first";
    unlink(script.c_str());
    unlink(sysetup.c_str());
  }
  CEnvConf conf;
  std::string out;
  // A script that does not exist leaves the result empty.
  EXPECT_NE(conf.lookUpSaveCoreDirFromScript(at("/no/script").c_str(), out), -2);
  EXPECT_EQ(out, "");
}

// Keys are traced padded to 19 columns, absent ones with an empty value, in kTraceOrder order, so
// FORMAT_VER comes before SysLogPriority.
TEST_F(EnvConfTest, TraceLinesListEveryKey) {
  CEnvConf conf;
  std::string log = at("/var/log/velta/quarn/log/quarn.log");
  size_t before = readFile(log).size();
  ASSERT_EQ(load(conf, "FORMAT_VER=1.0\nSaveCore=/c\n"), 1);
  std::string added = readFile(log).substr(before);
  EXPECT_NE(added.find(" FORMAT_VER         : 1.0\n"), std::string::npos) << added;
  EXPECT_NE(added.find(" RCExtremeFrequency : \n"), std::string::npos);
  EXPECT_NE(added.find(" SysLogPriority     : \n"), std::string::npos);
  EXPECT_NE(added.find(" machine type : KELDA\n"), std::string::npos);
  EXPECT_LT(added.find("FORMAT_VER "), added.find("SysLogPriority "));
}

TEST_F(EnvConfTest, RunningProgramsAreCountedWithFuser) {
  CEnvConf conf;
  // The fake prints the file name on standard error, which is discarded, and two IDs on standard
  // output, so the count is 2; exiting with 1 reads as not running.
  fakeCommand("fuser", "echo \"$1:\" >&2; echo ' 123 456'");
  EXPECT_TRUE(conf.isRunning("/bin/savecore"));
  EXPECT_TRUE(conf.isSysgrabRunning());
  fakeCommand("fuser", "echo \"$1:\" >&2; exit 1");
  EXPECT_FALSE(conf.isSavecoreRunning());
  removeFake("fuser");
  // A null program returns false without running fuser.
  EXPECT_FALSE(conf.isRunning(nullptr));
}

// The configuration file in the source tree must load and set FORMAT_VER.
TEST(EnvConfShipped, TheShippedFileLoads) {
  setenv("QUARN_CONF", QUARN_COMMON_SOURCE_DIR "/../etc/quarn.conf", 1);
  CEnvConf conf;
  testing::internal::CaptureStdout();
  int rc = conf.init();
  std::string out = testing::internal::GetCapturedStdout();
  unsetenv("QUARN_CONF");
  EXPECT_EQ(rc, 1) << out;
  std::string v;
  conf.getValueString("FORMAT_VER", v);
  EXPECT_FALSE(v.empty());
}
