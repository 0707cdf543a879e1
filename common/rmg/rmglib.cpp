/*
 * Wraps the agent's KVA_* calls into the connection object. It provides a presence check on the
 * agent library, debug output to standard error, thin pass-throughs in CQrnRmgLibImpl, and
 * CQrnRmgLib. CQrnRmgLib remembers the last status read, whether a period is open, and the machine
 * identifier text. Every exchange goes through Communicate, which clears the inherited error
 * record first and fills it from the agent's result afterwards. The destructor relies on
 * m_startedCom, which is set only by a successful startCom and cleared by RM_StopComm.
 */
#include "rmglib.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "kvacom.h"
#include "paths.h"

bool isKvaExist() {
  struct stat st;
  const std::string lib = quarn::paths::sysPath(quarn::paths::kKvaLibrary);
  // stat follows symbolic links, so a link to a file counts and a dangling link fails. S_ISDIR
  // rejects a directory or a link to one.
  return ::stat(lib.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// --- MLog

MLog::~MLog() = default;

void MLog::LOGDEBUG(const std::string& text) { LOGDEBUG(text.c_str()); }

// A null pointer prints only the newline.
void MLog::LOGDEBUG(const char* text) { std::fprintf(stderr, "%s\n", text ? text : ""); }

// --- CQrnRmgLibImpl

int CQrnRmgLibImpl::RMG_GetStatus(int& status) { return KVA_GetStatus(0, &status); }

int CQrnRmgLibImpl::RMG_GetID(char* buf) {
  int id = 0;
  int rc = KVA_GetID(&id);
  // id starts at 0 and is printed even when the agent fails, so a failure that wrote nothing gives
  // "0". snprintf truncates to the buffer size and terminates the text.
  if (buf != nullptr) std::snprintf(buf, CQrnRmgLib::kMachineIdSize, "%d", id);
  return rc;
}

int CQrnRmgLibImpl::RM_StartComm(int& n) { return KVA_StartComm(0, &n); }

int CQrnRmgLibImpl::RM_StopComm() { return KVA_StopComm(); }

int CQrnRmgLibImpl::RM_Communicate(unsigned long kind, int a, int b, void* data, void* result) {
  return KVA_Communicate(kind, a, b, data, static_cast<KvaCommResult*>(result));
}

// --- ICQrnRmgLib

ICQrnRmgLib::ICQrnRmgLib() = default;
ICQrnRmgLib::~ICQrnRmgLib() = default;

bool ICQrnRmgLib::isVeltaInstalled() {
  m_installed = isKvaExist();
  m_installedWord = m_installed ? 1 : 0;
  return m_installed;
}

int ICQrnRmgLib::loadLibrary(const char*) { return 0; }
void ICQrnRmgLib::scenarioLoadLibraries() {}
void ICQrnRmgLib::scenarioUnloadLibraries() {}

// --- CQrnRmgLib

CQrnRmgLib::CQrnRmgLib() { std::memset(m_machineID, 0, sizeof m_machineID); }

CQrnRmgLib::~CQrnRmgLib() {
  // Only a period opened by a successful startCom and not yet closed is stopped, so neither a
  // failed start nor an explicit stop leads to a second KVA_StopComm.
  if (m_startedCom) stopCom();
}

int CQrnRmgLib::GetStatus(int& status) {
  int rc = RMG_GetStatus(status);
  // Stored even on failure. It is whatever the agent left in status, or the caller's value if the
  // agent wrote nothing.
  m_lastStatus = status;
  return rc;
}

bool CQrnRmgLib::queryConnection(int& status) { return GetStatus(status) == 0; }

bool CQrnRmgLib::isOperate() {
  int status = 0;
  // A status is believed only when the read returned 0, so a failing agent that leaves the
  // operating value still gives false.
  return queryConnection(status) && status == kStatusOperating;
}

bool CQrnRmgLib::isMaintenance() {
  int status = 0;
  return queryConnection(status) && status == kStatusMaintenance;
}

bool CQrnRmgLib::isStop() {
  int status = 0;
  return queryConnection(status) && status == kStatusStopped;
}

bool CQrnRmgLib::isMaintenanceStop() {
  int status = 0;
  return queryConnection(status) && status == kStatusMaintenanceStopped;
}

int CQrnRmgLib::getLastStatus() { return m_lastStatus; }

void CQrnRmgLib::startCom() {
  int n = 0;
  int rc = RM_StartComm(n);
  // On failure the flag stays false, so the destructor will not stop a period that never opened.
  if (rc != 0) throw FailRM_StartCommException(rc);
  m_startedCom = true;
}

// This calls CQrnRmgLib's RM_StopComm, which also clears the flag.
void CQrnRmgLib::stopCom() { RM_StopComm(); }

// The senders close the period with RM_StopComm on their failure paths; the
// flag is cleared here too so that the destructor does not close it again.
int CQrnRmgLib::RM_StopComm() {
  int rc = CQrnRmgLibImpl::RM_StopComm();
  m_startedCom = false;
  return rc;
}

int CQrnRmgLib::Communicate(unsigned long kind, int a, int b, void* data) {
  clearError();
  // Zeroed so that an agent which fills nothing reports type 0 and code 0.
  KvaCommResult r = {0, 0, 0};
  int rc = RM_Communicate(kind, a, b, data, &r);
  // Stored even on success, where a 0 result leaves the record cleared.
  setError(rc, r.errType, r.errCode);
  return rc;
}

int CQrnRmgLib::sendNotify(unsigned long kind, const char* text, char*) {
  // The text is passed as the data pointer; the reply buffer is never passed on.
  return Communicate(kind, 0, 0, const_cast<char*>(text));
}

int CQrnRmgLib::sendData(unsigned long kind, void* paths, int count, char*) {
  return Communicate(kind, 0, count, paths);
}

void CQrnRmgLib::setMailTimeout(int) {}
void CQrnRmgLib::setEnv() {}

std::string CQrnRmgLib::to_s() {
  return std::string("\n") + "    m_machineID       = " + m_machineID + "\n" +
         "    m_lastStatus      = " + std::to_string(m_lastStatus) + "\n" +
         "    m_startedCom      = " + (m_startedCom ? "true" : "false") + "\n";
}

int CQrnRmgLib::GetID(char* buf) { return RMG_GetID(buf); }

const char* CQrnRmgLib::getMachineID() {
  std::memset(m_machineID, 0, sizeof m_machineID);
  GetID(m_machineID);
  return m_machineID;
}

int CQrnRmgLib::html_CheckUrl(int) { return 0; }
int CQrnRmgLib::CheckUrl(int) { return 0; }
int CQrnRmgLib::getCenterCode() { return 0; }

// Throws the int 33 rather than an exception object, so callers must catch int.
void* CQrnRmgLib::getFuncEntry(const char*) { throw kNoFuncEntry; }
