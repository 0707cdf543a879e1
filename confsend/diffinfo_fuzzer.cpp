// Fuzz target of the change detection: the input is split at its first 0xFF
// byte into a "new" and a "sent" file, compared by CDiffInfo::CompareStreams,
// and the answer is checked against a plain reading of the record format
// (eight fields of the first record without the fifth, then pieces of at most
// 256 bytes ending after a newline, an ended file reading as "").
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "diffinfo.h"

namespace {

std::string field(const std::string& t, size_t& pos) {
  std::string out;
  bool quoted = false;
  while (pos < t.size()) {
    char c = t[pos++];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\n' || (c == ',' && !quoted)) {
      return out;
    } else {
      out += c;
    }
  }
  return out;
}

std::string piece(const std::string& t, size_t& pos) {
  if (pos >= t.size()) return "";
  size_t len = std::min<size_t>(256, t.size() - pos);
  size_t nl = t.find('\n', pos);
  if (nl != std::string::npos && nl - pos < len) len = nl - pos + 1;
  std::string p = t.substr(pos, len);
  pos += len;
  return p;
}

int changedByModel(const std::string& a, const std::string& b) {
  size_t pa = 0, pb = 0;
  for (int i = 1; i <= 8; ++i) {
    std::string x = field(a, pa), y = field(b, pb);
    if (i != 5 && x != y) return 1;
  }
  for (;;) {
    std::string x = piece(a, pa), y = piece(b, pb);
    if (x != y) return 1;
    if (x.empty()) return 0;
  }
}

FILE* stream(const std::string& text) {
  FILE* fp = fmemopen(nullptr, text.size() + 1, "w+");
  if (fp == nullptr) abort();
  fwrite(text.data(), 1, text.size(), fp);
  rewind(fp);
  return fp;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  size_t cut = in.find('\xff');
  std::string a = in.substr(0, cut), b = cut == std::string::npos ? in : in.substr(cut + 1);
  FILE* fa = stream(a);
  FILE* fb = stream(b);
  CDiffInfo diff;
  int changed = -1;
  int rc = diff.CompareStreams(fa, "new", fb, "csv", changed);
  fclose(fa);
  fclose(fb);
  if (rc != 0 || changed != changedByModel(a, b)) abort();
  return 0;
}
