// One child process: started from a plan made before fork, waited for with a
// bound, ended with its process group, reaped on destruction.
//
// Everything the child needs (argument and environment vectors, the
// descriptors for its standard streams, /dev/null) is prepared in the parent;
// between fork and exec the child makes only async-signal-safe calls, so a
// multi-threaded parent may start children from any thread. The child reports
// a failed exec on a close-on-exec pipe, so the parent learns the exec's errno
// instead of an exit code it cannot tell from the program's own.
//
// Thread-safety: a Child belongs to one thread; different Child objects may
// be used from different threads at once. Each waits only for its own child.
#ifndef QUARN_OS_CHILD_H
#define QUARN_OS_CHILD_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace quarn {
namespace os {

// What a standard descriptor (0, 1, 2) of the child becomes: a descriptor of
// the parent (>= 0), or one of these.
constexpr int kInherit = -1;  // left as the parent has it (open or closed)
constexpr int kDevNull = -2;  // /dev/null (read-only for 0, write-only for 1 and 2)

// Exit code of a child whose exec failed, for plans that keep the errno as
// the code (ExecPlan::execFailureExit).
constexpr int kExitWithErrno = -1;

struct ExecPlan {
  // The program (executed as given, no PATH search) and its arguments;
  // argv[0] is the program when `program` is empty.
  std::string program;
  std::vector<std::string> argv;
  // The environment: the parent's (environ at start()) unless `setEnv`.
  bool setEnv = false;
  std::vector<std::string> env;
  // Standard input, output and error.
  int stdio[3] = {kInherit, kInherit, kInherit};

  enum Group { kSameGroup, kNewGroup, kNewSession };
  Group group = kSameGroup;
  // Closes every descriptor above 2 in the child; otherwise the child keeps
  // what the parent left inheritable (not close-on-exec).
  bool closeOthers = true;
  // Every signal disposition back to its default and an empty signal mask;
  // otherwise the child keeps the parent's mask and ignored signals. Either
  // way no handler of the parent ever runs in the child.
  bool defaultSignals = false;
  // SIGPIPE alone back to its default (for callers that ignore it).
  bool defaultSigpipe = false;
  // The child's exit code when exec fails (kExitWithErrno: the errno).
  int execFailureExit = 127;
  // Called in the child once it has its group or session, before any
  // descriptor or signal disposition is changed (the parent's mask is back
  // unless defaultSignals). It may only make async-signal-safe calls; what
  // it leaves running (it may fork) goes on with the plan.
  void (*childHook)(void* arg) = nullptr;
  void* hookArg = nullptr;
};

class Child {
 public:
  Child() = default;
  // Ends (end()) and reaps the child if it has not been reaped.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts `plan` and returns once the child has executed the program: true.
  // False with errno set when nothing could be started (EINVAL for an empty
  // plan or while a child is held, or the pipe, open or fork failure: no
  // child is held then), or when the exec failed (errno is the exec's errno; the
  // child, ended with plan.execFailureExit, is still held for wait()). A
  // child that has not reached its exec within 10 seconds counts as started.
  bool start(const ExecPlan& plan);

  pid_t pid() const { return pid_; }
  // True from a start() that made a child until the child is reaped.
  bool held() const { return pid_ > 0 && !reaped_; }
  // The errno of a failed exec, 0 when the exec succeeded.
  int execErrno() const { return execErrno_; }

  // Waits at most `timeoutMs` milliseconds (negative: until the child ends)
  // for the child. 1 reaped (wstat set, also by status()), 0 still running at
  // the limit, -1 nothing to wait for (none started, or reaped by someone
  // else: errno ECHILD).
  int wait(long timeoutMs, int& wstat);
  // Reaps the child if it has ended, without waiting: as wait(0, ...).
  int tryReap(int& wstat) { return wait(0, wstat); }
  // The wait status once reaped, -1 before.
  int status() const { return reaped_ ? status_ : -1; }

  // Sends `sig` to the child's process group when it has one of its own
  // (also once the child is reaped, for what is left of the group), else to
  // the child while it is held. False (errno) when it could not be sent.
  bool signal(int sig);
  // Ends the child: SIGTERM to it (its group when it has one), at most
  // `graceMs` for the child to end, then SIGKILL to the group (or to the
  // child still running), and at most 5 more seconds to reap it. The leader
  // is not reaped before the SIGKILL, so the group id cannot pass to another
  // group meanwhile. True when the child is reaped (or was already).
  bool end(long graceMs);

  // Gives the child up: the caller waits for it. Returns its pid (-1 none).
  pid_t release();

 private:
  pid_t pid_ = -1;
  bool ownGroup_ = false;
  bool reaped_ = false;
  int status_ = -1;
  int execErrno_ = 0;
};

// Waits for `pid` (EINTR retried) at most `timeoutMs` milliseconds (negative:
// until it ends). 1 reaped (wstat set), 0 still running, -1 with errno when
// it cannot be waited for.
int waitChild(pid_t pid, long timeoutMs, int& wstat);

// Milliseconds of the monotonic clock.
long long monotonicMs();

// True when another process than this one runs the program file this process
// runs (its executable is the same file); true when it cannot tell.
bool otherInstanceRuns();

}  // namespace os
}  // namespace quarn

#endif  // QUARN_OS_CHILD_H
