// The launcher driver: options, information displays, the run with its
// question, password, start modules, encryption, closing comment and clean-up.
#include "qvlaunch.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "crypt.h"
#include "error.h"
#include "libcommon/text.h"
#include "maskinfo.h"
#include "msgdef.h"
#include "os/shell.h"

namespace {

/* Where the launcher reads its payload from: its own running image. */
const char kOwnImage[] = "/proc/self/exe";
/* Items up to this size are read into memory with their neighbours; larger
 * ones are copied from the image when unpacked. */
const uint32_t kLoadLimit = 64 * 1024;

struct QVLaunch {
  Payload *payload;
  QVWork work;
  const char *suffix;
  char ownPath[QV_PATH_SIZE];
  char resultPath[QV_PATH_SIZE];
  int silent, silentOpt, vp, vc, disp, info, pwdOpt, installCheck, unknown, perf;
  char pwdFile[QV_PATH_SIZE];
  int pwdFileGiven;
  char password[QV_PWD_SIZE];
  ExtTable ext;
  int extIndex;
  int extByOption;
  char extArgs[QV_EXT_TEXT];
  int guser;
  struct termios savedTerm;
  int termSaved;
};

QVLaunch gQV;
volatile int gCtrlC;       /* set by the handler (Ctrl-C, SIGTERM, SIGHUP) */
volatile int gExitOnCtrlC; /* a prompt is waiting */

volatile sig_atomic_t gStopSignal; /* SIGTERM or SIGHUP received */

/* Ctrl-C, SIGTERM and SIGHUP: the flag, and the start module's process group
 * (when one runs) is told to end. */
void funcCtrlC(int sig) {
  int saved = errno;
  gCtrlC = 1;
  if (sig != SIGINT) gStopSignal = sig;
  pid_t group = gQVModuleGroup;
  if (group > 0) kill(-group, SIGTERM);
  errno = saved;
}

void trapSignal(int sig) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = funcCtrlC;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0; /* no restart: a waiting read returns */
  sigaction(sig, &sa, NULL);
}

void trapSigInt() { trapSignal(SIGINT); }

void restoreTerminal() {
  if (gQV.termSaved) {
    tcsetattr(STDIN_FILENO, TCSANOW, &gQV.savedTerm);
    gQV.termSaved = 0;
  }
}

/* Clean-up of every exit after the payload was opened; the exit code. */
int exitProc(int code, int full) {
  restoreTerminal();
  fflush(stdout);
  if (gQV.payload != NULL && gQV.work.workfd >= 0) {
    /* What the start module unpacked or made in the temporary area goes
     * too when the run did not end normally. */
    if (full) QVWorkClearRun(gQV.work.workfd);
    DeleteFiles(gQV.payload, &gQV.work, full);
    if (full) QVWorkRemove(&gQV.work);
  } else if (full) {
    QVWorkRemove(&gQV.work);
  }
  if (full && gQV.work.basedir[0] != '\0') {
    /* Leave the removed directories for a place that still exists. */
    if (chdir(gQV.work.basedir) != 0 && chdir("/") != 0) {
    }
  }
  QVModClose(&gQV.payload);
  FreeExtTable(&gQV.ext);
  QVWorkFree(&gQV.work);
  return code;
}

/* SIGTERM or SIGHUP: full clean-up, the stop message, 128 + the signal. */
int stopBySignal() {
  fprintf(stderr, "\n%s\n", getMsg(QV_MSG_PROC_STOP));
  fflush(stderr);
  return exitProc(128 + (int)gStopSignal, 1);
}

/* Ctrl-C at a prompt: full clean-up, the stop message, exit code 0. */
int stopByCtrlC() {
  if (gStopSignal) return stopBySignal();
  fprintf(stderr, "\n%s\n", getMsg(QV_MSG_PROC_STOP));
  fflush(stderr);
  return exitProc(QV_EXIT_OK, 1);
}

void PrintUsage(const char *self) {
  printf("\tUSAGE: %s [-s] [-d]\n\t\t-s\tnot display message\n\t\t-d\tdisplay file structure\n",
         self);
  fflush(stdout);
}

void appendWord(char *dst, size_t size, const char *word) {
  if (dst[0] != '\0') strlcat(dst, " ", size);
  strlcat(dst, word, size);
}

