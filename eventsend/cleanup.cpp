#include "cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "util.h"

namespace quarnics {
namespace {

volatile sig_atomic_t gRefreshing = 0;
volatile sig_atomic_t gCaught = 0;
const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// The refresh directory: CTemp's "swconf" + six mkdtemp letters + "_".
const char kPrefix[] = "swconf";

void onSignal(int sig) {
  if (!gRefreshing) {
    endBySignal(sig);
    return;
  }
  if (gCaught == 0) gCaught = sig;
  stopCommands();
}

bool matchesPattern(const char* name) {
  const std::string n = name;
  const size_t p = sizeof kPrefix - 1;
  if (n.size() != p + 7 || n.compare(0, p, kPrefix) != 0 || n.back() != '_') return false;
  for (size_t i = p; i < p + 6; ++i) {
    if (!isalnum(static_cast<unsigned char>(n[i]))) return false;
  }
  return true;
}

}  // namespace

void installSignalHandlers() {
  // A signal the caller chose to ignore (nohup) stays ignored.
  quarn::os::handleSignals(onSignal, kSignals, true);
}

void beginRefresh() { gRefreshing = 1; }

void endRefresh() { gRefreshing = 0; }

int caughtSignal() { return gCaught; }

void removeLeftovers(const std::string& tmpDir,
                     const std::function<void(const std::string&)>& removed) {
  // Anything made after this moment belongs to a run that started after the
  // check below; one second covers the coarse clock of file times.
  const time_t before = time(nullptr) - 1;
  if (otherInstanceRuns()) return;
  DIR* d = opendir(tmpDir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    if (!matchesPattern(e->d_name)) continue;
    const std::string path = tmpDir + "/" + e->d_name;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || st.st_mtime >= before) continue;
    // Walks by descriptor, never following a link or leaving the file system.
    if (removeFiles(path.c_str(), 1) == 0) removed(path);
  }
  closedir(d);
}

}  // namespace quarnics
