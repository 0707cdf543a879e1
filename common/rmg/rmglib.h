// Connection to the remote-messaging agent.
//
// CQrnRmgLib is the one object through which a program talks to the agent
// library (kvacom.h): it reads the agent's status, opens a period of
// communication, sends notifications and file transfers, closes the period,
// and reads the machine identifier. Through its base IExtKvaError it keeps
// the details of the last exchange and turns them into texts.
//
// Failures: a refused start of communication throws FailRM_StartCommException
// carrying the agent's code; every other agent failure is returned as that
// code. getFuncEntry throws the int 33.
//
// Lifetime: a program builds one object on its stack; destroying it while a
// period is open closes the period. Not thread-safe; one object per thread.
// The object is large (over 4 KB).
#ifndef QUARN_COMMON_RMG_RMGLIB_H
#define QUARN_COMMON_RMG_RMGLIB_H

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "kvaerror.h"

/// True when the agent library "/opt/KDRWkva/lib/libkvacom.so" exists and is
/// not a directory (symbolic links are followed).
bool isKvaExist();

/// Debug output to standard error.
class MLog {
 public:
  virtual ~MLog();
  /// Writes `text` and a newline to standard error.
  virtual void LOGDEBUG(const std::string& text);
  virtual void LOGDEBUG(const char* text);
};

class ICQrnRmg {
 public:
  virtual void* getFuncEntry(const char* name) = 0;

 protected:
  ~ICQrnRmg() = default;  // never deleted through this base
};

/// The agent calls as the wrapper makes them.
class CQrnRmgLibImpl : public MLog, ICQrnRmg {
 public:
  /// KVA_GetStatus(0, &status): 0 when `status` was written.
  virtual int RMG_GetStatus(int& status);
  /// KVA_GetID; when `buf` is not null writes the identifier there in
  /// decimal (at most 4096 bytes with the terminator). Returns the agent's result.
  virtual int RMG_GetID(char* buf);

  /// KVA_StartComm(0, &n).
  int RM_StartComm(int& n);
  /// KVA_StopComm(); the agent's result.
  int RM_StopComm();
  /// KVA_Communicate with `result` pointing at a KvaCommResult.
  int RM_Communicate(unsigned long kind, int a, int b, void* data, void* result);
};

/// Library management. Nothing is loaded at run time: the agent library is
/// linked by name.
class ICQrnRmgLib {
 public:
  ICQrnRmgLib();
  virtual ~ICQrnRmgLib();
  /// Records and returns isKvaExist().
  virtual bool isVeltaInstalled();
  virtual int loadLibrary(const char* path);
  virtual void scenarioLoadLibraries();
  virtual void scenarioUnloadLibraries();

 protected:
  uint32_t m_installedWord = 0;  ///< last isVeltaInstalled() result as 0/1
  bool m_installed = false;      ///< last isVeltaInstalled() result
  std::vector<void*> m_handles;  ///< loaded libraries (none: linked by name)
};

class CQrnRmgLib : public CQrnRmgLibImpl, public ICQrnRmgLib, public IExtKvaError {
 public:
  static constexpr int kStatusOperating = 0x20;
  static constexpr int kStatusMaintenance = 0x10000;
  static constexpr int kStatusStopped = 0x20000;
  static constexpr int kStatusMaintenanceStopped = 0x30000;
  static constexpr size_t kMachineIdSize = 4096;
  /// Thrown by getFuncEntry: no entry is available.
  static constexpr int kNoFuncEntry = 33;

  class CQrnRmgLibException : public std::exception {
   public:
    explicit CQrnRmgLibException(int code) : m_code(code) {}
    int code() const { return m_code; }
    const char* what() const noexcept override { return "CQrnRmgLibException"; }

   private:
    int m_code;
  };
  /// KVA_StartComm refused; code() is its result.
  class FailRM_StartCommException : public CQrnRmgLibException {
   public:
    using CQrnRmgLibException::CQrnRmgLibException;
    const char* what() const noexcept override { return "FailRM_StartCommException"; }
  };
  class FailGetStatusRmsLibException : public CQrnRmgLibException {
   public:
    using CQrnRmgLibException::CQrnRmgLibException;
    const char* what() const noexcept override { return "FailGetStatusRmsLibException"; }
  };
  class UnsupportCenterCodeException : public CQrnRmgLibException {
   public:
    using CQrnRmgLibException::CQrnRmgLibException;
    const char* what() const noexcept override { return "UnsupportCenterCodeException"; }
  };
  class FailRM_SetEnvException : public CQrnRmgLibException {
   public:
    using CQrnRmgLibException::CQrnRmgLibException;
    const char* what() const noexcept override { return "FailRM_SetEnvException"; }
  };

  /// Does not touch the agent.
  CQrnRmgLib();
  /// Closes an open period (stopCom).
  ~CQrnRmgLib() override;
  CQrnRmgLib(const CQrnRmgLib&) = delete;
  CQrnRmgLib& operator=(const CQrnRmgLib&) = delete;

  /// RMG_GetStatus, then keeps `status` as the last status whatever the result.
  virtual int GetStatus(int& status);
  /// True when GetStatus succeeded.
  virtual bool queryConnection(int& status);
  /// True when the status could be read and is operating / maintenance /
  /// stopped / maintenance stopped.
  virtual bool isOperate();
  virtual bool isMaintenance();
  virtual bool isStop();
  virtual bool isMaintenanceStop();
  virtual int getLastStatus();
  /// Opens a period; throws FailRM_StartCommException with the agent's code.
  virtual void startCom();
  /// Closes the period (the agent's result is not kept).
  virtual void stopCom();
  /// Communicate(kind, 0, 0, text); `extra` is not used.
  virtual int sendNotify(unsigned long kind, const char* text, char* extra);
  /// Communicate(kind, 0, count, paths) with `paths` an array of `count`
  /// file paths; `extra` is not used.
  virtual int sendData(unsigned long kind, void* paths, int count, char* extra);
  /// One exchange: clears the error record, calls the agent, keeps its
  /// result and sending-side type and code. Returns the result.
  int Communicate(unsigned long kind, int a, int b, void* data) override;
  virtual void setMailTimeout(int seconds);
  virtual void setEnv();
  /// "\n" then the machine id, last status and period flag, a line each.
  virtual std::string to_s();
  virtual int GetID(char* buf);
  /// Reads the machine id into m_machineID and returns it whatever the
  /// agent answered (then the text of what it left, "0" when it wrote nothing).
  virtual const char* getMachineID();
  virtual int html_CheckUrl(int);
  virtual int CheckUrl(int);
  /// 0: files go to the centre without character code conversion.
  virtual int getCenterCode();
  /// Throws kNoFuncEntry.
  void* getFuncEntry(const char* name) override;

  /// Closes the period like stopCom but hands back the agent's result.
  int RM_StopComm();

 private:
  char m_machineID[kMachineIdSize];
  int m_lastStatus = 0;
  bool m_startedCom = false;
};

#endif  // QUARN_COMMON_RMG_RMGLIB_H
