// Message catalogue chosen by LANG, converted from EUC-JP through iconv.
#include "libcommon/msg.h"

#include <errno.h>
#include <iconv.h>
#include <locale.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "internal.h"
#include "libcommon/text.h"
#include "libcommon/vec.h"

static const char kUnit[] = "libcommon";

// The loaded catalogue of "ID\ttext" entries. Each msgLoad empties it first, and msgFind scans it
// in order.
static Vc gCatalogue = {NULL, 0, 0};

// Always returns 0.
int msgFree(void) {
  vcFree(&gCatalogue);
  return 0;
}

int msgCount(void) { return gCatalogue.count; }

// Converts `in` into a new heap text; NULL when the converter rejects it or
// the result does not fit twice the input length.
static char* convertEntry(iconv_t cd, const char* in) {
  size_t inLen = strlen(in);
  // Room for twice the input plus a terminator. A longer result makes iconv fail, the entry is
  // rejected, and msgLoad falls back to the raw table.
  size_t outSize = inLen * 2 + 1;
  char* out = static_cast<char*>(malloc(outSize));
  if (out == NULL) return NULL;
  // Resets the converter's shift state so nothing left by the previous entry carries into this
  // one.
  iconv(cd, NULL, NULL, NULL, NULL);
  char* src = const_cast<char*>(in);
  char* dst = out;
  size_t srcLeft = inLen;
  size_t dstLeft = outSize - 1;
  // The second call, with no input, flushes any closing shift sequence into the output.
  if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1) ||
      iconv(cd, NULL, NULL, &dst, &dstLeft) == static_cast<size_t>(-1)) {
    free(out);
    return NULL;
  }
  *dst = '\0';
  return out;
}

// Returns 0 when every entry converted and was added, -1 otherwise. On -1 the catalogue may hold
// the entries added before the failure, which msgLoad discards.
static int loadConverted(const char* const* table, const char* tocode) {
  iconv_t cd = iconv_open(tocode, "EUC-JP");
  // An unknown codeset makes iconv_open fail.
  if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
  int ok = 0;
  for (const char* const* e = table; *e != NULL; ++e) {
    char* conv = convertEntry(cd, *e);
    if (conv == NULL || vcAdd(&gCatalogue, conv) != 0) {
      free(conv);
      ok = -1;
      break;
    }
    free(conv);
  }
  iconv_close(cd);
  return ok;
}

// With a tocode, the table is converted first. If that fails, the catalogue is cleared and the
// table is loaded unconverted, so a bad codeset or a bad entry still leaves usable texts. A
// failing add during the raw load returns -1 with the entries added so far kept.
int msgLoad(const char* const* table, const char* tocode) {
  LC_ASSERT(kUnit, table != NULL);
  msgFree();
  if (tocode != NULL) {
    if (loadConverted(table, tocode) == 0) return 0;
    msgFree();
  }
  for (const char* const* e = table; *e != NULL; ++e) {
    if (vcAdd(&gCatalogue, *e) != 0) return -1;
  }
  return 0;
}

int msgInit(const char* const* english, const char* const* japanese) {
  LC_ASSERT(kUnit, english != NULL);
  LC_ASSERT(kUnit, japanese != NULL);
  const char* lang = getenv("LANG");
  // An unset or empty LANG is treated as "C" and gets the English table.
  if (lang == NULL || lang[0] == '\0') lang = "C";
  static const char* const kEuc[] = {"ja",         "ja_JP",    "ja_JP.eucJP",
                                     "ja_JP.ujis", "japanese", "japanese.euc"};
  static const char* const kSjis[] = {"ja_JP.SJIS", "japanese.sjis"};
  static const char* const kUtf8[] = {"ja_JP.utf8", "ja_JP.utf-8"};
  bool japaneseRow = false;
  const char* tocode = NULL;
  // EUC names leave tocode NULL, because the table is already EUC-JP and is loaded as it is.
  for (const char* name : kEuc) {
    if (strcasecmp(lang, name) == 0) japaneseRow = true;
  }
  for (const char* name : kSjis) {
    if (strcasecmp(lang, name) == 0) japaneseRow = true, tocode = "SHIFT-JIS";
  }
  for (const char* name : kUtf8) {
    if (strcasecmp(lang, name) == 0) japaneseRow = true, tocode = "UTF-8";
  }
  // The Japanese table is used only when LANG matches a row (case ignored) and setlocale accepts
  // it; otherwise the English one.
  if (japaneseRow && setlocale(LC_ALL, lang) != NULL) return msgLoad(japanese, tocode);
  return msgLoad(english, NULL);
}

