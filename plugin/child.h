// Child processes of the agent plug-in.
//
// The plug-in runs inside the agent, a long-lived multi-threaded process that
// holds sockets and files of its own. Every program the plug-in starts gets
// standard input and error output on /dev/null, standard output on /dev/null
// or on a pipe of the caller, no other descriptor of the agent, an empty
// signal mask and default signal dispositions. Nothing goes through a shell
// command line built from paths: programs are executed with an argument
// vector.
//
// Thread-safety: every function may be called from several threads at once;
// each one waits only for its own children.
#ifndef QUARN_PLUGIN_CHILD_H
#define QUARN_PLUGIN_CHILD_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "os/child.h"

namespace quarnplug {

/// One child in a process group of its own, killed and reaped on destruction
/// if it is still running.
class CChildProcess {
 public:
  CChildProcess() = default;
  ~CChildProcess();
  CChildProcess(const CChildProcess&) = delete;
  CChildProcess& operator=(const CChildProcess&) = delete;

  /// Executes argv[0] (an absolute path) with `argv`. Standard output goes to
  /// `outFd` when it is not negative, otherwise to /dev/null. 0 when the
  /// program was executed, -1 when it could not be (nothing is left running).
  int start(const std::vector<std::string>& argv, int outFd = -1);

  /// Waits at most `seconds` for the child to end and stores its wait status.
  /// On time-out the child's process group gets SIGTERM, and SIGKILL a few
  /// seconds later (to what is left of the group, also once the child has
  /// ended); the child is reaped and false is returned. False also
  /// when the child cannot be waited for (it was reaped by someone else).
  bool wait(int seconds, int& wstat);

 private:
  quarn::os::Child m_child;
};

/// Starts argv[0] (an absolute path) with `argv` in the background, detached
/// from the caller: a session of its own, a parent that is not the caller
/// (it keeps running when the calling thread or the whole caller ends), all
/// three standard streams on /dev/null. Returns once the program has been
/// executed: 0, or -1 when it could not be started.
int startDetached(const std::vector<std::string>& argv);

/// Reads what `fd` delivers until end of file, keeping at most `max` bytes,
/// for at most `seconds`. False on a read error or time-out.
bool readBounded(int fd, size_t max, int seconds, std::string& out);

}  // namespace quarnplug

#endif  // QUARN_PLUGIN_CHILD_H
