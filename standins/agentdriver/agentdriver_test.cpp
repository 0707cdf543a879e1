// The agent driver loads a plug-in from the sandbox and reports its answers.
#include <gtest/gtest.h>

#include <cstdio>

#include "sandbox.h"

namespace {

using quarntest::Sandbox;

// Each test gets a fresh sandbox holding the driver and the fake plug-in, installed under the name
// the driver loads when no -l is given.
class AgentDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    sb_.installProgram("kva_agentdriver", "/opt/KDRWkva/bin");
    sb_.installLibrary("libkva_fakeplug.so", "/opt/velta/quarn/lib");
    // The driver looks for libquarnplug.so unless -l names another library, so the fake plug-in is
    // renamed rather than passed by path.
    ASSERT_EQ(std::rename(sb_.path("/opt/velta/quarn/lib/libkva_fakeplug.so").c_str(),
                          sb_.path("/opt/velta/quarn/lib/libquarnplug.so").c_str()),
              0);
    // The plug-in appends one line per call to this log, which the tests compare with the calls
    // they made.
    sb_.setEnv("FAKEPLUG_LOG", sb_.path("/calls.log"));
  }
  quarntest::RunResult drive(std::vector<std::string> args) {
    args.insert(args.begin(), sb_.path("/opt/KDRWkva/bin/kva_agentdriver"));
    return sb_.run(args);
  }
  Sandbox sb_;
};

TEST_F(AgentDriver, CallsTheEntryPointsOfThePlugInUnderTheRoot) {
  auto r = drive({"getsinfo"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "result=0\npath=/var/log/velta/quarn/export/swconf_fake.new\nfirst=\nthird=\n");
  r = drive({"getsinfo", "nullpath"});
  EXPECT_EQ(r.out, "result=0\nfirst=\nthird=\n");
  // The order is parsed with base 0, so 0x10000 reaches the plug-in as 65536; the plug-in answers
  // -641 to any order other than 20 or 32.
  r = drive({"sendsorder", "0x10000"});
  EXPECT_EQ(r.out, "result=-641\n");
  r = drive({"sendsorder", "20"});
  EXPECT_EQ(r.out, "result=0\n");
  EXPECT_EQ(sb_.readFile("/calls.log"),
            "GetSInfo path 0\nGetSInfo null 0\nSendSOrder 65536\nSendSOrder 20\n");
}

// Lines come out in thread order, not finishing order, because the driver prints only after it has
// joined every thread.
TEST_F(AgentDriver, CallsGetSInfoFromSeveralThreadsAtOnce) {
  auto r = drive({"-t", "3", "getsinfo"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string line = " result=0 path=/var/log/velta/quarn/export/swconf_fake.new\n";
  EXPECT_EQ(r.out, "thread=1" + line + "thread=2" + line + "thread=3" + line);
  EXPECT_EQ(sb_.readFile("/calls.log"), "GetSInfo path 0\nGetSInfo path 0\nGetSInfo path 0\n");
}

TEST_F(AgentDriver, RefusesBadUseAndMissingLibraries) {
  struct Row {
    std::vector<std::string> args;
    int status;
  } rows[] = {
      {{}, 2},
      {{"dance"}, 2},
      {{"sendsorder"}, 2},
      {{"sendsorder", "20x"}, 2},
      {{"sendsorder", "99999999999"}, 2},
      {{"getsinfo", "extra"}, 2},
      {{"-t", "1", "getsinfo"}, 2},
      {{"-t", "17", "getsinfo"}, 2},
      {{"-t", "2", "getsinfo", "nullpath"}, 2},
      {{"-t", "2", "sendsorder", "20"}, 2},
      {{"-l", "/nonexistent/libquarnplug.so", "getsinfo"}, 3},
  };
  // Usage errors exit 2 and load failures exit 3; standard output stays empty in each case because
  // the driver prints only after a call was made.
  for (const auto& row : rows) {
    auto r = drive(row.args);
    EXPECT_EQ(r.status, row.status) << (row.args.empty() ? "(none)" : row.args[0]);
    EXPECT_EQ(r.out, "");
  }
  sb_.writeFile("/opt/velta/quarn/lib/libquarnplug.so", "not a library");
  EXPECT_EQ(drive({"getsinfo"}).status, 3);
}

}  // namespace