const char* msgFind(const char* id, int* index) {
  if (index != NULL) *index = -1;
  if (id == NULL) return "";
  size_t len = strlen(id);
  for (int i = 0; i < gCatalogue.count; ++i) {
    const char* e = gCatalogue.items[i]->text;
    // The id must be followed directly by a tab. "SND00001" is a prefix of "SND00001E\t..." but
    // stops at 'E', so it does not match.
    if (strncmp(e, id, len) == 0 && e[len] == '\t') {
      if (index != NULL) *index = i;
      return e + len + 1;
    }
  }
  return "";
}

const char* msgGet(const char* id) { return msgFind(id, NULL); }

// Ids ending in 'W' or 'E' get the "id : " prefix; "SND00109I" does not.
static bool hasSeverityPrefix(const char* id) {
  size_t len = strlen(id);
  return len > 0 && (id[len - 1] == 'W' || id[len - 1] == 'E');
}

// The catalogue texts are formats chosen by the tool's own tables.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
static int display(FILE* out, const char* id, va_list ap) {
  int index = -1;
  const char* text = msgFind(id, &index);
  if (id == NULL || index < 0) {
    // An unknown or null id prints a lone newline on stdout and returns -1.
    fputc('\n', stdout);
    fflush(stdout);
    return -1;
  }
  if (hasSeverityPrefix(id)) fprintf(out, "%s : ", id);
  vfprintf(out, text, ap);
  fputc('\n', out);
  fflush(out);
  return 0;
}

char* msgGetV(char* buf, size_t size, const char* id, ...) {
  // A null buf gets a static empty string, which is never written.
  static char empty[1] = {'\0'};
  if (buf == NULL) return empty;
  // Size 0 leaves buf untouched and returns it.
  if (size == 0) return buf;
  buf[0] = '\0';
  int index = -1;
  const char* text = msgFind(id, &index);
  if (id == NULL || index < 0) return buf;
  // The body is cut at 512 bytes, whatever size allows.
  char body[513];
  va_list ap;
  va_start(ap, id);
  vsnprintf(body, sizeof body, text, ap);
  va_end(ap);
  if (hasSeverityPrefix(id)) {
    // strlcat keeps the total within size. With size 11, "SND00002W : value 12 of abc" becomes its
    // first 10 bytes.
    strlcat(buf, id, size);
    strlcat(buf, " : ", size);
  }
  strlcat(buf, body, size);
  return buf;
}
#pragma GCC diagnostic pop

int msgDsp(const char* id, ...) {
  va_list ap;
  va_start(ap, id);
  int r = display(stdout, id, ap);
  va_end(ap);
  return r;
}

int msgDspE(const char* id, ...) {
  va_list ap;
  va_start(ap, id);
  int r = display(stderr, id, ap);
  va_end(ap);
  return r;
}

// A zero cond prints nothing and returns 0.
int msgDspC(int cond, const char* id, ...) {
  if (!cond) return 0;
  va_list ap;
  va_start(ap, id);
  int r = display(stdout, id, ap);
  va_end(ap);
  return r;
}

int msgDspEC(int cond, const char* id, ...) {
  if (!cond) return 0;
  va_list ap;
  va_start(ap, id);
  int r = display(stderr, id, ap);
  va_end(ap);
  return r;
}
