// CEnvConf: the package configuration file "/opt/velta/quarn/etc/quarn.conf".
//
// init() reads the file (or the one named by QUARN_CONF) once: key=value
// lines, "#" comments, each value checked and normalised by its key's class
// (sizes in kilobytes, booleans, hours, minutes, plain texts), then the
// defaults for SaveArea, SaveCore and MaxSendTotal are applied and every key
// is written to the trace log. Errors go to the package log and, through
// gMsg, to the operator (QRN10100E, QRN10101E, QRN10102E). Look-ups never
// fail: a key that is not present is added with an empty value.
//
// A program has one instance, gEnvConf, empty until init(). Not thread-safe.
#ifndef QUARN_COMMON_ENVCONF_H
#define QUARN_COMMON_ENVCONF_H

#include <cstdio>
#include <map>
#include <string>

class CEnvConf {
 public:
  CEnvConf();
  virtual ~CEnvConf();

  /// Reads and checks the file. 1 on success; 0 when it cannot be opened or
  /// at the first bad line (keys read before it stay).
  int init();
  /// The reading step of init() on an open stream (`path` names it in the
  /// messages): stores the checked values, no defaults. 1, or 0 at the first
  /// bad line (logged and shown).
  int read(FILE* fp, const std::string& path);

  /// Each returns 1. Int: decimal value, 0 when not a number. Bool: true for
  /// "1", "YES", "ON", "TRUE" in any letter case.
  int getValueString(const std::string& key, std::string& out);
  int getValueInt(const std::string& key, int& out);
  int getValueBool(const std::string& key, bool& out);

  const char* getSaveAreaPath();
  int getBigLimit();
  int getSmallLimit();
  bool needAutoClean();
  bool initialised() const { return m_init == 1; }

  /// Size normalisation in place: digits, digits "kb", or digits "mb"
  /// (times 1024), letter case ignored. 1 on success, 0 for anything else,
  /// also for a size that does not fit an int of kilobytes.
  static int convValueInt(std::string& text);

  /// Copies `in` to `out` with the first "$HOSTNAME$" replaced by the host name.
  static void setSaveArea(std::string& out, const char* in);
  /// The save-core directory: dumpadm, then the start-up scripts, then
  /// "/var/crash/$HOSTNAME$" (host name expanded). Returns 1.
  int setDefaultSaveCoreDir(std::string& out);
  /// Each runs its command and returns its exit status; `out` gets the first
  /// output line, trimmed.
  int lookUpSaveCoreDirFromDumpadm(std::string& out);
  int lookUpSaveCoreDirFromScript(const char* script, std::string& out);

  /// True when `fuser` counts at least one process using `program`.
  bool isRunning(const char* program);
  bool isSavecoreRunning();
  bool isSysgrabRunning();

  const std::map<std::string, std::string>& values() const { return m_values; }

 private:
  /// gEnvConf hands its system-log names to the log, which does not read
  /// the configuration itself.
  void passSysLogNames();

  std::map<std::string, std::string> m_values;
  int m_init;
};

/// The process-wide configuration, empty until gEnvConf.init().
extern CEnvConf gEnvConf;

#endif  // QUARN_COMMON_ENVCONF_H
