#include "diffinfo.h"

#include <errno.h>
#include <string.h>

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

// One piece of a line, as fgets would read it into a 257-byte buffer: at most
// kLineChunk bytes, ending after a newline. Returns false at end of input or
// on error (check ferror).
bool readChunk(FILE* fp, std::string& out) {
  out.clear();
  int c;
  while (out.size() < static_cast<size_t>(CDiffInfo::kLineChunk) && (c = getc_unlocked(fp)) != EOF) {
    out += static_cast<char>(c);
    if (c == '\n') break;
  }
  return !out.empty();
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
    gLogWrite.RouteLogWrite("copy csv file \"diff new=%s  csv=%s\"(CDiffInfo::FileDiffCheck)", a.c_str(),
                            csvPath.c_str());
    return 0;
  }
  for (;;) {
    bool gotA = readChunk(newFp, a);
    if (ferror(newFp)) {  // a piece cut short by an error is no line
      gLogWrite.ErrLogWrite("ERR_NEWFILEREAD: fget error \"file=%s\" (CDiffInfo::FileDiffCheck)", newPath.c_str());
      return -11;
    }
    bool gotB = readChunk(csvFp, b);
    if (ferror(csvFp)) {
      gLogWrite.ErrLogWrite("ERR_CSVFILEREAD: fget error \"file=%s\" (CDiffInfo::FileDiffCheck)", csvPath.c_str());
      return -12;
    }
    if (!gotA && !gotB) return 0;
    if (a != b) {
      changed = 1;
      gLogWrite.RouteLogWrite("copy csv file \"diff new=%s  csv=%s\"(CDiffInfo::FileDiffCheck)",
                              withoutNewline(a).c_str(), withoutNewline(b).c_str());
      return 0;
    }
  }
}

int CDiffInfo::copyChanged(const std::string& newPath, const std::string& copyPath) {
  std::string error;
  switch (confsend::copyFile(newPath, copyPath, error)) {
    case confsend::CopyFailure::kNone:
      return 0;
    case confsend::CopyFailure::kRead:
      gLogWrite.ErrLogWrite("ERR_NEWFILEREAD: copy error \"file=%s\" (CDiffInfo::FileDiffCheck):%s", newPath.c_str(),
                            error.c_str());
      return -11;
    case confsend::CopyFailure::kWrite:
      break;
  }
  gLogWrite.ErrLogWrite("ERR_NEWFILEMAKE: copy error \"file=%s\" (CDiffInfo::FileDiffCheck):%s", copyPath.c_str(),
                        error.c_str());
  return -10;
}

int CDiffInfo::FileDiffCheck(const std::string& newPath, const std::string& csvPath, const std::string& copyPath,
                             int& changed) {
  changed = 0;
  File newFile(fopen(newPath.c_str(), "re"));
  if (newFile.fp == nullptr) {
    gLogWrite.ErrLogWrite("ERR_NEWFILEREAD: fopen error \"file=%s\" (CDiffInfo::FileDiffCheck)", newPath.c_str());
    return -11;
  }
  File csvFile(fopen(csvPath.c_str(), "re"));
  int diff = 0;
  if (csvFile.fp == nullptr) {
    if (errno != ENOENT) {
      gLogWrite.ErrLogWrite("ERR_CSVFILEREAD: fopen error \"file=%s\" (CDiffInfo::FileDiffCheck)", csvPath.c_str());
      return -12;
    }
    int rc = copyChanged(newPath, copyPath);
    if (rc != 0) return rc;
    gLogWrite.RouteLogWrite("copy csv file \"new file\"(CDiffInfo::FileDiffCheck)");
    changed = 1;
    return 0;
  }
  int rc = CompareStreams(newFile.fp, newPath, csvFile.fp, csvPath, diff);
  if (rc != 0) return rc;
  if (diff != 0) {
    rc = copyChanged(newPath, copyPath);
    if (rc != 0) return rc;
  }
  changed = diff;
  return 0;
}
