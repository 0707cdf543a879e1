/*
 * Splits a path at its last slash by plain string search.
 */
#include "os/names.h"

namespace quarn {
namespace os {

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string dirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // A slash only in first place leaves the root, so "/x" gives "/".
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace os
}  // namespace quarn
