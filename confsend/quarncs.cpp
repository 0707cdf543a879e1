#include "quarncs.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "cleanup.h"
#include "codecheck.h"
#include "command.h"
#include "diffinfo.h"
#include "fileops.h"
#include "log_write.h"
#include "os/names.h"
#include "os/shell.h"
#include "paths.h"
#include "rmglib.h"
#include "sendinfo.h"

namespace {

const size_t kHostSize = 257;

// Runs a shell command, logging a non-zero exit as the system's log line.
void shell(const std::string& command) {
  int rc = System(command.c_str(), nullptr);
  if (rc != 0)
    gLogWrite.RouteLogWrite("command exited and indicated error(%s,%d)", command.c_str(), rc);
}

// Removes the temporary directory of the run, whatever way the run ends.
// (A signal that ends the run removes it too: see SignalCleanup.)
class TempDirRemover {
 public:
  TempDirRemover(const confsend::TempDir& dir, const std::string& copyPath)
      : m_dir(dir), m_copy(copyPath) {
    confsend::SignalCleanup::add(m_dir.path(), true);
    confsend::SignalCleanup::add(m_copy, false);
  }
  ~TempDirRemover() {
    if (m_dir.created()) shell("rm -r " + quarn::os::shellQuote(m_dir.path()) + " 2>/dev/null");
    confsend::SignalCleanup::drop(m_copy);
    confsend::SignalCleanup::drop(m_dir.path());
  }
  TempDirRemover(const TempDirRemover&) = delete;
  TempDirRemover& operator=(const TempDirRemover&) = delete;

 private:
  const confsend::TempDir& m_dir;
  const std::string m_copy;
};

// True when the last line of the file is the collector's end marker (its
// line end may be missing): a file without it was cut short or damaged.
bool hasEndMarker(const std::string& path) {
  static const char kMarker[] = "\"EOF\"";
  const size_t markerLen = sizeof kMarker - 1;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  char tail[sizeof kMarker + 1] = {};
  size_t n = 0;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    n = std::min(static_cast<size_t>(st.st_size), sizeof tail);
    ok = pread(fd, tail, n, st.st_size - static_cast<off_t>(n)) == static_cast<ssize_t>(n);
  }
  ::close(fd);
  if (!ok) return false;
  if (n > 0 && tail[n - 1] == '\n') --n;
  // The marker, alone or after the previous line's end.
  if (n < markerLen || memcmp(tail + n - markerLen, kMarker, markerLen) != 0) return false;
  return n == markerLen || tail[n - markerLen - 1] == '\n';
}

void logElapsed(double start) {
  gLogWrite.RouteLogWrite("ELAPSED:range='executing quarncs', time='%0.6f'",
                          CSendInfo::elapsedTime() - start);
}

}  // namespace

std::unique_ptr<CQrnRmgLib> CQuarncs::makeRmgLib() { return std::make_unique<CQrnRmgLib>(); }
std::unique_ptr<CDiffInfo> CQuarncs::makeDiffInfo() { return std::make_unique<CDiffInfo>(); }
std::unique_ptr<CCodeCheck> CQuarncs::makeCodeCheck() { return std::make_unique<CCodeCheck>(); }
std::unique_ptr<CSendInfo> CQuarncs::makeSendInfo(CQrnRmgLib& rmg) {
  return std::make_unique<CSendInfo>(rmg);
}

int CQuarncs::endError(int code) {
  gLogWrite.RouteLogWrite("***** quarncs end (error code=%d)", code);
  return code;
}

// What is sent, and then kept, must be a whole collection.
int CQuarncs::endMarkerMissing(const std::string& newPath) {
  gLogWrite.ErrLogWrite("ERR_NEWFILEREAD: end marker missing \"file=%s\" (quarncs main)",
                        newPath.c_str());
  return endError(-11);
}

