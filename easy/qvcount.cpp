// qvcount: counts the lines of a command into a progress line or numbers.
#include "qvcount.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "libcommon.h"
#include "progress.h"
#include "qvcommon.h"

namespace {

// Serves as the source unit of every log line and as the first text domain, so usage errors are
// translated before -d is known.
const char kUnit[] = "qvcount";

struct Options {
  int silent = 0;
  const char* level = "1";
  const char* logFile = "./qv.log";
  long begin = 20;
  long end = 1;
  const char* label = nullptr;
  char labelBuf[80] = "";
  const char* domain = "qvcount";
  int keepSigint = 0;
  int verbose = 0;
  // Copied into gProgress.expected_ms, but only when -i sets a label.
  int64_t expectedMs = 0;
  int barFirst = 0;
  const char* command = nullptr;
};

// These are globals because onChild, the progress thread and the SIGINT handler all reach them
// without a parameter. gProgress fields are changed only under progressLock.
Options gOpt;
Progress gProgress;
// Process id of the running command, for the SIGINT handler (0: none).
volatile sig_atomic_t gChild = 0;

// Runs while gChild is 0 before a command starts and after it ends; qvEndCommand then sends
// nothing, because ids up to 3 are skipped.
void onSigint(int) { qvEndCommand(gChild); }

void usage(const char* prog) {
  char line[512];
  // snprintf cuts a very long program name so it fits the 512-byte buffer. The whole text then
  // goes to fd 2 in one qvWriteAll.
  snprintf(line, sizeof line, qvTr("usage : %s [options] command"), prog);
  std::string s = std::string(line) + "\n" + qvTr("options are :") + "\n" +
                  qvTr("  -b : counter begin") + "\n" + qvTr("  -e : counter end") + "\n";
  qvWriteAll(2, s.data(), s.size());
}

bool readNumber(const char* text, long long* v) {
  char* end = nullptr;
  errno = 0;
  // Base 0 accepts "0x3" as hex and a leading 0 as octal. Overflow (ERANGE), empty text and
  // trailing characters such as "ten" are rejected.
  long long n = strtoll(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0') return false;
  *v = n;
  return true;
}

// 0 ok; 65 on an option error (usage printed).
int parseArgs(int argc, char** argv, Options* o) {
  // opterr = 0 silences getopt's own messages. optind = 1 restarts the scan at argv[1], so a
  // second call parses afresh.
  opterr = 0;
  optind = 1;
  int c;
  long long n;
  // The leading ':' makes a missing option argument return ':' instead of '?', which selects the
  // "require parameter" message.
  while ((c = getopt(argc, argv, ":sl:r:b:e:i:d:gvt:R")) != -1) {
    switch (c) {
      case 's':
        o->silent = 1;
        break;
      case 'l':
        o->level = optarg;
        break;
      case 'r':
        o->logFile = optarg;
        break;
      case 'b':
      case 'e':
      case 't':
        if (!readNumber(optarg, &n)) {
          usage(argv[0]);
          return 65;
        }
        if (c == 'b') o->begin = static_cast<long>(n);
        if (c == 'e') o->end = static_cast<long>(n);
        if (c == 't') o->expectedMs = n;
        break;
      case 'i':
        strlcpy(o->labelBuf, optarg, sizeof o->labelBuf);  // at most 79 characters
        o->label = o->labelBuf;
        break;
      case 'd':
        o->domain = optarg;
        break;
      case 'g':
        o->keepSigint = 1;
        break;
      case 'v':
        o->verbose = 1;
        break;
      case 'R':
        o->barFirst = 1;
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
  // Only the first operand becomes the command; any further operands are ignored.
  if (optind < argc) o->command = argv[optind];
  return 0;
}

int onChild(int event, Proc* p, void* arg) {
  (void)arg;
  if (event == PROC_CHILD_HOOK) {
    // In the child, before the command starts: its standard error joins the
    // output pipe, so both streams are counted.
    int* pair = static_cast<int*>(arg);
    // With its own group and SIGINT ignored, the command is not hit by a terminal Ctrl-C. It ends
    // only through qvEndCommand's SIGTERM to that group.
    if (!gOpt.keepSigint) {
      signal(SIGINT, SIG_IGN);
      setpgid(0, 0);
    }
    dup2(pair[1], 2);
    return 0;
  }
  const Options& o = gOpt;
  bool progressMode = o.label != nullptr;
  long counter = o.begin;
  Io io;
  ioInitFD(&io, procGetFDOut(p), -1);
  pthread_t thread{};
  bool threadRunning = false;
  if (progressMode && !o.silent) {
    int rc = progressStartThread(&gProgress, &thread);
    if (rc != 0) {
      logApp(__LINE__, kUnit, qvTr("QV1202E: *** failed to create thread:ret=%d"), rc);
    } else {
      threadRunning = true;
    }
  }
  // gChild is set only after this, so a SIGINT arriving earlier signals nothing.
  if (!gOpt.keepSigint) setpgid(p->pid, p->pid);  // also done by the child; whoever is first
  gChild = p->pid;
  if (progressMode) {
    progressLock(&gProgress);
    gProgress.total = o.begin;
    if (!o.silent) progressDraw(gProgress.label, &gProgress);
    progressUnlock(&gProgress);
  }
  char line[4096];
  for (;;) {
    int rc = IO_READLN(&io, line, sizeof line);
    // Both IO_OK and IO_FULL count as a line; any other result ends the loop.
    if (rc != IO_OK && rc != IO_FULL) break;
    eraseLastCRLF(line);
    if (o.verbose) logApp(__LINE__, kUnit, "%s", line);
    if (!progressMode) {
      printf("%ld\n", counter);
      fflush(stdout);
    } else {
      progressLock(&gProgress);
      // The raise is begin minus the current counter: with -b 20 the first line passes 0, the
      // second 1, and so on until the counter reaches the end value.
      progressRaise(&gProgress, o.begin - counter);
      gProgress.total = o.begin;
      if (!o.silent) progressDraw(gProgress.label, &gProgress);
      progressUnlock(&gProgress);
    }
    // The counter stops at the end value. With -b 5 -e 4 and three lines the output is 5, 4, 4.
    if (counter > o.end) --counter;
  }
  progressLock(&gProgress);
  // The finished mark and gChild = 0 are set under the lock before the join, so the progress
  // thread sees the end.
  progressSetFinished(&gProgress);
  gChild = 0;
  progressUnlock(&gProgress);
  if (threadRunning) pthread_join(thread, nullptr);
  if (progressMode && !o.silent) progressEnd(&gProgress);
  return 1;
}

}  // namespace

extern "C" int qvcountMain(int argc, char** argv) {
  // Resets every option to its default, so a repeated call keeps no values from the last one.
  gOpt = Options();
  // The usage of an option error is shown in the operator's language too.
  qvInitLocale(kUnit);
  int rc = parseArgs(argc, argv, &gOpt);
  if (rc != 0) return rc;
  // Logging starts only after parsing, because -l and -r choose its level and file.
  initLogLevel(gOpt.level);
  initLogApp(gOpt.logFile, 0644);
  // Binds again, now to the -d domain. A failure is only logged and the run goes on.
  if (!qvInitLocale(gOpt.domain)) {
    const char* lang = getenv("LANG");
    logApp(__LINE__, kUnit, qvTr("QV1200E: failed to initialize locale:%s"), lang ? lang : "");
  }
  if (gOpt.command == nullptr) {
    usage(argv[0]);
    termLog();
    return 65;
  }
  if (!gOpt.keepSigint) {
    // If qvCatchSigint fails, the tool returns 64 with SIGINT still ignored.
    signal(SIGINT, SIG_IGN);
    if (qvCatchSigint(onSigint) != 0) {
      char eb[256];
      logApp(__LINE__, kUnit, qvTr("QV1202E: *** failed to sigaction() : %s"),
             strerror_r(errno, eb, sizeof eb));
      termLog();
      return 64;
    }
  }
  // Must come before procConnect, because onChild reads and draws gProgress.
  progressInit(&gProgress, gOpt.barFirst);
  if (gOpt.label != nullptr) {
    progressSetLabel(&gProgress, qvTr(gOpt.label));
    gProgress.expected_ms = gOpt.expectedMs;
  }
  int exitCode = procConnect(gOpt.command, onChild, 97, nullptr);
  logApp(__LINE__, kUnit, qvTr("QV1201I: %s exits=%d,status=%d"), gOpt.command, exitCode,
         exitCode == -1 ? 1 : 0);
  progressTerm(&gProgress);
  termLog();
  // Any negative result becomes 255; the "kill -9 $$" row in the tests expects that value.
  return exitCode < 0 ? 255 : exitCode;
}
