// trim / trimDirect / unfold / crlf2lf / lf2crlf / line-end erasure / shellEsc
// on any text with any buffer size: never past the buffer, always terminated.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "libcommon/text.h"

template <typename F>
static void bounded(size_t size, F f) {
  char* dst = static_cast<char*>(malloc(size ? size : 1));
  if (size > 0) dst[0] = '\0';
  f(dst);
  if (size > 0 && strnlen(dst, size) >= size) abort();
  free(dst);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t bufSize = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* src = text.c_str();
  size_t len = strlen(src);

  bounded(bufSize, [&](char* d) { trim(src, d, bufSize); });
  bounded(bufSize, [&](char* d) { unfold(src, d, bufSize); });
  bounded(bufSize, [&](char* d) {
    if (crlf2lf(src, d, bufSize) > len) abort();
  });
  bounded(bufSize, [&](char* d) {
    if (lf2crlf(src, d, bufSize) > len) abort();
  });
  bounded(bufSize, [&](char* d) {
    int n = shellEsc(src, d, bufSize);
    if (bufSize > 0 && static_cast<size_t>(n) != strlen(d)) abort();
    // Read back as the shell would, the result is a prefix of the text, and no
    // special byte stands unescaped.
    std::string back;
    for (int i = 0; i < n; ++i) {
      unsigned char c = static_cast<unsigned char>(d[i]);
      if (c == '\\') {
        if (i + 1 >= n) abort();
        back += d[++i];
      } else if (c == '\'') {
        if (i + 2 >= n || d[i + 1] != '\n' || d[i + 2] != '\'') abort();
        back += '\n';
        i += 2;
      } else {
        if (c != 0 && strchr("\"\t ()|<>&#^`{}$;*?[]~!\n", c) != nullptr) abort();
        back += static_cast<char>(c);
      }
    }
    if (text.compare(0, back.size(), back) != 0) abort();
  });

  std::string copy = text.c_str();
  trimDirect(&copy[0]);
  std::string e1 = text.c_str();
  eraseLastCRLF_any(&e1[0]);
  size_t l = strlen(e1.c_str());
  if (l > 0 && (e1[l - 1] == '\n' || e1[l - 1] == '\r')) abort();
  std::string e2 = text.c_str();
  lastCRLF2LF(&e2[0]);
  return 0;
}
