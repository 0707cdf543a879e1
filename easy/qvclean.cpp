// qvclean: removes the entries of a delete list inside the permitted places.
#include "qvclean.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "libcommon.h"
#include "os/names.h"
#include "os/tree.h"
#include "paths.h"
#include "progress.h"
#include "qvcollect.h"
#include "qvcommon.h"

namespace {

const char kUnit[] = "qvclean";
const char* const kFixedRoots[] = {quarn::paths::kCleanRootTmp, quarn::paths::kCleanRootVarTmp,
                                   quarn::paths::kCleanRootExplorer};

struct Options {
  int silent = 0;
  const char* level = "1";
  const char* logFile = "/dev/null";
  const char* list = "./delete.list";
  int verbose = 0;
  int check = 0;
  int barFirst = 0;
};

Options gOpt;
std::vector<std::string> gPermitted;

std::string sys(const char* fixed) {
  char buf[LC_PATH_SIZE];
  return quarnSysPath(fixed, buf, sizeof buf) ? buf : "";
}

// "/" + what lies below the sandbox root ("" when the path is outside it).
std::string belowRoot(const std::string& path) {
  std::string root = sys("/");
  while (!root.empty() && root.back() == '/') root.pop_back();
  if (root.empty()) return path;
  if (path.compare(0, root.size(), root) != 0) return "";
  std::string rest = path.substr(root.size());
  if (rest.empty()) return "/";
  return rest[0] == '/' ? rest : "";
}

bool within(const std::string& path, const std::string& dir) {
  if (dir.empty()) return false;
  if (path == dir) return true;
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

// The rules on a resolved (absolute, clean) path.
bool allowedResolved(const std::string& p) {
  if (p.size() >= LC_PATH_SIZE) return false;
  for (const char* r : kFixedRoots) {
    std::string root = sys(r);
    if (root.empty()) continue;
    if (p.compare(0, root.size(), root) == 0 && p.size() > root.size()) return true;
  }
  std::string var = sys("/var/");
  if (p.compare(0, var.size(), var) != 0) {
    for (const auto& d : gPermitted) {
      if (within(p, d)) return true;
    }
    return false;
  }
  std::string inner = belowRoot(p);
  long slashes = 0;
  for (char c : inner) slashes += c == '/';
  return slashes > 3;
}

std::string resolve(const std::string& path) {
  char buf[LC_PATH_SIZE];
  if (realPath(path.c_str(), buf, sizeof buf) > 0) return buf;
  return "";
}

void report(const char* fmt, const std::string& path) {
  if (!gOpt.verbose && !gOpt.check) return;
  std::string line;
  char* s = nullptr;
  if (asprintf(&s, fmt, path.c_str()) >= 0) {
    line = s;
    free(s);
  }
  line += "\n";
  qvWriteAll(2, line.data(), line.size());
}

// Where the entry named by path lives: its resolved directory + its name.
std::string entryLocation(const std::string& path) {
  char base[LC_PATH_SIZE], dir[LC_PATH_SIZE];
  baseName(path.c_str(), base, sizeof base);
  dirName(path.c_str(), dir, sizeof dir);
  if (strcmp(base, ".") == 0 || strcmp(base, "..") == 0 || base[0] == '\0') return "";
  std::string rdir = resolve(dir);
  if (rdir.empty()) return "";
  return rdir == "/" ? "/" + std::string(base) : rdir + "/" + base;
}

// Where an open directory really is (the kernel's name for it), "" when that
// cannot be told: then nothing in it is removed.
std::string whereIs(int fd) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buf[LC_PATH_SIZE];
  ssize_t n = readlink(link, buf, sizeof buf - 1);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf - 1 || buf[0] != '/') return "";
  buf[n] = '\0';
  return buf;
}

std::string childOf(const std::string& dir, const char* name) {
  return dir == "/" ? "/" + std::string(name) : dir + "/" + name;
}

void logStatError(const std::string& shown, int err) {
  char eb[256];
  logApp(__LINE__, kUnit, qvTr("QV3200E: failed to stat %s : %s"), shown.c_str(),
         strerror_r(err, eb, sizeof eb));
}

