// Catalogue loading and lookup: entries from the input (one a line), loaded
// as they are or converted from EUC-JP; every identifier is found again.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "libcommon/msg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kCodes[] = {nullptr, "UTF-8", "SHIFT-JIS"};
  const char* tocode = kCodes[data[0] % 3];
  std::string all(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> entries;
  size_t start = 0;
  while (start <= all.size() && entries.size() < 64) {
    size_t nl = all.find('\n', start);
    std::string e = all.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    entries.push_back(e.c_str());
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  std::vector<const char*> table;
  for (auto& e : entries) table.push_back(e.c_str());
  table.push_back(nullptr);
  if (msgLoad(table.data(), tocode) != 0) abort();
  if (msgCount() != static_cast<int>(entries.size())) abort();
  // Any text may be looked up.
  int index = -1;
  msgFind(all.c_str(), &index);
  msgFind("", &index);
  // Unconverted, every identifier is found at an entry that starts with it.
  if (tocode == nullptr) {
    for (auto& e : entries) {
      size_t tab = e.find('\t');
      if (tab == std::string::npos) continue;
      std::string id = e.substr(0, tab);
      int index = -1;
      const char* text = msgFind(id.c_str(), &index);
      if (index < 0 || index > static_cast<int>(entries.size())) abort();
      if (strncmp(entries[index].c_str(), id.c_str(), id.size()) != 0) abort();
      (void)text;
    }
  }
  msgFree();
  return 0;
}
