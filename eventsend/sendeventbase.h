// CSendEventBase: what quarnics sends and why, and the sending itself.
//
// The object holds the list of files to send, an event type saying what kind
// of sending this is, and key=value message parameters. The parameters come
// from the command line or from one of two message files:
//  - the incident message file (parseQuarnMsg): IncidentNumber, HostName,
//    PartitionName, CollectionTime; event type 2;
//  - the event message file (parseQuarnEventMsg): Time, Label, HostName,
//    OSType, OSName, OSVersion, PkgName, MsgType, MsgID (may be empty),
//    SendType, EventID, PartitionName; event type 3 when SendType is "err",
//    else 4.
// A message file holds one "key=value" a line; lines beginning with "#" and
// empty lines are skipped; keys are compared exactly and values are kept byte
// for byte. A line longer than kListLineMax bytes is refused (a comment of
// any length is skipped); memory never grows with a line's length. Every refusal is
// written to the log (gLog) and gives 68; parameters stored before it stay.
//
// commonSendEvent() delivers the list through one period of communication
// with the agent (CQrnRmgLib): a notify exchange carrying a short text and a
// data exchange carrying the paths, per file for incidents, once for the
// whole list for events.
//
// Not thread-safe; one object per run.
#ifndef QUARN_EVENTSEND_SENDEVENTBASE_H
#define QUARN_EVENTSEND_SENDEVENTBASE_H

#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

class CSendEventBase {
 public:
  /// Event types.
  static constexpr int kTypeNone = 0;      ///< nothing chosen yet
  static constexpr int kTypeFile = 1;      ///< plain file delivery, no text
  static constexpr int kTypeIncident = 2;  ///< investigation information of an incident
  static constexpr int kTypeEventErr = 3;  ///< event whose SendType is "err"
  static constexpr int kTypeEvent = 4;     ///< any other event

  /// Result of every refusal (command line, list, message file, event type).
  static constexpr int kRefused = 68;
  /// Result when nothing was sent because of the connection state or the
  /// start of communication.
  static constexpr int kNotSent = 1;

  /// Operation codes of the agent exchanges.
  static constexpr unsigned long kNotifyFile = 0x40016;
  static constexpr unsigned long kNotifyIncident = 0x40017;
  static constexpr unsigned long kNotifyEventErr = 0x40204;
  static constexpr unsigned long kNotifyEvent = 0x40205;
  static constexpr unsigned long kDataFile = 0x4010A;
  static constexpr unsigned long kDataIncident = 0x4010B;
  static constexpr unsigned long kDataEvent = 0x4010D;

  /// Bound of the event text, and the buffer size it is built with.
  static constexpr size_t kEventTextMax = 896;
  static constexpr size_t kEventTextSize = kEventTextMax + 1;
  /// Bound of the incident text.
  static constexpr size_t kIncidentTextMax = 2047;
  /// Bound of the log line read by getSyslogLine.
  static constexpr size_t kSyslogLineMax = 1022;

  CSendEventBase();
  virtual ~CSendEventBase();
  CSendEventBase(const CSendEventBase&) = delete;
  CSendEventBase& operator=(const CSendEventBase&) = delete;

  int getEventType() const { return m_eventType; }
  void setEventType(int type) { m_eventType = type; }
  /// A copy of the send-file list.
  std::vector<std::string> getSendFileList() const { return m_sendFiles; }
  void addSendFile(const std::string& path) { m_sendFiles.push_back(path); }

  /// The value stored for `key`, "" when none.
  std::string getParam(const std::string& key) const;
  /// Stores `value` under `key`, replacing an earlier value.
  void setParam(const std::string& key, const std::string& value);
  const std::map<std::string, std::string>& params() const { return m_params; }

  /// Reads the message file `path` against `keywords` (order matters for the
  /// completeness check). 0, or 68 with the reason logged.
  int parseMsgCommon(const char* path, const std::vector<std::string>& keywords);
  /// The reading itself, from an open stream; `path` only names it in the log.
  int parseMsgStream(FILE* fp, const char* path, const std::vector<std::string>& keywords);
  /// Incident message file; sets the event type to 2. 0 or 68.
  int parseQuarnMsg(const char* path);
  /// Event message file; sets the event type to 3 or 4 on success (0 on
  /// failure). 0 or 68.
  int parseQuarnEventMsg(const char* path);

  static const std::vector<std::string>& incidentKeywords();
  static const std::vector<std::string>& eventKeywords();

  /// Sends the list: 0 sent; 1 connection not operating or start refused;
  /// 68 bad event type; otherwise the last failure code of an exchange (the
  /// list is gone through whatever fails). A failed end of communication is
  /// logged and does not change the result.
  int commonSendEvent();

  /// Appends one field of the event text to `dst` (terminated, `dstSize`
  /// bytes): nothing at all when `dstSize` is below 896 or fewer than 5
  /// characters of the 896 are left; otherwise the value in double quotes
  /// with inner quotes doubled (empty value: nothing), cut so the text stays
  /// within 896 characters and never ends in half a doubled quote, then ","
  /// when `comma` is set and it fits. A cut is logged.
  static void convStr(char* dst, size_t dstSize, const char* value, bool comma);

  /// The log line of the event text: the first line not beginning with "#"
  /// of the first listed file whose path contains ".syslog.txt" or
  /// ".apllog.txt" (its first 1022 bytes, the rest of the line read past
  /// and dropped; "" when that file cannot be read or holds nothing else),
  /// or "Software Log" when no path does.
  static void getSyslogLine(const std::vector<std::string>& files, std::string& out);

  /// Notify text of an incident pair (part 1-based).
  std::string buildIncidentText(int part, int total) const;
  /// Notify text of an event (fields 1 to 11, see convStr).
  std::string buildEventText(const std::vector<std::string>& files) const;

 private:
  int m_eventType;
  std::vector<std::string> m_sendFiles;
  std::map<std::string, std::string> m_params;
};

namespace quarnics {

/// Longest line taken from the send list and from message files: a path
/// the system can open is shorter (PATH_MAX with its NUL).
constexpr size_t kListLineMax = 4095;

/// Reads one line into `line`, its line end kept, taking at most `max` bytes
/// of it (line end not counted); the rest of a longer line is read past and
/// dropped, and `overlong` is set. Memory does not grow with the line's
/// length. False at the end of the stream (or on a read error) with nothing
/// read.
bool readBoundedLine(FILE* fp, std::string& line, size_t max, bool& overlong);
/// Removes one trailing "\n", then one trailing "\r".
void eraseLastCRLF(std::string& line);
/// Opens `path` for reading when it is a regular file, without blocking on a
/// FIFO or device planted in its place. Null (errno set) otherwise.
FILE* openRegularFile(const char* path);
/// True when `path` names an existing regular file.
bool isFile(const char* path);
/// Wall-clock seconds with microseconds.
double elapsedTime();

}  // namespace quarnics

#endif  // QUARN_EVENTSEND_SENDEVENTBASE_H
