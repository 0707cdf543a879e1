// Test helpers of the launcher's tests: a small writer and reader of the
// payload format written independently of the production code, temporary
// directories and whole-file access.
#ifndef QUARN_LAUNCHER_TESTUTIL_H
#define QUARN_LAUNCHER_TESTUTIL_H

#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tempdir.h"

namespace qvtest {

// ---- an independent writer and reader of the payload format ----

struct Rec {
  std::string name;
  uint32_t type;
  std::string data;
};

inline std::string be32(uint32_t v) {
  std::string s(4, '\0');
  s[0] = char(v >> 24);
  s[1] = char(v >> 16);
  s[2] = char(v >> 8);
  s[3] = char(v);
  return s;
}

inline uint32_t getBe32(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
         (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

// Records in index order; item 0 ends up last in the file.
inline std::string refPayload(const std::string& image, const std::vector<Rec>& recs) {
  std::string out = image;
  for (size_t i = recs.size(); i-- > 0;) {
    out += recs[i].data;
    out += be32(uint32_t(recs[i].data.size()));
    std::string name = recs[i].name;
    name.resize(1024, '\0');
    out += name;
    out += be32(recs[i].type);
  }
  out += be32(uint32_t(recs.size()));
  return out;
}

inline std::vector<Rec> refRead(const std::string& f) {
  std::vector<Rec> recs;
  size_t p = f.size() - 4;
  uint32_t n = getBe32(f, p);
  for (uint32_t i = 0; i < n; ++i) {
    Rec r;
    r.type = getBe32(f, p - 4);
    r.name = std::string(f.c_str() + p - 1028);
    uint32_t len = getBe32(f, p - 1032);
    r.data = f.substr(p - 1032 - len, len);
    p = p - 1032 - len;
    recs.push_back(r);
  }
  return recs;
}

// A temporary directory of the test's own (below /tmp), removed afterwards.
class TempDir : public quarntest::TempDir {
 public:
  TempDir() : quarntest::TempDir("qvlaunch-unit-") {}
};

inline void put(const std::string& path, const std::string& s) {
  std::ofstream(path, std::ios::binary) << s;
}
inline std::string get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace qvtest

#endif  // QUARN_LAUNCHER_TESTUTIL_H
