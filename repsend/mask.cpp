// Masking of what rep_send sends: see mask.h.
#include "mask.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "os/shell.h"
#include "paths.h"
#include "repsend.h"

namespace {

std::string quoted(const std::string& s) { return quarn::os::shellQuote(s); }

// Falls back to the fixed path itself when quarnSysPath returns NULL.
std::string fixedPath(const char* fixed) {
  char buf[RS_PATH_SIZE];
  if (quarnSysPath(fixed, buf, sizeof buf) == NULL) return fixed;
  return buf;
}

// Reports one failure to the log, to standard error and through the SND00009E message; each caller
// returns RS_MASK_FAILED right after it.
void failed(const std::string& file, const std::string& why) {
  RSLOG("### qvmask error : %s : %s (maskSendList)", file.c_str(), why.c_str());
  std::string line = "rep_send: " + file + " cannot be masked (" + why + "); nothing is sent.\n";
  fputs(line.c_str(), stderr);
  show("SND00009E");
}

}  // namespace

// Only the exact value "1" turns masking on; unset, empty or any other value leaves it off.
int maskRequested(void) {
  const char* v = getenv("QV_MASK");
  return v != NULL && strcmp(v, "1") == 0;
}

int maskSendList(void) {
  if (!maskRequested()) return 0;
  // Without a temporary directory there is nowhere for the copies, so masking fails before
  // anything is created.
  if (gParam.tmpDir[0] == '\0') return RS_MASK_FAILED;
  // Only the installed tool: never a program found beside rep_send or on PATH.
  std::string program = fixedPath(quarn::paths::kQvmaskProgram);
  std::string base = std::string(gParam.tmpDir) + "/" + RS_MASK_DIR;
  // mkdir fails when the directory already exists, so a leftover from an earlier run stops masking
  // instead of being reused.
  if (mkdir(base.c_str(), 0700) != 0) {
    failed(base, strerror(errno));
    return RS_MASK_FAILED;
  }
  std::vector<std::string> copies;
  for (int i = 0; i < vcSize(&gParam.sendList); ++i) {
    const char* file = vcGet(&gParam.sendList, i);
    char name[RS_PATH_SIZE];
    baseName(file, name, sizeof name);
    // Each entry gets its own numbered subdirectory (1, 2, ...), so a/x and b/x do not overwrite
    // each other's copy x.
    std::string dir = base + "/" + std::to_string(i + 1);
    std::string copy = dir + "/" + name;
    if (mkdir(dir.c_str(), 0700) != 0) {
      failed(file, strerror(errno));
      return RS_MASK_FAILED;
    }
    struct stat st;
    std::string cmd;
    if (stat(file, &st) == 0 && S_ISDIR(st.st_mode)) {
      // A directory is masked in place: on a copy.
      cmd = "cp -Rp -- " + quoted(file) + " " + quoted(copy) + " && " + quoted(program) + " -s " +
            quoted(copy);
    } else {
      cmd = quoted(program) + " -s -o " + quoted(copy) + " " + quoted(file);
    }
    int rc = procExec(cmd.c_str(), 0);
    if (rc != 0) {
      failed(file, "qvmask exit " + std::to_string(rc));
      return RS_MASK_FAILED;
    }
    copies.push_back(copy);
  }
  // The send list is replaced only after every entry was masked; after any failure above it still
  // names the original files.
  for (int i = vcSize(&gParam.sendList) - 1; i >= 0; --i) vcRemove(&gParam.sendList, i);
  for (const auto& c : copies) vcAdd(&gParam.sendList, c.c_str());
  RSLOG("# %d files masked into %s (maskSendList)", static_cast<int>(copies.size()), base.c_str());
  return 0;
}

// Removes the whole mask directory with one shell command: 0 when masking was not requested or
// removal worked, -1 when the command failed.
int maskRemoveCopies(void) {
  if (!maskRequested() || gParam.tmpDir[0] == '\0') return 0;
  std::string cmd = "rm -rf -- " + quoted(std::string(gParam.tmpDir) + "/" + RS_MASK_DIR);
  return procExec(cmd.c_str(), 0) == 0 ? 0 : -1;
}
