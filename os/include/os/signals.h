// Signal helpers shared by the tools' stop handlers.
//
// handleSignals() installs one handler for a set of stop signals;
// endBySignal() is for the tail of a handler that has done its clean-up and
// now ends the process as the signal would have without the handler.
// BlockSignals holds a set of signals back for a scope, so that a handler
// never sees a structure half changed. Both are per thread of the caller
// (sigprocmask); the tools use them from their one thread.
#ifndef QUARN_OS_SIGNALS_H
#define QUARN_OS_SIGNALS_H

#include <signal.h>
#include <stddef.h>

namespace quarn {
namespace os {

// Ends the process by signal `sig` with its default action: the disposition
// back to the default, `sig` unblocked, then raised. Async-signal-safe; for
// a signal whose default action is to continue, it returns.
void endBySignal(int sig);

// Installs `handler` for each of `signals`, all of them blocked while it
// runs. With `keepIgnored`, a signal ignored when this is called (nohup)
// stays ignored.
void handleSignals(void (*handler)(int), const int* signals, size_t count, bool keepIgnored);
template <size_t N>
void handleSignals(void (*handler)(int), const int (&signals)[N], bool keepIgnored) {
  handleSignals(handler, signals, N, keepIgnored);
}

// Blocks the given signals from construction to destruction, then restores
// the mask as it was.
class BlockSignals {
 public:
  BlockSignals(const int* signals, size_t count);
  template <size_t N>
  explicit BlockSignals(const int (&signals)[N]) : BlockSignals(signals, N) {}
  ~BlockSignals();
  BlockSignals(const BlockSignals&) = delete;
  BlockSignals& operator=(const BlockSignals&) = delete;

 private:
  sigset_t old_;
};

}  // namespace os
}  // namespace quarn

#endif  // QUARN_OS_SIGNALS_H
