/*
 * Maps the suite's fixed absolute paths onto their real place. sysRoot reads the root once into a
 * function-local static. sysPath puts that root in front of absolute paths. quarnSysPath copies
 * the result into a caller's buffer for C callers.
 */
#include "paths.h"

#include <cstdlib>
#include <cstring>

namespace quarn {
namespace paths {

const std::string& sysRoot() {
#ifdef QUARN_SANDBOX_ROOT
  static const std::string root = [] {
    const char* r = std::getenv("QUARN_TEST_ROOT");
    std::string s = r ? r : "";
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    if (s == "/") s.clear();
    return s;
  }();
#else
  static const std::string root;
#endif
  return root;
}

std::string sysPath(const std::string& fixedPath) {
  const std::string& root = sysRoot();
  if (root.empty() || fixedPath.empty() || fixedPath[0] != '/') return fixedPath;
  return root + fixedPath;
}

}  // namespace paths
}  // namespace quarn

extern "C" char* quarnSysPath(const char* fixedPath, char* buf, size_t size) {
  if (buf == nullptr || size == 0) return nullptr;
  buf[0] = '\0';
  if (fixedPath == nullptr) return nullptr;
  std::string real = quarn::paths::sysPath(fixedPath);
  // One byte is kept for the terminator: "/tmp" needs a size of at least 5.
  if (real.size() >= size) return nullptr;
  std::memcpy(buf, real.c_str(), real.size() + 1);
  return buf;
}
