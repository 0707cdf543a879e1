/*
 * Carries a quarnics run from start to exit code. It sets the umask and the log, then refuses a
 * caller whose real user id is not 0 with 65. Otherwise it installs signal handlers, removes
 * leftover refresh directories from the temporary directory, parses the command line and, only if
 * that returned 0, sends. A caught signal ends the process by that signal once the signal is
 * logged.
 */
#include "quarnics.h"

#include <sys/stat.h>
#include <unistd.h>

#include "cleanup.h"
#include "log.h"
#include "paths.h"
#include "sendeventsingle.h"

namespace quarnics {

int run(int argc, char** argv) {
  umask(022);
  const char* program = argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "quarnics";
  gLog.setForm(CLog::kQuarnics);
  gLog.init(program, nullptr);
  gLog.ilog("### main : %s started.", program);
  const double start = elapsedTime();

  int code = 0;
  if (getuid() != 0) {
    gLog.ilog("not Super-User");
    code = kNotSuperUser;
  } else {
    installSignalHandlers();
    removeLeftovers(quarn::paths::sysPath(quarn::paths::kTmpDir), [](const std::string& path) {
      gLog.ilog("remove leftover \"%s\"", path.c_str());
    });
    try {
      CSendEventSingleSystem sender;
      code = sender.parseCommandLine(argc, argv);
      if (code == 0) code = sender.sendEvent();
    } catch (int raised) {
      code = raised;
    }
  }

  gLog.ilog("ELAPSED:range='executing quarnics', time='%0.6f'", elapsedTime() - start);
  const int sig = caughtSignal();
  if (sig != 0) {
    // Ended as the signal would have ended it, once the refresh is cleaned up.
    gLog.ilog("### main : %s exit. signal = %d", program, sig);
    endBySignal(sig);
  }
  gLog.ilog("### main : %s exit. code = %d", program, code);
  return code;
}

}  // namespace quarnics
