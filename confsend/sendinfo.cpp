/*
 * CSendInfo drives one transmission of files through the CQrnRmgLib wrapper it holds by reference.
 * CommSendInfo gathers the machine id and the host name (running uname -n through GetLineOutput)
 * and hands them to SendInfo. SendInfo prepares the environment, checks that the connection is
 * operating and opens the period with startCom. It then sends, for each file, a notification
 * followed by a one-path data transfer, and closes the period with stop. Busy retries pause only
 * through the replaceable m_sleep callback, while elapsedTime and getFileSize only feed the route
 * log.
 */
#include "sendinfo.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "command.h"
#include "log_write.h"
#include "rmglib.h"

namespace {

// Longest machine id kept; CommSendInfo cuts a longer one to its first 256 bytes before handing it
// on.
const size_t kMachineIdKeep = 256;
// Buffer size passed to GetLineOutput for the host name, leaving room for 256 bytes of name.
const size_t kHostSize = 257;
// One reply buffer is shared by every notification and transfer call of a SendInfo run.
const size_t kReplySize = 2049;

}  // namespace

// m_rmg is a reference, so the wrapper must outlive this object; the default sleeper blocks for
// the whole time asked, and setSleeper replaces it.
CSendInfo::CSendInfo(CQrnRmgLib& rmg)
    : m_rmg(rmg), m_sleep([](unsigned seconds) {
        // sleep() may be cut short by a signal; wait out the rest.
        unsigned left = seconds;
        while (left > 0) left = ::sleep(left);
      }) {}

// Joins seconds and microseconds into one double, e.g. 100 s and 250000 µs give 100.25; SendInfo
// subtracts two readings to log how long one call or the whole run took.
double CSendInfo::elapsedTime() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
}

// Used only for the elapsed-time log line; a failed stat logs the path with the errno text and
// gives -1, which then appears as size='-1'.
long long CSendInfo::getFileSize(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) {
    gLogWrite.RouteLogWrite("get file size error(%s,%s)", path, strerror(errno));
    return -1;
  }
  return static_cast<long long>(st.st_size);
}

// The shell redirect drops stderr, so only stdout reaches the pipe; when readLine fails at end of
// file (no output), the call still returns 0 with an empty out.
int CSendInfo::GetLineOutput(const std::string& command, std::string& out, size_t size) {
  out.clear();
  const std::string cmd = command + " 2>/dev/null";
  CommandPipe pipe(cmd);
  if (pipe.get() == nullptr) {
    gLogWrite.ErrLogWrite("ERR_PIPE: popen error \"%s\" (CSendInfo::GetLineOutput)", cmd.c_str());
    return -13;
  }
  std::string line;
  if (!readLine(pipe.get(), line, size) && !feof(pipe.get())) {
    gLogWrite.ErrLogWrite("ERR_PIPEREAD: fget error (CSendInfo::GetLineOutput)");
    return -14;
  }
  // The pipe is closed before the text is handled; the command's exit status is not examined.
  pipe.close();
  // Only the part before the first newline is kept, e.g. node1 followed by a newline becomes
  // node1.
  size_t nl = line.find('\n');
  if (nl != std::string::npos) line.erase(nl);
  out = line;
  return 0;
}

void CSendInfo::stop() { m_rmg.RM_StopComm(); }

int CSendInfo::CommSendInfo(const char* const* paths, int fileCount, const char* incidentNumber,
                            int mode) {
  const char* first = (paths != nullptr && fileCount > 0 && paths[0] != nullptr) ? paths[0] : "";
  gLogWrite.RouteLogWrite("CommSendInfo call (param:Path=%s  FileCnt=%d  IncNo=%s Mode=%d)", first,
                          fileCount, incidentNumber != nullptr ? incidentNumber : "NULL", mode);
  std::string machineId;
  // An int thrown by getMachineID becomes the result unless it is 0; a thrown 0 leaves machineId
  // empty and the send goes on.
  try {
    machineId = m_rmg.getMachineID();
  } catch (int code) {
    if (code != 0) return code;
  }
  if (machineId.size() > kMachineIdKeep) machineId.resize(kMachineIdKeep);
  std::string host;
  // A failure to run or read uname -n ends the call with -13 or -14 before anything is sent.
  int rc = GetLineOutput("uname -n", host, kHostSize);
  if (rc != 0) return rc;
  // SendInfo uses the machine id only in its route log line.
  return SendInfo(paths, fileCount, incidentNumber, mode, machineId.c_str(), host.c_str());
}

