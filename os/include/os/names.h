// The two halves of a path name, as text: no file is looked at.
#ifndef QUARN_OS_NAMES_H
#define QUARN_OS_NAMES_H

#include <string>

namespace quarn {
namespace os {

/// What follows the last "/" ("" when the path ends in "/"); the whole path
/// when it has none.
std::string baseName(const std::string& path);

/// What precedes the last "/": "/" when that is the first character, "."
/// when there is none. A trailing "/" is not skipped ("a/b/" gives "a/b"):
/// callers that take "a/b/" for "a/b" strip it first.
std::string dirName(const std::string& path);

}  // namespace os
}  // namespace quarn

#endif  // QUARN_OS_NAMES_H
