// What quarncs removes when it is ended early, and the leftovers of earlier
// runs that were ended without a chance to clean up.
//
// SignalCleanup remembers a few paths (the temporary directory, the
// transmission copy, a hidden replacement of the ".csv") and, once
// installed, removes them when SIGTERM, SIGINT or SIGHUP ends the process;
// the signal then ends it as before. The handler only calls unlink, rmdir,
// sigaction and raise. One process-wide set; not for use from threads.
//
// removeLeftovers() removes what runs killed outright (SIGKILL, a power cut)
// left behind, but only names of quarncs's own patterns, owned by the caller,
// older than a second, and only while no other quarncs process runs.
#ifndef QUARN_CONFSEND_CLEANUP_H
#define QUARN_CONFSEND_CLEANUP_H

#include <functional>
#include <string>

#include "os/child.h"

namespace confsend {

class SignalCleanup {
 public:
  /// Installs the handler for SIGTERM, SIGINT and SIGHUP.
  static void install();
  /// Remembers `path` (a file, or an empty directory removed after the files
  /// remembered later); false when the path is too long or the set is full.
  static bool add(const std::string& path, bool isDir);
  /// Forgets `path`.
  static void drop(const std::string& path);
};

/// True when another process than this one runs the program file this
/// process runs (its executable is the same file).
using quarn::os::otherInstanceRuns;

/// Removes the leftovers of earlier runs: in `tmpDir` the directories
/// "quarntmpXXXXXX" (with what they hold) and files "quarnnewXXXXXX", in
/// `exportDir` the files ".swconf_HOST.csv.XXXXXX" of `host`. Each removed
/// path is passed to `removed`. Does nothing while another quarncs runs.
void removeLeftovers(const std::string& tmpDir, const std::string& exportDir,
                     const std::string& host,
                     const std::function<void(const std::string&)>& removed);

}  // namespace confsend

#endif  // QUARN_CONFSEND_CLEANUP_H
