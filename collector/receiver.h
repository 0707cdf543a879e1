// Output receivers: where the records of the software configuration go.
//
// quarnOutputFileCC (quarncc) writes "swconf_HOST.tmp" in the export directory
// and, when complete, flushes it to disk and renames it to "swconf_HOST.new",
// so a reader never sees a half-written finished file. The work file is always
// a new file of its own: nothing that stood at its name is opened, followed or
// waited on, and the finished name is only ever replaced by rename. quarnOutputFile
// (swgather FILE) writes the named file as given; quarnOutputStdout writes to
// standard output. Each record is one line; an empty record is never written.
// Failures go to the error log of `gLogWrite` and come back as codes.
//
// Not thread-safe.
#ifndef QUARN_COLLECTOR_RECEIVER_H
#define QUARN_COLLECTOR_RECEIVER_H

#include <sys/types.h>

#include <string>

class quarnOutputReciever {
 public:
  virtual ~quarnOutputReciever() = default;

  /// Sets the file written to (and the name reported) to `text`.
  virtual void setDestination(const std::string& text) {
    m_path = text;
    m_name = text;
  }
  /// What the end line reports as created.
  virtual std::string name() const { return m_name; }
  /// Prepares the destination. 0 or a negative code.
  virtual int open() = 0;
  /// Finishes the destination. 0 or a negative code.
  virtual int close() = 0;
  /// Ends an incomplete run: like close, but nothing is made to look
  /// finished. 0 or a negative code.
  virtual int discard() { return close(); }
  /// Appends `text` as one line. `callerIdentifer` labels the writer and must
  /// not be null. 0 or a negative code.
  virtual int write(const char* text, const char* callerIdentifer) = 0;
  virtual unsigned char flag() const { return m_flag; }
  virtual void setFlag(unsigned char flag) { m_flag = flag; }
  /// Gives the file being written to `uid`/`gid` (through its descriptor,
  /// never by name). 0, also when there is no file; -1 when it fails.
  virtual int setOwner(uid_t, gid_t) { return 0; }

  /// The file records are appended to ("" when there is none).
  const std::string& path() const { return m_path; }

 protected:
  std::string m_name;
  std::string m_path;
  unsigned char m_flag = 0;
};

/// The file stays open for appending from `open` to `close` and records are
/// gathered into writes of up to 64 KiB (a failed write is reported by the
/// record that triggers it, or by `close`); without `open` each record opens,
/// appends to and closes `path`.
class quarnOutputFile : public quarnOutputReciever {
 public:
  quarnOutputFile() = default;
  ~quarnOutputFile() override;
  quarnOutputFile(const quarnOutputFile&) = delete;
  quarnOutputFile& operator=(const quarnOutputFile&) = delete;

  /// Creates or empties `path`. -10 when `path` is empty or cannot be made.
  int open() override;
  /// Closes the file; -10 when the system reports a failed write then.
  int close() override;
  /// Appends text and "\n" to `path`.
  int write(const char* text, const char* callerIdentifer) override;
  /// fchown of the open file.
  int setOwner(uid_t uid, gid_t gid) override;

  /// True once a record could not be written completely.
  bool writeFailed() const { return m_writeFailed; }

 protected:
  /// Creates or empties `file` and keeps it open; `where` labels the error line.
  int createFile(const std::string& file, const char* where);
  /// Closes the kept descriptor; false when close reports an error.
  bool closeFile();
  /// Writes out the gathered records; false (and logged) on failure.
  bool flush();
  int m_fd = -1;
  std::string m_buffer;
  bool m_writeFailed = false;
};

class quarnOutputFileCC : public quarnOutputFile {
 public:
  /// Remembers `text` as the export directory.
  void setDestination(const std::string& text) override;
  /// Reads the host name, names the work and finished files and creates the
  /// work file: always a new file (whatever had its name is unlinked, never
  /// opened or followed). -10 for an empty directory or a file that cannot be
  /// made, -13/-14 when the host name cannot be read.
  int open() override;
  /// Flushes the work file to disk and renames it to the finished name.
  /// A work file with a failed record, or whose name no longer leads to the
  /// file written, is not renamed: -10, and the older finished file stays
  /// as it was. A failed rename: -5.
  int close() override;
  /// Closes the work file without renaming it (logged); -10.
  int discard() override;

  const std::string& exportDir() const { return m_exportDir; }

 private:
  int createFreshFile();
  std::string m_exportDir;
  dev_t m_dev = 0;
  ino_t m_ino = 0;
};

class quarnOutputStdout : public quarnOutputReciever {
 public:
  quarnOutputStdout() { m_name = "stdout"; }
  void setDestination(const std::string&) override {}
  int open() override { return 0; }
  /// Flushes standard output; -10 (logged) when that fails.
  int close() override;
  int write(const char* text, const char* callerIdentifer) override;
};

/// Reports a broken internal contract on standard error and aborts.
[[noreturn]] void quarnAssertFail(const char* source, int line, const char* what);

#endif  // QUARN_COLLECTOR_RECEIVER_H