void CheckArgs(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (strcmp(a, "-s") == 0) {
      gQV.silent = 1;
      gQV.silentOpt = 1;
    } else if (strcmp(a, "-vp") == 0) {
      gQV.vp = 1;
    } else if (strcmp(a, "-vc") == 0) {
      gQV.vc = 1;
    } else if (strcmp(a, "-d") == 0) {
      gQV.disp = 1;
    } else if (strcmp(a, "-i") == 0) {
      gQV.info = 1;
    } else if (strcmp(a, "-p") == 0) {
      gQV.pwdOpt = 1;
      if (i + 1 < argc && argv[i + 1][0] != '-') {
        strlcpy(gQV.pwdFile, argv[++i], sizeof gQV.pwdFile);
        gQV.pwdFileGiven = 1;
      }
    } else if (strcmp(a, "-ic") == 0) {
      /* Silent too, but only from step 12 on: "-p" still needs "-s". */
      gQV.installCheck = 1;
    } else if (a[0] == '-') {
      int idx = FindExtFunc(&gQV.ext, a);
      if (idx < 0) {
        gQV.unknown = 1;
      } else if (gQV.extIndex < 0) {
        gQV.extIndex = idx;
        gQV.extByOption = 1;
        strlcpy(gQV.extArgs, a, sizeof gQV.extArgs);
      }
    } else {
      appendWord(gQV.resultPath, sizeof gQV.resultPath, a);
    }
  }
}

/* An auto-run extension takes the leading option arguments as its text and
 * everything from the first other argument on as the result directory. */
void rereadForAutoRun(int argc, char **argv) {
  gQV.resultPath[0] = '\0';
  gQV.extArgs[0] = '\0';
  int inPath = 0;
  for (int i = 1; i < argc; ++i) {
    if (!inPath && argv[i][0] != '-') inPath = 1;
    if (inPath)
      appendWord(gQV.resultPath, sizeof gQV.resultPath, argv[i]);
    else
      appendWord(gQV.extArgs, sizeof gQV.extArgs, argv[i]);
  }
}

int DispFileStructure(const Payload *p) {
  if (p == NULL) return QV_EXIT_DISP;
  printf("file count = %d\n", p->count);
  for (int i = 0; i < p->count; ++i)
    printf("\t[%d] type=%d, size=%d, name=%s\n", i, (int)p->items[i].type, (int)p->items[i].len,
           p->items[i].name);
  return fflush(stdout) == 0 ? 0 : QV_EXIT_DISP;
}

void printRule() {
  for (int i = 0; i < 54; ++i) putchar('-');
  putchar('\n');
}

int DispInformation(const Payload *p) {
  if (p == NULL) return QV_EXIT_INFO;
  const char *bullet = getMsg(QV_MSG_INFO_NAKAGURO);
  printRule();
  printf("\t%s ** Wide Trace Package **\n", getMsg(QV_MSG_INFO_TITLE));
  printRule();
  printf("\t%s\t\t: %s\n", getMsg(QV_MSG_INFO_PLATFORM), "Linux");
  const char *version = "";
  for (int i = 0; i < p->count; ++i)
    if (strncmp(p->items[i].name, "ver-LX_", 7) == 0) {
      version = p->items[i].name + 7;
      break;
    }
  printf("\t%s\t\t\t: %s\n", getMsg(QV_MSG_INFO_VERSION), version);
  const PayloadItem *outline = QVModGetOutline(p, gQV.suffix);
  const char *text = outline ? outline->data : "";
  printf("\t%s\t\t\t: %d\n", getMsg(QV_MSG_INFO_PATTERN), QVPrintOutline(text, NULL, NULL));
  char prefix[64];
  snprintf(prefix, sizeof prefix, "\t\t%s", bullet);
  QVPrintOutline(text, stdout, prefix);
  int iil = 0;
  for (int i = 0; i < p->count; ++i)
    if (QVDepIsIIL(p->items[i].name)) ++iil;
  printf("\t%s\t\t: %d\n", getMsg(QV_MSG_INFO_IIL_COUNT), iil);
  printf("\t%s\n", getMsg(QV_MSG_INFO_OPTIONS));
  struct {
    const char *item;
    const char *msg;
  } const features[] = {
      {"qvextract.gz", QV_MSG_INFO_QVEXTRACT}, {"decrypt", QV_MSG_INFO_ENCRYPT},
      {"rep_send.gz", QV_MSG_INFO_VELTA},      {"QV_GUSER.env", QV_MSG_INFO_GENERAL_USER_EXEC},
      {"QV_NOARC.env", QV_MSG_INFO_NOARC},
  };
  int shown = 0;
  for (const auto &f : features)
    if (isFileAttached(p, f.item)) {
      printf("\t\t%s%s\n", bullet, getMsg(f.msg));
      ++shown;
    }
  if (isFileAttached(p, QV_MASK_ITEM)) {
    printf("\t\t%s%s\n", bullet, qvMaskInfoText());
    ++shown;
  }
  for (int i = 0; i < gQV.ext.count; ++i) {
    const char *m = gQV.ext.recs[i].module;
    if (strncmp(m, "./", 2) == 0) m += 2;
    if (isFileAttached(p, m) || isFileAttached(p, gQV.ext.recs[i].module)) {
      printf("\t\t%s%s\n", bullet, gQV.ext.recs[i].description);
      ++shown;
    }
  }
  if (shown == 0) printf("\t\t%s\n", getMsg(QV_MSG_INFO_OPTION_NOTHING));
  printRule();
  return fflush(stdout) == 0 ? 0 : QV_EXIT_INFO;
}

