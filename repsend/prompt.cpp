// rep_send's shared state and the prompt helpers every part of it uses:
// messages, answers, shell quoting, trusted files and the size limits.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "os/shell.h"
#include "repsend.h"

// The one record every part shares. As a global it starts zeroed, until initParam sets its
// defaults.
RepSendParam gParam;

void show(const char* id, ...) {
  if (gParam.silent) return;
  char buf[1024];
  va_list ap;
  va_start(ap, id);
  const char* fmt = msgGet(id);
  std::string text;
  // Error and warning ids are printed in front of their text. "SND00011E" prints as "SND00011E : "
  // followed by the message. The message itself is cut to 1023 characters.
  if (id[strlen(id) - 1] == 'E' || id[strlen(id) - 1] == 'W') text = std::string(id) + " : ";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  vsnprintf(buf, sizeof buf, fmt, ap);
#pragma GCC diagnostic pop
  va_end(ap);
  text += buf;
  text += '\n';
  fputs(text.c_str(), stdout);
  fflush(stdout);
}

char* shQuote(const char* text, char* buf, size_t size) {
  std::string q = quarn::os::shellQuote(text);
  // When the quoted word does not fit, an empty string is returned rather than a cut word, so a
  // half-quoted text never reaches a shell.
  if (q.size() >= size) {
    if (size > 0) buf[0] = '\0';
    return buf;
  }
  memcpy(buf, q.c_str(), q.size() + 1);
  return buf;
}

int readAnswer(char* buf, size_t size) {
  char line[512];
  fflush(stdout);
  if (fgets(line, sizeof line, stdin) == NULL) return -1;
  size_t n = strlen(line);
  // Drop the rest of an over-long line.
  if (n > 0 && line[n - 1] != '\n') {
    int c;
    while ((c = getchar()) != EOF && c != '\n') {
    }
  }
  eraseLastCRLF(line);
  if (strlen(line) > 255) line[255] = '\0';
  strlcpy(buf, line, size);
  return 0;
}

int checkYNQ(const char* prompt) {
  for (;;) {
    fputs(prompt, stdout);
    char ans[256];
    if (readAnswer(ans, sizeof ans) != 0) {
      fputc('\n', stdout);
      return 'q';
    }
    if (ans[0] == '\0') continue;
    // Only a single letter is accepted: "yes" is refused with SND00107I. Empty answers simply ask
    // again.
    if (ans[1] == '\0' && strchr("YyNnQq", ans[0]) != NULL) return tolower(ans[0]);
    show("SND00107I");
    if (!gParam.silent) fputc('\n', stdout);
  }
}

// Rounds up: 0 gives 0, 1 gives 1, 1024 gives 1 and 1025 gives 2.
long sizeKB(long long bytes) { return static_cast<long>(bytes / 1024 + (bytes % 1024 ? 1 : 0)); }

int isTrustedFile(const struct stat* st) {
  if (!S_ISREG(st->st_mode)) return 0;
  if (st->st_uid != 0 && st->st_uid != getuid()) return 0;
  if (st->st_mode & S_IWOTH) return 0;
  // Group write is allowed only for root's group or the caller's group.
  if ((st->st_mode & S_IWGRP) && st->st_gid != 0 && st->st_gid != getgid()) return 0;
  return 1;
}

void escapeText(const char* text, size_t max, char* buf, size_t size) {
  std::string out;
  size_t i = 0;
  for (; text[i] != '\0' && i < max; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  // i stops at max before the end when the text is longer, so "..." marks the cut. "a\nb" gives
  // "a\x0ab".
  if (text[i] != '\0') out += "...";
  strlcpy(buf, out.c_str(), size);
}

int checkSendSize(const Vc* list) {
  int result = 0;
  long total = 0;
  // Every file is checked, even after a failure, so each problem is logged. A file that stat
  // cannot read is left out of the total. Each size is rounded up separately, and links are
  // followed.
  for (int i = 0; i < vcSize(list); ++i) {
    const char* f = vcGet(list, i);
    struct stat st;
    if (stat(f, &st) != 0) {
      RSLOG("### stat error %s (checkSendSize)", f);
      result = -1;
      continue;
    }
    long kb = sizeKB(st.st_size);
    if (kb > gParam.maxSize) {
      RSLOG("### size over %s (checkSendSize)", f);
      result = -1;
    }
    total += kb;
  }
  if (total > gParam.maxTotal) {
    RSLOG("### total size over(checkSendSize)");
    result = -1;
  }
  return result;
}