// Removes the entry `name` of the open directory dirfd, which really is the
// directory `dirReal`; `shown` is the name reported. The walk goes by
// descriptor (os/tree.h): no name is resolved twice and no link is ever
// followed (a link is an entry like a file). The entry a pattern named is
// walked even when it may not be removed itself (/tmp, /var/log/x); below it
// only what may be removed is visited.
void removeAt(int dirfd, const std::string& dirReal, const char* name, const std::string& shown) {
  using quarn::os::TreeEntry;
  using quarn::os::TreeVisit;
  std::string base = shown;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base == "/") base.clear();
  const std::string topReal = childOf(dirReal, name);
  const size_t topLen = strlen(name);
  // The walk names an entry "name/a/b": reported as base + "/a/b".
  auto shownOf = [&](const std::string& path) {
    return path.size() == topLen ? shown : base + path.substr(topLen);
  };
  quarn::os::TreeRules rules;
  rules.oneFileSystem = false;
  rules.visit = [&](const TreeEntry& e) {
    if (allowedResolved(topReal + e.path.substr(topLen))) return TreeVisit::kRemove;
    return e.depth == 1 ? TreeVisit::kWalkOnly : TreeVisit::kSkip;
  };
  rules.unlink = [&](const TreeEntry& e, int flags) {
    report(flags == AT_REMOVEDIR ? "rmdir: %s" : "unlink:%s", shownOf(e.path));
    return gOpt.check ? 0 : unlinkat(e.dirfd, e.name, flags);
  };
  rules.failed = [&](const std::string& path, const char* call, int err) {
    if (strcmp(call, "stat") == 0) logStatError(shownOf(path), err);
  };
  quarn::os::removeTreeAt(dirfd, name, rules);
}

// One match of a delete-list pattern: its directory is opened once (as the
// operator named it), judged by where that descriptor really is, and the
// entry removed relative to it.
void removePath(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty() || p == "/") return;
  std::string dir = quarn::os::dirName(p);
  std::string name = quarn::os::baseName(p);
  if (name.empty() || name == "." || name == "..") return;
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (dfd < 0) {
    logStatError(path, errno);
    return;
  }
  std::string real = whereIs(dfd);
  if (!real.empty()) removeAt(dfd, real, name.c_str(), path);
  close(dfd);
}

void usage(const char* prog) {
  char line[512];
  snprintf(line, sizeof line, qvTr("usage : %s [options] [permit]"), prog);
  std::string s =
      std::string(line) + "\n" + qvTr("options are :") + "\n" + qvTr("  -s : silent") + "\n";
  qvWriteAll(2, s.data(), s.size());
}

int parseArgs(int argc, char** argv) {
  opterr = 0;
  optind = 1;
  int c;
  while ((c = getopt(argc, argv, ":sl:r:e:vcR")) != -1) {
    switch (c) {
      case 's':
        gOpt.silent = 1;
        break;
      case 'l':
        gOpt.level = optarg;
        break;
      case 'r':
        gOpt.logFile = optarg;
        break;
      case 'e':
        gOpt.list = optarg;
        break;
      case 'v':
        gOpt.verbose = 1;
        break;
      case 'c':
        gOpt.check = 1;
        break;
      case 'R':
        gOpt.barFirst = 1;
        break;
      case ':':
        fprintf(stderr, "*** require parameter -- %c\n", optopt);
        usage(argv[0]);
        return 65;
      default:
        usage(argv[0]);
        return 65;
    }
  }
  return 0;
}

}  // namespace

