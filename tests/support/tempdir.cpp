/*
 * Makes and removes the tests' directories. TempDir takes a mkdtemp directory and hands it to
 * removeTree when it goes. removeTree walks the tree depth-first without following links and
 * records any failed removal in a flag that the walk's callback sets. privateRoot makes one root
 * for the whole process, exports it and removes it at exit, or adopts the root of the parent when
 * the process is a re-run child.
 */
#include "tempdir.h"

#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

namespace quarntest {
namespace {

// removeEntry sets it and removeTree resets it, so two walks must not run at once.
bool gRemoveFailed = false;

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  // ENOENT counts as removed because the entry is already gone; returning 0 keeps the walk going
  // after a failure.
  if (::remove(path) != 0 && errno != ENOENT) gRemoveFailed = true;
  return 0;
}

// Names the process that made the root, so that a re-run of the program (a
// death-test child) recognises an inherited one.
const char kRootOwner[] = "QUARN_TEST_ROOT_OWNER";

// Kept in a plain array: it must outlive static destructors.
char gRoot[4096];
std::string* gRootString = nullptr;

void removeRoot() {
  if (getenv("QUARN_KEEP_SANDBOX") == nullptr && !removeTree(gRoot))
    fprintf(stderr, "could not remove %s\n", gRoot);
}

}  // namespace

bool makeDirs(const std::string& dir) {
  std::string cur;
  std::stringstream ss(dir);
  std::string part;
  while (std::getline(ss, part, '/')) {
    if (part.empty()) continue;
    cur += "/" + part;
    // mkdir errors are ignored (a part that already exists gives EEXIST); only the stat below
    // decides the result.
    mkdir(cur.c_str(), 0755);
  }
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool removeTree(const std::string& dir) {
  gRemoveFailed = false;
  // FTW_DEPTH visits the children before their directory, so the directory is empty when it is
  // removed; FTW_PHYS reports a link as itself, so remove unlinks the link. ENOENT means the tree
  // was not there at all.
  if (nftw(dir.c_str(), removeEntry, 32, FTW_DEPTH | FTW_PHYS) != 0 && errno != ENOENT)
    return false;
  return !gRemoveFailed;
}

TempDir::TempDir(const std::string& prefix) {
  const char* root = getenv("QUARN_TEST_ROOT");
  std::string templ = std::string(root && *root ? root : "/tmp") + "/" + prefix + "XXXXXX";
  path_ = mkdtemp(&templ[0]) ? templ : "";
}

TempDir::~TempDir() {
  if (!path_.empty()) removeTree(path_);
}

const std::string& privateRoot(const std::string& prefix, const std::vector<std::string>& dirs) {
  if (gRootString != nullptr) return *gRootString;
  const char* owner = getenv(kRootOwner);
  const char* inherited = getenv("QUARN_TEST_ROOT");
  // The root is adopted only when the parent process made it; any other process that merely
  // inherited both variables makes its own.
  if (owner && *owner && inherited && *inherited && std::to_string(getppid()) == owner) {
    snprintf(gRoot, sizeof gRoot, "%s", inherited);
  } else {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    // The path plus its terminating zero must fit in gRoot.
    if (templ.size() >= sizeof gRoot || mkdtemp(&templ[0]) == nullptr) abort();
    snprintf(gRoot, sizeof gRoot, "%s", templ.c_str());
    for (const std::string& d : dirs) makeDirs(gRoot + d);
    setenv("QUARN_TEST_ROOT", gRoot, 1);
    setenv(kRootOwner, std::to_string(getpid()).c_str(), 1);
    atexit(removeRoot);
  }
  // It is made on the heap and never deleted, so the returned reference stays valid through static
  // destruction.
  gRootString = new std::string(gRoot);
  return *gRootString;
}

}  // namespace quarntest
