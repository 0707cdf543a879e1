#include "diffinfo.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "fileops.h"
#include "log_write.h"

namespace {

// A stream closed on scope exit.
struct File {
  explicit File(FILE* f) : fp(f) {}
  ~File() {
    if (fp != nullptr) fclose(fp);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  FILE* fp;
};

// Appends up to `more` further bytes of the stream to `out` (fewer at its
// end); false on a read error.
bool readMore(FILE* fp, std::string& out, size_t more) {
  const size_t had = out.size();
  out.resize(had + more);
  size_t n = fread(&out[had], 1, more, fp);
  out.resize(had + n);
  return !ferror(fp);
}

// The piece of a line at `pos`, as fgets would read it into a 257-byte
// buffer: at most kLineChunk bytes, ending after a newline; "" at the end.
std::string chunkAt(const std::string& text, size_t pos) {
  if (pos >= text.size()) return std::string();
  size_t len = std::min(text.size() - pos, static_cast<size_t>(CDiffInfo::kLineChunk));
  size_t nl = text.find('\n', pos);
  if (nl != std::string::npos && nl - pos < len) len = nl - pos + 1;
  return text.substr(pos, len);
}

std::string withoutNewline(const std::string& s) {
  return (!s.empty() && s.back() == '\n') ? s.substr(0, s.size() - 1) : s;
}

}  // namespace

int CDiffInfo::GetInfoItem(FILE* fp, std::string& field) {
  field.clear();
  bool quoted = false;
  int c;
  while ((c = getc_unlocked(fp)) != EOF) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\n' || (c == ',' && !quoted)) {
      return 0;
    } else {
      field += static_cast<char>(c);
    }
  }
  if (ferror(fp)) {
    gLogWrite.ErrLogWrite("ERR_GETINFO: fgetc error (CDiffInfo::GetInfoItem)");
    return -20;
  }
  return 0;
}

int CDiffInfo::CompareStreams(FILE* newFp, const std::string& newPath, FILE* csvFp,
                              const std::string& csvPath, int& changed) {
  changed = 0;
  std::string a, b;
  for (int i = 1; i <= kHeaderFields; ++i) {
    if (GetInfoItem(newFp, a) != 0 || GetInfoItem(csvFp, b) != 0) return -20;
    if (i == kTimeField || a == b) continue;
    changed = 1;
    gLogWrite.RouteLogWrite("copy csv file \"diff new=%s  csv=%s\"(CDiffInfo::FileDiffCheck)",
                            a.c_str(), csvPath.c_str());
    return 0;
  }
  // Line pieces are equal pair by pair exactly when the rest of the two
  // files is equal byte for byte, so the rest is compared in blocks; only at
  // a difference are the pieces that hold it put together for the log line.
  // The piece boundaries come from the common bytes before the difference:
  // the last newline among them, then steps of kLineChunk bytes.
  static constexpr size_t kBlock = 1 << 16;
  static char blockA[kBlock], blockB[kBlock];
  const size_t chunk = static_cast<size_t>(kLineChunk);
  size_t base = 0;    // offset of the current blocks in the rest
  size_t lineAt = 0;  // offset just after the last newline seen
  std::string tail;   // the last common bytes before `base` (at most one piece)
  for (;;) {
    size_t na = fread(blockA, 1, kBlock, newFp);
    if (ferror(newFp)) {
      gLogWrite.ErrLogWrite("ERR_NEWFILEREAD: fget error \"file=%s\" (CDiffInfo::FileDiffCheck)",
                            newPath.c_str());
      return -11;
    }
    size_t nb = fread(blockB, 1, kBlock, csvFp);
    if (ferror(csvFp)) {
      gLogWrite.ErrLogWrite("ERR_CSVFILEREAD: fget error \"file=%s\" (CDiffInfo::FileDiffCheck)",
                            csvPath.c_str());
      return -12;
    }
    const size_t n = std::min(na, nb);
    size_t m = n;
    if (memcmp(blockA, blockB, n) != 0) {
      m = 0;
      while (blockA[m] == blockB[m]) ++m;
    }
    if (const void* nl = memrchr(blockA, '\n', m)) {
      lineAt = base + static_cast<size_t>(static_cast<const char*>(nl) - blockA) + 1;
    }
    if (m == n && na == nb) {
      if (na == 0) return 0;  // both ended together: equal
      tail.append(blockA, n);
      if (tail.size() > chunk) tail.erase(0, tail.size() - chunk);
      base += n;
      continue;
    }

    const size_t diffAt = base + m;
    const size_t pieceAt = lineAt + (diffAt - lineAt) / chunk * chunk;
    std::string head = tail + std::string(blockA, m);
    head.erase(0, head.size() - (diffAt - pieceAt));
    a = head + std::string(blockA + m, na - m);
    b = head + std::string(blockB + m, nb - m);
    // A piece may run on past these blocks, by less than one piece.
    const size_t want = head.size() + chunk;
    if (a.size() < want && !readMore(newFp, a, want - a.size())) {
      gLogWrite.ErrLogWrite("ERR_NEWFILEREAD: fget error \"file=%s\" (CDiffInfo::FileDiffCheck)",
                            newPath.c_str());
      return -11;
    }
    if (b.size() < want && !readMore(csvFp, b, want - b.size())) {
      gLogWrite.ErrLogWrite("ERR_CSVFILEREAD: fget error \"file=%s\" (CDiffInfo::FileDiffCheck)",
                            csvPath.c_str());
      return -12;
    }
    changed = 1;
    std::string ca = chunkAt(a, 0), cb = chunkAt(b, 0);
    gLogWrite.RouteLogWrite("copy csv file \"diff new=%s  csv=%s\"(CDiffInfo::FileDiffCheck)",
                            withoutNewline(ca).c_str(), withoutNewline(cb).c_str());
    return 0;
  }
}