extern "C" {

void qvcleanSetPermitted(int count, char** dirs) {
  gPermitted.clear();
  for (int i = 0; i < count; ++i) {
    if (dirs[i] == nullptr || dirs[i][0] == '\0') continue;
    std::string d = resolve(dirs[i]);
    if (d.empty()) {
      if (dirs[i][0] != '/') continue;  // relative and not there: names nothing
      char buf[LC_PATH_SIZE];
      strlcpy(buf, dirs[i], sizeof buf);
      eraseExcessSlash(buf);
      d = buf;
    }
    // Permitting the whole file system (or the whole sandbox) is a mistake,
    // not a wish: it is ignored.
    if (d == "/" || belowRoot(d) == "/") continue;
    gPermitted.push_back(d);
  }
}

int qvcleanAllowed(const char* path) {
  LC_ASSERT(kUnit, path != NULL);
  std::string p = path;
  if (p.empty() || p.size() >= LC_PATH_SIZE) return 0;
  // The entry that would be removed: its directory resolved, its own name
  // taken as it is (a link is removed, never followed).
  std::string entry = entryLocation(p);
  if (entry.empty()) return 0;
  return allowedResolved(entry) ? 1 : 0;
}

int qvcleanMain(int argc, char** argv) {
  gOpt = Options();
  // The usage of an option error is shown in the operator's language too.
  qvInitLocale(kUnit);
  int rc = parseArgs(argc, argv);
  if (rc != 0) return rc;
  initLogLevel(gOpt.level);
  initLogApp(gOpt.logFile, 0644);
  if (!qvInitLocale(kUnit)) {
    const char* lang = getenv("LANG");
    logApp(__LINE__, kUnit, qvTr("QV3201E: failed to initialize locale:%s"), lang ? lang : "");
  }
  qvcleanSetPermitted(argc - optind, argv + optind);
  // The list says what root removes: it is taken only from a regular file of
  // root (or the caller) that nobody else may write, never through a link.
  int listFd = qvOpenTrusted(gOpt.list);
  FILE* in = listFd >= 0 ? fdopen(listFd, "r") : nullptr;
  if (in == nullptr) {
    int e = errno;
    if (listFd >= 0) close(listFd);
    if (e != ENOENT) {
      char msg[LC_PATH_SIZE + 256];
      snprintf(msg, sizeof msg, "QV3203E: refused delete list %s : %s", gOpt.list, qvTrustError(e));
      logApp(__LINE__, kUnit, "%s", msg);
      std::string line = std::string(msg) + "\n";
      qvWriteAll(2, line.data(), line.size());
    }
    termLog();
    return 64;
  }
  // Counted by reading the list itself: no shell command built from its name.
  long long count = 0;
  {
    int ch, last = '\n';
    while ((ch = getc(in)) != EOF) {
      if (ch == '\n') ++count;
      last = ch;
    }
    if (ferror(in)) {
      fclose(in);
      termLog();
      return 64;
    }
    rewind(in);
    (void)last;
  }
  if (count == 0) count = 2;
  Progress progress;
  progressInit(&progress, gOpt.barFirst);
  progressSetLabel(&progress, qvTr("cleaning:             "));
  pthread_t thread{};
  bool threadRunning = false;
  if (!gOpt.silent) {
    int trc = progressStartThread(&progress, &thread);
    if (trc != 0) {
      logApp(__LINE__, kUnit, qvTr("QV3202E: *** failed to create thread:ret=%d"), trc);
    } else {
      threadRunning = true;
    }
    progressDraw(progress.label, &progress);
  }
  char line[4096];
  long long n = 0;
  while (fgets(line, sizeof line, in) != nullptr) {
    size_t len = strlen(line);
    if (len > 0 && line[len - 1] != '\n' && !feof(in)) {
      // Longer than a line may be: skip the rest of it, never act on a part.
      int ch;
      while ((ch = getc(in)) != EOF && ch != '\n') {
      }
      continue;
    }
    progressLock(&progress);
    if (n < count) ++n;
    progressRaise(&progress, n < count ? n : count - 1);
    progress.total = count;
    if (!gOpt.silent) progressDraw(progress.label, &progress);
    progressUnlock(&progress);
    eraseLastCRLF(line);
    char pattern[4096];
    pattern[0] = '\0';
    trim(line, pattern, sizeof pattern);
    if (pattern[0] == '\0' || pattern[0] == '#') continue;
    glob_t g;
    memset(&g, 0, sizeof g);
    if (glob(pattern, GLOB_NOSORT, nullptr, &g) == 0) {
      for (size_t i = 0; i < g.gl_pathc; ++i) {
        // "." and ".." that the pattern did not name (a pattern ending in
        // "/.*") are never taken: they would empty the parent.
        if (!qvcKeepMatch(pattern, g.gl_pathv[i])) continue;
        removePath(g.gl_pathv[i]);
      }
    }
    globfree(&g);
  }
  fclose(in);
  if (threadRunning) {
    progressStopThread(&progress, thread);
  } else {
    progressSetFinished(&progress);
  }
  if (!gOpt.silent) progressEnd(&progress);
  progressTerm(&progress);
  termLog();
  return 0;
}

}  // extern "C"