/* Outline and question; 1 to go on, 0 declined, -1 Ctrl-C. */
int PrintGetDocument(const Payload *p) {
  printf("%s\n", getMsg(QV_MSG_GETDOC));
  const PayloadItem *outline = QVModGetOutline(p, gQV.suffix);
  QVPrintOutline(outline ? outline->data : "", stdout, "\t");
  printf("\n%s", getMsg(QV_MSG_YESNO));
  fflush(stdout);
  char line[1024];
  gExitOnCtrlC = 1;
  int r = QVReadLine(STDIN_FILENO, line, sizeof line, &gCtrlC);
  gExitOnCtrlC = 0;
  if (r < 0) return -1;
  if (r > 0 && (line[0] == 'Y' || line[0] == 'y')) return 1;
  if (r == 0) putchar('\n');
  printf("%s\n", getMsg(QV_MSG_STOP));
  fflush(stdout);
  return 0;
}

/* Asks for the encryption password until a valid one is typed; 1, 0 at the
 * end of input, -1 on Ctrl-C. */
int askPassword() {
  printf("%s\n", getMsg(QV_MSG_PWD_ENCRYPT_INPUT));
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &gQV.savedTerm) == 0) {
    struct termios t = gQV.savedTerm;
    t.c_lflag &= ~(tcflag_t)ECHO;
    t.c_lflag |= ECHONL;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0) gQV.termSaved = 1;
  }
  int result = 0;
  gExitOnCtrlC = 1;
  for (;;) {
    printf("%s: ", getMsg(QV_MSG_PWD_LABEL));
    fflush(stdout);
    int r = QVReadLine(STDIN_FILENO, gQV.password, sizeof gQV.password, &gCtrlC);
    if (r <= 0) {
      result = r;
      break;
    }
    if (IsValidPwd(gQV.password, 1)) {
      result = 1;
      break;
    }
  }
  gExitOnCtrlC = 0;
  restoreTerminal();
  return result;
}

void perfStamp(const char *what) {
  struct timeval tv;
  gettimeofday(&tv, NULL);
  struct tm tm;
  localtime_r(&tv.tv_sec, &tm);
  fprintf(stderr, "%04d%02d%02d%02d%02d%02d.%03d\t%s encrypt\n", tm.tm_year + 1900, tm.tm_mon + 1,
          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, (int)(tv.tv_usec / 1000), what);
}

