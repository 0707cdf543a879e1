// The decryptor program.
#include "decrypt.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "crypt.h"
#include "error.h"
#include "libcommon/path.h"
#include "libcommon/text.h"
#include "modfile.h"
#include "msgdef.h"
#include "os/fd.h"
#include "os/open.h"
#include "qvlaunch.h"

namespace {

// Set only by the SIGINT handler and handed to QVReadLine by address, so Ctrl-C at the password
// prompt can end the read loop; volatile because a signal handler writes it.
volatile int gStop;
void onSigInt(int) { gStop = 1; }

// Writes data to a hidden temporary file in dir and renames it to dir/name only once it is
// complete, so the final name never holds a partial archive. out gets the final path first,
// whatever the outcome. Returns 0 or -1; on any failure the temporary file is unlinked.
int writeRestored(const char *dir, const char *name, const unsigned char *data, size_t len,
                  char *out, size_t outSize) {
  snprintf(out, outSize, "%s/%s", dir, name);
  std::string tmp;
  // The prefix "dir/.name." keeps the temporary file hidden beside its target; openFreshAt puts
  // the path it actually created into tmp, which the rename and the cleanup then use.
  int fd = quarn::os::openFreshAt(AT_FDCWD, std::string(dir) + "/." + name + ".", 0600, tmp);
  if (fd < 0) return -1;
  // fchmod sets exactly 0600 whatever mode the creation left, before the file gets its visible
  // name.
  bool ok = quarn::os::writeAll(fd, data, len) && fchmod(fd, 0600) == 0;
  // A failing close counts as a failed write, since buffered write errors can first show up there.
  if (close(fd) != 0) ok = false;
  if (ok) ok = quarn::os::renameIntoPlace(AT_FDCWD, tmp, out, true);
  if (!ok) {
    unlink(tmp.c_str());
    return -1;
  }
  return 0;
}

}  // namespace

// Parses "-p file", opens the one-record payload, gets the password, checks the scrambled trailer,
// descrambles the body in memory and writes it beside the program.
int decryptMain(int argc, char **argv, const char *image) {
  msgdefSelectLangTable(getenv("LANG"));
  const char *pwdFile = NULL;
  // Any argument other than "-p" followed by a file name prints the usage and returns 1. This
  // includes a trailing "-p" with nothing after it.
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-p") == 0 && i + 1 < argc) {
      pwdFile = argv[++i];
    } else {
      fprintf(stderr, "\tUSAGE: %s [-p password-file]\n", argv[0]);
      return 1;
    }
  }
  char self[QV_PATH_SIZE];
  // The output directory comes from the canonified argv[0] (see 200), while the payload is read
  // from image or /proc/self/exe.
  canonifyPath(argc > 0 ? argv[0] : "decrypt", self, sizeof self);
  int code = 0;
  Payload *p = QVModOpen(image ? image : "/proc/self/exe", &code);
  // A record shorter than the trailer would make body at 186 wrap around, so it is refused here.
  // The specific error code is printed only when the open itself failed.
  if (p == NULL || p->count != 1 || p->items[0].len < QV_CRYPT_TRAILER_SIZE) {
    if (p == NULL) QVComErrOut(code);
    fprintf(stderr, "%s\n", getMsg(QV_MSG_DECRYPT_ERROR));
    QVModClose(&p);
    return 2;
  }
  PayloadItem *it = &p->items[0];

  char password[QV_PWD_SIZE];
  if (pwdFile != NULL) {
    int rc = ReadPasswordFile(pwdFile, password, sizeof password);
    // ReadPasswordFile's 21 and 22 pick their own messages. Any other nonzero result, or a
    // password that reads but is not valid, gets the length message.
    if (rc != 0 || !IsValidPwd(password, 0)) {
      fprintf(stderr, "%s\n",
              getMsg(rc == 21   ? QV_MSG_ERR_PWD_PATH
                     : rc == 22 ? QV_MSG_ERR_PWD_NOT
                                : QV_MSG_ERR_PWD_LEN));
      QVModClose(&p);
      return 4;
    }
  } else {
    struct sigaction sa;
    // Zeroing leaves sa_flags without SA_RESTART, so a blocked terminal read is interrupted by
    // Ctrl-C instead of being restarted.
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSigInt;
    sigaction(SIGINT, &sa, NULL);
    struct termios saved;
    int restore = 0;
    // Echo is switched off only when stdin is a terminal whose settings could be read. ECHONL
    // still echoes the Enter key, so output continues on a new line. restore records whether the
    // change took effect.
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0) {
      struct termios t = saved;
      t.c_lflag &= ~(tcflag_t)ECHO;
      t.c_lflag |= ECHONL;
      restore = tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
    }
    printf("%s\n", getMsg(QV_MSG_PWD_DECRYPT_INPUT));
    int r;
    // The loop asks again after each invalid password. A result of 0 or less (end of input, or a
    // stop through gStop) ends the loop and returns 1.
    for (;;) {
      printf("%s: ", getMsg(QV_MSG_PWD_LABEL));
      fflush(stdout);
      r = QVReadLine(STDIN_FILENO, password, sizeof password, &gStop);
      if (r <= 0 || IsValidPwd(password, 1)) break;
    }
    if (restore) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    if (r <= 0) {
      fprintf(stderr, "\n%s\n", getMsg(QV_MSG_PROC_STOP));
      QVModClose(&p);
      return 1;
    }
  }

  QVKeyStream ks;
  if (QVKeyStreamInit(&ks, password) != 0) {
    fprintf(stderr, "%s\n", getMsg(QV_MSG_DECRYPT_ERROR));
    QVModClose(&p);
    return 2;
  }
  // The password text is wiped once the key stream has been built from it.
  memset(password, 0, sizeof password);
  unsigned char *data = reinterpret_cast<unsigned char *>(it->data);
  // For example, a record of 1033 bytes gives body 1000, and the trailer starts at absolute offset
  // 1000.
  size_t body = it->len - QV_CRYPT_TRAILER_SIZE;
  unsigned char tail[QV_CRYPT_TRAILER_SIZE];
  memcpy(tail, data + body, sizeof tail);
  // Only a copy of the trailer is descrambled, at its own absolute offset. A wrong password
  // therefore leaves the payload untouched, writes nothing, and costs 33 bytes of work instead of
  // the whole archive.
  QVCryptBuffer(&ks, tail, sizeof tail, body);
  if (memcmp(tail, QV_CRYPT_TRAILER, QV_CRYPT_TRAILER_SIZE) != 0) {
    QVKeyStreamFree(&ks);
    fprintf(stderr, "%s\n", getMsg(QV_MSG_INVALID_PWD));
    QVModClose(&p);
    return 3;
  }
  // Descrambles the body in place in the payload's buffer. The trailer bytes after it are not
  // written out.
  QVCryptBuffer(&ks, data, body, 0);
  QVKeyStreamFree(&ks);

  char dir[QV_PATH_SIZE];
  dirName(self, dir, sizeof dir);
  char out[QV_PATH_SIZE * 2];
  if (writeRestored(dir, QVModFileName(it), data, body, out, sizeof out) != 0) {
    QVComErrOut(QV_ERR_WRITE);
    fprintf(stderr, "%s\n", getMsg(QV_MSG_DECRYPT_ERROR));
    QVModClose(&p);
    return 2;
  }
  printf(getMsg(QV_MSG_DECRYPT_SUCCESS), out);
  printf("\n");
  fflush(stdout);
  QVModClose(&p);
  return 0;
}
