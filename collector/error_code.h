// Result codes of the software configuration collector and sender, their
// symbolic names and message texts, and the error state that the drivers carry.
//
// Every failure of quarncc, swgather and quarncs is one value of `ErrorCode`;
// the drivers return it as the exit status (the shell sees it modulo 256).
// The message texts are keys of the translation domain "quarn": `ResourceRC`
// shows them translated, or as they are when there is no translation.
//
// Thread-safety: the table is constant; `ResourceRC` is read-only after
// construction.
#ifndef QUARN_COLLECTOR_ERROR_CODE_H
#define QUARN_COLLECTOR_ERROR_CODE_H

#include <map>
#include <string>
#include <vector>

#include "resource.h"

enum ErrorCode {
  NOERR = 0,
  PARAM = -1,
  MULTIPLE = -2,
  CSEXECUTE = -3,
  MEMORY = -4,
  RENAME = -5,
  REMOVE = -6,
  GETPARAM = -7,
  FILEOPEN = -8,
  FILEREAD = -9,
  NEWFILEMAKE = -10,
  NEWFILEREAD = -11,
  CSVFILEREAD = -12,
  PIPE = -13,
  PIPEREAD = -14,
  OSINFO = -15,
  GROUPFILE = -16,
  PASSFILE = -17,
  USERFILE = -18,
  UNIXRGSFILE = -19,
  GETINFO = -20,
  CCEXECUTE = -21,
  RMSETENV = -22,
  RMSTART = -23,
  RMNOTIFY = -24,
  RMSEND = -25,
  RMUSING = -26,
  MACHINEID = -27,
  EXPORTDIR = -28,
  CSKEXECUTE = -29,
  PROCESS = -30,
  PARTINFO = -31,
  MACHINENAME = -32,
  MERGE = -33,
  PARTREAD = -34,
  ARCHIVE = -35,
  RESTOREDIR = -36,
  MAKETMPDIR = -37,
  MUTEXINIT = -38,
  MUTEXLOCK = -39,
  MUTEXRELEASE = -40,
  /// The caller is not the super-user (no table entry, no message text).
  NOTSUPERUSER = -41,
  /// The only positive code: a transmission time-out.
  RMTIMEOUT = 127,
};

/// One entry of the code table.
struct ErrorCodeEntry {
  int code;
  const char* name;     ///< symbolic name, as used after "ERR_" in error-log lines
  const char* message;  ///< English text, the catalogue key in domain "quarn"
};

/// End of `kErrorCodeTable`.
inline constexpr int kErrorCodeTableEnd = 99999999;

/// The code table, in code order, ended by an entry whose code is
/// kErrorCodeTableEnd (name and message empty).
extern const ErrorCodeEntry kErrorCodeTable[];

/// The translation domain of every message text of the suite.
inline constexpr const char kQuarnTextDomain[] = "quarn";

namespace QuarnCommon {

/// Error state of an object that reports failures as codes of T.
/// Failures travel as thrown values (a T or a plain int); this keeps the
/// code of the last failure for whoever wants to look at it later.
template <typename T>
class Error {
 public:
  Error() = default;
  virtual ~Error() = default;

  /// Stores `code` as the current error.
  virtual void setError(T code) { m_code = static_cast<int>(code); }
  /// Stores a plain integer code as the current error.
  virtual void setError(int code) { m_code = code; }

  int errorCode() const { return m_code; }

 protected:
  std::string m_where;
  std::string m_detail;
  int m_code = 0;
  std::string m_text;
  int m_flag = 1;
};

}  // namespace QuarnCommon

/// The message table of `ErrorCode`, built from kErrorCodeTable. Translations
/// come from the catalogue of domain "quarn" as bound by the caller
/// (bindtextdomain); without one the English texts are returned.
class ResourceRC : public QuarnCommon::Resource {
 public:
  ResourceRC();
  // QuarnCommon::Resource: pointers stay valid while the table lives (the
  // translated ones while the catalogue is bound); "" for an unknown key.
  const char* getText(int code) override;
  const char* getText(const char* name) override;
  const char* getTextOrg(int code) override;
  const char* getTextOrg(const char* name) override;

  /// The same look-ups as strings.
  std::string message(int code) const;
  std::string rawMessage(int code) const;
  std::string message(const std::string& name) const;
  std::string rawMessage(const std::string& name) const;

  /// Symbolic name of `code` ("" for an unknown code).
  std::string name(int code) const;

 private:
  std::vector<ErrorCodeEntry> m_entries;
  std::map<int, std::string> m_byCode;
  std::map<std::string, std::string> m_byName;
};

/// The process-wide message table.
extern ResourceRC gResource;

#endif  // QUARN_COLLECTOR_ERROR_CODE_H
