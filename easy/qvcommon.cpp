// Message translation and small output helpers of the easy-collection tools.
#include "qvcommon.h"

#include <errno.h>
#include <libintl.h>
#include <locale.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

extern "C" {

int qvInitLocale(const char* domain) {
  int ok = setlocale(LC_ALL, "") != NULL;
  if (domain != NULL && domain[0] != '\0') {
    bindtextdomain(domain, QV_LOCALE_DIR);
    textdomain(domain);
  }
  return ok ? 1 : 0;
}

const char* qvTr(const char* text) {
  if (text == NULL || text[0] == '\0') return text;
  const char* t = gettext(text);
  return (t == NULL || t[0] == '\0') ? text : t;
}

int qvWriteAll(int fd, const void* buf, size_t n) {
  const char* s = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t w = write(fd, s, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    s += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

void qvPutEscaped(FILE* out, const char* s) {
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(s); *c; ++c) {
    switch (*c) {
      case '\\': fputs("\\\\", out); break;
      case '\n': fputs("\\n", out); break;
      case '\t': fputs("\\t", out); break;
      case '\r': fputs("\\r", out); break;
      default:
        if (*c < 0x20 || *c == 0x7f) {
          fprintf(out, "\\%03o", *c);
        } else {
          fputc(*c, out);
        }
    }
  }
}

int qvCatchSigint(void (*handler)(int)) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  return sigaction(SIGINT, &sa, NULL);
}

void qvEndCommand(pid_t pid) {
  if (pid > 3 && kill(-pid, SIGTERM) != 0) kill(pid, SIGTERM);
}

}  // extern "C"
