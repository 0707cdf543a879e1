// Fuzz target of the message file reader: the first byte chooses the
// incident (even) or event (odd) keywords, the rest is the file. The answer
// and the stored parameters are checked against a plain reading of the
// format: lines split at "\n"; a line beginning with "#" is skipped; a line
// longer than kListLineMax (line end not counted) refuses the file; one
// "\n" then one "\r" removed; empty lines skipped; a NUL byte, a line without
// "=", an unknown key or an empty value other than MsgID's refuse the file;
// the last value of a key wins; every keyword but MsgID must have a value.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "log.h"
#include "sendeventbase.h"

namespace {

int model(const std::string& text, const std::vector<std::string>& keywords,
          std::map<std::string, std::string>& params) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    std::string line = text.substr(pos, end - pos);
    pos = end;
    if (line[0] == '#') continue;
    if (line.size() - (line.back() == '\n' ? 1 : 0) > quarnics::kListLineMax) return 68;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.find('\0') != std::string::npos) return 68;
    size_t eq = line.find('=');
    if (eq == std::string::npos) return 68;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (std::find(keywords.begin(), keywords.end(), key) == keywords.end()) return 68;
    if (value.empty() && key != "MsgID") return 68;
    params[key] = value;
  }
  for (const std::string& k : keywords) {
    if (k == "MsgID") continue;
    auto it = params.find(k);
    if (it == params.end() || it->second.empty()) return 68;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    // The quarnics form writes nothing before init(): no log file is touched.
    gLog.setForm(CLog::kQuarnics);
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  const bool event = (data[0] & 1) != 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto& keywords =
      event ? CSendEventBase::eventKeywords() : CSendEventBase::incidentKeywords();

  // The stream holds exactly the input (fmemopen in "r" mode ends at the size).
  std::string copy = text;
  FILE* fp = copy.empty() ? fopen("/dev/null", "r") : fmemopen(&copy[0], copy.size(), "r");
  if (fp == nullptr) abort();
  CSendEventBase reader;
  int rc = reader.parseMsgStream(fp, "fuzz", keywords);
  fclose(fp);

  std::map<std::string, std::string> want;
  int wantRc = model(text, keywords, want);
  if (rc != wantRc) abort();
  if (rc == 0 && reader.params() != want) abort();
  return 0;
}
