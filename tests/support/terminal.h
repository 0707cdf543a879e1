// A program run on a pseudo-terminal, driven as an operator would: wait for a
// text, type a line or Ctrl-C, wait for the end. Every wait is bounded.
#ifndef QUARN_TESTS_TERMINAL_H
#define QUARN_TESTS_TERMINAL_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace quarntest {

struct PtyOptions {
  unsigned short rows = 24;  ///< window size (0 x 0: the terminal's own, none set)
  unsigned short cols = 80;
  bool dropCarriageReturns = false;  ///< keep output without '\r'
};

class Pty {
 public:
  /// Starts ARGV (argv[0] with its path) in a fresh session with the terminal
  /// as its controlling one, in CWD with exactly ENV, no signal blocked and
  /// SIGINT at its default.
  Pty(const std::vector<std::string>& argv, const std::vector<std::string>& env,
      const std::string& cwd, const PtyOptions& options = PtyOptions());
  /// Kills (SIGKILL) and reaps a program still running.
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  pid_t pid() const { return pid_; }
  /// The terminal's master side (writing to it is typing).
  int fd() const { return fd_; }

  /// Reads until TEXT appears after what earlier expects consumed, and
  /// consumes it; false when the output ends or limitMs pass first.
  bool expect(const std::string& text, int limitMs = 60000);
  /// Types S; false when it could not all be written.
  bool send(const std::string& s);
  /// Types a line (with its Enter).
  void line(const std::string& text) { send(text + "\r"); }
  /// Types Ctrl-C.
  void interrupt() { send("\x03"); }
  /// Waits at most waitMs for output and takes what there is; false once the
  /// output has ended.
  bool readSome(int waitMs);
  /// Reads to the end and reaps the program: its exit status (128 + signal
  /// number when killed). A program still running after limitMs is killed.
  int wait(int limitMs = 90000);

  /// Everything read so far.
  const std::string& output() const { return out_; }
  /// Output after the last successful expect.
  std::string rest() const { return out_.substr(pos_); }

 private:
  // Bytes read (> 0), 0 when nothing came in waitMs, -1 at the end.
  int readOnce(int waitMs);

  pid_t pid_ = -1;
  int fd_ = -1;
  int status_ = -1;
  bool ended_ = false;
  bool dropCr_ = false;
  std::string out_;
  size_t pos_ = 0;
};

struct PtyResult {
  int status = -1;  ///< exit code, or 128 + signal
  std::string out;  ///< everything the terminal showed
  bool timedOut = false;
};

/// Runs ARGV on a pseudo-terminal (24 x 200) in DIR with ENV until it ends.
/// STEP is called with the output so far after each read (and every 100 ms);
/// it may type through the given descriptor (for Ctrl-C). The program is
/// killed after limitMs (timedOut).
PtyResult runPty(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& dir,
                 const std::function<void(const std::string&, int, pid_t)>& step = {},
                 int64_t limitMs = 60000);

}  // namespace quarntest

#endif  // QUARN_TESTS_TERMINAL_H
