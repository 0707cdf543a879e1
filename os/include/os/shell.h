// The one way a word reaches a shell command line.
#ifndef QUARN_OS_SHELL_H
#define QUARN_OS_SHELL_H

#include <string>

namespace quarn {
namespace os {

/// `text` as one literal shell word: inside single quotes, each single quote
/// written as '\'' ("it's" gives 'it'\''s'; "" gives ''). Nothing in it is
/// expanded, split or taken for syntax, line ends included.
std::string shellQuote(const std::string& text);

}  // namespace os
}  // namespace quarn

#endif  // QUARN_OS_SHELL_H