/* Encrypts the result archive and builds the ".wtp" file; 0 or QV_EXIT_ENCRYPT. */
int encryptResult() {
  char archive[64], inside[64], wtp[64];
  snprintf(archive, sizeof archive, "result%s.tar.gz", gQV.work.stamp);
  snprintf(inside, sizeof inside, "result%sdecrypt.tar.gz", gQV.work.stamp);
  snprintf(wtp, sizeof wtp, "result%s.wtp", gQV.work.stamp);
  if (gQV.perf) perfStamp("begin");
  int rc = QVCryptFile(archive, gQV.password, QV_CRYPT_ENCRYPT);
  if (gQV.perf) perfStamp("end");
  if (rc != 0) {
    fprintf(stderr, "%s(%d)\n", getMsg(QV_MSG_ENCRYPT_ERROR), rc);
    return QV_EXIT_ENCRYPT;
  }
  rc = MakeCryptFile("decrypt", archive, inside);
  if (rc == 0 && rename("decrypt", wtp) != 0) rc = QV_CRYPTFILE_RENAME;
  if (rc != 0) {
    fprintf(stderr, "%s(%d)\n", getMsg(QV_MSG_MAKE_ENCRYPT_FILE), rc);
    return QV_EXIT_ENCRYPT;
  }
  unlink(archive);
  struct stat st;
  if (stat(wtp, &st) == 0) chmod(wtp, (st.st_mode & 07777) | S_IXUSR);
  return 0;
}

void PrintResult(const Payload *p) {
  const PayloadItem *c = QVModGetItem(p, QV_TYPE_COMMENT, NULL, NULL);
  if (c != NULL) fwrite(c->data, 1, c->len, stdout);
  fflush(stdout);
}

int isPermitGeneralUser() {
  if (gQV.guser) return 1;
  return geteuid() == 0;
}

/* Runs the chosen extension module; its exit code or a launcher code. */
int runExtension() {
  if (gQV.extByOption && (gQV.silent || gQV.disp || gQV.info || gQV.pwdOpt || gQV.unknown))
    return exitProc(QV_EXIT_EXT_OPTIONS, 0);
  if (!isPermitGeneralUser()) return exitProc(QV_EXIT_EXT_DENIED, 0);
  int rc = SaveFiles(gQV.payload, &gQV.work, gQV.resultPath);
  if (rc != 0) {
    QVComErrOut(rc);
    return exitProc(QV_EXIT_EXT_UNPACK, 1);
  }
  if (fchdir(gQV.work.workfd) != 0) {
    QVComErrOut(QV_ERR_CHDIR);
    return exitProc(QV_EXIT_EXT_CHDIR, 1);
  }
  const char *module = gQV.ext.recs[gQV.extIndex].module;
  const char *file = strncmp(module, "./", 2) == 0 ? module + 2 : module;
  /* The module is a file of the working directory: a name that would leave
   * it, or anything but a regular file there, is never made executable. */
  if (QVModCheckName(module, strlen(module) + 1) != 0) {
    errno = EINVAL;
    QVComErrOut(QV_ERR_CHMOD);
    return exitProc(QV_EXIT_EXT_MODE, 1);
  }
  int mfd = openat(gQV.work.workfd, file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat mst;
  int modeSet = mfd >= 0 && fstat(mfd, &mst) == 0;
  if (modeSet && !S_ISREG(mst.st_mode)) {
    errno = EINVAL;
    modeSet = 0;
  }
  if (modeSet) modeSet = fchmod(mfd, 0700) == 0;
  int saved = errno;
  if (mfd >= 0) close(mfd);
  if (!modeSet) {
    errno = saved;
    QVComErrOut(QV_ERR_CHMOD);
    return exitProc(QV_EXIT_EXT_MODE, 1);
  }
  /* The module path and each word of the argument text reach the shell
   * quoted, so no argument is taken for shell syntax. */
  std::string cmd = "./" + quarn::os::shellQuote(file);
  char words[QV_EXT_TEXT];
  strlcpy(words, gQV.extArgs, sizeof words);
  char *save = NULL;
  for (char *w = strtok_r(words, " ", &save); w; w = strtok_r(NULL, " ", &save))
    cmd += " " + quarn::os::shellQuote(w);
  fflush(stdout);
  fflush(stderr);
  if (strchr(file, '\'') != NULL) return exitProc(QV_EXIT_EXT_RUN, 1);
  pid_t pid = fork();
  if (pid < 0) return exitProc(QV_EXIT_EXT_RUN, 1);
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", cmd.c_str(), (char *)NULL);
    _exit(127);
  }
  int status;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return exitProc(QV_EXIT_EXT_RUN, 0);
  return exitProc(WIFEXITED(status) ? WEXITSTATUS(status) : QV_EXIT_EXT_RUN, 0);
}

}  // namespace

