// CSendEventBase::commonSendEvent: one period of communication with the agent.
// The steps: the sizes of the files are traced, the period is opened, the
// event type chooses the operation codes, each file (each event list) goes
// in a notify and a data exchange, and the period is closed.
// The trace lines carry their source line (file:line): keep the two of
// logTotals on the lines they have.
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

// Logs the size of each file to send and their running total.
void logTotals(const std::vector<std::string>& files) {
  long long total = 0;
  for (const std::string& f : files) {
    long long size = getFileSize(f.c_str());
    QRN_TLOG("current_total='%lld'  target='%s' size='%lld'bytes.\n", total, f.c_str(), size);
    if (size > 0) total += size;
  }
  QRN_TLOG("final_total='%lld' bytes. \n", total);
}

// Opens the period of communication: 0, or kNotSent when the connection is
// neither operating nor in maintenance, or the agent refuses the start.
int startPeriod(CQrnRmgLib& rmg) {
  if (!rmg.isOperate() && !rmg.isMaintenance()) {
    gLog.ilog(
        "(CSendInfo::SendInfo) Cancel sending investigation information, because connection status "
        "is not "
        "operating. (status=%d) \n",
        rmg.getLastStatus());
    return CSendEventBase::kNotSent;
  }
  try {
    rmg.startCom();
  } catch (const CQrnRmgLib::FailRM_StartCommException& e) {
    gLog.ilog("(CSendInfo::SendInfo) CRMSenderBase::RM_StartComm() error(code=%d)", e.code());
    return CSendEventBase::kNotSent;
  } catch (int code) {
    gLog.ilog("(CSendInfo::SendInfo) CRMSenderBase::RM_StartComm() error(code=%d)", code);
    return CSendEventBase::kNotSent;
  }
  gLog.ilog("(CSendInfo::SendInfo) call startCom(RM_MODE_SYNC)=0");
  return 0;
}

// The operation codes of the notify and the data exchange of an event type;
// false for a type that has none.
bool exchangeCodes(int eventType, unsigned long& notifyCode, unsigned long& dataCode) {
  switch (eventType) {
    case CSendEventBase::kTypeFile:
      notifyCode = CSendEventBase::kNotifyFile;
      dataCode = CSendEventBase::kDataFile;
      return true;
    case CSendEventBase::kTypeIncident:
      notifyCode = CSendEventBase::kNotifyIncident;
      dataCode = CSendEventBase::kDataIncident;
      return true;
    case CSendEventBase::kTypeEventErr:
      notifyCode = CSendEventBase::kNotifyEventErr;
      dataCode = CSendEventBase::kDataEvent;
      return true;
    case CSendEventBase::kTypeEvent:
      notifyCode = CSendEventBase::kNotifyEvent;
      dataCode = CSendEventBase::kDataEvent;
      return true;
    default:
      return false;
  }
}

// One notify exchange (with `text`, or none when it is null) and one data
// exchange carrying the first `dataCount` of `paths`; the code of a failure
// is kept in `error`.
void exchangePair(CQrnRmgLib& rmg, unsigned long notifyCode, const char* text,
                  unsigned long dataCode, char** paths, int dataCount, int& error) {
  const std::string reply;
  if (text != nullptr)
    gLog.ilog("RM_Communicate call (param=0x%lx 0 0 %s NULL %s NULL)", notifyCode, text,
              reply.c_str());
  else
    gLog.ilog("RM_Communicate call (param=0x%lx 0 0 NULL NULL %s NULL)", notifyCode, reply.c_str());
  int rc = 0;
  try {
    rc = rmg.sendNotify(notifyCode, text, nullptr);
    keep(error, rc);
  } catch (int code) {
    keep(error, code);
  }
  gLog.ilog("RM_Communicate done (code='%d', msg='%s') ", rc, rmg.toString1line());

  gLog.ilog("RM_Communicate call (param=0x%lx ? %d %s NULL %s NULL)", dataCode, dataCount, paths[0],
            reply.c_str());
  rc = 0;
  try {
    rc = rmg.sendData(dataCode, paths, dataCount, nullptr);
    keep(error, rc);
  } catch (int code) {
    keep(error, code);
  }
  gLog.ilog("RM_Communicate done (code='%d', msg='%s') ", rc, rmg.toString1line());
}

// Closes the period. Its end is logged, not counted: the files went (or
// failed) in the exchanges before, and calling a delivered list a failure
// makes the caller send it all again.
void endPeriod(CQrnRmgLib& rmg) {
  int stopCode = 0;
  try {
    stopCode = rmg.RM_StopComm();
  } catch (int code) {
    stopCode = code;
  }
  if (stopCode != 0)
    gLog.ilog("(CSendInfo::SendInfo) CRMSenderBase::RM_StopComm() error(code=%d)", stopCode);
}

}  // namespace

int CSendEventBase::commonSendEvent() {
  CQrnRmgLib rmg;
  const std::vector<std::string> files = getSendFileList();
  const int count = static_cast<int>(files.size());
  logTotals(files);

  const int started = startPeriod(rmg);
  if (started != 0) return started;
  unsigned long notifyCode = 0;
  unsigned long dataCode = 0;
  if (!exchangeCodes(m_eventType, notifyCode, dataCode)) {
    gLog.ilog("EventType param error.");
    return kRefused;  // the wrapper closes the period
  }

  // Incidents and plain files go one file a pair of exchanges; an event
  // sends the whole list in one pair.
  std::vector<char*> paths(files.size() + 1, nullptr);
  int error = 0;
  for (int i = 0; i < count; ++i) {
    gLog.ilog("commonSendEvent Main Loop (%d/%d)", i + 1, count);
    if (m_eventType == kTypeIncident) {
      const std::string text = buildIncidentText(i + 1, count);
      paths[0] = const_cast<char*>(files[i].c_str());
      exchangePair(rmg, notifyCode, text.c_str(), dataCode, paths.data(), 1, error);
    } else if (m_eventType == kTypeFile) {
      paths[0] = const_cast<char*>(files[i].c_str());
      exchangePair(rmg, notifyCode, nullptr, dataCode, paths.data(), 1, error);
    } else {
      const std::string text = buildEventText(files);
      for (int j = i; j < count; ++j) paths[j - i] = const_cast<char*>(files[j].c_str());
      exchangePair(rmg, notifyCode, text.c_str(), dataCode, paths.data(), count - i, error);
      break;
    }
  }
  endPeriod(rmg);

  if (error != 0) {
    gLog.ilog("commonSendEvent Error.");
    return error;
  }
  gLog.ilog("commonSendEvent OK");
  return 0;
}
