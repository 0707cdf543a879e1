/*
 * Sets up the test process's private root and gives the tests file helpers below it. A Root object
 * with init priority 101 creates the tree and sets QUARN_LOG, QUARN_LOG_LEVEL and PATH before
 * other static objects are constructed. Every helper builds its paths from that root.
 */
#include "test_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "sandbox.h"
#include "tempdir.h"

namespace commontest {
namespace {

void mkdirs(const std::string& dir) { quarntest::makeDirs(dir); }

struct Root {
  std::string path;
  Root() {
    path = quarntest::privateRoot("quarn-common-test",
                                  {"/tmp/work", "/fakebin", "/var/log/velta/quarn/log", "/etc",
                                   "/opt/velta/quarn/etc", "/opt/velta/quarn/lib/locale"});
    setenv("QUARN_LOG", (path + "/var/log/velta/quarn/log/quarn.log").c_str(), 1);
    setenv("QUARN_LOG_LEVEL", "LOG_LEVEL_TRACE", 1);
    // fakebin comes first so that fake commands shadow real ones; when PATH is unset,
    // /usr/bin:/bin follows it.
    std::string p = path + "/fakebin:" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    setenv("PATH", p.c_str(), 1);
    // Cleared so that settings of the calling shell cannot change the tests.
    unsetenv("QUARN_CONF");
    unsetenv("QUARN_NOT_DEL_TEMP");
  }
};

// Constructed before the library's global objects (which read QUARN_LOG and
// QUARN_LOG_LEVEL), so they see this process's root.
__attribute__((init_priority(101))) Root g_root;

}  // namespace

const std::string& root() { return g_root.path; }

std::string at(const std::string& fixed) { return g_root.path + fixed; }

std::string freshDir(const std::string& tag) {
  static int counter = 0;
  // A directory whose log-lock key is taken is skipped.
  for (int attempt = 0;; ++attempt) {
    std::string dir = at("/tmp/work/") + tag + "." + std::to_string(++counter);
    mkdirs(dir);
    // A directory whose lock key is taken is skipped. On attempt 50 the directory is returned
    // anyway, so the loop always ends.
    if (attempt == 50 || !quarntest::logSemaphoreKeyTaken(dir)) return dir;
  }
}

void writeFile(const std::string& path, const std::string& content, int mode) {
  auto slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) mkdirs(path.substr(0, slash));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  // The mode is set after writing, so the 0755 from fakeCommand makes the script executable
  // whatever the umask.
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

void fakeCommand(const std::string& name, const std::string& script) {
  writeFile(at("/fakebin/") + name, "#!/bin/sh\n" + script + "\n", 0755);
}

void removeFake(const std::string& name) { unlink((at("/fakebin/") + name).c_str()); }

bool exists(const std::string& path) {
  struct stat st;
  // lstat, so a dangling symbolic link still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace commontest
