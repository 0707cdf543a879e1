// File helpers of the configuration sender: a private temporary directory,
// whole-file copies and the atomic replacement of a file that others read.
//
// Every function reports failure as a return value with the system error
// text; nothing here logs or exits. Not thread-safe only where noted.
#ifndef QUARN_CONFSEND_FILEOPS_H
#define QUARN_CONFSEND_FILEOPS_H

#include <string>

namespace confsend {

/// A directory made atomically with mkdtemp (mode 0700, owned by the caller)
/// from a template ending in "XXXXXX". The owner removes it (see `path`);
/// the object only makes it.
class TempDir {
 public:
  TempDir() = default;
  /// Makes the directory. Returns false and sets `error` (strerror) on failure.
  bool create(const std::string& pathTemplate, std::string& error);
  const std::string& path() const { return m_path; }
  bool created() const { return !m_path.empty(); }

 private:
  std::string m_path;
};

/// Opens an existing file for reading only when it is a regular file reached
/// without a symbolic link at its last component and, with `singleLink`,
/// without other hard links (so that it cannot be some other file of the
/// server). Never waits (a FIFO or device is refused without blocking).
/// Returns the descriptor (close-on-exec), or -1 with `error` set
/// and errno telling why (ENOENT: no such file; ELOOP: a symbolic link;
/// EINVAL: not a regular file or more than one link).
int openRegular(const std::string& path, bool singleLink, std::string& error);

/// Where a copy failed.
enum class CopyFailure { kNone, kRead, kWrite };

/// Copies the whole of `src` to `dst` (created or truncated; it gets `src`'s
/// permission bits). `src` must be a regular file with one link, reached
/// without a symbolic link (see openRegular). Returns kNone, or the side
/// that failed with `error` set; a failed copy removes the partial `dst`.
CopyFailure copyFile(const std::string& src, const std::string& dst, std::string& error);

/// The same from the open descriptor `in`, read from its start; `src` names
/// it in `error`.
CopyFailure copyFd(int in, const std::string& src, const std::string& dst, std::string& error);

/// Replaces `dst` by a complete copy of `src`: the data is written to a new
/// file in `dst`'s directory, flushed to disk and renamed over `dst`, so a
/// reader of `dst` sees either the old file or the whole new one, never a
/// part. The new file gets `src`'s permission bits. On failure `dst` is left
/// as it was and the partial file is removed.
CopyFailure replaceFile(const std::string& src, const std::string& dst, std::string& error);

/// Moves `src` over `dst` keeping `dst` intact on failure: rename(), or, when
/// the two lie on different file systems, replaceFile() and then removal of
/// `src`. Returns true on success; otherwise `error` is set and `src` remains.
bool moveFile(const std::string& src, const std::string& dst, std::string& error);

}  // namespace confsend

#endif  // QUARN_CONFSEND_FILEOPS_H