int CSendInfo::SendInfo(const char* const* paths, int fileCount, const char* incidentNumber,
                        int mode, const char* machineId, const char* host) {
  const char* first = (paths != nullptr && fileCount > 0 && paths[0] != nullptr) ? paths[0] : "";
  gLogWrite.RouteLogWrite(
      "SendInfo call (param:Path=%s FileCnt=%d IncNo=%s Mode=%d MacID=%s Host=%s)", first,
      fileCount, incidentNumber != nullptr ? incidentNumber : "NULL", mode, machineId, host);
  // Start of the whole run; the final ELAPSED line measures from here through RM_StopComm.
  const double start = elapsedTime();

  // Each known exception maps to -22; an int 0 thrown counts as success and lets the run continue.
  try {
    m_rmg.setEnv();
  } catch (const CQrnRmgLib::FailGetStatusRmsLibException& e) {
    gLogWrite.ErrLogWrite("GetStatusRmsLib() error=%d", e.code());
    return -22;
  } catch (const CQrnRmgLib::UnsupportCenterCodeException& e) {
    gLogWrite.ErrLogWrite("getCenterCode() unknown center code=%d", e.code());
    return -22;
  } catch (const CQrnRmgLib::FailRM_SetEnvException& e) {
    gLogWrite.ErrLogWrite("RM_SetEnv() error =%d", e.code());
    return -22;
  } catch (int code) {
    if (code != 0) {
      gLogWrite.ErrLogWrite("RM_SetEnv error \"%d\" (CSendInfo::CommSendInfo)", code);
      return -22;
    }
  }

  // Checked after setEnv and before startCom, so this early return leaves no period open.
  if (!m_rmg.isOperate()) {
    gLogWrite.ErrLogWrite(
        "ERR_RMSEND: Cancel sending because connection status is not operating. (status=%d)",
        m_rmg.getLastStatus());
    return 1;
  }

  try {
    m_rmg.startCom();
  } catch (const CQrnRmgLib::FailRM_StartCommException& e) {
    gLogWrite.ErrLogWrite("CRMSenderBase::RM_StartComm() error(code=%d) (CSendInfo::CommSendInfo)",
                          e.code());
    return -23;
  } catch (int code) {
    gLogWrite.ErrLogWrite("CRMSenderBase::RM_StartComm() error(code=%d) (CSendInfo::CommSendInfo)",
                          code);
    return -23;
  }
  gLogWrite.RouteLogWrite("call startCom(RM_MODE_SYNC)=0");

  char reply[kReplySize] = "";
  bool timedOut = false;
  // Mode 0 selects the mode-0 notification and transfer identifiers; any other mode uses the text
  // pair.
  const unsigned long transfer = mode == 0 ? kTransferMode0 : kTransferText;
  for (int i = 0; i < fileCount; ++i) {
    gLogWrite.RouteLogWrite("SendInfo Main Loop (Cnt/Total = %d/%d)", i + 1, fileCount);
    int rc;
    if (mode == 0) {
      gLogWrite.RouteLogWrite("sendNotify call (param='%d', NULL, '%s' )",
                              static_cast<int>(kNotifyMode0), reply);
      rc = m_rmg.sendNotify(kNotifyMode0, nullptr, reply);
    } else {
      // For non-zero modes, incident A1, host h, file 2 of 3 give
      // INCNO="A1",HOSTNAME="h",PART="2",TOTAL="3"; snprintf cuts the text at 1023 bytes.
      char text[1024];
      snprintf(text, sizeof text, "INCNO=\"%s\",HOSTNAME=\"%s\",PART=\"%d\",TOTAL=\"%d\"",
               incidentNumber != nullptr ? incidentNumber : "", host, i + 1, fileCount);
      gLogWrite.RouteLogWrite("sendNotify call (param=%d, '%s', '%s' )",
                              static_cast<int>(kNotifyText), text, reply);
      rc = m_rmg.sendNotify(kNotifyText, text, reply);
    }
    // A failed notification closes the period and abandons the remaining files.
    if (rc != 0) {
      gLogWrite.ErrLogWrite("sendNotify notify error (code='%d', msg='%s') ", rc,
                            m_rmg.toString1line());
      stop();
      return -24;
    }

    // Success or time-out leaves this loop and any code but kBusy fails the run; a file that stays
    // busy is tried 10 times with 9 waits of 5 seconds, 45 seconds in all.
    for (int attempt = 1;; ++attempt) {
      gLogWrite.RouteLogWrite("RM_Communicate() call (param='%d' '%s' '1' '%s')",
                              static_cast<int>(transfer), paths[i], reply);
      const double callStart = elapsedTime();
      // Each call carries exactly one path, the i-th entry of paths.
      rc = m_rmg.sendData(transfer, const_cast<char**>(paths + i), 1, reply);
      const double callTime = elapsedTime() - callStart;
      gLogWrite.RouteLogWrite("RM_Communicate done (code='%d', msg='%s') ", rc,
                              m_rmg.toString1line());
      std::string size = "size='" + std::to_string(getFileSize(paths[i])) + "'";
      gLogWrite.RouteLogWrite("ELAPSED:range='quarncs call RM_Communicate()', time='%0.6f', %s",
                              callTime, size.c_str());
      if (rc == 0) break;
      // timedOut only changes the final result; later files are still notified and sent.
      if (rc == kTimeout) {
        gLogWrite.ErrLogWrite(
            "ERR_RMTIMEOUT: sendData send file error (code=%d) (CSendInfo::CommSendInfo)", rc);
        timedOut = true;
        break;
      }
      if (rc != kBusy) {
        gLogWrite.ErrLogWrite(
            "ERR_RMSEND: sendData send file error (code=%d) (CSendInfo::CommSendInfo)", rc);
        stop();
        return -25;
      }
      gLogWrite.ErrLogWrite("ERR_RMUSING: sendData busy (code=%d) (CSendInfo::CommSendInfo)", rc);
      if (attempt == kMaxAttempts) {
        // No use waiting after the last attempt.
        gLogWrite.ErrLogWrite(
            "ERR_RMSEND: sendData send file error (code=%d retry=%d) (CSendInfo::CommSendInfo)", rc,
            kMaxAttempts);
        stop();
        return -25;
      }
      m_sleep(kBusyWaitSeconds);
    }
  }

  // Reached after every file, timed out or not; the period is closed before the result is chosen.
  stop();
  gLogWrite.RouteLogWrite("ELAPSED:range='quarncs call RM_StopComm()', time='%0.6f'",
                          elapsedTime() - start);
  if (timedOut) {
    gLogWrite.RouteLogWrite("SendInfo Timeout");
    return 127;
  }
  gLogWrite.RouteLogWrite("SendInfo OK. (code='0')");
  return 0;
}
