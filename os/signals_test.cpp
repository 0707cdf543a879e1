/*
 * Exercises the signal helpers inside the test process, saving and restoring each disposition it
 * changes. endBySignal runs in forked children, so only they die.
 */
#include "os/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t gSeen = 0;
void note(int) { gSeen = 1; }

TEST(OsSignals, BlockSignalsHoldsTheSignalsForItsScope) {
  struct sigaction sa {
  }, old{};
  sa.sa_handler = note;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGUSR1, &sa, &old);
  gSeen = 0;
  {
    const int held[] = {SIGUSR1, SIGUSR2};
    quarn::os::BlockSignals block(held);
    // SIGUSR1 is blocked, so it stays pending and note does not run yet.
    raise(SIGUSR1);
    EXPECT_EQ(0, gSeen);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_TRUE(sigismember(&pending, SIGUSR1));
  }
  // The destructor restored the old mask, so the pending SIGUSR1 was delivered as soon as it was
  // unblocked.
  EXPECT_EQ(1, gSeen);
  sigset_t now;
  sigprocmask(SIG_SETMASK, nullptr, &now);
  EXPECT_FALSE(sigismember(&now, SIGUSR1));
  sigaction(SIGUSR1, &old, nullptr);
}

// In a child: a handler for `sig` that ends the process by it, from inside
// the handler (where `sig` is blocked).
[[noreturn]] void endFromHandler(int sig) {
  struct sigaction sa {};
  sa.sa_handler = [](int s) {
    quarn::os::endBySignal(s);
    _exit(99);  // not reached: the signal ended the process
  };
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
  raise(sig);
  // This is reached only if raise returned. An exit status of 98 or 99 therefore means the signal
  // failed to end the child.
  _exit(98);
}

TEST(OsSignals, EndBySignalEndsTheProcessByThatSignal) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // endFromHandler never returns, so only the parent goes on to waitpid.
    if (pid == 0) endFromHandler(sig);
    int wstat = 0;
    ASSERT_EQ(pid, waitpid(pid, &wstat, 0));
    ASSERT_TRUE(WIFSIGNALED(wstat)) << sig << " status " << wstat;
    EXPECT_EQ(sig, WTERMSIG(wstat));
  }
}

TEST(OsSignals, HandleSignalsKeepsIgnoredOnesWhenAsked) {
  const int set[] = {SIGUSR1, SIGUSR2};
  struct sigaction ign {
  }, old1{}, old2{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGUSR1, &ign, &old1);
  sigaction(SIGUSR2, nullptr, &old2);
  for (bool keepIgnored : {true, false}) {
    // Each round starts with SIGUSR1 ignored and SIGUSR2 at its saved action, so the false round
    // is not affected by the true one.
    sigaction(SIGUSR1, &ign, nullptr);
    sigaction(SIGUSR2, &old2, nullptr);
    quarn::os::handleSignals(note, set, keepIgnored);
    struct sigaction now1 {
    }, now2{};
    sigaction(SIGUSR1, nullptr, &now1);
    sigaction(SIGUSR2, nullptr, &now2);
    // When asked, the ignored SIGUSR1 is kept; otherwise note replaces SIG_IGN.
    EXPECT_EQ(keepIgnored ? SIG_IGN : note, now1.sa_handler) << keepIgnored;
    EXPECT_EQ(note, now2.sa_handler);
    // While the handler runs, the whole set is held back.
    EXPECT_TRUE(sigismember(&now2.sa_mask, SIGUSR1));
    EXPECT_TRUE(sigismember(&now2.sa_mask, SIGUSR2));
  }
  sigaction(SIGUSR1, &old1, nullptr);
  sigaction(SIGUSR2, &old2, nullptr);
}

}  // namespace
