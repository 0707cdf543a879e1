// Waiting in tests: poll for a condition with a bound instead of sleeping a
// fixed time.
#ifndef QUARN_TESTS_WAITING_H
#define QUARN_TESTS_WAITING_H

#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace quarntest {

/// Milliseconds of the monotonic clock.
int64_t nowMs();

/// Checks DONE every stepMs until it holds (true) or limitMs have passed
/// (false, after one last check). The bound is against a hung program, not a
/// timing check: keep it generous.
bool waitUntil(const std::function<bool()>& done, int64_t limitMs = 30000, int stepMs = 20);

/// Waits at most limitMs for a child process: its status (exit code, or 128 +
/// signal number), or -1 when it was still running and has been killed.
int waitBounded(pid_t pid, int64_t limitMs);

/// True when process PID has ended: gone, or a zombie nobody reaped yet.
bool processEnded(pid_t pid);
/// Waits at most limitMs for processEnded(PID).
bool endsWithin(pid_t pid, int64_t limitMs);

/// Waits at most limitMs until process PID runs PROGRAM (its executable, by
/// absolute path), that is, until it has passed its exec.
bool runsProgram(pid_t pid, const std::string& program, int64_t limitMs = 30000);
/// Waits at most limitMs until process PID has FILE (absolute path) open.
bool holdsOpen(pid_t pid, const std::string& file, int64_t limitMs = 30000);

}  // namespace quarntest

#endif  // QUARN_TESTS_WAITING_H