int IsValidPwd(const char *text, int report) {
  size_t n = strlen(text);
  int ok = n >= 6 && n <= 32;
  for (size_t i = 0; ok && i < n; ++i) {
    char c = text[i];
    ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  if (!ok && report) {
    fprintf(stderr, "\t%s\n", getMsg(QV_MSG_ERR_PWD_LEN));
    fflush(stderr);
  }
  return ok;
}

int ReadPasswordFile(const char *path, char *buf, size_t size) {
  buf[0] = '\0';
  if (path == NULL || *path == '\0') return QV_EXIT_PWD_PATH;
  /* A file was named: whatever keeps it from being read is QV_EXIT_PWD_READ.
   * A FIFO or a device never holds the run up. */
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return QV_EXIT_PWD_READ;
  struct stat st;
  FILE *f = NULL;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (f = fdopen(fd, "r")) == NULL) {
    close(fd);
    return QV_EXIT_PWD_READ;
  }
  char line[1025];
  int found = 0;
  while (!found && fgets(line, sizeof line, f) != NULL) {
    size_t n = strlen(line);
    int whole = n > 0 && line[n - 1] == '\n';
    eraseLastCRLF(line);
    if (!whole) {
      /* A longer line is cut to 1023 characters; skip its rest. */
      int c;
      while ((c = fgetc(f)) != EOF && c != '\n') {
      }
      line[1023] = '\0';
    }
    if (line[0] != '\0') {
      strlcpy(buf, line, size);
      found = 1;
    }
  }
  fclose(f);
  return found ? 0 : QV_EXIT_PWD_READ;
}

int QVReadLine(int fd, char *buf, size_t size, volatile int *interrupted) {
  sigset_t block, orig;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGHUP);
  sigprocmask(SIG_BLOCK, &block, &orig);
  size_t n = 0;
  int result = 0;
  for (;;) {
    if (interrupted != NULL && *interrupted) {
      result = -1;
      break;
    }
    fd_set r;
    FD_ZERO(&r);
    FD_SET(fd, &r);
    int s = pselect(fd + 1, &r, NULL, NULL, NULL, &orig);
    if (s < 0) {
      if (errno == EINTR) continue;
      result = n > 0 ? 1 : 0;
      break;
    }
    char c;
    ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      result = n > 0 ? 1 : 0;
      break;
    }
    if (c == '\n') {
      result = 1;
      break;
    }
    if (n + 1 < size) buf[n++] = c;
  }
  if (size > 0) buf[n < size ? n : size - 1] = '\0';
  if (n > 0 && buf[n - 1] == '\r') buf[n - 1] = '\0';
  sigprocmask(SIG_SETMASK, &orig, NULL);
  return result;
}

void canonifyPath(const char *argv0, char *out, size_t size) {
  strlcpy(out, argv0, size);
  char resolved[PATH_MAX];
  if (strchr(argv0, '/') != NULL) {
    if (realpath(argv0, resolved) != NULL) strlcpy(out, resolved, size);
    return;
  }
  const char *path = getenv("PATH");
  if (path == NULL) return;
  while (*path) {
    size_t n = strcspn(path, ":");
    char cand[QV_PATH_SIZE];
    snprintf(cand, sizeof cand, "%.*s/%s", (int)n, path, argv0);
    if (n > 0 && access(cand, X_OK) == 0 && realpath(cand, resolved) != NULL) {
      strlcpy(out, resolved, size);
      return;
    }
    path += n;
    if (*path == ':') ++path;
  }
}

int QVPrintOutline(const char *text, FILE *out, const char *prefix) {
  if (text == NULL || *text == '\0') return 0;
  int count = 0;
  const char *s = text;
  while (*s) {
    if (*s == '/') ++s;
    const char *e = s;
    for (;;) {
      e = strchr(e, '\n');
      if (e == NULL || e[1] == '/' || e[1] == '\0') break;
      ++e;
    }
    size_t n = e ? (size_t)(e - s) : strlen(s);
    if (out != NULL) fprintf(out, "%s%.*s\n", prefix ? prefix : "", (int)n, s);
    ++count;
    if (e == NULL) break;
    s = e + 1;
  }
  return count;
}

