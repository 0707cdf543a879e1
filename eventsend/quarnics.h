// The program quarnics: checks it runs as the super-user, reads its command
// line (CSendEventSingleSystem), sends, and logs the start, the elapsed time
// and the exit code to its log (QUARN_LOG, else
// /var/opt/VADOzuvazor/log/msg_action.log).
//
// Exit codes: 0 sent; 1 nothing sent (connection not operating or start of
// communication refused); 65 not the super-user; 68 command line, send list
// or message file refused, or a bad event type; 78 no temporary directory
// for the configuration refresh; any other value is an agent failure code
// passed through.
#ifndef QUARN_EVENTSEND_QUARNICS_H
#define QUARN_EVENTSEND_QUARNICS_H

namespace quarnics {

constexpr int kNotSuperUser = 65;

/// Everything main does; returns the exit code.
int run(int argc, char** argv);

}  // namespace quarnics

#endif  // QUARN_EVENTSEND_QUARNICS_H
