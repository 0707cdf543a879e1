// Test sandbox: a private installation root for black-box tests.
//
// A Sandbox makes a fresh directory (mkdtemp) laid out like a server: the
// package tree under opt/velta/quarn, the log and export directories, etc,
// tmp, a home directory and a "fakebin" directory that comes first on PATH.
// Programs built by this tree are copied in (never linked: the collector
// counts the processes that have its own program file open, so every sandbox
// needs its own copy) and run with QUARN_TEST_ROOT pointing at the root, so
// every fixed path they use lands inside the sandbox. Tests that use
// different sandboxes can run in parallel.
//
// Not thread-safe; one Sandbox per test.
#ifndef QUARN_TESTS_SANDBOX_H
#define QUARN_TESTS_SANDBOX_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace quarntest {

/// The build tree's output folders (programs in bin/, libraries in lib/).
std::string buildDir();

/// True when a semaphore already sits at the log-lock key of DIR (left by an
/// earlier run, or another test's directory whose key is the same: the key
/// takes only a few bits of the inode number). Tests choose directories whose
/// key is free, so they never share a log lock with another test.
bool logSemaphoreKeyTaken(const std::string& dir);

/// Plants a semaphore at KEY as something else could have left it: "foreign"
/// (made by uid 65534, mode 0666), "uninitialised" (made, never set), or
/// anything else: set and then held by a child of this process (one unit,
/// undone when it ends) that waits to be killed; *holder is that child (-1
/// otherwise). False (with a test failure) when it could not.
bool plantSemaphore(key_t key, const std::string& how, pid_t* holder);

struct RunResult {
  int status = -1;  ///< exit status 0..255, or 128 + signal number when killed
  std::string out;  ///< everything written to standard output
  std::string err;  ///< everything written to standard error
};

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& root() const { return root_; }
  /// Location inside the sandbox of a fixed absolute path ("/etc/x" -> ROOT/etc/x).
  std::string path(const std::string& fixed) const;

  /// Copies build/bin/NAME to FIXEDDIR/NAME (default: the package's bin).
  void installProgram(const std::string& name,
                      const std::string& fixedDir = "/opt/velta/quarn/bin");
  /// Copies build/lib/FILE to FIXEDDIR/FILE.
  void installLibrary(const std::string& file, const std::string& fixedDir);
  /// Installs the stand-in agent library as /opt/KDRWkva/lib/libkvacom.so.2.0
  /// with libkvacom.so beside it.
  void installAgent();

  /// Writes a file at a fixed path inside the sandbox, creating parents.
  void writeFile(const std::string& fixed, const std::string& content, mode_t mode = 0644) const;
  std::string readFile(const std::string& fixed) const;
  bool exists(const std::string& fixed) const;
  void mkdirs(const std::string& fixed) const;

  /// Puts an executable shell script NAME first on PATH for every run.
  void fakeCommand(const std::string& name, const std::string& script) const;
  /// Makes "uname -n" print HOST (other uname calls go to the real one).
  void setHostName(const std::string& host) const;

  /// Extra environment variables for every later run (empty value: unset).
  void setEnv(const std::string& key, const std::string& value) { env_[key] = value; }

  /// Runs ARGV (argv[0] without a slash means the package's bin/ARGV0) with
  /// the sandbox environment, feeds STDIN, and waits for it.
  RunResult run(const std::vector<std::string>& argv, const std::string& stdinText = "") const;
  /// Starts ARGV in the background with output to files; returns its pid.
  pid_t spawn(const std::vector<std::string>& argv, const std::string& outFile = "/dev/null",
              const std::string& errFile = "/dev/null") const;
  /// Waits for a spawned process; returns the status as RunResult::status.
  static int wait(pid_t pid);

  /// The environment a run gets, as "KEY=VALUE" strings.
  std::vector<std::string> environment() const;

 private:
  std::string resolveProgram(const std::string& argv0) const;

  std::string root_;
  std::map<std::string, std::string> env_;
};

/// Runs ARGV (argv[0] a path, run as it is) in DIR with the sandbox's
/// environment, in a process group of its own, standard input from
/// /dev/null and standard output and error into OUTFILE. Returns the exit
/// status (128 + signal when killed), or -1 when it did not end within
/// LIMITSECONDS (then its whole group is killed).
int runIn(const Sandbox& box, const std::string& dir, const std::vector<std::string>& argv,
          const std::string& outFile, int limitSeconds);

/// Reads a whole file (empty string if it cannot be read).
std::string readAll(const std::string& path);
/// Writes a whole file (truncating it); false when it cannot be written.
bool writeAll(const std::string& path, const std::string& content);
/// Names in a directory, sorted, without "." and ".." (empty if unreadable).
std::vector<std::string> listDir(const std::string& dir);
/// Splits text into lines without their line ends.
std::vector<std::string> splitLines(const std::string& text);

}  // namespace quarntest

#endif  // QUARN_TESTS_SANDBOX_H
