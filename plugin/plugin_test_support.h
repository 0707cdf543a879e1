// Shared fixture of the plug-in, quarnsend and sending-script tests.
//
// A sandbox installation with the real quarncc, quarncs, quarnsend, the two
// sending scripts, libquarnplug.so, the stand-in agent and its driver
// kva_agentdriver, a fixed host name and a fake rpm. The test process is made
// a child subreaper, so that what the plug-in starts in the background (and
// what that starts) is adopted by the test when its parent ends: waiting for
// every descendant shows deterministically what ran, and that nothing else
// does.
#ifndef QUARN_PLUGIN_TEST_SUPPORT_H
#define QUARN_PLUGIN_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent.h"
#include "constants.h"
#include "sandbox.h"
#include "waiting.h"

namespace plugintest {

using quarntest::kAgentConf;
using quarntest::kExport;
using quarntest::kHost;
using quarntest::kInbox;
using quarntest::kJournal;
extern const char kBin[];

/// UTF-8 text converted to EUC-JP.
std::string eucjp(const std::string& utf8);

/// Lines of a configuration file that holds the whole configuration for the
/// fixture's packages, checked: own-package record, OS record, one record
/// per package, "EOF". Returns an explanation, or "" when the text is whole.
std::string wholeConfigurationProblem(const std::string& text,
                                      const std::vector<std::string>& packages);

class PluginTest : public ::testing::Test {
 protected:
  PluginTest();
  void TearDown() override;

  /// Makes the fake rpm list `names` (besides the suite's own package);
  /// `rpmPrelude`: shell lines the fake rpm runs first on every call.
  void packages(const std::vector<std::string>& names, const std::string& rpmPrelude = "");
  /// Settings of the stand-in agent.
  void agent(const std::string& settings) { sb_.writeFile(kAgentConf, settings); }
  /// Runs kva_agentdriver with `args`.
  quarntest::RunResult drive(const std::vector<std::string>& args) const;
  /// Waits (at most `seconds`) until every descendant of the test has ended.
  /// False (and a test failure) when some are still running at the limit.
  bool waitDescendants(int seconds = 120);

  std::string exportFile(const std::string& suffix) const {
    return std::string(kExport) + "/swconf_" + kHost + suffix;
  }
  std::vector<std::string> inbox() const { return quarntest::agentInbox(sb_); }
  std::vector<std::string> exportDir() const { return quarntest::listDir(sb_.path(kExport)); }
  /// Lines of the stand-in agent's journal.
  std::vector<std::string> journal() const { return quarntest::agentJournal(sb_); }
  /// Replaces a program of the package's bin with a shell script.
  void fakeProgram(const std::string& name, const std::string& body) const;

  quarntest::Sandbox sb_;
  std::vector<std::string> packages_;
};

}  // namespace plugintest

#endif  // QUARN_PLUGIN_TEST_SUPPORT_H
