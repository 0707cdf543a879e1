// The collectors of the software configuration file.
//
// CQuarnInfo writes the own-package record ("LX-HD"), COsInfo the operating
// system record ("LX-OS"), CAplInfo one "LX-F1" record per installed package
// and the end marker. Each asks the package database, uname and files through
// shell commands (standard error discarded), builds its record with
// `encodeRecord` and hands it to the receiver set with `setReceiver`.
// Failures are logged to the error log and returned as codes; the driver goes
// on with the next collector.
//
// CAplInfo streams: it writes each package's record as soon as the next
// package's "NAME=" line (or the end of the listing) arrives and keeps
// nothing else in memory.
//
// Not thread-safe.
#ifndef QUARN_COLLECTOR_INFO_H
#define QUARN_COLLECTOR_INFO_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "paths.h"

class quarnOutputReciever;
class CommandPipe;

/// One record line: each value with its double quotes doubled, non-empty
/// values enclosed in double quotes, joined with "," (no line end).
std::string encodeRecord(const std::vector<std::string>& fields);

/// Widens EUC-JP half-width katakana (0x8E + 0xA1..0xDF) in `text` to the
/// full-width JIS X 0208 letters in place, merging a following half-width
/// voiced or semi-voiced mark into the letter where it takes one. Two-byte and
/// three-byte characters are stepped over whole.
void widenHalfWidthKatakana(std::string& text);

/// Keeps at most `width` bytes of `text`.
std::string keepWidth(const std::string& text, size_t width);

class CBaseInfo {
 public:
  virtual ~CBaseInfo() = default;

  /// Uses `receiver` (not owned) from now on; null is ignored.
  virtual void setReceiver(quarnOutputReciever* receiver) {
    if (receiver != nullptr) m_receiver = receiver;
  }
  /// Hands `text` to the receiver: 0 without writing for an empty text or
  /// without receiver, else the receiver's result.
  virtual int write(const std::string& text, const char* callerIdentifer);
  /// Writes the end-marker line "EOF" in double quotes.
  virtual int WriteEOF(const char* callerIdentifer);

  /// Runs "<command> 2>/dev/null"; `out` gets its first line, at most size-1
  /// bytes, without newline. 0; -13 cannot start; -14 cannot read.
  static int GetLineOutput(const std::string& command, std::string& out, size_t size);
  /// Value of `key` in the key=value file `file` (lines beginning "#" are
  /// comments; a line matches when it begins with the key; the last match
  /// wins; blanks after "=" are skipped; at most size-1 bytes). 0 also when
  /// the key is missing ("" then); -7 when the file cannot be opened.
  static int GetParam(const std::string& file, const std::string& key, std::string& value,
                      size_t size);

  const std::string& type() const { return m_type; }
  const std::string& name() const { return m_name; }
  const std::string& version() const { return m_version; }
  const std::string& release() const { return m_release; }

 protected:
  std::string m_type;     // up to 5
  std::string m_name;     // up to 256
  std::string m_version;  // up to 256
  std::string m_release;  // up to 16
  quarnOutputReciever* m_receiver = nullptr;
};

/// The record of this suite's own package.
class CQuarnInfo : public CBaseInfo {
 public:
  /// 1: package "quarn" installed; 2: "quarn_SUSE"; 0: neither.
  virtual int isInstalled();
  /// Gathers and writes the "LX-HD" record. 0 or the failing step's code (no
  /// record then).
  virtual int collect();
  virtual std::string makeRecord() const;

 private:
  std::string m_time, m_formatVersion, m_codeSet, m_host;
};

