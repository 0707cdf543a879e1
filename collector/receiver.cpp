/*
 * Implements the output receivers. quarnOutputFile gathers records in a buffer while its
 * descriptor is open and writes them out in chunks or at close; without a descriptor it reopens
 * the path for every record. quarnOutputFileCC derives a work name and a finished name from the
 * export directory and the host name, creates the work file exclusively and records its device and
 * inode. At close it syncs the file, checks that the name still leads to that file and renames it.
 * quarnOutputStdout writes records through stdio, so its errors only surface at close.
 */
#include "receiver.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command.h"
#include "log_write.h"
#include "os/fd.h"
#include "os/names.h"

// abort does not return, so the message is flushed first to be sure it appears.
void quarnAssertFail(const char* source, int line, const char* what) {
  fprintf(stderr, "*** assertion failed: %s(%d): %s\n", source, line, what);
  fflush(stderr);
  abort();
}

quarnOutputFile::~quarnOutputFile() { closeFile(); }

namespace {
// Once the buffer reaches this size, write flushes it; the buffer may overrun it by the last
// record.
constexpr size_t kWriteChunk = 64 * 1024;
}  // namespace

// Drops any unflushed buffer, so callers that want the data must flush first.
bool quarnOutputFile::closeFile() {
  if (m_fd < 0) return true;
  int rc = ::close(m_fd);
  m_fd = -1;
  m_buffer.clear();
  return rc == 0;
}

// With nothing to write it still reports an earlier failure. The buffer is cleared even when the
// write fails, so those records are lost, not retried.
bool quarnOutputFile::flush() {
  if (m_fd < 0 || m_buffer.empty()) return !m_writeFailed;
  bool ok = quarn::os::writeAll(m_fd, m_buffer);
  m_buffer.clear();
  if (!ok) {
    m_writeFailed = true;
    gLogWrite.ErrLogWrite("ERR_NEWFILEMAKE: fprintf error (quarnOutputFile::write)");
  }
  return ok;
}

// O_TRUNC empties an existing file, and a successful open clears the failure flag of any earlier
// file.
int quarnOutputFile::createFile(const std::string& file, const char* where) {
  closeFile();
  if (file.empty()) {
    gLogWrite.ErrLogWrite("ERR_NEWFILEMAKE: fopen error \"NULL\" (%s)", where);
    return -10;
  }
  m_fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (m_fd < 0) {
    gLogWrite.ErrLogWrite("ERR_NEWFILEMAKE: fopen error \"%s\" (%s)", file.c_str(), where);
    return -10;
  }
  m_writeFailed = false;
  return 0;
}

int quarnOutputFile::open() { return createFile(m_path, "quarnOutputFile::open"); }

int quarnOutputFile::setOwner(uid_t uid, gid_t gid) {
  if (m_fd < 0) return 0;
  return fchown(m_fd, uid, gid) == 0 ? 0 : -1;
}

// A flush failure and a close failure both give -10; the close failure is logged here.
int quarnOutputFile::close() {
  bool flushed = flush();
  if (!closeFile()) {
    m_writeFailed = true;
    gLogWrite.ErrLogWrite("ERR_NEWFILEMAKE: close error \"%s\" (quarnOutputFile::close)",
                          m_path.c_str());
    return -10;
  }
  return flushed ? 0 : -10;
}

int quarnOutputFile::write(const char* text, const char* callerIdentifer) {
  if (callerIdentifer == nullptr) {
    quarnAssertFail("quarnOutputReciever", 255,
                    "virtual int quarnOutputFile::write(const char*, const char*)");
  }
  if (text == nullptr || *text == '\0') return 0;
  if (m_fd >= 0) {
    m_buffer += text;
    m_buffer += '\n';
    // Example: after 65536 buffered bytes the whole buffer is written at once.
    if (m_buffer.size() >= kWriteChunk && !flush()) return -10;
    return 0;
  }
  // Opened without O_CREAT, so a missing file makes the record fail with -10.
  int fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    m_writeFailed = true;
    gLogWrite.ErrLogWrite("ERR_NEWFILEMAKE: fopen error \"%s\" (quarnOutputFile::write)",
                          m_path.c_str());
    return -10;
  }
  std::string line(text);
  line += '\n';
  bool ok = quarn::os::writeAll(fd, line);
  ::close(fd);
  if (!ok) {
    m_writeFailed = true;
    gLogWrite.ErrLogWrite("ERR_NEWFILEMAKE: fprintf error (quarnOutputFile::write)");
    return -10;
  }
  return 0;
}

// The base class also sets m_path and m_name to the directory, but open overwrites both.
void quarnOutputFileCC::setDestination(const std::string& text) {
  m_exportDir = text;
  quarnOutputReciever::setDestination(text);
}

