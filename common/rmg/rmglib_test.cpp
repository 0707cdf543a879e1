// The connection wrapper against the stand-in agent, linked as the programs
// link it. Each test gets its own settings file and spool; the presence check
// looks under a sandbox root made once per process.
#include "rmglib.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kvacom.h"
#include "kvacom_standin.h"
#include "sandbox.h"
#include "tempdir.h"

namespace {

using quarntest::readAll;
using quarntest::writeAll;

std::vector<std::string> lines(const std::string& text) { return quarntest::splitLines(text); }

void removeTree(const std::string& dir) {
  if (!quarntest::removeTree(dir)) ADD_FAILURE() << "cannot remove " << dir;
}

// mkdtemp replaces XXXXXX in place and creates the directory; without one the whole run aborts.
std::string makeTempDir() {
  char tmpl[] = "/tmp/rmg-test-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  return tmpl;
}

// The sandbox root of this process (QUARN_TEST_ROOT is read once), removed
// at exit.
const char* testRoot() { return quarntest::privateRoot("rmg-test", {}).c_str(); }

class Wrapper : public ::testing::Test {
 protected:
  // testRoot is called first so the per-process root exists before any presence check. Each test
  // then gets a fresh directory, and KVACOM_CONF and KVACOM_SPOOL point the agent at its settings
  // file and spool there.
  void SetUp() override {
    testRoot();
    dir_ = makeTempDir();
    setenv("KVACOM_CONF", (dir_ + "/kvacom.conf").c_str(), 1);
    setenv("KVACOM_SPOOL", (dir_ + "/spool").c_str(), 1);
  }
  void TearDown() override {
    // Calling the agent directly closes a period left open by a failed test, even when no wrapper
    // destructor ran.
    KVA_StopComm();  // never leave a period open for the next test
    removeTree(dir_);
  }
  void settings(const std::string& text) const { writeAll(dir_ + "/kvacom.conf", text); }
  std::vector<std::string> journal() const {
    // The journal is the agent's one-line-per-call log, kept in this test's own spool.
    return lines(readAll(dir_ + "/spool/" KVA_STANDIN_JOURNAL));
  }
  std::string inboxFile(const std::string& name) const {
    return readAll(dir_ + "/spool/" KVA_STANDIN_INBOX "/" + name);
  }
  // Returns the full path so it can go straight into sendData.
  std::string file(const std::string& name, const std::string& content) const {
    writeAll(dir_ + "/" + name, content);
    return dir_ + "/" + name;
  }
  std::string dir_;
};

// Construction must not call the agent, and destroying an object that never opened a period must
// not stop one, so the journal stays empty. The machine id prints as empty because the constructor
// zeroes it.
TEST_F(Wrapper, ConstructionLeavesTheAgentAloneAndStartsEmpty) {
  {
    CQrnRmgLib rmg;
    EXPECT_EQ(
        rmg.to_s(),
        "\n    m_machineID       = \n    m_lastStatus      = 0\n    m_startedCom      = false\n");
    EXPECT_EQ(rmg.getLastStatus(), 0);
    EXPECT_EQ(rmg.getLastRMErrCode(), 0);
    EXPECT_EQ(rmg.getLastFXErrType(), 0);
    EXPECT_STREQ(rmg.getLastSmtpMsg(), "");
    EXPECT_EQ(rmg.getCenterCode(), 0);
    EXPECT_EQ(rmg.CheckUrl(1), 0);
    EXPECT_EQ(rmg.html_CheckUrl(1), 0);
    EXPECT_EQ(rmg.loadLibrary("/x"), 0);
    rmg.setEnv();
    rmg.setMailTimeout(30);
    rmg.scenarioLoadLibraries();
    rmg.scenarioUnloadLibraries();
  }
  EXPECT_TRUE(journal().empty()) << "neither construction nor destruction calls the agent";
}

// "status = X" gives a successful read. "status: fail R [value] x4" makes reads fail with R,
// optionally leaving a value, and the x4 covers the four questions asked.
TEST_F(Wrapper, StatusQuestionsAnswerOnlyForASuccessfulRead) {
  struct Row {
    const char* settings;
    bool operate, maintenance, stop, maintenanceStop;
    int lastStatus;
  } rows[] = {
      {"status = operating\n", true, false, false, false, 32},
      {"status = maintenance\n", false, true, false, false, 0x10000},
      {"status = stopped\n", false, false, true, false, 0x20000},
      {"status = maintenance-stopped\n", false, false, false, true, 0x30000},
      {"status = 33\n", false, false, false, false, 33},
      // The agent fails but leaves a status behind: nothing is believed, the value is kept.
      {"status: fail -3 operating x4\n", false, false, false, false, 32},
      {"status: fail -3 maintenance x4\n", false, false, false, false, 0x10000},
      // The agent fails and writes nothing: the status the wrapper started with (0).
      {"status: fail -3 x4\n", false, false, false, false, 0},
  };
  for (const Row& row : rows) {
    settings(row.settings);
    // A new object per row, so the last status comes from this row alone, and is 0 when the agent
    // wrote nothing.
    CQrnRmgLib rmg;
    EXPECT_EQ(rmg.isOperate(), row.operate) << row.settings;
    EXPECT_EQ(rmg.isMaintenance(), row.maintenance) << row.settings;
    EXPECT_EQ(rmg.isStop(), row.stop) << row.settings;
    EXPECT_EQ(rmg.isMaintenanceStop(), row.maintenanceStop) << row.settings;
    EXPECT_EQ(rmg.getLastStatus(), row.lastStatus) << row.settings;
  }
}

TEST_F(Wrapper, GetStatusKeepsWhateverTheAgentLeftEvenOnFailure) {
  // The script answers one call per line: a failure that writes nothing, then a failure leaving
  // 0x20000. Later calls get 32.
  settings("status: fail -6\nstatus: fail -7 0x20000\n");
  CQrnRmgLib rmg;
  int status = 1234;
  EXPECT_EQ(rmg.GetStatus(status), -6);
  // 1234 survives the failed read, and GetStatus still stores it as the last status.
  EXPECT_EQ(status, 1234);
  EXPECT_EQ(rmg.getLastStatus(), 1234);
  EXPECT_FALSE(rmg.queryConnection(status));
  // A failing read can still change the last status when the agent writes one.
  EXPECT_EQ(rmg.getLastStatus(), 0x20000);
  EXPECT_TRUE(rmg.queryConnection(status));
  EXPECT_EQ(status, 32);
  EXPECT_EQ(rmg.getLastStatus(), 32);
  int direct = 0;
  // RMG_GetStatus skips the wrapper's bookkeeping but asks the same agent.
  EXPECT_EQ(rmg.RMG_GetStatus(direct), 0);
  EXPECT_EQ(direct, 32);
}

// There are three paths: startCom then stopCom; startCom then a failing RM_StopComm; startCom with
// only the destructor. Each must give exactly one START and one STOP.
TEST_F(Wrapper, PeriodIsOpenedAndClosedOnceWhateverPathEndsIt) {
  {
    CQrnRmgLib rmg;
    rmg.startCom();
    EXPECT_NE(rmg.to_s().find("m_startedCom      = true\n"), std::string::npos);
    rmg.stopCom();
    EXPECT_NE(rmg.to_s().find("m_startedCom      = false\n"), std::string::npos);
  }
  EXPECT_EQ(journal(), (std::vector<std::string>{"START result=0", "STOP result=0"}))
      << "stopCom: no second stop";

  // Only the first stop fails, so the third block's stop succeeds.
  settings("stop: fail -8\n");
  {
    CQrnRmgLib rmg;
    rmg.startCom();
    EXPECT_EQ(rmg.RM_StopComm(), -8) << "RM_StopComm hands back the agent's result";
  }
  {
    CQrnRmgLib rmg;
    rmg.startCom();
  }
  EXPECT_EQ(journal(),
            (std::vector<std::string>{"START result=0", "STOP result=0", "START result=0",
                                      "STOP result=-8", "START result=0", "STOP result=0"}))
      << "after RM_StopComm the destructor does not stop again; an open period is closed by the "
         "destructor";
}

TEST_F(Wrapper, FailedStartThrowsTheAgentCodeAndNeverStops) {
  // The refused start leaves the flag false, so leaving the block adds no STOP.
  settings("start: fail -17\n");
  {
    CQrnRmgLib rmg;
    try {
      rmg.startCom();
      FAIL() << "no exception";
    } catch (const CQrnRmgLib::FailRM_StartCommException& e) {
      EXPECT_EQ(e.code(), -17);
      EXPECT_STREQ(e.what(), "FailRM_StartCommException");
    }
    EXPECT_NE(rmg.to_s().find("m_startedCom      = false\n"), std::string::npos);
  }
  EXPECT_EQ(journal(), std::vector<std::string>{"START result=-17"});
  // The caller may catch it as the base class.
  settings("start: fail 5\n");
  CQrnRmgLib rmg;
  EXPECT_THROW(rmg.startCom(), CQrnRmgLib::CQrnRmgLibException);
}

TEST_F(Wrapper, ExchangesReachTheCentreAndKeepTheLastError) {
  // The content holds a NUL and high bytes, which must reach the inbox unchanged.
  std::string a = file("swconf_host.new", std::string("h,1\0\xa4\xa2\n", 7));
  std::string b = file("b.txt", "second\n");
  // The first notify fails with -72, type 1, code -6. The first data exchange fails busy with
  // -400, type 0, and the second fails with -52, type 2, code 300. Later exchanges succeed.
  settings("notify: error -72 1 -6\ndata: busy\ndata: error -52 2 300\n");
  CQrnRmgLib rmg;
  rmg.startCom();
  char reply[2049] = "untouched";

  EXPECT_EQ(rmg.sendNotify(0x40017, "INCNO=\"1\"", reply), -72);
  EXPECT_EQ(rmg.getLastRMErrCode(), -72);
  EXPECT_EQ(rmg.getLastFXErrType(), 1);
  EXPECT_EQ(rmg.getLastFXErrCode(), -6);
  EXPECT_STREQ(rmg.toString1line(), "(SMTP) RL:-72,Ferrox:-6,Mailsvr:\"\"");
  // setData can supply the server message the agent did not give, and it then shows after Mailsvr.
  rmg.setData({"-72", "1", "-6", "550 refused"});
  EXPECT_STREQ(rmg.toString1line(), "(SMTP) RL:-72,Ferrox:-6,Mailsvr:\"550 refused\"");

  const char* one[] = {a.c_str()};
  EXPECT_EQ(rmg.sendData(0x4010A, one, 1, reply), -400);
  EXPECT_EQ(rmg.getLastRMErrCode(), -400);
  // Type 0 right after the SMTP error shows that Communicate clears the record before each call.
  EXPECT_EQ(rmg.getLastFXErrType(), 0) << "every exchange starts from a clear record";
  EXPECT_STREQ(rmg.getLastSmtpMsg(), "");
  // Type 0 has no type string, so the full text is empty.
  EXPECT_STREQ(rmg.toString(), "");
  EXPECT_EQ(rmg.sendData(0x4010A, one, 1, reply), -52);
  EXPECT_EQ(std::string(rmg.toString()).substr(0, 7), "(HTTP) ");

  const char* two[] = {a.c_str(), b.c_str()};
  EXPECT_EQ(rmg.sendNotify(0x40016, nullptr, reply), 0);
  EXPECT_EQ(rmg.sendData(0x4010D, two, 2, reply), 0);
  EXPECT_EQ(rmg.getLastRMErrCode(), 0);
  EXPECT_STREQ(reply, "untouched") << "the reply buffer is not passed on";
  rmg.stopCom();

  // Failed transfers log "-> -" and put nothing in the inbox. Successful files are named in
  // arrival order with 0001, 0002.
  std::vector<std::string> expected = {
      "START result=0",
      "NOTIFY op=0x40017 arg=0 count=0 result=-72 type=1 code=-6 text=\"INCNO=\\\"1\\\"\"",
      "DATA op=0x4010a arg=0 count=1 result=-400 type=0 code=0",
      "FILE 1/1 \"" + a + "\" -> -",
      "DATA op=0x4010a arg=0 count=1 result=-52 type=2 code=300",
      "FILE 1/1 \"" + a + "\" -> -",
      "NOTIFY op=0x40016 arg=0 count=0 result=0 type=0 code=0 text=NULL",
      "DATA op=0x4010d arg=0 count=2 result=0 type=0 code=0",
      "FILE 1/2 \"" + a + "\" -> \"0001-swconf_host.new\"",
      "FILE 2/2 \"" + b + "\" -> \"0002-b.txt\"",
      "STOP result=0"};
  EXPECT_EQ(journal(), expected);
  EXPECT_EQ(inboxFile("0001-swconf_host.new"), readAll(a));
  EXPECT_EQ(inboxFile("0002-b.txt"), "second\n");
}

TEST_F(Wrapper, ExchangeOutsideAPeriodFailsWithTheAgentCode) {
  CQrnRmgLib rmg;
  // Without startCom the agent refuses the exchange, and the failure is recorded with type 0 like
  // any other.
  EXPECT_EQ(rmg.sendNotify(0x40016, nullptr, nullptr), KVA_E_NOPERIOD);
  EXPECT_EQ(rmg.getLastRMErrCode(), KVA_E_NOPERIOD);
  EXPECT_EQ(rmg.getLastFXErrType(), 0);
}

// The id is written in decimal even when the agent fails: "fail -5" writes nothing and keeps the
// preset 0, while "fail -5 77" leaves 77.
TEST_F(Wrapper, MachineIdIsReadInDecimal) {
  struct Row {
    const char* settings;
    int result;
    const char* id;
  } rows[] = {
      {"id = 4711\n", 0, "4711"},
      {"id = -2147483648\n", 0, "-2147483648"},
      {"id: fail -5\n", -5, "0"},      // nothing written: the preset 0
      {"id: fail -5 77\n", -5, "77"},  // whatever the agent left
  };
  for (const Row& row : rows) {
    settings(row.settings);
    CQrnRmgLib rmg;
    EXPECT_STREQ(rmg.getMachineID(), row.id) << row.settings;
    EXPECT_NE(rmg.to_s().find(std::string("m_machineID       = ") + row.id + "\n"),
              std::string::npos);
    settings(row.settings + std::string(" "));  // restart the script
    char buf[CQrnRmgLib::kMachineIdSize];
    // GetID into a local buffer must give the same text that getMachineID gave, plus the agent's
    // result.
    EXPECT_EQ(rmg.GetID(buf), row.result) << row.settings;
    EXPECT_STREQ(buf, row.id) << row.settings;
  }
  settings("id: fail -9\n");
  CQrnRmgLib rmg;
  // A null buffer skips the formatting but not the agent call; the journal shows that call with
  // id=0.
  EXPECT_EQ(rmg.RMG_GetID(nullptr), -9) << "the agent is asked even without a buffer";
  EXPECT_EQ(journal().back(), "ID result=-9 id=0");
}

TEST_F(Wrapper, PresenceCheckLooksForTheLibraryFile) {
  // The test expects isKvaExist to look under this process's sandbox root.
  const std::string lib = std::string(testRoot()) + "/opt/KDRWkva/lib";
  const std::string so = lib + "/libkvacom.so";
  ASSERT_EQ(std::system(("mkdir -p '" + lib + "'").c_str()), 0);
  struct Row {
    const char* what;
    const char* setup;
    bool present;
  } rows[] = {
      {"missing", "", false},
      {"regular file", "touch libkvacom.so", true},
      {"link to the versioned file",
       "touch libkvacom.so.2.0 && ln -s libkvacom.so.2.0 libkvacom.so", true},
      {"dangling link", "ln -s libkvacom.so.2.0 libkvacom.so", false},
      {"directory", "mkdir libkvacom.so", false},
      {"link to a directory", "mkdir d && ln -s d libkvacom.so", false},
  };
  for (const Row& row : rows) {
    // The directory is emptied before each case, and "true" keeps the command valid when setup is
    // empty.
    ASSERT_EQ(std::system(("cd '" + lib + "' && rm -rf ./* && true " + (*row.setup ? "&& " : "") +
                           row.setup)
                              .c_str()),
              0);
    EXPECT_EQ(isKvaExist(), row.present) << row.what;
    CQrnRmgLib rmg;
    // isVeltaInstalled must give the same answer as isKvaExist.
    EXPECT_EQ(rmg.isVeltaInstalled(), row.present) << row.what;
  }
}

TEST_F(Wrapper, FuncEntryThrowsThirtyThreeAndExceptionsNameThemselves) {
  CQrnRmgLib rmg;
  // getFuncEntry throws a bare int, so only catch (int) sees it.
  try {
    rmg.getFuncEntry("RM_Anything");
    FAIL() << "no exception";
  } catch (int code) {
    EXPECT_EQ(code, 33);
  }
  EXPECT_STREQ(CQrnRmgLib::CQrnRmgLibException(1).what(), "CQrnRmgLibException");
  EXPECT_STREQ(CQrnRmgLib::FailGetStatusRmsLibException(2).what(), "FailGetStatusRmsLibException");
  EXPECT_STREQ(CQrnRmgLib::UnsupportCenterCodeException(3).what(), "UnsupportCenterCodeException");
  EXPECT_STREQ(CQrnRmgLib::FailRM_SetEnvException(4).what(), "FailRM_SetEnvException");
  EXPECT_EQ(CQrnRmgLib::UnsupportCenterCodeException(3).code(), 3);
}

TEST_F(Wrapper, DebugLinesGoToStandardError) {
  CQrnRmgLib rmg;
  testing::internal::CaptureStderr();
  rmg.LOGDEBUG(std::string("state ") + "ok");
  // A null pointer still prints a newline, giving the empty second line.
  rmg.LOGDEBUG(static_cast<const char*>(nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "state ok\n\n");
}

}  // namespace