/// A way to ask the OS name and release text, chosen by the release file.
class COsQuery {
 public:
  virtual ~COsQuery() = default;
  virtual const char* className() const = 0;
  /// Name of the package owning the release file ("" when none).
  virtual std::string getOsName() = 0;
  /// Version of that package; call getOsName first.
  virtual std::string getOsVersion() = 0;
  /// The release text. 0, or -13/-14 (logged).
  virtual int queryRelease(std::string& text) = 0;
  /// First line of "uname -a". 0, or -13/-14 (logged).
  virtual int queryUname(std::string& text);
  /// Asks which package owns the release file and remembers it.
  virtual std::string getOsPkgName() = 0;

  /// Runs "<command> 2>/dev/null" for its first line (at most size-1 bytes).
  int GetLineOutput(const std::string& command, std::string& out, size_t size);
  /// Runs `command` as given for one line of at most 511 bytes. A command
  /// that fails (exits non-zero) answers nothing: `result` is "" then.
  /// 0; -13 cannot start; -14 cannot read (logged with className()).
  int queryRPM(const std::string& command, std::string& result);

 protected:
  std::string m_osPkgName;
};

/// The release file "/etc/redhat-release" (or another one, for tests).
class COsQueryRedhat : public COsQuery {
 public:
  const char* className() const override { return "COsQueryRedhat"; }
  std::string getOsName() override;
  std::string getOsVersion() override;
  /// First line of the release file.
  int queryRelease(std::string& text) override;
  std::string getOsPkgName() override;
  static const char* releaseFile() { return quarn::paths::kRedhatRelease; }
};

/// The release file "/etc/issue".
class COsQueryGeneric : public COsQuery {
 public:
  const char* className() const override { return "COsQueryGeneric"; }
  std::string getOsName() override;
  std::string getOsVersion() override;
  /// All lines of the release file, each line end made one blank.
  int queryRelease(std::string& text) override;
  std::string getOsPkgName() override;
  static const char* releaseFile() { return quarn::paths::kIssueFile; }
};

/// The operating system record.
class COsInfo : public CBaseInfo {
 public:
  /// Gathers and writes the "LX-OS" record. Query failures leave fields empty.
  virtual int collect();
  virtual std::string makeRecord() const;

 private:
  std::string m_kernel;       // up to 256
  std::string m_releaseText;  // up to 256
};

/// Every installed package, then the end marker.
class CAplInfo : public CBaseInfo {
 public:
  /// Lists the packages from "rpm -qa" and writes one record per package
  /// (from its "NAME=" line to the next); a failed write stops the list. Then writes the end
  /// marker and returns that write's result; -13 (logged, no end marker) when
  /// the command cannot be started or does not end with status 0; -14 when
  /// it overran its time limit.
  virtual int GetAplInfo();
  int collect() { return GetAplInfo(); }
  virtual std::string makeRecord() const;

  /// Keys of the listing, in the order of the query format.
  enum { kAplName, kAplVersion, kAplRelease, kAplVendor, kAplKeyCount };
  /// Takes one output line that begins with "NAME=", "VERSION=", "RELEASE="
  /// or "VENDOR=" into its field and returns the key; -1 for any other line.
  int parseLine(const std::string& line);
  /// Appends a continuation line to field `key` after one blank, within the
  /// field's width.
  void joinLine(int key, const std::string& line);
  /// Lists packages from `in` (the command's output) as GetAplInfo does,
  /// without the end marker. Returns the number of records written.
  size_t readPackages(FILE* in);
  /// The same from the read end of a pipe. Reads in large chunks and, after a
  /// short read, lets the writer fill the pipe for a moment, so a listing
  /// written a line at a time does not cost one wake-up per line.
  size_t readPackagesFromPipe(int fd);
  /// The same from a running command, within its time limit.
  size_t readPackagesFromCommand(CommandPipe& pipe);
  const std::string& vendor() const { return m_vendor; }

  /// The query command (the format's "\n" are real newlines).
  static std::string command();

 private:
  template <typename NextLine>
  size_t readPackagesWith(NextLine nextLine);
  std::string* field(int key);
  std::string m_vendor;  // up to 256
};

#endif  // QUARN_COLLECTOR_INFO_H
