// CTemp: temporary files and directories removed when the object ends.
//
// Names are never predictable: a file is made with mkstemp and a directory
// with mkdtemp, then renamed (never over an existing name) to the same name
// with "_" appended (on file systems that refuse RENAME_NOREPLACE, through
// link()+unlink() or mkdir()+rmdir(), which never replace either). Every creation is retried up to
// 10 times. The object remembers what it made and removes it (whole trees, through removeFiles) on
// delTempFile() or destruction, unless QUARN_NOT_DEL_TEMP is set and not
// empty. Failures are logged with their QRN901nnL tags; results are 1 / 0.
// One object is used by one thread.
#ifndef QUARN_COMMON_TEMP_H
#define QUARN_COMMON_TEMP_H

#include <string>
#include <vector>

class CTemp {
 public:
  CTemp();
  virtual ~CTemp();
  CTemp(const CTemp&) = delete;
  CTemp& operator=(const CTemp&) = delete;

  /// Creates "DIR/NAMExxxxxx_" (DIR default /tmp, made with its parents when
  /// missing) and puts its path in `out`. With `fd` the open descriptor
  /// (close-on-exec) is handed over and the caller closes it; otherwise it is
  /// closed. 1 success, 0 failure.
  int getTempFile(std::string& out, const char* name, const char* dir = nullptr, int* fd = nullptr);
  /// Creates the directory "DIR/NAMExxxxxx_" (mode 0755) the same way.
  int getTempDir(std::string& out, const char* name, const char* dir = nullptr);
  /// Removes the remembered entry equal to `path`, or all with null.
  /// Always 0.
  int delTempFile(const char* path = nullptr);

  const std::vector<std::string>& paths() const { return m_paths; }

 private:
  int getTemp_sub(std::string& out, const char* name, const char* dir, int* fd, bool isDir);
  std::vector<std::string> m_paths;
};

/// The "rename without replacing" step of CTemp, for tests that play a file
/// system refusing it: `fn` gets the old and new path and returns 0 or -1
/// with errno set, like renameat2(..., RENAME_NOREPLACE). Null restores the
/// system call. Not thread-safe; tests only.
void tempSetRenameNoReplaceForTest(int (*fn)(const char* from, const char* to));

#endif  // QUARN_COMMON_TEMP_H
