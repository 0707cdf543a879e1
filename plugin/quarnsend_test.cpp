// quarnsend in a sandbox: the real sending scripts, collector and sender, or
// a fake scsend.sh where a script's answer has to be chosen.
#include "plugin_test_support.h"

namespace {

using plugintest::eucjp;
using plugintest::PluginTest;

// Same texts as CQuarnSend's messages, converted from UTF-8 so the output can be compared byte for
// byte with the EUC-JP bytes.
const std::string kCompleted = eucjp("構成情報送信が完了しました") + "\n";
const std::string kNotOperating = eucjp("現在運用中でないため実行できません") + "\n";
const std::string kNotCompleted = eucjp("構成情報送信が完了しませんでした") + "\n";

class Quarnsend : public PluginTest {};

TEST_F(Quarnsend, WhileOperatingSendsAndShowsTheScriptsLinesAfterTheResult) {
  sb_.setEnv("LANG", "ja_JP.eucJP");
  // The extra arguments show that quarnsend ignores them; the expected output ends at the script's
  // last line, with no newline.
  auto r = sb_.run({"quarnsend", "ignored", "-x"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string exportDir = sb_.path(plugintest::kExport);
  EXPECT_EQ(r.out,
            kCompleted + "\n" + "scsend: collecting the software configuration into " + exportDir +
                "\n"
                "scsend: collected\n"
                "scsend: sending it to the support centre if it changed since it was last sent\n"
                "scsend: sent");
  ASSERT_EQ(inbox(), std::vector<std::string>{"0001-swconf_host-a.csv"});
  EXPECT_EQ(
      plugintest::wholeConfigurationProblem(
          sb_.readFile(std::string(plugintest::kInbox) + "/0001-swconf_host-a.csv"), packages_),
      "");
}

TEST_F(Quarnsend, NotOperatingPrintsOnlyThatAndRunsNothing) {
  // Each setting must make isOperate() false: run() returns -1, which the shell sees as 255, and
  // the marker file the fake script would write must not appear.
  for (const char* settings :
       {"status = maintenance\n", "status = stopped\n", "status: fail -3\n"}) {
    SCOPED_TRACE(settings);
    agent(settings);
    fakeProgram("scsend.sh", "echo ran > \"$QUARN_TEST_ROOT/script-ran\"\n");
    auto r = sb_.run({"quarnsend"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kNotOperating);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(sb_.exists("/script-ran"));
  }
}

// Each row replaces scsend.sh and checks that its exit status becomes quarnsend's and that only
// its standard output follows the result line, blank lines kept (one, empty, three).
TEST_F(Quarnsend, ResultOfTheScript) {
  struct Row {
    const char* name;
    const char* script;
    int status;
    std::string out;
  } rows[] = {
      {"silent success", "exit 0\n", 0, kCompleted},
      {"success with lines", "echo one; echo; echo three\n", 0, kCompleted + "\none\n\nthree"},
      {"error output is dropped", "echo seen; echo hidden >&2\n", 0, kCompleted + "\nseen"},
      {"failure with a line", "echo 'scsend: sending failed'; exit 3\n", 3,
       kNotCompleted + "\nscsend: sending failed"},
      {"silent failure", "exit 254\n", 254, kNotCompleted},
      // The shell running the command line reports the killed script as 128 + 9
      // (or, when it executed the script in its own place, the kill itself: -1).
      {"killed", "echo before; kill -9 $$\n", 137, kNotCompleted + "\nbefore"},
      {"gets -v", "echo \"$#:$1\"\n", 0, kCompleted + "\n1:-v"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fakeProgram("scsend.sh", row.script);
    auto r = sb_.run({"quarnsend"});
    if (row.status == 137) {
      EXPECT_TRUE(r.status == 137 || r.status == 255) << r.status;
    } else {
      EXPECT_EQ(r.status, row.status);
    }
    EXPECT_EQ(r.out, row.out);
  }
  // With the script gone the shell cannot find it and exits 127, which run() reports as not
  // completed, with no lines after it.
  unlink(sb_.path(std::string(plugintest::kBin) + "/scsend.sh").c_str());
  auto r = sb_.run({"quarnsend"});
  EXPECT_EQ(r.status, 127) << "a missing script is the shell's 127";
  EXPECT_EQ(r.out, kNotCompleted);
}

}  // namespace