int CQuarncs::run(int argc, char** argv) {
  if (geteuid() != 0) return -41;
  if (gLogWrite.initCC() != 0) return -1;

  bool force = false;
  bool verbose = false;
  int dirCount = 0;
  std::string dir;
  std::string param;
  for (int i = 1; i < argc; ++i) {
    param += " ";
    param += argv[i];
    if (strcmp(argv[i], "-f") == 0) {
      force = true;
    } else if (strcmp(argv[i], "-v") == 0) {
      verbose = true;
    } else {
      dir = argv[i];
      ++dirCount;
    }
  }
  confsend::SignalCleanup::install();
  gLogWrite.RouteLogWrite("***** %s start (PKGVL=\"%s\", param=\"%s\")",
                          argc > 0 ? argv[0] : "quarncs", kVersion, param.c_str());
  // An empty directory would make the file names absolute paths in "/".
  if (dirCount != 1 || dir.empty()) {
    gLogWrite.ErrLogWrite("ERR_PARAM: param error (quarncs main)");
    return -1;
  }

  try {
    std::unique_ptr<CQrnRmgLib> rmg = makeRmgLib();
    std::unique_ptr<CSendInfo> sender = makeSendInfo(*rmg);
    return send(*rmg, *sender, dir, force, verbose);
  } catch (const std::bad_alloc&) {
    gLogWrite.ErrLogWrite("ERR_MEMORY: memory alloc error (quarncs main)");
    return endError(-4);
  }
}

// The centre-code step: a centre that asks for it gets the new file
// converted first. 0, or 1 with the end line logged.
int CQuarncs::checkCentre(CQrnRmgLib& rmg, const std::string& newPath) {
  try {
    int centre = rmg.getCenterCode();
    gLogWrite.RouteLogWrite("getCenterCode()=%d", centre);
    if (centre != 0) {
      int rc = makeCodeCheck()->CheckAndConv(newPath);
      if (rc != 0) {
        endError(rc);
        return 1;
      }
    }
  } catch (const CQrnRmgLib::FailGetStatusRmsLibException&) {
    gLogWrite.ErrLogWrite("GetStatusRmsLib() error");
    endError(1);
    return 1;
  } catch (const CQrnRmgLib::UnsupportCenterCodeException&) {
    gLogWrite.ErrLogWrite("getCenterCode() unknown center code");
    endError(1);
    return 1;
  } catch (const CQrnRmgLib::FailRM_SetEnvException&) {
    gLogWrite.ErrLogWrite("RM_SetEnv() error");
    endError(1);
    return 1;
  }
  return 0;
}

// "-f": the new file is taken whatever the last sent copy holds. The
// transmission copy is made first, so a ".new" that is refused leaves the
// ".csv" as it was; then the ".csv" goes. 0, or the end code.
int CQuarncs::takeForced(const std::string& newPath, const std::string& csvPath,
                         const std::string& copyPath) {
  std::string error;
  switch (confsend::copyFile(newPath, copyPath, error)) {
    case confsend::CopyFailure::kNone:
      break;
    case confsend::CopyFailure::kRead:
      gLogWrite.ErrLogWrite("ERR_NEWFILEREAD: copy error \"file=%s\" (quarncs main):%s",
                            newPath.c_str(), error.c_str());
      return endError(-11);
    case confsend::CopyFailure::kWrite:
      gLogWrite.ErrLogWrite("ERR_NEWFILEMAKE: copy error \"file=%s\" (quarncs main):%s",
                            copyPath.c_str(), error.c_str());
      return endError(-10);
  }
  if (!hasEndMarker(copyPath)) return endMarkerMissing(newPath);
  if (::unlink(csvPath.c_str()) != 0 && errno != ENOENT) {
    gLogWrite.ErrLogWrite("ERR_REMOVE: remove error \"file=%s\" (quarncs main):%s", csvPath.c_str(),
                          strerror(errno));
    return endError(-6);
  }
  struct stat st;
  if (::lstat(csvPath.c_str(), &st) == 0) {
    // Still there: another process put it back; do not send against it.
    gLogWrite.ErrLogWrite("ERR_REMOVE: remove error \"file=%s\" (quarncs main)", csvPath.c_str());
    return endError(-6);
  }
  if (errno != ENOENT) {
    gLogWrite.ErrLogWrite("ERR_CSVFILEREAD: fopen error \"file=%s\" (quarncs main)",
                          csvPath.c_str());
    return endError(-12);
  }
  gLogWrite.RouteLogWrite("copy csv file \"new file\"");
  return 0;
}

