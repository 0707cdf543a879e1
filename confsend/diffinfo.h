// Change detection between the new software configuration file and the copy
// last sent.
//
// The files are compared in their record layout: the own-package record
// field by field without its fifth field (the collection time, which changes
// on every collection), then the rest line by line. When the files differ
// (or there is no copy last sent) the new file is copied to the transmission
// copy. A read error is a failure, never "no change".
//
// Log lines go to gLogWrite. Not thread-safe (one comparison at a time).
#ifndef QUARN_CONFSEND_DIFFINFO_H
#define QUARN_CONFSEND_DIFFINFO_H

#include <cstdio>
#include <string>

class CDiffInfo {
 public:
  /// Number of fields of the own-package record; the collection time is field 5.
  static constexpr int kHeaderFields = 8;
  static constexpr int kTimeField = 5;
  /// Line pieces are compared at most this many bytes at a time.
  static constexpr int kLineChunk = 256;

  virtual ~CDiffInfo() = default;

  /// Compares `newPath` with `csvPath`. Sets `changed` to 1 when they differ
  /// or `csvPath` does not exist, and then has copied `newPath` to `copyPath`;
  /// else 0. Returns 0, -11 (new file cannot be opened or read), -12 (the
  /// copy last sent cannot be opened or read), -20 (a field cannot be read),
  /// or -10 (the transmission copy cannot be written). `changed` is 0 on
  /// every failure. `newPath` must be a regular file with one link, not
  /// reached through a symbolic link, and `csvPath` a regular file, or they
  /// are refused as unreadable.
  virtual int FileDiffCheck(const std::string& newPath, const std::string& csvPath,
                            const std::string& copyPath, int& changed);

  /// The same over two open streams (positioned at their start); names are
  /// used in log lines only. Does not copy: `changed` tells the caller.
  int CompareStreams(FILE* newFp, const std::string& newPath, FILE* csvFp,
                     const std::string& csvPath, int& changed);

  /// Reads one field of the record format from `fp` into `field`: a double
  /// quote toggles quoting and is dropped, a comma outside quotes or a newline
  /// ends the field, end of input ends it too. The whole field is kept, so
  /// fields that differ only after byte 256 still differ. Returns 0, or -20
  /// on a read error (logged).
  static int GetInfoItem(FILE* fp, std::string& field);

 private:
  int copyChanged(int newFd, const std::string& newPath, const std::string& copyPath);
};

#endif  // QUARN_CONFSEND_DIFFINFO_H
