/*
 * Drops each write when the flag is 1 or no stream is bound, and otherwise writes and flushes at
 * once; printf formats the whole text before writing.
 */
#include "system_out.h"

#include <cstdarg>
#include <vector>

SystemOut gSystemOut(stderr);

void SystemOut::write(const std::string& text) {
  if (m_flag == 1 || m_stream == nullptr) return;
  fwrite(text.data(), 1, text.size(), m_stream);
  fflush(m_stream);
}

void SystemOut::writeLine(const std::string& text) { write(text + "\n"); }

void SystemOut::printf(const char* format, ...) {
  // Start with 512 bytes and grow to twice plus one until the text fits.
  std::vector<char> buf(512);
  for (;;) {
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf.data(), buf.size(), format, ap);
    va_end(ap);
    // A formatting error writes nothing.
    if (n < 0) return;
    if (static_cast<size_t>(n) < buf.size()) break;
    buf.resize(buf.size() * 2 + 1);
  }
  write(buf.data());
}