// Sends the transmission copy and, once the centre has it, keeps it as the
// new ".csv". 0 with the end line logged, or the end code.
int CQuarncs::sendAndKeep(CQrnRmgLib& rmg, CSendInfo& sender, const std::string& copyPath,
                          const std::string& csvPath, bool verbose, double start) {
  const char* paths[] = {copyPath.c_str(), nullptr};
  int rc = sender.CommSendInfo(paths, 1, nullptr, 0);
  if (rc != 0) {
    if (verbose) {
      const char* report = rmg.toString();
      if (report != nullptr && report[0] != '\0') {
        printf("%s\n", report);
        fflush(stdout);
        gLogWrite.ErrLogWrite("CommSendInfo fail=%d reason='%s'", rc, rmg.toString1line());
      }
    }
    return endError(rc);
  }
  std::string error;
  if (confsend::replaceFile(copyPath, csvPath, error) != confsend::CopyFailure::kNone) {
    // The centre has the file, but the old ".csv" stays and every later
    // run sends again: the run fails so that the operator sees it.
    gLogWrite.ErrLogWrite("ERR_NEWFILEMAKE: copy error \"%s to %s\" (quarncs main):%s",
                          copyPath.c_str(), csvPath.c_str(), error.c_str());
    logElapsed(start);
    return endError(-10);
  }
  logElapsed(start);
  gLogWrite.RouteLogWrite("***** quarncs end ok (send file=\"%s\")", csvPath.c_str());
  return 0;
}

int CQuarncs::send(CQrnRmgLib& rmg, CSendInfo& sender, const std::string& dir, bool force,
                   bool verbose) {
  const double start = CSendInfo::elapsedTime();

  std::string host;
  int rc = sender.GetLineOutput("uname -n", host, kHostSize);
  if (rc != 0) return endError(rc);

  const std::string sep = (!dir.empty() && dir.back() == '/') ? "" : "/";
  const std::string newPath = dir + sep + "swconf_" + host + ".new";
  const std::string csvPath = dir + sep + "swconf_" + host + ".csv";

  // What runs killed outright left behind (only while no other quarncs runs).
  confsend::removeLeftovers(quarn::paths::sysPath("/tmp"),
                            sep.empty() ? dir.substr(0, dir.size() - 1) : dir, host,
                            [](const std::string& path) {
                              gLogWrite.RouteLogWrite("remove leftover \"%s\"", path.c_str());
                            });

  if (checkCentre(rmg, newPath) != 0) return 1;

  confsend::TempDir tmp;
  std::string error;
  if (!tmp.create(quarn::paths::sysPath("/tmp") + "/quarntmpXXXXXX", error)) {
    gLogWrite.ErrLogWrite("ERR_MAKETMPDIR: mkstemp error (quarncs main):%s", error.c_str());
    return endError(-37);
  }
  const std::string copyPath = tmp.path() + "/" + quarn::os::baseName(csvPath);
  // Removes the directory when this function returns, after the end line.
  TempDirRemover remover(tmp, copyPath);

  int changed = 0;
  if (force) {
    rc = takeForced(newPath, csvPath, copyPath);
    if (rc != 0) return rc;
  } else {
    rc = makeDiffInfo()->FileDiffCheck(newPath, csvPath, copyPath, changed);
    if (rc != 0) return endError(rc);
    if (changed == 0) {
      logElapsed(start);
      gLogWrite.RouteLogWrite("***** quarncs end ok (not send file)");
      return 0;
    }
    if (!hasEndMarker(copyPath)) return endMarkerMissing(newPath);
  }
  return sendAndKeep(rmg, sender, copyPath, csvPath, verbose, start);
}
