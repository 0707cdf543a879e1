// The collector's driver: command line, run sequence, start and end log
// lines, exit code, and the check that refuses a second collector.
//
// One program built twice: quarncc (driver CSwgatherCC) always writes
// swconf_HOST.new into the export directory named on its command line;
// swgather (driver CSwgatherRC) writes the same records to a named file or to
// standard output. `run` is the whole program: it returns 0 or the negative
// ErrorCode (-41 for a caller that is not the super-user), which main returns
// as the exit status.
//
// Not thread-safe; one driver per process.
#ifndef QUARN_COLLECTOR_SWGATHER_H
#define QUARN_COLLECTOR_SWGATHER_H

#include <memory>
#include <string>

#include "error_code.h"
#include "receiver.h"

/// Program version written in the start line.
inline constexpr const char kQuarnPackageVersion[] = "3.4.1-1";

class CmdLineParams {
 public:
  virtual ~CmdLineParams() = default;
  virtual void parse(int argc, const char* const* argv) = 0;
  /// 0 when the arguments are acceptable, -1 otherwise.
  virtual int check() const = 0;
  /// Every non-empty argument, each preceded by one blank.
  virtual std::string paramString() const { return m_paramString; }
  int argCount() const { return m_argCount; }

 protected:
  std::string m_paramString;
  int m_argCount = 0;
};

/// "-s"/"-S" silence; the first other non-empty argument is the output
/// (directory for quarncc, file for swgather); empty arguments are skipped
/// but counted. Without output: "./" when silent, else standard output.
class CmdLineParamsRC : public CmdLineParams {
 public:
  void parse(int argc, const char* const* argv) override;
  /// -1 for more than three arguments.
  int check() const override;

  bool stdoutMode() const { return m_stdoutMode != 0; }
  bool silent() const { return m_silent != 0; }
  const std::string& outputDir() const { return m_outputDir; }

 private:
  unsigned char m_stdoutMode = 0;
  unsigned char m_silent = 0;
  std::string m_outputDir;
};

class CSwgather : public QuarnCommon::Error<ErrorCode> {
 public:
  /// Runs the whole program; returns the exit code.
  virtual int run(int argc, const char* const* argv);

 protected:
  /// Checks and set-up before collecting; throws the failure code.
  virtual void init(CmdLineParamsRC& params);
  /// The receiver for this run (owned by the caller); null on failure.
  virtual std::unique_ptr<quarnOutputReciever> createReceiver(const CmdLineParamsRC& params) = 0;
  /// Opens the receiver, runs the three collectors, closes the receiver.
  /// 0, or the open or close failure; a failed package listing discards the
  /// receiver (no finished file) and is returned.
  virtual int collect(quarnOutputReciever& receiver);
  /// Logs the end line and prints the error line.
  virtual void onError(int code) = 0;
  virtual const char* name() const { return ""; }

  /// Shared part of onError.
  void reportError(int code);
  /// Logs the start line, then fails with -1 when check() fails.
  void logStartAndCheck(CmdLineParamsRC& params);
};

class CSwgatherCC : public CSwgather {
 protected:
  void init(CmdLineParamsRC& params) override;
  std::unique_ptr<quarnOutputReciever> createReceiver(const CmdLineParamsRC& params) override;
  void onError(int code) override { reportError(code); }
  const char* name() const override { return "quarncc"; }

 public:
  /// The multiple-execution check: -2 when another quarncc or a quarncs runs
  /// (its executable is the program file), -30 when counting fails, else 0.
  static int checkMultiple();
};

class CSwgatherRC : public CSwgather {
 protected:
  void init(CmdLineParamsRC& params) override;
  std::unique_ptr<quarnOutputReciever> createReceiver(const CmdLineParamsRC& params) override;
  void onError(int code) override { reportError(code); }
  const char* name() const override { return "swgather"; }
};

#endif  // QUARN_COLLECTOR_SWGATHER_H
