#include "cleanup.h"

#include <dirent.h>
#include <errno.h>
#include <ftw.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>

#include "os/child.h"
#include "os/signals.h"

namespace confsend {
namespace {

struct Slot {
  char path[PATH_MAX];
  bool isDir;
  volatile sig_atomic_t used;
};
constexpr int kSlots = 4;
Slot gSlots[kSlots];
const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int sig) {
  const int saved = errno;
  for (int i = kSlots - 1; i >= 0; --i) {
    if (!gSlots[i].used) continue;
    if (gSlots[i].isDir) {
      rmdir(gSlots[i].path);
    } else {
      unlink(gSlots[i].path);
    }
  }
  errno = saved;
  // End the process by the same signal, as without the handler.
  quarn::os::endBySignal(sig);
}

// NAME is PREFIX followed by six letters or digits (the mkstemp alphabet).
bool matchesPattern(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    if (!isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

}  // namespace

void SignalCleanup::install() { quarn::os::handleSignals(onSignal, kSignals, false); }

bool SignalCleanup::add(const std::string& path, bool isDir) {
  if (path.size() >= PATH_MAX) return false;
  // The handled signals wait while the slots change.
  quarn::os::BlockSignals block(kSignals);
  for (Slot& slot : gSlots) {
    if (slot.used) continue;
    memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.isDir = isDir;
    slot.used = 1;
    return true;
  }
  return false;
}

void SignalCleanup::drop(const std::string& path) {
  quarn::os::BlockSignals block(kSignals);
  for (Slot& slot : gSlots) {
    if (slot.used && path == slot.path) slot.used = 0;
  }
}

void removeLeftovers(const std::string& tmpDir, const std::string& exportDir,
                     const std::string& host,
                     const std::function<void(const std::string&)>& removed) {
  // Anything made after this moment belongs to a run that started after the
  // check below; one second covers the coarse clock of file times.
  const time_t before = time(nullptr) - 1;
  if (otherInstanceRuns()) return;
  const uid_t owner = geteuid();
  struct Place {
    std::string dir;
    std::string prefix;
    bool isDir;
  } places[] = {
      {tmpDir, "quarntmp", true},
      {tmpDir, "quarnnew", false},
      {exportDir, ".swconf_" + host + ".csv.", false},
  };
  for (const Place& place : places) {
    DIR* d = opendir(place.dir.c_str());
    if (d == nullptr) continue;
    while (dirent* e = readdir(d)) {
      if (!matchesPattern(e->d_name, place.prefix)) continue;
      const std::string path = place.dir + "/" + e->d_name;
      struct stat st;
      if (lstat(path.c_str(), &st) != 0 || st.st_uid != owner || st.st_mtime >= before) continue;
      if (place.isDir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) continue;
      if (place.isDir) {
        // Depth first, never following a link, never leaving the file system.
        nftw(path.c_str(), removeEntry, 8, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
      } else {
        unlink(path.c_str());
      }
      removed(path);
    }
    closedir(d);
  }
}

}  // namespace confsend
