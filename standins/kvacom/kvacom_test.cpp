// Behaviour of the stand-in agent library, called in-process as the suite's
// programs call it.
#include "kvacom.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kvacom_standin.h"
#include "sandbox.h"

namespace {

using quarntest::readAll;
using quarntest::writeAll;

std::vector<std::string> lines(const std::string& text) { return quarntest::splitLines(text); }

// Names starting with a dot are skipped, which hides the library's half-written .incoming-
// temporary files. Sorting makes comparisons independent of readdir order.
std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A private settings file and spool per test; the period is closed again
// afterwards so tests run in one process do not see each other's period.
class Agent : public ::testing::Test {
 protected:
  // Every test gets its own temporary directory. KVACOM_CONF and KVACOM_SPOOL point into it, and
  // QUARN_TEST_ROOT is cleared so only these overrides decide the paths. The settings file starts
  // out absent, which the library reads as empty settings.
  void SetUp() override {
    char tmpl[] = "/tmp/kvacom-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("KVACOM_CONF", conf().c_str(), 1);
    setenv("KVACOM_SPOOL", spool().c_str(), 1);
    unsetenv("QUARN_TEST_ROOT");
  }
  // The period flag is global to the library and survives between tests in one process. Stopping
  // clears it even when the stop itself fails, for example with KVA_E_NOPERIOD when no period is
  // open.
  void TearDown() override {
    KVA_StopComm();
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string conf() const { return dir_ + "/kvacom.conf"; }
  std::string spool() const { return dir_ + "/spool"; }
  std::string inbox() const { return spool() + "/" KVA_STANDIN_INBOX; }
  std::vector<std::string> journal() const {
    return lines(readAll(spool() + "/" KVA_STANDIN_JOURNAL));
  }
  void settings(const std::string& text) const { writeAll(conf(), text); }
  std::string file(const std::string& name, const std::string& content) const {
    std::string p = dir_ + "/" + name;
    writeAll(p, content);
    return p;
  }
  // A local result is passed when the caller wants none, so the library always has somewhere to
  // write errType and errCode. An empty list gives count 0, which with a transfer code is refused
  // as KVA_E_BADARG.
  int transfer(unsigned long op, std::vector<const char*> paths, KvaCommResult* r = nullptr) {
    KvaCommResult local = {0, 0, 0};
    return KVA_Communicate(op, 0, static_cast<int>(paths.size()), paths.data(), r ? r : &local);
  }
  // Count 0 with an op that is not a transfer code makes the library treat data as text to
  // journal; nullptr is journalled as NULL.
  int notify(unsigned long op, const char* text, KvaCommResult* r = nullptr) {
    KvaCommResult local = {0, 0, 0};
    return KVA_Communicate(op, 0, 0, const_cast<char*>(text), r ? r : &local);
  }

  std::string dir_;
};

TEST_F(Agent, WithoutSettingsOperatesAndDeliversEveryExchangeInOrder) {
  // The explicit length keeps the leading NUL byte, which a C string would cut off.
  std::string binary(
      "\0\x01\xff"
      "EUC\xa4\xa2\n",
      9);
  std::string big(200000, 'x');
  // Scattering index bytes through the 200000-byte file makes a misordered or truncated copy
  // visible. The file is also larger than the library's 65536-byte copy buffer, so the copy takes
  // several reads.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>(i);
  std::string a = file("swconf_h.new", binary);
  std::string b = file("big file", big);

  int status = -1, id = -1, n = 0;
  EXPECT_EQ(KVA_GetStatus(0, &status), 0);
  EXPECT_EQ(status, KVA_STATUS_OPERATING);
  EXPECT_EQ(KVA_GetID(&id), 0);
  EXPECT_GT(id, 0);
  ASSERT_EQ(KVA_StartComm(0, &n), 0);
  EXPECT_EQ(notify(0x40017, "INCNO=\"1-2\",HOSTNAME=\"h\"\n"), 0);
  EXPECT_EQ(notify(0x40016, nullptr), 0);
  EXPECT_EQ(transfer(0x4010A, {a.c_str()}), 0);
  EXPECT_EQ(transfer(0x4010D, {a.c_str(), b.c_str()}), 0);
  EXPECT_EQ(KVA_StopComm(), 0);

  // Quotes and the newline in the notify text come back escaped, the op is printed as lowercase
  // hex, and the inbox names carry a running number (0001, 0002, 0003) that continues across
  // transfers.
  EXPECT_EQ(journal(), (std::vector<std::string>{
                           "STATUS result=0 status=32", "ID result=0 id=" + std::to_string(id),
                           "START result=0",
                           "NOTIFY op=0x40017 arg=0 count=0 result=0 type=0 code=0 "
                           "text=\"INCNO=\\\"1-2\\\",HOSTNAME=\\\"h\\\"\\n\"",
                           "NOTIFY op=0x40016 arg=0 count=0 result=0 type=0 code=0 text=NULL",
                           "DATA op=0x4010a arg=0 count=1 result=0 type=0 code=0",
                           "FILE 1/1 \"" + a + "\" -> \"0001-swconf_h.new\"",
                           "DATA op=0x4010d arg=0 count=2 result=0 type=0 code=0",
                           "FILE 1/2 \"" + a + "\" -> \"0002-swconf_h.new\"",
                           "FILE 2/2 \"" + b + "\" -> \"0003-big file\"", "STOP result=0"}));
  EXPECT_EQ(listDir(inbox()),
            (std::vector<std::string>{"0001-swconf_h.new", "0002-swconf_h.new", "0003-big file"}));
  EXPECT_EQ(readAll(inbox() + "/0001-swconf_h.new"), binary);
  EXPECT_EQ(readAll(inbox() + "/0003-big file"), big);
}

TEST_F(Agent, StatusAndIdComeFromTheSettings) {
  struct Row {
    const char* text;
    int status;
    int id;
  } rows[] = {
      {"status = maintenance\nid = 42\n", 0x10000, 42},
      {"status = stopped  # comment\n", 0x20000, 100001},
      {"status=maintenance-stopped\n", 0x30000, 100001},
      {"status = 0x10000\nid = -7\n", 0x10000, -7},
      {"status = 5\n", 5, 100001},
  };
  // Each row overwrites the settings file; every call reads the settings again, so no restart is
  // needed between rows.
  for (const Row& row : rows) {
    settings(row.text);
    int status = 0, id = 0;
    EXPECT_EQ(KVA_GetStatus(0, &status), 0) << row.text;
    EXPECT_EQ(status, row.status) << row.text;
    EXPECT_EQ(KVA_GetID(&id), 0) << row.text;
    EXPECT_EQ(id, row.id) << row.text;
  }
}

// Script lines answer the calls of their kind in order, so the first two status calls fail with -3
// and -4. Once a kind's lines are used up, its calls succeed with the configured values.
TEST_F(Agent, ScriptAnswersTheNextCallsOfEachKindThenSucceeds) {
  settings(
      "start: fail -12\n"
      "status: fail -3 maintenance\n"
      "status: fail -4\n"
      "id: fail -5 77\n"
      "notify: error -72 1 -6\n"
      "data: busy x2\n"
      "data: timeout\n"
      "data: error -52 2 300\n");
  std::string f = file("f", "payload");
  int status = 99, id = 99, n = 0;
  EXPECT_EQ(KVA_GetStatus(0, &status), -3);
  EXPECT_EQ(status, 0x10000) << "a failing status call may still write a value";
  status = 99;
  EXPECT_EQ(KVA_GetStatus(0, &status), -4);
  EXPECT_EQ(status, 99) << "without a value nothing is written";
  EXPECT_EQ(KVA_GetStatus(0, &status), 0);
  EXPECT_EQ(status, 32);
  EXPECT_EQ(KVA_GetID(&id), -5);
  EXPECT_EQ(id, 77);

  // A failed start leaves the period closed, so the following notify is refused before it reaches
  // the script. The notify line is therefore still unused for the notify after the successful
  // start.
  EXPECT_EQ(KVA_StartComm(0, &n), -12);
  EXPECT_EQ(notify(0x40017, "x"), KVA_E_NOPERIOD) << "a failed start opens no period";
  ASSERT_EQ(KVA_StartComm(0, &n), 0);

  KvaCommResult r = {0, 0, 0};
  EXPECT_EQ(notify(0x40017, "x", &r), -72);
  EXPECT_EQ(r.errType, 1);
  EXPECT_EQ(r.errCode, -6);
  EXPECT_EQ(notify(0x40017, "x"), 0);

  // "busy x2" answers two transfers. errType and errCode are copied only when the result comes
  // from the script, so the refused and busy steps leave them at 0.
  struct Step {
    int result;
    int type;
    int code;
  } steps[] = {{KVA_RESULT_BUSY, 0, 0},
               {KVA_RESULT_BUSY, 0, 0},
               {KVA_RESULT_TIMEOUT, 0, 0},
               {-52, 2, 300},
               {0, 0, 0}};
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    KvaCommResult rr = {0, 0, 0};
    EXPECT_EQ(transfer(0x4010A, {f.c_str()}, &rr), steps[i].result) << "transfer " << i;
    EXPECT_EQ(rr.errType, steps[i].type) << "transfer " << i;
    EXPECT_EQ(rr.errCode, steps[i].code) << "transfer " << i;
  }
  // Files are delivered only when the result is 0, so the fifth transfer is the first delivery and
  // gets number 0001.
  EXPECT_EQ(listDir(inbox()), std::vector<std::string>{"0001-f"})
      << "only the successful transfer delivers";
  auto j = journal();
  EXPECT_NE(
      std::find(j.begin(), j.end(), "DATA op=0x4010a arg=0 count=1 result=-400 type=0 code=0"),
      j.end());
  EXPECT_NE(std::find(j.begin(), j.end(), "FILE 1/1 \"" + f + "\" -> -"), j.end());
  EXPECT_NE(
      std::find(j.begin(), j.end(), "DATA op=0x4010a arg=0 count=1 result=-52 type=2 code=300"),
      j.end());
}

// The child takes the first start line, and the parent, sharing the spool's state file, gets the
// second. Adding a trailing blank line changes the file, which the test expects to reset the
// counters.
TEST_F(Agent, ScriptIsConsumedAcrossProcessesAndRestartsWhenTheSettingsChange) {
  settings("start: fail -1\nstart: fail -2\n");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // _exit ends the child without running the parent's exit handlers or flushing inherited output.
  // The exit status reports whether the child got -1.
  if (pid == 0) _exit(KVA_StartComm(0, nullptr) == -1 ? 0 : 1);
  int ws = 0;
  ASSERT_EQ(waitpid(pid, &ws, 0), pid);
  ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
  EXPECT_EQ(KVA_StartComm(0, nullptr), -2) << "the child used the first line";
  settings("start: fail -1\nstart: fail -2\n\n");
  EXPECT_EQ(KVA_StartComm(0, nullptr), -1) << "a changed file starts from its first line";
}

TEST_F(Agent, MisuseFailsWithACodeAndDeliversNothing) {
  std::string f = file("f", "x");
  std::string dirPath = dir_;
  std::string missing = dir_ + "/missing";
  const char* nullEntry[] = {f.c_str(), nullptr};
  KvaCommResult r = {0, 0, 0};

  EXPECT_EQ(transfer(0x4010A, {f.c_str()}), KVA_E_NOPERIOD);
  EXPECT_EQ(notify(0x40016, nullptr), KVA_E_NOPERIOD);
  EXPECT_EQ(KVA_StopComm(), KVA_E_NOPERIOD);
  EXPECT_EQ(KVA_GetStatus(0, nullptr), KVA_E_BADARG);
  EXPECT_EQ(KVA_GetID(nullptr), KVA_E_BADARG);

  ASSERT_EQ(KVA_StartComm(0, nullptr), 0);
  EXPECT_EQ(KVA_StartComm(0, nullptr), KVA_E_INPERIOD);
  struct Row {
    const char* what;
    int count;
    void* data;
    int result;
  } rows[] = {
      {"null path array", 1, nullptr, KVA_E_BADARG},
      {"transfer code without files", 0, nullptr, KVA_E_BADARG},
      {"negative count", -1, nullptr, KVA_E_BADARG},
      {"null entry", 2, nullEntry, KVA_E_BADARG},
  };
  // Every row uses transfer code 0x4010A, so even count 0 takes the transfer path and fails the
  // count or array check.
  for (const Row& row : rows)
    EXPECT_EQ(KVA_Communicate(0x4010A, 0, row.count, row.data, &r), row.result) << row.what;
  EXPECT_EQ(transfer(0x4010A, {missing.c_str()}), KVA_E_UNREADABLE);
  EXPECT_EQ(transfer(0x4010A, {dirPath.c_str()}), KVA_E_UNREADABLE);
  // All paths are checked before anything is delivered, so the readable first file is not copied
  // either.
  EXPECT_EQ(transfer(0x4010D, {f.c_str(), missing.c_str()}), KVA_E_UNREADABLE) << "all or nothing";
  EXPECT_TRUE(listDir(inbox()).empty());
  // Refused exchanges return before the period flag changes, so the period opened earlier is still
  // usable.
  EXPECT_EQ(transfer(0x4010A, {f.c_str()}), 0) << "the period survives refused exchanges";
  EXPECT_EQ(KVA_StopComm(), 0);
}

// The parse failure is caught when the session opens, before any call-specific check, so every
// entry point returns KVA_E_SETTINGS.
TEST_F(Agent, InvalidSettingsFailEveryCall) {
  settings("status = operating\nbogus line\n");
  int status = 0;
  EXPECT_EQ(KVA_GetStatus(0, &status), KVA_E_SETTINGS);
  EXPECT_EQ(KVA_StartComm(0, nullptr), KVA_E_SETTINGS);
  EXPECT_EQ(KVA_GetID(&status), KVA_E_SETTINGS);
}

// The root is given with a trailing slash, which the library strips, so the settings and spool
// paths come out as root plus the fixed locations.
TEST_F(Agent, LivesUnderTheTestRootWithoutOverrides) {
  unsetenv("KVACOM_CONF");
  unsetenv("KVACOM_SPOOL");
  setenv("QUARN_TEST_ROOT", (dir_ + "/").c_str(), 1);
  std::string etc = dir_ + "/opt/KDRWkva/etc";
  ASSERT_EQ(system(("mkdir -p '" + etc + "'").c_str()), 0);
  writeAll(dir_ + KVA_STANDIN_SETTINGS, "id = 5150\n");
  int id = 0;
  EXPECT_EQ(KVA_GetID(&id), 0);
  EXPECT_EQ(id, 5150);
  EXPECT_EQ(readAll(dir_ + KVA_STANDIN_SPOOL "/" KVA_STANDIN_JOURNAL), "ID result=0 id=5150\n");
}

// With only KVACOM_CONF set and no root, a test build of the library refuses the call before
// reading settings, so the id stays untouched.
TEST_F(Agent, TestBuildRefusesTheRealInstallation) {
  unsetenv("KVACOM_SPOOL");
  int id = 0;
  EXPECT_EQ(KVA_GetID(&id), KVA_E_SPOOL);
  EXPECT_EQ(id, 0);
}

}  // namespace
