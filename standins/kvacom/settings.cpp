/*
 * Turns settings text into a Settings value, one line at a time. A line whose first '=' comes
 * before any ':' sets status, id or spool. Any other line must be "call: action": parseAction
 * checks the action against the call kind, and one copy per repeat is appended to that call's
 * script. parseSettings resets its output and hashes the whole text before looping. It stops at
 * the first bad line and reports it through a lambda that adds the 1-based line number.
 */
#include "settings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

#include "kvacom.h"

namespace kvacom {

namespace {

// Caps both a single "xN" suffix and the total length of any one call's script, summed over all of
// that call's lines.
constexpr int kMaxRepeat = 100000;

// Indexed by the Call enumerators in declaration order, so its order must follow the enum;
// parseSettings also searches it to turn a name into a Call.
const char* const kCallNames[] = {"start", "stop", "status", "id", "notify", "data"};

bool toInt(const std::string& s, int& out) {
  // Needed because strtoll on "" consumes nothing and leaves end at the terminator, which would
  // otherwise pass as 0.
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 accepts decimal, "0x" hex and leading-0 octal, so "0x30000" and "010" (8) both parse; a
  // sign is allowed.
  long long v = std::strtoll(s.c_str(), &end, 0);
  // Trailing text such as "12abc" leaves end short of the terminator. "4294967296" exceeds
  // UINT_MAX and is refused, while "-1" passes.
  if (errno != 0 || *end != '\0' || v < INT_MIN || v > UINT_MAX) return false;
  // Values above INT_MAX up to 0xffffffff are taken as the same 32-bit word.
  out = v > INT_MAX ? static_cast<int>(static_cast<unsigned>(v)) : static_cast<int>(v);
  return true;
}

bool toStatus(const std::string& s, int& out) {
  // Names map to library constants; anything else goes through toInt, so a raw number such as
  // "0x30000" is also a valid status.
  if (s == "operating")
    out = KVA_STATUS_OPERATING;
  else if (s == "maintenance")
    out = KVA_STATUS_MAINTENANCE;
  else if (s == "stopped")
    out = KVA_STATUS_STOPPED;
  else if (s == "maintenance-stopped")
    out = KVA_STATUS_MAINTENANCE_STOPPED;
  else
    return toInt(s, out);
  return true;
}

std::string trim(const std::string& s) {
  // Only space, tab and CR are stripped, so CRLF line endings are handled; an all-blank string
  // gives "".
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// 64-bit FNV-1a: each byte is xored into the hash, and the hash is then multiplied by the FNV
// prime.
uint64_t fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Parses "ACTION [ARGS] [xN]" for `call`. Returns "" or an error text.
std::string parseAction(Call call, std::vector<std::string> w, Action& a, int& repeat) {
  // Set first so every return, errors included, leaves a defined count.
  repeat = 1;
  if (w.empty()) return "missing action";
  const std::string& last = w.back();
  // A suffix counts only after a verb and only with something after the 'x'. "busy x3" yields
  // repeat 3 and w ["busy"]. A lone "x5" stays the verb and is later refused as an unknown action.
  if (w.size() > 1 && last.size() > 1 && last[0] == 'x') {
    // "x0" fails the lower bound and "x99999999999" fails toInt's range; both give the same
    // message.
    if (!toInt(last.substr(1), repeat) || repeat < 1 || repeat > kMaxRepeat)
      return "bad repeat count \"" + last + "\"";
    w.pop_back();
  }
  // Only notify and data accept busy, timeout and error; the other calls stop at the
  // unknown-action check below.
  const bool exchange = call == Call::kNotify || call == Call::kData;
  const std::string verb = w[0];
  const size_t nargs = w.size() - 1;
  // Captures w by reference, so it sees the list after the repeat suffix was popped.
  auto arg = [&](size_t i, int& v) { return toInt(w[i], v); };
  if (verb == "ok") {
    if (nargs != 0) return "\"ok\" takes no arguments";
    return "";
  }
  if (verb == "fail") {
    // Status and id may carry a second number, which is written out even though the call fails.
    // For status it may also be a name, as in "status: fail -1 stopped".
    const size_t maxArgs = (call == Call::kStatus || call == Call::kId) ? 2 : 1;
    if (nargs < 1 || nargs > maxArgs)
      return "\"fail\" needs a code" + std::string(maxArgs == 2 ? " and an optional value" : "");
    if (!arg(1, a.result)) return "bad code \"" + w[1] + "\"";
    // Checked on the parsed value, so "0" and "0x0" are both refused.
    if (a.result == 0) return "\"fail\" needs a code other than 0";
    if (nargs == 2) {
      bool ok = call == Call::kStatus ? toStatus(w[2], a.value) : toInt(w[2], a.value);
      if (!ok) return "bad value \"" + w[2] + "\"";
      a.hasValue = true;
    }
    return "";
  }
  if (!exchange) return "unknown action \"" + verb + "\" for " + callName(call);
  if (verb == "busy" || verb == "timeout") {
    if (nargs != 0) return "\"" + verb + "\" takes no arguments";
    a.result = verb == "busy" ? KVA_RESULT_BUSY : KVA_RESULT_TIMEOUT;
    return "";
  }
  if (verb == "error") {
    // For example, "error -79 1 -26" stores result -79, errType 1 and errCode -26.
    if (nargs != 3) return "\"error\" needs library code, type and code";
    if (!arg(1, a.result) || !arg(2, a.errType) || !arg(3, a.errCode))
      return "bad number in \"error\"";
    if (a.result == 0) return "\"error\" needs a library code other than 0";
    return "";
  }
  return "unknown action \"" + verb + "\" for " + callName(call);
}

}  // namespace

const char* callName(Call call) {
  int i = static_cast<int>(call);
  // Out-of-range values, kCount included, give "?" instead of indexing past the table.
  return i >= 0 && i < static_cast<int>(Call::kCount) ? kCallNames[i] : "?";
}

bool parseSettings(const std::string& text, Settings& out, std::string& error) {
  // The reset lets the Settings defaults hold for keys the text leaves out, and keeps scripts from
  // an earlier parse from carrying over.
  out = Settings();
  // Taken over the raw text, so editing only comments or spacing still changes it.
  out.scriptHash = fnv1a(text);
  std::istringstream in(text);
  std::string raw;
  int lineNo = 0;
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  while (std::getline(in, raw)) {
    ++lineNo;
    // Everything from the first '#' is dropped, even inside a value, before trimming.
    std::string line = trim(raw.substr(0, raw.find('#')));
    if (line.empty()) continue;
    size_t eq = line.find('=');
    size_t colon = line.find(':');
    // "spool = /a:b" is a setting because '=' comes first, while "data: busy" is a call line.
    if (eq != std::string::npos && (colon == std::string::npos || eq < colon)) {
      std::string key = trim(line.substr(0, eq));
      std::string value = trim(line.substr(eq + 1));
      if (key == "status") {
        if (!toStatus(value, out.status)) return fail("bad status \"" + value + "\"");
      } else if (key == "id") {
        if (!toInt(value, out.id)) return fail("bad id \"" + value + "\"");
      } else if (key == "spool") {
        if (value.empty() || value[0] != '/') return fail("spool must be an absolute directory");
        out.spool = value;
      } else {
        return fail("unknown setting \"" + key + "\"");
      }
      continue;
    }
    if (colon == std::string::npos) return fail("expected \"key = value\" or \"call: action\"");
    std::string name = trim(line.substr(0, colon));
    int call = 0;
    while (call < static_cast<int>(Call::kCount) && name != kCallNames[call]) ++call;
    if (call == static_cast<int>(Call::kCount)) return fail("unknown call \"" + name + "\"");
    Action a;
    int repeat = 1;
    std::string why =
        parseAction(static_cast<Call>(call), words(line.substr(colon + 1)), a, repeat);
    if (!why.empty()) return fail(why);
    auto& script = out.script[call];
    if (script.size() + repeat > static_cast<size_t>(kMaxRepeat)) return fail("script too long");
    // Appends repeat copies of the same Action, so entry i answers the i-th call of that kind, in
    // file order.
    script.insert(script.end(), static_cast<size_t>(repeat), a);
  }
  return true;
}

}  // namespace kvacom
