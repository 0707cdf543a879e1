// CSendEventBase::commonSendEvent: one period of communication with the agent.
#include <string>
#include <vector>

#include "log.h"
#include "rmglib.h"
#include "sendeventbase.h"
#include "util.h"

namespace {

// Keeps the code of a failed exchange; a later failure replaces it.
void keep(int& kept, int code) {
  if (code != 0) kept = code;
}

}  // namespace

int CSendEventBase::commonSendEvent() {
  CQrnRmgLib rmg;
  const std::vector<std::string> files = getSendFileList();
  const int count = static_cast<int>(files.size());

  long long total = 0;
  for (const std::string& f : files) {
    long long size = getFileSize(f.c_str());
    QRN_TLOG("current_total='%lld'  target='%s' size='%lld'bytes.\n", total, f.c_str(), size);
    if (size > 0) total += size;
  }
  QRN_TLOG("final_total='%lld' bytes. \n", total);

  if (!rmg.isOperate() && !rmg.isMaintenance()) {
    gLog.ilog("(CSendInfo::SendInfo) Cancel sending investigation information, because connection status is not "
              "operating. (status=%d) \n",
              rmg.getLastStatus());
    return kNotSent;
  }

  try {
    rmg.startCom();
  } catch (const CQrnRmgLib::FailRM_StartCommException& e) {
    gLog.ilog("(CSendInfo::SendInfo) CRMSenderBase::RM_StartComm() error(code=%d)", e.code());
    return kNotSent;
  } catch (int code) {
    gLog.ilog("(CSendInfo::SendInfo) CRMSenderBase::RM_StartComm() error(code=%d)", code);
    return kNotSent;
  }
  gLog.ilog("(CSendInfo::SendInfo) call startCom(RM_MODE_SYNC)=0");

  unsigned long notifyCode = 0;
  unsigned long dataCode = 0;
  switch (m_eventType) {
    case kTypeFile:
      notifyCode = kNotifyFile;
      dataCode = kDataFile;
      break;
    case kTypeIncident:
      notifyCode = kNotifyIncident;
      dataCode = kDataIncident;
      break;
    case kTypeEventErr:
      notifyCode = kNotifyEventErr;
      dataCode = kDataEvent;
      break;
    case kTypeEvent:
      notifyCode = kNotifyEvent;
      dataCode = kDataEvent;
      break;
    default:
      gLog.ilog("EventType param error.");
      return kRefused;  // the wrapper closes the period
  }

  std::vector<char*> paths(files.size() + 1, nullptr);
  const std::string reply;
  int error = 0;
  for (int i = 0; i < count; ++i) {
    gLog.ilog("commonSendEvent Main Loop (%d/%d)", i + 1, count);
    std::string text;
    bool hasText = true;
    int dataCount = 1;
    if (m_eventType == kTypeIncident) {
      text = buildIncidentText(i + 1, count);
      paths[0] = const_cast<char*>(files[i].c_str());
    } else if (m_eventType == kTypeFile) {
      hasText = false;
      paths[0] = const_cast<char*>(files[i].c_str());
    } else {
      text = buildEventText(files);
      for (int j = i; j < count; ++j) paths[j - i] = const_cast<char*>(files[j].c_str());
      dataCount = count - i;
      i = count;
    }

    if (hasText)
      gLog.ilog("RM_Communicate call (param=0x%lx 0 0 %s NULL %s NULL)", notifyCode, text.c_str(), reply.c_str());
    else
      gLog.ilog("RM_Communicate call (param=0x%lx 0 0 NULL NULL %s NULL)", notifyCode, reply.c_str());
    int rc = 0;
    try {
      rc = rmg.sendNotify(notifyCode, hasText ? text.c_str() : nullptr, nullptr);
      keep(error, rc);
    } catch (int code) {
      keep(error, code);
    }
    gLog.ilog("RM_Communicate done (code='%d', msg='%s') ", rc, rmg.toString1line());

    gLog.ilog("RM_Communicate call (param=0x%lx ? %d %s NULL %s NULL)", dataCode, dataCount, paths[0],
              reply.c_str());
    rc = 0;
    try {
      rc = rmg.sendData(dataCode, paths.data(), dataCount, nullptr);
      keep(error, rc);
    } catch (int code) {
      keep(error, code);
    }
    gLog.ilog("RM_Communicate done (code='%d', msg='%s') ", rc, rmg.toString1line());
  }

  // The end of the period is logged, not counted: the files went (or failed)
  // in the exchanges above, and calling a delivered list a failure makes the
  // caller send it all again.
  int stopCode = 0;
  try {
    stopCode = rmg.RM_StopComm();
  } catch (int code) {
    stopCode = code;
  }
  if (stopCode != 0) gLog.ilog("(CSendInfo::SendInfo) CRMSenderBase::RM_StopComm() error(code=%d)", stopCode);

  if (error != 0) {
    gLog.ilog("commonSendEvent Error.");
    return error;
  }
  gLog.ilog("commonSendEvent OK");
  return 0;
}
