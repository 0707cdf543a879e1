// SystemOut: the error output stream of the class-based tools.
//
// Writes to standard error unless silenced: a flag of 1 suppresses every
// write (quarncc always, swgather with -s). One process-wide instance,
// `gSystemOut`, bound to standard error.
//
// Not thread-safe (the tools that use it are single-threaded).
#ifndef QUARN_COLLECTOR_SYSTEM_OUT_H
#define QUARN_COLLECTOR_SYSTEM_OUT_H

#include <cstdio>
#include <string>

class SystemOut {
 public:
  /// Writes to `stream` (not owned).
  explicit SystemOut(FILE* stream) : m_stream(stream) {}
  virtual ~SystemOut() = default;
  SystemOut(const SystemOut&) = delete;
  SystemOut& operator=(const SystemOut&) = delete;

  /// 1 silences the stream; any other value lets text through.
  virtual void set(unsigned char flag) { m_flag = flag; }
  /// Writes `text` unless silenced.
  virtual void write(const std::string& text);
  /// Writes `text` and a newline unless silenced.
  virtual void writeLine(const std::string& text);
  /// Formats without a length limit and writes the result unless silenced.
  virtual void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  unsigned char flag() const { return m_flag; }

 private:
  FILE* m_stream;
  unsigned char m_flag = 0;
};

/// The process-wide error output, bound to standard error.
extern SystemOut gSystemOut;

#endif  // QUARN_COLLECTOR_SYSTEM_OUT_H
