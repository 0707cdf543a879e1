// Transmission of a list of files to the support centre through the
// connection wrapper: per file a notification and a data transfer, with up
// to ten attempts while the agent answers busy (-400) and a 5-second wait
// between them; a time-out (24) makes the result 127 but goes on with the
// next file. Every failure after the period was opened closes it.
//
// Results: 0 sent; 1 the connection is not operating; -13/-14 the host name
// cannot be read; -22 environment step failed; -23 the period could not be
// opened; -24 notification failed; -25 transfer failed (or still busy after
// ten attempts); 127 a transfer timed out.
//
// CSendInfo keeps a reference to the wrapper (not owned). Not thread-safe.
#ifndef QUARN_CONFSEND_SENDINFO_H
#define QUARN_CONFSEND_SENDINFO_H

#include <cstddef>
#include <functional>
#include <string>

class CQrnRmgLib;

class CSendInfo {
 public:
  /// Operation identifiers of the agent.
  static constexpr unsigned long kNotifyMode0 = 0x40016;
  static constexpr unsigned long kNotifyText = 0x40017;
  static constexpr unsigned long kTransferMode0 = 0x4010A;
  static constexpr unsigned long kTransferText = 0x4010B;
  static constexpr int kBusy = -400;
  static constexpr int kTimeout = 24;
  static constexpr int kMaxAttempts = 10;
  static constexpr unsigned kBusyWaitSeconds = 5;

  /// Waits between busy attempts; tests replace it to avoid real sleeps.
  using Sleeper = std::function<void(unsigned seconds)>;

  explicit CSendInfo(CQrnRmgLib& rmg);
  virtual ~CSendInfo() = default;

  /// Sends `fileCount` files of `paths`; `incidentNumber` may be null.
  /// Reads the machine id and the host name, then SendInfo.
  virtual int CommSendInfo(const char* const* paths, int fileCount, const char* incidentNumber,
                           int mode);
  virtual int SendInfo(const char* const* paths, int fileCount, const char* incidentNumber,
                       int mode, const char* machineId, const char* host);

  /// Runs "<command> 2>/dev/null" and keeps the first line (at most size-1
  /// bytes, newline removed) in `out`. Returns 0, -13 or -14 (logged).
  int GetLineOutput(const std::string& command, std::string& out, size_t size);

  /// Size of `path` in bytes, -1 when it cannot be stat'ed (route-logged).
  static long long getFileSize(const char* path);
  /// Wall-clock seconds with microseconds.
  static double elapsedTime();

  void setSleeper(Sleeper sleeper) { m_sleep = std::move(sleeper); }

 private:
  /// Closes the period after a failure; the agent's answer is not examined.
  void stop();

  CQrnRmgLib& m_rmg;
  Sleeper m_sleep;
};

#endif  // QUARN_CONFSEND_SENDINFO_H
