// CSendEventSingleSystem: the command line of quarnics and one sending.
//
//   quarnics SEND_LIST -i INCIDENT_NUMBER     (or -iINCIDENT_NUMBER)
//   quarnics SEND_LIST -r EVENT_MESSAGE_FILE  (or -rEVENT_MESSAGE_FILE)
//
// SEND_LIST holds one path a line (line ends removed, empty lines skipped,
// nothing else interpreted; a line longer than kListLineMax refuses it). After investigation
// information for an incident, sendEvent() refreshes the software
// configuration at the centre by running quarncc and then quarncs on a new
// private temporary directory, which is removed afterwards whatever happens;
// each of them gets at most kRefreshSeconds. A SIGTERM, SIGINT or SIGHUP
// during the refresh ends it (see cleanup.h).
//
// Refusals are written to the log only and give 68. Not thread-safe.
#ifndef QUARN_EVENTSEND_SENDEVENTSINGLE_H
#define QUARN_EVENTSEND_SENDEVENTSINGLE_H

#include <string>

#include "sendeventbase.h"

class CSendEventSingleSystem : public CSendEventBase {
 public:
  /// Result when no temporary directory can be made for the refresh.
  static constexpr int kNoTempDir = 78;
  /// Time limit of each refresh step (quarncc, quarncs); at the limit the
  /// step's process group is ended and the run goes on.
  static constexpr int kRefreshSeconds = 3600;

  CSendEventSingleSystem();
  ~CSendEventSingleSystem() override;

  /// Reads the send list and the option. 0 or 68 (reason logged).
  int parseCommandLine(int argc, char** argv);
  /// Sends (commonSendEvent) and, for an incident, refreshes the
  /// configuration (also when nothing could be sent). 0, 1, 78, or the
  /// result of commonSendEvent / a code raised by the wrapper.
  int sendEvent();

  /// The shell command of one refresh step: PROGRAM DIR 2>/dev/null, both quoted.
  static std::string refreshCommand(const std::string& program, const std::string& dir);

 private:
  int readSendList(const char* path);
};

#endif  // QUARN_EVENTSEND_SENDEVENTSINGLE_H