namespace {

/* What a step of the run returns when the run goes on; any other value is
 * the exit code it ended the run with. */
const int kGoOn = -1;

/* 1. Messages, own path, the modules' environment; `here` gets the starting
 * directory ("" when it cannot be had). */
void prepareRun(int argc, char **argv, char *here, size_t hereSize) {
  const char *lang = getenv("LANG");
  msgdefSelectLangTable(lang);
  gQV.suffix = getLocaleSuffix(lang);
  gQV.perf = getenv("QV_PERF") != NULL;
  canonifyPath(argc > 0 ? argv[0] : "qvlaunch", gQV.ownPath, sizeof gQV.ownPath);
  setenv("QVLAUNCH", gQV.ownPath, 1);
  if (getcwd(here, hereSize) != NULL)
    setenv("RUN_UNDER_QV", here, 1);
  else
    here[0] = '\0';
}

/* 2., 3. Payload and extension table. */
int openPayload() {
  int code = 0;
  gQV.payload = QVModOpenIndex(kOwnImage, kLoadLimit, &code);
  if (gQV.payload == NULL) {
    QVComErrOut(code);
    return exitProc(QV_EXIT_PAYLOAD, 0);
  }
  /* General users may run this payload, extensions included. */
  if (isFileAttached(gQV.payload, "QV_GUSER.env")) {
    gQV.guser = 1;
    setenv("QV_GUSER", "1", 1);
  }
  code = ParseExtFuncDefFile(gQV.payload, gQV.suffix, &gQV.ext);
  if (code != 0) {
    QVComErrOut(code);
    return exitProc(code, 0);
  }
  return kGoOn;
}

/* 4.-12. Options, auto-run, extension, informational options, password
 * option, permission, installation check. */
int takeOptions(int argc, char **argv) {
  CheckArgs(argc, argv);
  int autoRun = checkAutoRun(gQV.payload, &gQV.ext);
  if (autoRun >= 0) {
    gQV.extIndex = autoRun;
    gQV.extByOption = 0;
    rereadForAutoRun(argc, argv);
  }
  if (gQV.unknown && autoRun < 0) {
    errno = 0;
    QVComErrOut(QV_ERR_ILLARGS);
    PrintUsage(gQV.ownPath);
    return exitProc(QV_EXIT_ILLARGS, 0);
  }
  if (gQV.extIndex >= 0) return runExtension();

  /* 7.-9. Informational options. */
  if (gQV.disp) return exitProc(DispFileStructure(gQV.payload), 0);
  if (gQV.vp || gQV.vc) {
    int rc = dispUpdateVersion(gQV.payload, gQV.suffix, gQV.vc, gQV.vp, stdout);
    fflush(stdout);
    return exitProc(rc, 0);
  }
  if (gQV.info) return exitProc(DispInformation(gQV.payload), 0);

  /* 10.-12. Password option, permission, installation check. */
  if (gQV.pwdOpt && !gQV.silentOpt) {
    fprintf(stderr, "%s\n", getMsg(QV_MSG_ERR_PS_OPTION));
    return exitProc(QV_EXIT_PWD_OPTION, 0);
  }
  if (!gQV.guser && geteuid() != 0) {
    errno = 0;
    QVComErrOut(QV_ERR_NOTADMIN);
    return exitProc(QV_EXIT_NOTADMIN, 0);
  }
  qvMaskFromPayload(gQV.payload);
  if (gQV.installCheck) {
    setenv("QV_INSTALLCHECK", "1", 1);
    gQV.silent = 1;
  }
  return kGoOn;
}

/* 14., 15. Silent: the password from the password file ("-p") or the fixed
 * one. Otherwise the question, and the password prompt when the result is
 * encrypted. */
int getPassword(int encrypt) {
  if (gQV.silent) {
    if (!gQV.pwdOpt) {
      strlcpy(gQV.password, QV_FIXED_PASSPHRASE, sizeof gQV.password);
      return kGoOn;
    }
    int rc =
        ReadPasswordFile(gQV.pwdFileGiven ? gQV.pwdFile : NULL, gQV.password, sizeof gQV.password);
    if (rc == QV_EXIT_PWD_PATH) {
      fprintf(stderr, "%s\n", getMsg(QV_MSG_ERR_PWD_PATH));
      return exitProc(QV_EXIT_PWD_PATH, 1);
    }
    if (rc == QV_EXIT_PWD_READ) {
      fprintf(stderr, "%s\n", getMsg(QV_MSG_ERR_PWD_NOT));
      return exitProc(QV_EXIT_PWD_READ, 1);
    }
    if (!IsValidPwd(gQV.password, 0)) {
      fprintf(stderr, "%s\n", getMsg(QV_MSG_ERR_PWD_LEN));
      return exitProc(QV_EXIT_PWD_INVALID, 1);
    }
    return kGoOn;
  }
  int go = PrintGetDocument(gQV.payload);
  if (go < 0) return stopByCtrlC();
  if (go == 0) return exitProc(QV_EXIT_OK, 1);
  if (encrypt) {
    int r = askPassword();
    if (r < 0) return stopByCtrlC();
    if (r == 0) {
      printf("\n%s\n", getMsg(QV_MSG_STOP));
      return exitProc(QV_EXIT_OK, 1);
    }
  }
  return kGoOn;
}

/* 16.-20. Into the working directory, the start modules, the encryption,
 * the closing comment and the clean-up; the exit code. */
int runCollection(int encrypt) {
  if (fchdir(gQV.work.workfd) != 0) {
    QVComErrOut(QV_ERR_CHDIR);
    return exitProc(QV_EXIT_CHDIR, 1);
  }
  fflush(stdout);
  fflush(stderr);
  int ok = ExecuteModule(gQV.payload, &gQV.work, &gCtrlC);
  if (gStopSignal) return stopBySignal();

  /* An installation check collects nothing, so there is nothing to encrypt. */
  if (encrypt && ok && !gCtrlC && !gQV.installCheck) {
    int rc = encryptResult();
    memset(gQV.password, 0, sizeof gQV.password);
    if (rc != 0) return exitProc(rc, 1);
  }
  memset(gQV.password, 0, sizeof gQV.password);
  if (ok && !gCtrlC) PrintResult(gQV.payload);
  /* After Ctrl-C during the run everything unpacked goes, as on errors. */
  return exitProc(QV_EXIT_OK, gQV.installCheck || gCtrlC);
}

}  // namespace

