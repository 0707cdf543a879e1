/*
 * Thin wrappers over POSIX sigaction and sigprocmask. One ends the process by a signal through its
 * default action. Another gives a set of signals one handler, with the whole set masked while that
 * handler runs. A scoped object blocks signals and puts back the previous mask when it is
 * destroyed.
 */
#include "os/signals.h"

namespace quarn {
namespace os {

void endBySignal(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  // Inside a handler for sig, that signal is blocked, so raise would only leave it pending.
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

void handleSignals(void (*handler)(int), const int* signals, size_t count, bool keepIgnored) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < count; ++i) sigaddset(&sa.sa_mask, signals[i]);
  for (size_t i = 0; i < count; ++i) {
    struct sigaction old {};
    if (keepIgnored && sigaction(signals[i], nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
      continue;
    sigaction(signals[i], &sa, nullptr);
  }
}

BlockSignals::BlockSignals(const int* signals, size_t count) {
  sigset_t set;
  sigemptyset(&set);
  for (size_t i = 0; i < count; ++i) sigaddset(&set, signals[i]);
  sigprocmask(SIG_BLOCK, &set, &old_);
}

BlockSignals::~BlockSignals() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

}  // namespace os
}  // namespace quarn