int CDiffInfo::copyChanged(int newFd, const std::string& newPath, const std::string& copyPath) {
  std::string error;
  switch (confsend::copyFd(newFd, newPath, copyPath, error)) {
    case confsend::CopyFailure::kNone:
      return 0;
    case confsend::CopyFailure::kRead:
      gLogWrite.ErrLogWrite("ERR_NEWFILEREAD: copy error \"file=%s\" (CDiffInfo::FileDiffCheck):%s",
                            newPath.c_str(), error.c_str());
      return -11;
    case confsend::CopyFailure::kWrite:
      break;
  }
  gLogWrite.ErrLogWrite("ERR_NEWFILEMAKE: copy error \"file=%s\" (CDiffInfo::FileDiffCheck):%s",
                        copyPath.c_str(), error.c_str());
  return -10;
}

namespace {

// Opens one of the two files as a stream (see confsend::openRegular); on
// failure logs the open error (with the reason unless the file is missing).
FILE* openStream(const std::string& path, bool singleLink, const char* tag, bool logMissing) {
  std::string error;
  int fd = confsend::openRegular(path, singleLink, error);
  if (fd < 0) {
    const int err = errno;
    if (err != ENOENT) {
      gLogWrite.ErrLogWrite("ERR_%s: fopen error \"file=%s\" (CDiffInfo::FileDiffCheck):%s", tag,
                            path.c_str(), error.c_str());
    } else if (logMissing) {
      gLogWrite.ErrLogWrite("ERR_%s: fopen error \"file=%s\" (CDiffInfo::FileDiffCheck)", tag,
                            path.c_str());
    }
    errno = err;
    return nullptr;
  }
  FILE* fp = fdopen(fd, "r");
  if (fp == nullptr) {
    const int err = errno;
    gLogWrite.ErrLogWrite("ERR_%s: fopen error \"file=%s\" (CDiffInfo::FileDiffCheck):%s", tag,
                          path.c_str(), strerror(err));
    ::close(fd);
    errno = EIO;  // not "missing"
  }
  return fp;
}

}  // namespace

int CDiffInfo::FileDiffCheck(const std::string& newPath, const std::string& csvPath,
                             const std::string& copyPath, int& changed) {
  changed = 0;
  // The file sent must be the collector's own: a regular file with a single
  // name, never reached through a link.
  File newFile(openStream(newPath, true, "NEWFILEREAD", true));
  if (newFile.fp == nullptr) return -11;
  const int newFd = fileno(newFile.fp);
  File csvFile(openStream(csvPath, false, "CSVFILEREAD", false));
  int diff = 0;
  if (csvFile.fp == nullptr) {
    if (errno != ENOENT) return -12;
    int rc = copyChanged(newFd, newPath, copyPath);
    if (rc != 0) return rc;
    gLogWrite.RouteLogWrite("copy csv file \"new file\"(CDiffInfo::FileDiffCheck)");
    changed = 1;
    return 0;
  }
  int rc = CompareStreams(newFile.fp, newPath, csvFile.fp, csvPath, diff);
  if (rc != 0) return rc;
  if (diff != 0) {
    // Copies what was compared, from the same descriptor.
    rc = copyChanged(newFd, newPath, copyPath);
    if (rc != 0) return rc;
  }
  changed = diff;
  return 0;
}
