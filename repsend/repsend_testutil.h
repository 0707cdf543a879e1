// Test support of rep_send's black-box tests: a sandbox with rep_send
// unpacked in a launch directory (as the launcher leaves it), the stand-in
// agent, a fake quarnics that records its calls and keeps copies of what it
// was given, a fake rpm, and a pseudo-terminal session for the screens.
//
// Not thread-safe; one Box per test.
#ifndef QUARN_REPSEND_TESTUTIL_H
#define QUARN_REPSEND_TESTUTIL_H

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "constants.h"
#include "sandbox.h"
#include "terminal.h"
#include "waiting.h"

namespace repsendtest {

/// Where rep_send is unpacked inside the sandbox (a fixed path of the sandbox).
extern const char kLaunch[];
/// The fake quarnics: its journal and the folder of what it received.
extern const char kQuarnicsLog[];
extern const char kSent[];
using quarntest::kHost;

struct BoxOptions {
  bool blade = false;        ///< install the partition-manager build as rep_send
  bool extractor = false;    ///< put the stand-in qvextract beside rep_send
  bool quarnPackage = true;  ///< the fake rpm knows the package "quarn"
  bool osPackage = true;     ///< the fake rpm knows the owner of the release file
};

class Box {
 public:
  explicit Box(const BoxOptions& o = BoxOptions());

  quarntest::Sandbox sb;

  /// Absolute path of rep_send in the sandbox.
  std::string program() const;
  /// Path inside the sandbox of a fixed path.
  std::string path(const std::string& fixed) const { return sb.path(fixed); }
  /// Writes a file of `bytes` zero bytes (or the text) at a fixed path.
  std::string makeFile(const std::string& fixed, long long bytes) const;
  std::string makeText(const std::string& fixed, const std::string& text) const;

  /// Runs rep_send with `args` in directory `cwd` (fixed path; default the
  /// sandbox's /home).
  quarntest::RunResult run(const std::vector<std::string>& args, const std::string& cwd = "/home",
                           const std::string& stdinText = "") const;

  /// The fake quarnics's calls, one "ARGS [a] [b] ..." line each.
  std::vector<std::string> quarnicsCalls() const;
  /// Names the fake quarnics received (copies in kSent, "N-basename").
  std::vector<std::string> sentNames() const;
  /// The send list the last call was given.
  std::string lastList() const;
  /// rep_send's log lines without time stamp and process.
  std::vector<std::string> logLines(const std::string& logFixed = "") const;
  /// Names left in the sandbox's /tmp.
  std::vector<std::string> tmpLeft() const;
  /// Makes the fake quarnics fail (exit status) or wait until `release`
  /// exists after writing its process id to `started`.
  void quarnicsStatus(int status);
  void quarnicsWaitFor(const std::string& startedFixed, const std::string& releaseFixed);

 private:
  void writeQuarnics();
  int quarnicsStatus_ = -1;  // -1: behave like quarnics (refuse without -i/-r)
  std::string started_, release_;
};

/// Runs `plant` in a child that has dropped to uid and gid 65534, as a
/// hostile local user would; true when it ended with status 0.
bool asNobody(const std::function<bool()>& plant);
/// Lets uid 65534 write into the sandbox directory `fixed` (mode 0777; its
/// parents 0755 up to the sandbox root).
void openToAll(const Box& b, const std::string& fixed);

/// A program run on a pseudo-terminal, driven as an operator would (24 x 80,
/// output kept without carriage returns: see ptyOptions()).
using quarntest::Pty;
quarntest::PtyOptions ptyOptions();

}  // namespace repsendtest

#endif  // QUARN_REPSEND_TESTUTIL_H