int qvlaunchMain(int argc, char **argv) {
  memset(&gQV, 0, sizeof gQV);
  QVWorkInit(&gQV.work);
  gQV.extIndex = -1;
  gCtrlC = 0;
  gStopSignal = 0;
  gExitOnCtrlC = 0;

  char here[QV_PATH_SIZE];
  prepareRun(argc, argv, here, sizeof here);
  int rc = openPayload();
  if (rc != kGoOn) return rc;
  rc = takeOptions(argc, argv);
  if (rc != kGoOn) return rc;

  /* A relative password file names a file of the starting directory; the
   * unpacking below changes into the result directory. */
  if (gQV.pwdFileGiven && gQV.pwdFile[0] != '/' && here[0] != '\0') {
    char abs[QV_PATH_SIZE];
    if ((size_t)snprintf(abs, sizeof abs, "%s/%s", here, gQV.pwdFile) < sizeof abs)
      strlcpy(gQV.pwdFile, abs, sizeof gQV.pwdFile);
  }

  /* SIGTERM and SIGHUP end the run as Ctrl-C does, from the unpacking on. */
  trapSignal(SIGTERM);
  trapSignal(SIGHUP);

  /* 13. Unpack. */
  rc = SaveFiles(gQV.payload, &gQV.work, gQV.resultPath);
  if (rc != 0) {
    QVComErrOut(rc);
    return exitProc(QV_EXIT_UNPACK, 1);
  }
  if (gStopSignal) return stopBySignal();

  int encrypt = isFileAttached(gQV.payload, "decrypt") != NULL;
  trapSigInt();
  rc = getPassword(encrypt);
  if (rc != kGoOn) return rc;
  return runCollection(encrypt);
}
