// vcSplit: the parts joined again by the separator give back the text (or the
// text less one final separator).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "libcommon/vec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t sepLen = 1 + data[0] % 3;
  if (size < 1 + sepLen) return 0;
  std::string sep(reinterpret_cast<const char*>(data + 1), sepLen);
  std::string text(reinterpret_cast<const char*>(data + 1 + sepLen), size - 1 - sepLen);
  sep = sep.c_str();
  text = text.c_str();
  if (sep.empty()) return 0;
  Vc v;
  vcInit(&v);
  int n = vcSplit(&v, text.c_str(), sep.c_str());
  if (n != vcSize(&v)) abort();
  std::vector<char> joined(text.size() + sep.size() + 1);
  vcJoin(&v, sep.c_str(), joined.data(), joined.size());
  // Joined again, the parts give the text, or the text less one final separator.
  std::string got = joined.data();
  if (got != text && got + sep != text) abort();
  if (n == 0 && !text.empty()) abort();
  vcFree(&v);
  return 0;
}
