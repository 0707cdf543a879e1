// Fuzz target: the "FILE=" lines of a definition script. Checked: the path
// never keeps a recognised attribute at its end, and is trimmed.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "prepare.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  line = line.substr(0, line.find('\0'));
  char path[4096];
  int small = 0, del = 0;
  if (!prepareFileLine(line.c_str(), path, sizeof path, &small, &del)) return 0;
  size_t n = strlen(path);
  if (n > 0 && (isspace(static_cast<unsigned char>(path[0])) ||
                isspace(static_cast<unsigned char>(path[n - 1])))) {
    abort();
  }
  if (small && del) return 0;  // both seen: what is left is the path as written
  std::string p = path;
  size_t comma = p.rfind(',');
  if (comma != std::string::npos) {
    std::string last = p.substr(comma + 1);
    while (!last.empty() && isspace(static_cast<unsigned char>(last.back()))) last.pop_back();
    size_t b = 0;
    while (b < last.size() && isspace(static_cast<unsigned char>(last[b]))) ++b;
    last = last.substr(b);
    if ((!small && strcasecmp(last.c_str(), "TYPE=SMALL") == 0) ||
        (!del && strcasecmp(last.c_str(), "DEL=YES") == 0)) {
      abort();
    }
  }
  return 0;
}