int quarnOutputFileCC::open() {
  if (m_exportDir.empty()) {
    gLogWrite.ErrLogWrite("ERR_NEWFILEMAKE: fopen error \"NULL\" (quarnOutputFileCC::open)");
    return -10;
  }
  std::string host;
  int rc = GetHostName(host, "CBaseInfo::GetLineOutput");
  if (rc != 0) return rc;
  std::string dir = m_exportDir;
  // Example: export directory "/exp" and host "h1" give "/exp/swconf_h1.tmp" and
  // "/exp/swconf_h1.new".
  if (dir.back() != '/') dir += '/';
  m_name = dir + "swconf_" + host + ".new";
  m_path = dir + "swconf_" + host + ".tmp";
  return createFreshFile();
}

int quarnOutputFileCC::createFreshFile() {
  closeFile();
  // Whatever is at the work file's name (an older work file, or a link, FIFO
  // or file that someone else planted or keeps open) is removed, never
  // opened: the work file is always a new file of our own. Someone who
  // recreates the name in between makes the create fail, not succeed.
  for (int attempt = 0; attempt < 3 && m_fd < 0; ++attempt) {
    // ENOENT means the name was already free. An EEXIST from the open below repeats unlink and
    // create, at most three times.
    if (unlink(m_path.c_str()) != 0 && errno != ENOENT) break;
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC,
                  0644);
    if (m_fd < 0 && errno != EEXIST) break;
  }
  struct stat st;
  // st is read below only when the descriptor is still open, which means fstat succeeded.
  if (m_fd >= 0 && fstat(m_fd, &st) != 0) closeFile();
  if (m_fd < 0) {
    gLogWrite.ErrLogWrite("ERR_NEWFILEMAKE: fopen error \"%s\" (quarnOutputFile::open)",
                          m_path.c_str());
    return -10;
  }
  // Kept so that close can tell whether the name still leads to this file.
  m_dev = st.st_dev;
  m_ino = st.st_ino;
  m_writeFailed = false;
  return 0;
}

int quarnOutputFileCC::close() {
  // The data must be on disk before the name is: after a crash the finished
  // name holds either the old file or the whole new one.
  bool synced = flush() && m_fd >= 0 && fsync(m_fd) == 0;
  // A failing close also counts as not synced.
  if (!closeFile()) synced = false;
  if (m_writeFailed || !synced) {
    gLogWrite.ErrLogWrite(
        "ERR_NEWFILEMAKE: incomplete file not renamed \"%s\" (quarnOutputFileCC::close)",
        m_path.c_str());
    return -10;
  }
  // Only the file written here becomes the finished file.
  struct stat st;
  // lstat is used so that a link now standing at the name does not match the file written.
  if (lstat(m_path.c_str(), &st) != 0 || st.st_dev != m_dev || st.st_ino != m_ino) {
    gLogWrite.ErrLogWrite(
        "ERR_NEWFILEMAKE: work file replaced, not renamed \"%s\" (quarnOutputFileCC::close)",
        m_path.c_str());
    return -10;
  }
  if (rename(m_path.c_str(), m_name.c_str()) != 0) {
    gLogWrite.ErrLogWrite("ERR_RENAME: rename error \"%s to %s\" (CSwgather::run)", m_path.c_str(),
                          m_name.c_str());
    return -5;
  }
  // Syncing the directory makes the rename itself durable; if the directory cannot be opened, the
  // result is still 0.
  std::string dir = quarn::os::dirName(m_name);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    ::close(dfd);
  }
  return 0;
}

// The work file is left under its work name, and the finished file is not touched.
int quarnOutputFileCC::discard() {
  flush();
  closeFile();
  gLogWrite.ErrLogWrite(
      "ERR_NEWFILEMAKE: incomplete file not renamed \"%s\" (quarnOutputFileCC::close)",
      m_path.c_str());
  return -10;
}

int quarnOutputStdout::write(const char* text, const char* callerIdentifer) {
  if (callerIdentifer == nullptr) {
    quarnAssertFail("quarnOutputReciever", 255,
                    "virtual int quarnOutputStdout::write(const char*, const char*)");
  }
  if (text == nullptr || *text == '\0') return 0;
  // Failures here are not logged; close reports them through ferror.
  if (fputs(text, stdout) == EOF || fputc('\n', stdout) == EOF) return -10;
  return 0;
}

int quarnOutputStdout::close() {
  if (fflush(stdout) == 0 && !ferror(stdout)) return 0;
  gLogWrite.ErrLogWrite("ERR_NEWFILEMAKE: fflush error \"stdout\" (quarnOutputStdout::close)");
  return -10;
}
