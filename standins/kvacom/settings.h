// Settings of the stand-in agent library: what it answers and the script of
// results for the next calls.
//
// The settings file is plain text, one entry a line (see README.md):
//   status = operating | maintenance | stopped | maintenance-stopped | NUMBER
//   id = NUMBER
//   spool = DIRECTORY
//   CALL: ACTION [ARGS] [xN]
// CALL is one of start, stop, status, id, notify, data. Each scripted line
// serves the next N calls of that kind (1 without "xN"), in file order.
//
// Pure parsing, no file access: the library reads the file and hands the
// text here, so tests and the fuzz target feed it strings.
#ifndef KVACOM_SETTINGS_H
#define KVACOM_SETTINGS_H

#include <cstdint>
#include <string>
#include <vector>

namespace kvacom {

enum class Call { kStart, kStop, kStatus, kId, kNotify, kData, kCount };

/// Name of a call as used in the settings file and the journal.
const char* callName(Call call);

/// One scripted answer.
struct Action {
  int result = 0;         ///< value the call returns
  int errType = 0;        ///< sending-side type written by notify/data
  int errCode = 0;        ///< sending-side code written by notify/data
  bool hasValue = false;  ///< status/id: write `value` even though the call fails
  int value = 0;
};

struct Settings {
  int status = 0x20;  ///< operating
  int id = 100001;    ///< machine identifier
  std::string spool;  ///< empty: the default spool directory
  /// Expanded script per call kind: entry i answers the i-th call of that kind.
  std::vector<Action> script[static_cast<int>(Call::kCount)];
  uint64_t scriptHash = 0;  ///< identifies the file's content
};

/// Parses settings text. On failure returns false and sets `error` to
/// "line N: ..."; `out` is then unspecified.
bool parseSettings(const std::string& text, Settings& out, std::string& error);

}  // namespace kvacom

#endif  // KVACOM_SETTINGS_H
