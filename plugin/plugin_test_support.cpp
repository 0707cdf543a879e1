/*
 * Builds the sandbox fixture that the plug-in tests share. The constructor installs the package's
 * programs, the plug-in library, the agent driver and a fake rpm, and makes the test process a
 * subreaper. drive then runs the driver inside that sandbox. packages records which package list
 * wholeConfigurationProblem expects. waitDescendants reaps every process left behind before
 * TearDown checks that /tmp is empty.
 */
#include "plugin_test_support.h"

#include <errno.h>
#include <iconv.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <stdexcept>

#include "rpmdb.h"

namespace plugintest {

const char kBin[] = "/opt/velta/quarn/bin";

// Converts in a single iconv call and throws when the converter cannot be opened or the conversion
// fails.
std::string eucjp(const std::string& utf8) {
  iconv_t cd = iconv_open("EUC-JP", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open EUC-JP");
  std::string in = utf8;
  // The buffer holds twice the input plus 16 bytes; afterwards ol counts the bytes left unused, so
  // the resize keeps only what iconv wrote.
  std::string out(in.size() * 2 + 16, '\0');
  char* ip = &in[0];
  char* op = &out[0];
  size_t il = in.size(), ol = out.size();
  size_t rc = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) throw std::runtime_error("iconv " + utf8);
  out.resize(out.size() - ol);
  return out;
}

// Returns an empty string for a whole configuration, otherwise a description of the first
// mismatch. With three packages a whole configuration has six lines: the own-package record, the
// OS record, one LX-F1 record per package in the given order, and "EOF".
std::string wholeConfigurationProblem(const std::string& text,
                                      const std::vector<std::string>& packages) {
  std::vector<std::string> lines = quarntest::splitLines(text);
  if (text.empty() || text.back() != '\n') return "no line end at the end";
  if (lines.size() != packages.size() + 3) {
    return "expected " + std::to_string(packages.size() + 3) + " lines, got " +
           std::to_string(lines.size());
  }
  const std::string head = "\"LX-HD\",\"quarn\",\"3.4.1\",\"1\",", tail = ",\"host-a\"";
  // The length check stops the tail comparison from starting before the beginning of a short line.
  if (lines[0].rfind(head, 0) != 0 || lines[0].size() < head.size() + tail.size() ||
      lines[0].compare(lines[0].size() - tail.size(), tail.size(), tail) != 0) {
    return "own-package record: " + lines[0];
  }
  if (lines[1].rfind("\"LX-OS\",", 0) != 0) return "OS record: " + lines[1];
  for (size_t i = 0; i < packages.size(); ++i) {
    if (lines[2 + i].rfind("\"LX-F1\",\"" + packages[i] + "\",", 0) != 0)
      return "package record: " + lines[2 + i];
  }
  if (lines.back() != "\"EOF\"") return "last line: " + lines.back();
  return "";
}

PluginTest::PluginTest() {
  // Orphans of the test's children (the plug-in's background script) come
  // back to the test, which reaps them in waitDescendants().
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  for (const char* program : {"quarncc", "quarncs", "quarnsend", "scsend.sh", "scsend_lib.sh"}) {
    sb_.installProgram(program);
  }
  sb_.installLibrary("libquarnplug.so", "/opt/velta/quarn/lib");
  sb_.installProgram("kva_agentdriver", "/opt/KDRWkva/bin");
  sb_.installAgent();
  sb_.writeFile("/opt/velta/quarn/etc/quarn.conf", "FORMAT_VER=1.0\n");
  sb_.writeFile("/etc/redhat-release", "Velta Linux release 9\n");
  sb_.setHostName(kHost);
  packages({"bash", "coreutils", "rpm"});
}

void PluginTest::TearDown() {
  waitDescendants();
  EXPECT_EQ(quarntest::listDir(sb_.path("/tmp")), std::vector<std::string>{})
      << "temporary files left behind";
}

// The quarn 3.4.1-1 entry in the installed list is what the head checked by
// wholeConfigurationProblem expects. Tests use rpmPrelude to stall or hold the listing.
void PluginTest::packages(const std::vector<std::string>& names, const std::string& rpmPrelude) {
  packages_ = names;
  quarntest::FakeRpm rpm;
  rpm.prelude = rpmPrelude;
  for (const std::string& n : names) {
    rpm.qaOutput += "NAME=" + n + "\nVERSION=1.0\nRELEASE=1\nVENDOR=Velta Example\n";
  }
  rpm.installed = {{"quarn", "3.4.1", "1", "", "", {}},
                   {"velta-release", "9", "1", "", "", {"/etc/redhat-release"}}};
  quarntest::installFakeRpm(sb_, rpm);
}

quarntest::RunResult PluginTest::drive(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {sb_.path("/opt/KDRWkva/bin/kva_agentdriver")};
  argv.insert(argv.end(), args.begin(), args.end());
  return sb_.run(argv);
}

// Reaps without blocking every 20 ms until waitpid reports ECHILD. For example, seconds = 10
// allows 500 rounds, about ten seconds.
bool PluginTest::waitDescendants(int seconds) {
  struct timespec pause = {0, 20 * 1000 * 1000};
  for (int waited = 0; waited < seconds * 50; ++waited) {
    int st;
    pid_t r;
    while ((r = waitpid(-1, &st, WNOHANG)) > 0) {
    }
    if (r < 0 && errno == ECHILD) return true;
    nanosleep(&pause, nullptr);
  }
  ADD_FAILURE() << "processes started by the test still run after " << seconds << " s";
  return false;
}

// Overwrites the program of that name in kBin with an executable /bin/sh script; installProgram
// puts the real one back.
void PluginTest::fakeProgram(const std::string& name, const std::string& body) const {
  sb_.writeFile(std::string(kBin) + "/" + name, "#!/bin/sh\n" + body, 0755);
}

}  // namespace plugintest
