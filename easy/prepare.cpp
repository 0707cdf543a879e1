// prepare: runs the collection patterns and writes the collect and delete lists.
#include "prepare.h"

#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "libcommon.h"
#include "paths.h"
#include "progress.h"
#include "qvcommon.h"

namespace {

const char kUnit[] = "prepare";

// Filled by parseArgs: -s silent, -l level, -r log, -i collect list, -e delete list, -d temp
// parent, -g keepSigint, -n runAnyway, -R barFirst, -p timed, -c checkOnly, -a answers, -D
// expectedS; prepareMain resets it each call.
struct Options {
  int silent = 0;
  const char* level = "1";
  const char* logFile = "./qv.log";
  const char* collectList = "./collect.list";
  const char* deleteList = "./delete.list";
  const char* tempParent = nullptr;
  int keepSigint = 0;
  int runAnyway = 0;
  int barFirst = 0;
  int timed = 0;
  int checkOnly = 0;
  const char* answers = nullptr;
  // Expected seconds; onOutput turns them into milliseconds, e.g. the default 600 gives 600000.
  long long expectedS = 600;
};

// Filled only in check-only mode; prepareMain prints id and name tab-separated.
struct Product {
  std::string id;
  std::string name;
};

Options gOpt;
FILE* gCollect = nullptr;
FILE* gDelete = nullptr;
std::vector<Product> gInstalled;
// Only patterns that go on to run are counted, so the screen numbers (1), (2) skip absent
// products, while the collect list numbers every pattern as i+1/n.
int gShown = 0;  // running number of the product lines shown

// For the SIGINT handler: the running pattern and its temporary file.
volatile sig_atomic_t gChild = 0;
// A fixed array so onSigint can unlink the file without allocating; empty when there is none.
char gTempFile[LC_PATH_SIZE] = "";
// Built in prepareMain before the handler is installed, so onSigint only writes it.
char gCancelText[1024] = "";

// _exit skips the atexit closeLists, so the lists keep only what putLine already flushed.
void onSigint(int) {
  if (!gOpt.silent) qvWriteAll(2, gCancelText, strlen(gCancelText));
  qvEndCommand(gChild);
  if (gTempFile[0] != '\0') unlink(gTempFile);
  _exit(1);
}

// Registered with atexit; nulling both pointers makes a second call do nothing.
void closeLists() {
  if (gCollect) fclose(gCollect);
  if (gDelete) fclose(gDelete);
  gCollect = gDelete = nullptr;
}

void logf(int line, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void logf(int line, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  log_va(&EXlogApp, kUnit, line, fmt, ap);
  va_end(ap);
}
// The format goes through qvTr first, so a translated text must keep the same conversions.
#define LOGT(fmt, ...) logf(__LINE__, qvTr(fmt), ##__VA_ARGS__)

// A null file is ignored, so callers write to either list without checking; each line is flushed
// at once, so an interrupted run leaves whole lines.
void putLine(FILE* f, const std::string& s) {
  if (f == nullptr) return;
  fprintf(f, "%s\n", s.c_str());
  fflush(f);
}

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Gives an empty string when vasprintf fails; runMaintenance and runDefinition treat an empty
// command as an allocation failure.
std::string fmt(const char* f, ...) {
  va_list ap;
  va_start(ap, f);
  char* s = nullptr;
  int n = vasprintf(&s, f, ap);
  va_end(ap);
  std::string r = n >= 0 ? s : "";
  free(s);
  return r;
}

// Gives shellEsc four bytes per input byte plus 16, then cuts at the terminating byte; a 10-byte
// path gets 56 bytes.
std::string esc(const char* path) {
  std::string out(strlen(path) * 4 + 16, '\0');
  shellEsc(path, &out[0], out.size());
  out.resize(strlen(out.c_str()));
  return out;
}

std::string fileName(const char* path) {
  char b[LC_PATH_SIZE];
  baseName(path, b, sizeof b);
  return b;
}

// Case-insensitive suffix test, e.g. "db_MAINTE" ends with "_mainte".
bool endsWithNoCase(const std::string& s, const char* end) {
  size_t n = strlen(end);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, end) == 0;
}

void usage(const char* prog) {
  std::string s = fmt(qvTr("usage : %s [options] pattern"), prog) + "\n" + qvTr("options are :") +
                  "\n" + qvTr("  -s : silent") + "\n";
  qvWriteAll(2, s.data(), s.size());
}

int parseArgs(int argc, char** argv) {
  // getopt's own messages are off and optind is reset so prepareMain can run again in one process;
  // the leading ':' makes a missing argument return ':' instead of '?'.
  opterr = 0;
  optind = 1;
  int c;
  while ((c = getopt(argc, argv, ":sl:r:e:i:d:gnRpca:D:")) != -1) {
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
      case 'i':
        gOpt.collectList = optarg;
        break;
      case 'e':
        gOpt.deleteList = optarg;
        break;
      case 'd':
        gOpt.tempParent = optarg;
        break;
      case 'g':
        gOpt.keepSigint = 1;
        break;
      case 'n':
        gOpt.runAnyway = 1;
        break;
      case 'R':
        gOpt.barFirst = 1;
        break;
      case 'p':
        gOpt.timed = 1;
        break;
      case 'c':
        gOpt.checkOnly = 1;
        break;
      case 'a':
        gOpt.answers = optarg;
        break;
      case 'D': {
        char* end = nullptr;
        errno = 0;
        long long v = strtoll(optarg, &end, 0);
        // The whole argument must be a number in 0 to 100000000; base 0 reads 0x10 as 16 and 010
        // as 8; anything else gives usage and 65.
        if (errno != 0 || end == optarg || *end != '\0' || v < 0 || v > 100000000) {
          usage(argv[0]);
          return 65;
        }
        gOpt.expectedS = v;
        break;
      }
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

// One running script: its progress, its standard error file and what the
// output callback needs.
struct Job {
  int kind = PREPARE_UNKNOWN;
  Progress progress;
  int errFd = -1;
  long long lines = 0;  // definition script: lines of the pattern file
};

// Runs in the forked child: SIGINT is ignored there, and unless -g the child gets a process group
// of its own; stderr goes to the job's error file or to /dev/null.
int childHook(Job* job, int* pair) {
  (void)pair;
  signal(SIGINT, SIG_IGN);
  if (!gOpt.keepSigint) setpgid(0, 0);
  if (job->errFd >= 0) {
    dup2(job->errFd, 2);
  } else {
    int fd = open("/dev/null", O_WRONLY);
    if (fd >= 0 && fd != 2) {
      dup2(fd, 2);
      close(fd);
    }
  }
  return 0;
}

// Accepts only text isNumeric approves that also fits a long long; an overflowing count is refused
// through errno.
bool parseCount(const char* s, long long* v) {
  if (!isNumeric(s)) return false;
  errno = 0;
  char* end = nullptr;
  long long n = strtoll(s, &end, 10);
  if (errno != 0) return false;
  *v = n;
  return true;
}

// done and total change together under the lock, so the drawing thread sees them as a pair.
void drawLocked(Job* job, int64_t done, int64_t total) {
  progressLock(&job->progress);
  progressRaise(&job->progress, done);
  job->progress.total = total;
  if (!gOpt.silent) progressDraw(job->progress.label, &job->progress);
  progressUnlock(&job->progress);
}

int onOutput(int event, Proc* p, void* arg) {
  if (event == PROC_CHILD_HOOK) return 0;  // handled by onChildHook
  Job* job = static_cast<Job*>(arg);
  job->progress.expected_ms = gOpt.expectedS * 1000;
  int64_t total = 0;
  if (job->kind == PREPARE_DEFINITION) {
    // Definition scripts give no count, so the total is three fifths of the pattern's lines with a
    // floor of 10: 100 lines give 60, 12 lines give 7 and thus 10.
    total = job->lines * 3 / 5;
    if (total < 10) total = 10;
    progressLock(&job->progress);
    job->progress.total = total;
    progressUnlock(&job->progress);
  }
  pthread_t thread{};
  bool threadRunning = false;
  // A drawing thread that fails to start is only logged; output is still read and the lists
  // written.
  if (!gOpt.silent) {
    int rc = progressStartThread(&job->progress, &thread);
    if (rc != 0) {
      if (job->kind == PREPARE_DEFINITION) {
        LOGT("QV1118E: *** failed to create thread:ret=%d", rc);
      } else {
        LOGT("QV1117E: *** failed to create thread:ret=%d", rc);
      }
    } else {
      threadRunning = true;
    }
  }
  if (!gOpt.keepSigint) setpgid(p->pid, p->pid);  // also done by the child; whoever is first
  gChild = p->pid;
  Io io;
  ioInitFD(&io, procGetFDOut(p), -1);
  char line[4096];
  long long max = 0;
  int64_t done = 0;
  for (;;) {
    int rc = IO_READLN(&io, line, sizeof line);
    if (rc != IO_OK && rc != IO_FULL) break;
    eraseLastCRLF(line);
    if (job->kind == PREPARE_MAINTENANCE) {
      char t[4096];
      t[0] = '\0';
      trim(line, t, sizeof t);
      long long v;
      if (!parseCount(t, &v)) {
        putLine(gCollect, std::string("# ") + t);
        continue;
      }
      // The first positive count fixes the total; earlier ones are dropped. With max 50, a count
      // of 50 draws 1/50, 10 draws 40/50 and 0 draws 50/50, since c stays below max.
      if (max == 0 && v > 0) max = v;
      if (max == 0) continue;
      long long c = v >= max ? max - 1 : v;
      drawLocked(job, max - c, max);
    } else {
      char path[4096];
      int small = 0, del = 0;
      // Every line is copied as a comment; a FILE= line gets an empty line before it, and a
      // non-empty path follows, also in the delete list when DEL=YES was seen.
      int isFile = prepareFileLine(line, path, sizeof path, &small, &del);
      if (isFile) putLine(gCollect, "");
      putLine(gCollect, std::string("# ") + line);
      if (isFile && path[0] != '\0') {
        putLine(gCollect, path);
        if (del) putLine(gDelete, path);
      }
      // done never reaches total while lines are still read.
      if (done < total - 1) ++done;
      drawLocked(job, done, total);
    }
  }
  progressLock(&job->progress);
  progressSetFinished(&job->progress);
  // Cleared under the lock, so a later SIGINT passes 0 rather than this child's pid.
  gChild = 0;
  progressUnlock(&job->progress);
  if (threadRunning) pthread_join(thread, nullptr);
  return 1;
}

// childHook's argument is the pair, not the job, so the job reaches it through this pointer, set
// around each procConnect call.
Job* gJob = nullptr;  // the job whose child hook runs (set before the fork)

int onProc(int event, Proc* p, void* arg) {
  if (event == PROC_CHILD_HOOK) return childHook(gJob, static_cast<int*>(arg));
  return onOutput(event, p, arg);
}

// Creates the private file for a script's standard error below /tmp.
int makeErrFile(const char* stem) {
  // The name is built in gTempFile itself so onSigint and logErrFile can unlink it; a failed
  // creation clears it and gives -1.
  char dir[LC_PATH_SIZE];
  if (quarnSysPath("/tmp", dir, sizeof dir) == nullptr) return -1;
  std::string templ = std::string(dir) + "/" + stem + "XXXXXX";
  if (templ.size() >= sizeof gTempFile) return -1;
  memcpy(gTempFile, templ.c_str(), templ.size() + 1);
  int fd = -1;
  if (!createTempFile(&fd, gTempFile)) {
    gTempFile[0] = '\0';
    return -1;
  }
  fchmod(fd, 0600);
  return fd;
}

// The child wrote to the file's end, so the offset is rewound before each line is copied to the
// log; fclose also closes errFd, and the file is removed in every case.
void logErrFile(Job* job) {
  if (job->errFd >= 0) {
    lseek(job->errFd, 0, SEEK_SET);
    FILE* f = fdopen(job->errFd, "r");
    if (f != nullptr) {
      char line[4096];
      while (fgets(line, sizeof line, f) != nullptr) {
        eraseLastCRLF(line);
        logf(__LINE__, "%s", line);
      }
      fclose(f);
    } else {
      close(job->errFd);
    }
    job->errFd = -1;
  }
  if (gTempFile[0] != '\0') unlink(gTempFile);
  gTempFile[0] = '\0';
}

// fgets splits lines over 8191 bytes into several collect lines; an unreadable file adds nothing.
void appendFileLines(const std::string& path) {
  FILE* f = fopen(path.c_str(), "re");
  if (f == nullptr) return;
  char line[8192];
  while (fgets(line, sizeof line, f) != nullptr) {
    eraseLastCRLF(line);
    putLine(gCollect, line);
  }
  fclose(f);
}

// The temp directory is named after the pattern, so glob metacharacters in it are escaped before
// *huge.list is appended.
std::string globEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Maintenance scripts get a fresh temporary directory, under -d or the current directory, as their
// only argument.
int runMaintenance(const char* pattern) {
  Job job;
  job.kind = PREPARE_MAINTENANCE;
  char tmpdir[LC_PATH_SIZE];
  const char* parent = gOpt.tempParent ? gOpt.tempParent : ".";
  if (!createTempDir(tmpdir, sizeof tmpdir, fileName(pattern).c_str(), parent, nullptr)) {
    LOGT("QV1100E: failed to create temporary dir");
    return 64;
  }
  char resolved[LC_PATH_SIZE];
  realPath(tmpdir, resolved, sizeof resolved);
  // Without -d the directory goes to the delete list before the run, and to the collect list only
  // after success.
  if (!gOpt.tempParent) putLine(gDelete, resolved);
  std::string cmd = fmt("%s%s %s", gOpt.timed ? "/usr/bin/time -p " : "", esc(pattern).c_str(),
                        esc(tmpdir).c_str());
  if (cmd.empty()) {
    LOGT("QV1101E: failed to allocate memory");
    return 64;
  }
  progressInit(&job.progress, gOpt.barFirst);
  progressSetLabel(&job.progress, qvTr("preparing:            "));
  if (!gOpt.silent) progressDraw(job.progress.label, &job.progress);
  job.errFd = makeErrFile("mainte");
  gJob = &job;
  int rc = procConnect(cmd.c_str(), onProc, 97, &job);
  gJob = nullptr;
  logErrFile(&job);
  LOGT("QV1102I: exits=%d,status=%d", rc, rc < 0 ? 1 : 0);
  if (!gOpt.silent) progressEnd(&job.progress);
  progressTerm(&job.progress);
  if (rc != 0) return 64;
  if (!gOpt.tempParent) putLine(gCollect, resolved);
  glob_t g;
  memset(&g, 0, sizeof g);
  // Lines of every regular file matching *huge.list in the directory are added to the collect
  // list.
  if (glob((globEscape(tmpdir) + "/*huge.list").c_str(), 0, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) {
      struct stat st;
      if (stat(g.gl_pathv[i], &st) == 0 && S_ISREG(st.st_mode)) appendFileLines(g.gl_pathv[i]);
    }
  }
  globfree(&g);
  return 0;
}

// Runs with no argument; the line count only sizes the estimate, and an unreadable pattern counts
// 0 lines, giving the floor of 10.
int runDefinition(const char* pattern) {
  Job job;
  job.kind = PREPARE_DEFINITION;
  {
    FILE* f = fopen(pattern, "re");
    if (f != nullptr) {
      int ch;
      while ((ch = getc(f)) != EOF) job.lines += ch == '\n';
      fclose(f);
    }
  }
  // Made before the command text, so the allocation-failure path must remove it too.
  job.errFd = makeErrFile("mainte_iil");
  std::string cmd = fmt("%s%s", gOpt.timed ? "/usr/bin/time -p " : "", esc(pattern).c_str());
  if (cmd.empty()) {
    LOGT("QV1116E: failed to allocate memory");
    logErrFile(&job);
    return 64;
  }
  progressInit(&job.progress, gOpt.barFirst);
  progressSetLabel(&job.progress, qvTr("preparing:            "));
  if (!gOpt.silent) progressDraw(job.progress.label, &job.progress);
  gJob = &job;
  int rc = procConnect(cmd.c_str(), onProc, 97, &job);
  gJob = nullptr;
  logErrFile(&job);
  LOGT("QV1103I: exits=%d,status=%d", rc, rc < 0 ? 1 : 0);
  if (!gOpt.silent) progressEnd(&job.progress);
  progressTerm(&job.progress);
  return rc == 0 ? 0 : 64;
}

// Returns 0 when the script ran or was recorded in check-only mode, 2 when the product is absent
// without -n, and 64 on failure.
int processPattern(const char* pattern, int i, int n) {
  LOGT("QV1104I: process %d/%d %s", i + 1, n, pattern);
  int kind = prepareKind(fileName(pattern).c_str());
  if (kind == PREPARE_UNKNOWN) {
    LOGT("QV1115E: pattern %s unknown type.", pattern);
    return 64;
  }
  if (!isExecutable(pattern)) {
    LOGT("QV1105E: pattern %s not executable or not exist.", pattern);
    return 64;
  }
  std::string name = fileName(pattern);
  putLine(gCollect, "#");
  putLine(gCollect, "# from " + name);
  putLine(gDelete, "# from " + name);

  char answer[1024 + 2] = "";
  std::string query = esc(pattern) + " -m";
  // The first line of the -m answer decides: result 0 with text names the product, 1 means a
  // version mismatch, anything else not installed.
  int q = procGetLines(query.c_str(), 1, answer, sizeof answer);
  eraseLastCRLF(answer);
  std::string product;
  bool found = q == 0 && answer[0] != '\0';
  bool mismatch = q == 1;
  if (found) product = answer;

  if (gOpt.checkOnly) {
    if (found) {
      // The id is the name after its first three characters up to the first dot, at most 63:
      // "ab_db.v2_mainte" gives "db"; a product name already listed is not added again.
      std::string id = name.size() > 3 ? name.substr(3) : "";
      size_t dot = id.find('.');
      if (dot != std::string::npos) id.erase(dot);
      if (id.size() > 63) id.erase(63);
      if (product.size() > 1023) product.erase(1023);
      bool seen = false;
      for (const auto& e : gInstalled) seen = seen || e.name == product;
      if (!seen) gInstalled.push_back({id, product});
    }
    return 0;
  }
  if (gOpt.answers != nullptr) {
    FILE* a = qvOpenOutputFile(gOpt.answers, 1, 0644);
    if (a != nullptr) {
      fprintf(a, "%s\t%s\n", name.c_str(), answer);
      fclose(a);
    }
  }
  if (!found) {
    if (mismatch) {
      LOGT("QV1115W: pattern %s said 'version does not match'", pattern);
    } else {
      LOGT("QV1114W: pattern %s said 'not installed'.", pattern);
    }
    putLine(gCollect, fmt("# %2d/%2d [ %s ]", i + 1, n,
                          mismatch ? "version does not match" : "not installed"));
    // With -n the script still runs, labelled with its file name.
    if (!gOpt.runAnyway) return 2;
    product = name;
  }
  if (!gOpt.silent) {
    std::string s =
        n == 1 ? fmt("[ %s ]", product.c_str()) : fmt("(%2d) [ %s ]", gShown + 1, product.c_str());
    s += "\n";
    qvWriteAll(2, s.data(), s.size());
  }
  ++gShown;
  putLine(gCollect, n == 1 ? fmt("# [ %s ]", product.c_str())
                           : fmt("# %2d/%2d [ %s ]", i + 1, n, product.c_str()));
  return kind == PREPARE_DEFINITION ? runDefinition(pattern) : runMaintenance(pattern);
}

}  // namespace

extern "C" {

// Decided by suffix, ignoring case, with optional _t: "x_MAINTE_IIL_T" is a definition, "x_mainte"
// maintenance, anything else unknown.
int prepareKind(const char* name) {
  LC_ASSERT(kUnit, name != NULL);
  std::string s = name;
  if (endsWithNoCase(s, "_mainte_iil_t") || endsWithNoCase(s, "_mainte_iil")) {
    return PREPARE_DEFINITION;
  }
  if (endsWithNoCase(s, "_mainte_t") || endsWithNoCase(s, "_mainte")) return PREPARE_MAINTENANCE;
  return PREPARE_UNKNOWN;
}

// Attributes are stripped from the right, each at most once and in either order, stopping at an
// unknown one: "FILE= /a/b , DEL=YES, type=small" gives "/a/b" with both flags, while
// "FILE=a,DEL=YES,DEL=YES" keeps "a,DEL=YES".
int prepareFileLine(const char* line, char* path, size_t size, int* small, int* del) {
  LC_ASSERT(kUnit, line != NULL && path != NULL && size > 0 && small != NULL && del != NULL);
  *small = *del = 0;
  path[0] = '\0';
  if (strncasecmp(line, "FILE=", 5) != 0) return 0;
  std::string rest = line + 5;
  for (;;) {
    if (*small && *del) break;
    size_t comma = rest.rfind(',');
    if (comma == std::string::npos) break;
    char attr[4096];
    attr[0] = '\0';
    trim(rest.c_str() + comma + 1, attr, sizeof attr);
    if (!*small && strcasecmp(attr, "TYPE=SMALL") == 0) {
      *small = 1;
    } else if (!*del && strcasecmp(attr, "DEL=YES") == 0) {
      *del = 1;
    } else {
      break;
    }
    rest.erase(comma);
  }
  trim(rest.c_str(), path, size);
  return 1;
}

int prepareMain(int argc, char** argv) {
  // Globals are reset so each call starts from defaults; SIGINT is ignored until the handler or
  // SIG_DFL is set below.
  gOpt = Options();
  gInstalled.clear();
  gShown = 0;
  signal(SIGINT, SIG_IGN);
  atexit(closeLists);
  // The usage of an option error is shown in the operator's language too.
  qvInitLocale(kUnit);
  int rc = parseArgs(argc, argv);
  if (rc != 0) return rc;
  initLogLevel(gOpt.level);
  initLogApp(gOpt.logFile, 0644);
  {
    // Logged as root's: taken only from a regular file of root (or the
    // caller) that nobody else may write, never through a link or a FIFO.
    int vfd = qvOpenTrusted("QVversion_c.txt");
    // Saved at once, as fdopen and close may change errno before it is reported.
    int verr = errno;
    FILE* v = vfd >= 0 ? fdopen(vfd, "r") : nullptr;
    if (v == nullptr && vfd >= 0) close(vfd);
    if (v != nullptr) {
      char line[4096];
      while (fgets(line, sizeof line, v) != nullptr) {
        eraseLastCRLF(line);
        LOGT("QV1119I: %s", line);
      }
      fclose(v);
    } else if (vfd < 0 && verr != ENOENT) {
      LOGT("QV1122W: update-version info(%s) refused: %s", "QVversion_c.txt", qvTrustError(verr));
    } else {
      LOGT("QV1120W: update-version info(%s) not exist.", "QVversion_c.txt");
    }
  }
  // Checked only now that the log exists to record the failure.
  if (!qvInitLocale(kUnit)) {
    const char* lang = getenv("LANG");
    LOGT("QV1106E: failed to initialize locale:%s", lang ? lang : "");
  }
  snprintf(gCancelText, sizeof gCancelText, "\n%s\n%s\n", qvTr("Cancel accepted."),
           qvTr("Please wait a moment."));
  if (gOpt.tempParent != nullptr) makeDir(gOpt.tempParent, 0700, 1);
  char eb[256];
  // The lists are written where others may write too: an existing collect
  // list only when it is the caller's own regular file, new lists under a
  // fresh name renamed into place (never through a planted link or FIFO).
  gCollect = qvOpenOutputFile(gOpt.collectList, 1, 0644);
  if (gCollect == nullptr) {
    LOGT("QV1109E: *** failed to open %s:%s", gOpt.collectList, strerror_r(errno, eb, sizeof eb));
    termLog();
    return 64;
  }
  gDelete = qvOpenOutputFile(gOpt.deleteList, 0, 0644);
  if (gDelete == nullptr) {
    LOGT("QV1110E: *** failed to open %s:%s", gOpt.deleteList, strerror_r(errno, eb, sizeof eb));
    termLog();
    return 64;
  }
  if (!gOpt.keepSigint) {
    if (qvCatchSigint(onSigint) != 0) {
      LOGT("QV1113E: *** failed to sigaction : %s", strerror_r(errno, eb, sizeof eb));
      termLog();
      return 64;
    }
  } else {
    signal(SIGINT, SIG_DFL);
  }
  const char* ver = getenv("QV_VER");
  putLine(gCollect, fmt("# QV_VER=%s", ver ? ver : ""));
  int n = argc - optind;
  // With no pattern the collect list holds only the QV_VER line, and the result is still 0.
  if (n <= 0) {
    LOGT("QV1107E: One or more gather patterns must be specified.");
    termLog();
    return 0;
  }
  int processed = 0;
  bool anyFound = false;
  for (int i = 0; i < n; ++i) {
    char path[LC_PATH_SIZE];
    realPath(argv[optind + i], path, sizeof path);
    int r = processPattern(path, i, n);
    // processPattern gives 0, 2 or 64; a 64 is warned about and not counted.
    if (r < 0 || r > 63) {
      LOGT("QV1111W: pattern %s failed=%d", path, r);
      continue;
    }
    ++processed;
    if (r != 2) anyFound = true;
  }
  // Check-only ends here with 3 after printing each product's id and name to stdout.
  if (gOpt.checkOnly) {
    for (const auto& e : gInstalled) printf("%s\t%s\n", e.id.c_str(), e.name.c_str());
    fflush(stdout);
    LOGT("QV1121I: only installation check");
    termLog();
    return 3;
  }
  termLog();
  // Two absent products give 2, one failed and one absent also 2, and all failed 0.
  if (processed > 0 && !anyFound) {
    if (!gOpt.silent) {
      std::string s = std::string(qvTr("Products are not installed.")) + "\n";
      qvWriteAll(2, s.data(), s.size());
    }
    return 2;
  }
  return 0;
}

}  // extern "C"
