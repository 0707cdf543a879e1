// Code set check of the software configuration file for centres that need
// it: a file whose bytes are all ASCII is relabelled from the code set "EUC"
// to "ASCII" in its own-package record; any other file is left alone.
//
// The file is rewritten through a private temporary file (mkstemp under
// "/tmp") that replaces it by rename, so the file is always either the old
// one or the whole new one. Log lines go to gLogWrite. Not thread-safe.
#ifndef QUARN_CONFSEND_CODECHECK_H
#define QUARN_CONFSEND_CODECHECK_H

#include <string>

class CCodeCheck {
 public:
  virtual ~CCodeCheck() = default;

  /// Checks `newPath` and relabels it when it is all ASCII. Returns 0 (done,
  /// or nothing to do), -11 when the file cannot be opened or read, 1 when the
  /// relabelled file cannot be written or put in place (the file is then
  /// unchanged).
  virtual int CheckAndConv(const std::string& newPath);

  /// True when no byte of `text` has its high bit set.
  static bool CheckAscii(const std::string& text);
};

#endif  // QUARN_CONFSEND_CODECHECK_H
