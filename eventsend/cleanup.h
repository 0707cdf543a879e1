// What quarnics does when it is ended during the configuration refresh, and
// the leftovers of earlier runs that were ended without a chance to clean up.
//
// installSignalHandlers() handles SIGTERM, SIGINT and SIGHUP (those not
// ignored when the program started). Outside the refresh a signal ends the
// process at once, as without the handler. Inside it (between beginRefresh()
// and endRefresh()) the handler only notes the signal and asks the running
// refresh command to end (stopCommands()); the refresh then stops, its
// temporary directory is removed, and the driver ends the process by the
// same signal (endBySignal()).
//
// removeLeftovers() removes the refresh directories "swconfXXXXXX_" that
// killed runs (SIGKILL, a power cut) left in the temporary directory: only
// directories of that pattern, owned by root, not links, older than a second,
// and only while no other quarnics process runs. One process-wide state; not
// for use from threads.
#ifndef QUARN_EVENTSEND_CLEANUP_H
#define QUARN_EVENTSEND_CLEANUP_H

#include <functional>
#include <string>

#include "os/signals.h"

namespace quarnics {

void installSignalHandlers();
/// Marks the refresh as running / ended.
void beginRefresh();
void endRefresh();
/// The signal noted during the refresh, 0 when none.
int caughtSignal();
/// Ends the process by signal `sig` with its default action.
using quarn::os::endBySignal;

/// Removes the leftover refresh directories in `tmpDir`; each removed path
/// is passed to `removed`. Does nothing while another quarnics runs.
void removeLeftovers(const std::string& tmpDir,
                     const std::function<void(const std::string&)>& removed);

}  // namespace quarnics

#endif  // QUARN_EVENTSEND_CLEANUP_H
