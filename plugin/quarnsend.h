// CQuarnSend: the operator's command quarnsend.
//
// Asks the agent whether the connection is operating; only then runs the
// package's sending script "/opt/velta/quarn/bin/scsend.sh -v" and collects
// its standard output. Prints one Japanese result line (EUC-JP), then, after
// one newline, the script's output lines joined with "\n" (no newline after
// the last one).
//
// Exit codes: 0 sent; -1 (255 to the shell) not operating or the script could
// not be run; otherwise the script's exit status (or the int the connection
// wrapper threw).
//
// Single-threaded; one object per run.
#ifndef QUARN_PLUGIN_QUARNSEND_H
#define QUARN_PLUGIN_QUARNSEND_H

#include <cstdio>
#include <string>

#include "util.h"

class CQuarnSend {
 public:
  /// The three messages, in EUC-JP.
  static const char kCompleted[];     // 構成情報送信が完了しました
  static const char kNotOperating[];  // 現在運用中でないため実行できません
  static const char kNotCompleted[];  // 構成情報送信が完了しませんでした

  explicit CQuarnSend(FILE* out = stdout) : m_out(out) {}
  virtual ~CQuarnSend();

  /// The whole command; returns the exit code.
  int run();

 protected:
  /// Whether the agent reports the connection as operating; may throw an int.
  virtual bool isOperate();
  /// Runs the sending script, collecting its output lines; its exit status
  /// (-1 when it could not be run or was killed).
  virtual int runScript(StringList& lines);

 private:
  void say(const char* text);

  FILE* m_out;
};

#endif  // QUARN_PLUGIN_QUARNSEND_H
