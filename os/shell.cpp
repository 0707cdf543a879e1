/*
 * Quotes text as one POSIX shell word: the text is wrapped in single quotes, and each inner quote
 * is written as '\''.
 */
#include "os/shell.h"

namespace quarn {
namespace os {

std::string shellQuote(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

}  // namespace os
}  // namespace quarn
