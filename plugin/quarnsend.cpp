/*
 * Runs the operator's send: run() asks isOperate() through the connection wrapper and only on true
 * calls runScript(), which runs the installed sending script with -v through a shell, drops its
 * standard error and collects its output lines. One result message comes first, then the collected
 * lines. A non-zero script status, or an int thrown by the wrapper, prints the not-completed
 * message and becomes the exit code.
 */
#include "quarnsend.h"

#include "paths.h"
#include "rmglib.h"

// EUC-JP bytes of the three messages (the source file itself stays ASCII).
const char CQuarnSend::kCompleted[] =
    "\xb9\xbd\xc0\xae\xbe\xf0\xca\xf3\xc1\xf7\xbf\xae\xa4\xac\xb4\xb0\xce\xbb\xa4\xb7\xa4\xde\xa4"
    "\xb7"
    "\xa4\xbf";
const char CQuarnSend::kNotOperating[] =
    "\xb8\xbd\xba\xdf\xb1\xbf\xcd\xd1\xc3\xe6\xa4\xc7\xa4\xca\xa4\xa4\xa4\xbf\xa4\xe1\xbc\xc2\xb9"
    "\xd4"
    "\xa4\xc7\xa4\xad\xa4\xde\xa4\xbb\xa4\xf3";
const char CQuarnSend::kNotCompleted[] =
    "\xb9\xbd\xc0\xae\xbe\xf0\xca\xf3\xc1\xf7\xbf\xae\xa4\xac\xb4\xb0\xce\xbb\xa4\xb7\xa4\xde\xa4"
    "\xbb"
    "\xa4\xf3\xa4\xc7\xa4\xb7\xa4\xbf";

CQuarnSend::~CQuarnSend() = default;

int CQuarnSend::run() {
  StringList lines;
  int code = 0;
  try {
    if (!isOperate()) {
      say(kNotOperating);
      code = -1;
    } else {
      int rc = runScript(lines);
      // Throwing sends a failed script status to the same catch as an int from the wrapper, so
      // both print the not-completed message.
      if (rc != 0) throw rc;
      say(kCompleted);
      code = 0;
    }
  } catch (int rc) {
    say(kNotCompleted);
    code = rc;
  }
  // A newline separates the result line from the lines; none follows the last one.
  if (!lines.empty()) {
    std::fputc('\n', m_out);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i != 0) std::fputc('\n', m_out);
      std::fputs(lines[i].c_str(), m_out);
    }
  }
  std::fflush(m_out);
  return code;
}

bool CQuarnSend::isOperate() {
  CQrnRmgLib rmg;
  return rmg.isOperate();
}

int CQuarnSend::runScript(StringList& lines) {
  const std::string cmd =
      shellEsc(quarn::paths::sysPath(quarn::paths::kScsendScript).c_str()) + " -v 2>/dev/null";
  return execGetLines(lines, cmd.c_str());
}

void CQuarnSend::say(const char* text) {
  std::fputs(text, m_out);
  std::fputc('\n', m_out);
}
