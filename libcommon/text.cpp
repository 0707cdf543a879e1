// Bounded string functions, line ends, escaping, templates, media types.
#include "libcommon/text.h"

#include <errno.h>
#include <langinfo.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "internal.h"

// Bounded text helpers for C strings. Most writers take a destination and its size, write at most
// size-1 bytes plus a terminator, and return either the bytes written or the source bytes
// consumed, so a caller can resume from src plus the result. shellEsc first chooses an encoding,
// UTF-8 when the whole text is well formed and otherwise Shift-JIS or EUC-JP from the locale's
// codeset, and then escapes whole characters. replaceTemplate expands %name% from a pair table,
// format grows a heap buffer until vsnprintf fits, and the media lookups run binarySearch over
// tables kept in strcasecmp order.
static const char kUnit[] = "libcommon";

// Returns strlen(src) even when the copy is cut, so a result >= size means truncation; for example
// "hello" with size 4 writes "hel" and returns 5. memmove lets dst and src overlap, and size 0
// returns -1 without writing.
ssize_t strlcpy(char* dst, const char* src, size_t size) {
  LC_ASSERT("strlcpy", dst != NULL);
  LC_ASSERT("strlcpy", src != NULL);
  size_t len = strlen(src);
  if (size == 0) return -1;
  size_t n = len < size - 1 ? len : size - 1;
  memmove(dst, src, n);
  dst[n] = '\0';
  return static_cast<ssize_t>(len);
}

// Like strlcpy, returns the length it tried to build. For example, dst "ab", size 5 and src "cdef"
// give dlen 2 and room 2, leave "abcd" and return 6. If dst has no terminator within size, nothing
// is written and size+slen is returned.
ssize_t strlcat(char* dst, const char* src, size_t size) {
  if (dst == NULL || src == NULL) lcAssertFailShort("strlcat", __LINE__);
  if (size == 0) return -1;
  // The existing text counts only up to the buffer's end.
  const char* end = static_cast<const char*>(memchr(dst, '\0', size));
  size_t dlen = end ? static_cast<size_t>(end - dst) : size;
  size_t slen = strlen(src);
  if (dlen == size) return static_cast<ssize_t>(dlen + slen);
  size_t room = size - dlen - 1;
  size_t n = slen < room ? slen : room;
  memmove(dst + dlen, src, n);
  dst[dlen + n] = '\0';
  return static_cast<ssize_t>(dlen + slen);
}

// White space of the C locale; bytes of multibyte text never count.
static bool isBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int trim(const char* src, char* dst, size_t size) {
  LC_ASSERT("trim", src != NULL);
  LC_ASSERT("trim", dst != NULL);
  if (src[0] == '\0' || size == 0) return 0;
  const char* b = src;
  while (*b && isBlank(static_cast<unsigned char>(*b))) ++b;
  const char* e = b + strlen(b);
  while (e > b && isBlank(static_cast<unsigned char>(e[-1]))) --e;
  size_t n = static_cast<size_t>(e - b);
  // Truncation keeps the leading part of the trimmed text: "  abc  " with size 3 gives "ab" and
  // returns 2.
  if (n > size - 1) n = size - 1;
  memmove(dst, b, n);
  dst[n] = '\0';
  return static_cast<int>(n);
}

// Trims in place and returns the new length. memmove is needed because the kept text may start
// later in the same buffer.
int trimDirect(char* s) {
  LC_ASSERT("trimDirect", s != NULL);
  char* b = s;
  while (*b && isBlank(static_cast<unsigned char>(*b))) ++b;
  size_t n = strlen(b);
  while (n > 0 && isBlank(static_cast<unsigned char>(b[n - 1]))) --n;
  memmove(s, b, n);
  s[n] = '\0';
  return static_cast<int>(n);
}

// Removes at most one trailing LF and then at most one CR, and returns how many went (0 to 2).
// "a\r\n" becomes "a" with 2, while "a\n\r" loses only the CR and returns 1.
int eraseLastCRLF(char* s) {
  LC_ASSERT("eraseLastCRLF", s != NULL);
  size_t len = strlen(s);
  int count = 0;
  if (len > 0 && s[len - 1] == '\n') {
    s[--len] = '\0';
    ++count;
  }
  if (len > 0 && s[len - 1] == '\r') {
    s[--len] = '\0';
    ++count;
  }
  return count;
}

// Repeats until a pass removes nothing, so "a\r\n\r\n\n" becomes "a" and returns 5.
int eraseLastCRLF_any(char* s) {
  int total = 0;
  for (int n; (n = eraseLastCRLF(s)) > 0;) total += n;
  return total;
}

// Only an exact CRLF at the end is changed; a lone CR or LF stays, and the result is 0.
int lastCRLF2LF(char* s) {
  LC_ASSERT(kUnit, s != NULL);
  size_t len = strlen(s);
  if (len >= 2 && s[len - 2] == '\r' && s[len - 1] == '\n') {
    s[len - 2] = '\n';
    s[len - 1] = '\0';
    return 1;
  }
  return 0;
}

// A LF already preceded by CR in the source is copied as is. A CRLF pair that would not fit is not
// started, so no CR is left without its LF. For example, "a\n" followed by "b" with size 4 writes
// "a\r\n" and returns 2 consumed.
size_t lf2crlf(const char* src, char* dst, size_t size) {
  LC_ASSERT(kUnit, src != NULL);
  LC_ASSERT(kUnit, dst != NULL);
  if (size == 0) return 0;
  size_t i = 0, o = 0;
  while (src[i] != '\0') {
    bool lone = src[i] == '\n' && (i == 0 || src[i - 1] != '\r');
    size_t need = lone ? 2 : 1;
    if (o + need > size - 1) break;
    if (lone) dst[o++] = '\r';
    dst[o++] = src[i++];
  }
  dst[o] = '\0';
  return i;
}

// Returns source bytes consumed. A CR not followed by LF is copied unchanged, and reading src[i+1]
// stays inside the string because src[i] is not the terminator.
size_t crlf2lf(const char* src, char* dst, size_t size) {
  LC_ASSERT(kUnit, src != NULL);
  LC_ASSERT(kUnit, dst != NULL);
  if (size == 0) return 0;
  size_t i = 0, o = 0;
  while (src[i] != '\0' && o < size - 1) {
    if (src[i] == '\r' && src[i + 1] == '\n') {
      dst[o++] = '\n';
      i += 2;
    } else {
      dst[o++] = src[i++];
    }
  }
  dst[o] = '\0';
  return i;
}

// Each LF together with any following run of spaces, tabs, CRs and LFs becomes one space, and the
// bytes written are returned. A CR before the LF is kept, so "a\r\n b" becomes "a\r b".
int unfold(const char* src, char* dst, size_t size) {
  LC_ASSERT(kUnit, src != NULL);
  LC_ASSERT(kUnit, dst != NULL);
  if (size == 0) return 0;
  size_t i = 0, o = 0;
  while (src[i] != '\0' && o < size - 1) {
    if (src[i] == '\n') {
      ++i;
      while (src[i] == ' ' || src[i] == '\t' || src[i] == '\r' || src[i] == '\n') ++i;
      dst[o++] = ' ';
    } else {
      dst[o++] = src[i++];
    }
  }
  dst[o] = '\0';
  return static_cast<int>(o);
}

// Length of the well-formed UTF-8 sequence at s (0 when it is not one).
static size_t utf8Len(const unsigned char* s) {
  unsigned char c = s[0];
  size_t n;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF)
    n = 2;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 3;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 4;
  else
    return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((s[k] & 0xC0) != 0x80) return 0;
  }
  return n;
}

// An empty string counts as UTF-8.
static bool isUtf8(const unsigned char* s) {
  while (*s) {
    size_t n = utf8Len(s);
    if (n == 0) return false;
    s += n;
  }
  return true;
}

enum Encoding { kUtf8, kEucJp, kSjis };

static bool inRange(unsigned char c, unsigned char lo, unsigned char hi) {
  return c >= lo && c <= hi;
}

// Bytes of the character at s in the given encoding; a lead byte without a
// valid trail is a character of its own (the NUL is never part of one).
static size_t charLen(const unsigned char* s, Encoding enc) {
  unsigned char c = s[0];
  if (c < 0x80) return 1;
  switch (enc) {
    case kUtf8: {
      size_t n = utf8Len(s);
      return n ? n : 1;
    }
    case kEucJp:
      if (c == 0x8E) return inRange(s[1], 0xA1, 0xDF) ? 2 : 1;
      if (c == 0x8F) return inRange(s[1], 0xA1, 0xFE) && inRange(s[2], 0xA1, 0xFE) ? 3 : 1;
      if (inRange(c, 0xA1, 0xFE)) return inRange(s[1], 0xA1, 0xFE) ? 2 : 1;
      return 1;
    case kSjis:
      if (inRange(c, 0x81, 0x9F) || inRange(c, 0xE0, 0xFC)) {
        return inRange(s[1], 0x40, 0x7E) || inRange(s[1], 0x80, 0xFC) ? 2 : 1;
      }
      return 1;
  }
  return 1;
}

static bool isShellSpecial(unsigned char c) {
  // The shell's quoting, separators, redirections, expansions and pattern
  // characters: a path that reaches a command line stays one literal word.
  return c != '\0' && strchr("\"'\t ()|<>&#^`{}$\\;*?[]~!", c) != NULL;
}

int shellEsc(const char* src, char* dst, size_t size) {
  LC_ASSERT(kUnit, src != NULL);
  LC_ASSERT(kUnit, dst != NULL);
  if (size == 0) return 0;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
  // EUC-JP is the fallback when the text is not UTF-8 and the codeset is not Shift-JIS.
  Encoding enc = kEucJp;
  if (isUtf8(s)) {
    enc = kUtf8;
  } else {
    const char* cs = nl_langinfo(CODESET);
    if (cs != NULL && (strcasecmp(cs, "SHIFT_JIS") == 0 || strcasecmp(cs, "SJIS") == 0))
      enc = kSjis;
  }
  size_t room = size - 1;
  size_t o = 0;
  while (*s) {
    // One character at a time, all of it or nothing. The shell reads bytes,
    // so every special byte is escaped, even the second byte of a Shift-JIS
    // character.
    size_t len = charLen(s, enc);
    // A character has at most 4 bytes, and each expands to at most 3, so 12 bytes always fit here.
    char piece[16];
    size_t n = 0;
    for (size_t k = 0; k < len; ++k) {
      if (s[k] == '\n') {
        // A backslash would join the lines; quoting keeps the newline literal.
        memcpy(piece + n, "'\n'", 3);
        n += 3;
      } else {
        if (isShellSpecial(s[k])) piece[n++] = '\\';
        piece[n++] = static_cast<char>(s[k]);
      }
    }
    if (o + n > room) break;
    memcpy(dst + o, piece, n);
    o += n;
    s += len;
  }
  dst[o] = '\0';
  return static_cast<int>(o);
}

// Strips one leading and one trailing double quote independently, so a lone quote gives "". dst
// needs strlen(src)+1 bytes and may equal src.
char* removeQuote(const char* src, char* dst) {
  LC_ASSERT(kUnit, src != NULL);
  LC_ASSERT(kUnit, dst != NULL);
  const char* b = src;
  if (*b == '"') ++b;
  size_t n = strlen(b);
  if (n > 0 && b[n - 1] == '"') --n;
  memmove(dst, b, n);
  dst[n] = '\0';
  return dst;
}

// from and to are inclusive indexes. A negative from becomes 0, and a to past the end is clipped
// to the last byte. "hello" with from 1 and to 3 gives "ell" and returns 3; to < from or from >=
// length gives "".
int substr(const char* src, char* dst, size_t size, int from, int to) {
  LC_ASSERT("substr", src != NULL);
  LC_ASSERT("substr", dst != NULL);
  if (size == 0) return 0;
  dst[0] = '\0';
  size_t len = strlen(src);
  if (from < 0) from = 0;
  if (to < from || static_cast<size_t>(from) >= len) return 0;
  size_t last = static_cast<size_t>(to) < len ? static_cast<size_t>(to) : len - 1;
  size_t n = last - static_cast<size_t>(from) + 1;
  if (n > size - 1) n = size - 1;
  memmove(dst, src + from, n);
  dst[n] = '\0';
  return static_cast<int>(n);
}

// Accepts only ASCII digits, with no sign or space, and returns 0 for "".
int isNumeric(const char* s) {
  LC_ASSERT("isNumeric", s != NULL);
  if (*s == '\0') return 0;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return 0;
  }
  return 1;
}

// The table holds name/value pairs and ends at a NULL name. An unknown name or a NULL value
// becomes empty, "%%" becomes "%", and an unclosed '%' is copied literally with the rest. The
// result counts expanded names, unknown ones included, up to the point the buffer filled. For
// example, "a%x%b%%" with {"x","1"} gives "a1b%" and returns 1.
int replaceTemplate(const char* templ, const char* const* table, char* dst, size_t size) {
  LC_ASSERT(kUnit, templ != NULL);
  LC_ASSERT(kUnit, table != NULL);
  LC_ASSERT(kUnit, dst != NULL);
  if (size == 0) return 0;
  size_t room = size - 1;
  size_t o = 0;
  int replaced = 0;
  const char* p = templ;
  // Appends [s, s+n) as far as it fits; false once the room ran out.
  auto put = [&](const char* s, size_t n) {
    // o never exceeds room, so room - o cannot wrap.
    size_t k = n < room - o ? n : room - o;
    memcpy(dst + o, s, k);
    o += k;
    return k == n;
  };
  bool full = false;
  while (*p && !full) {
    if (*p != '%') {
      const char* q = strchr(p, '%');
      size_t n = q ? static_cast<size_t>(q - p) : strlen(p);
      full = !put(p, n);
      p += n;
      continue;
    }
    const char* close = strchr(p + 1, '%');
    if (close == NULL) {
      full = !put(p, strlen(p));
      break;
    }
    if (close == p + 1) {
      full = !put("%", 1);
      p += 2;
      continue;
    }
    size_t nameLen = static_cast<size_t>(close - p - 1);
    const char* value = "";
    for (const char* const* t = table; t[0] != NULL; t += 2) {
      if (strlen(t[0]) == nameLen && strncmp(t[0], p + 1, nameLen) == 0) {
        value = t[1] ? t[1] : "";
        break;
      }
    }
    ++replaced;
    full = !put(value, strlen(value));
    p = close + 1;
  }
  dst[o] = '\0';
  return replaced;
}

// The caller frees the result. The buffer starts at 1025 bytes and grows to double plus one, or to
// the reported length plus one if that is larger. For 3000 characters, 1025 fails, 2051 is still
// too small, so 3001 is used and succeeds. The result is NULL on allocation failure (logged) or
// when vsnprintf reports an error.
char* format(const char* fmt, ...) {
  LC_ASSERT(kUnit, fmt != NULL);
  size_t size = 1025;
  char* buf = NULL;
  for (;;) {
    char* grown = static_cast<char*>(realloc(buf, size));
    if (grown == NULL) {
      char eb[128];
      LC_LOG_APP(LC_LEVEL >= 0, kUnit, "*** failed to realloc(->%d):%s", static_cast<int>(size),
                 lc::errText(errno, eb, sizeof eb));
      free(buf);
      return NULL;
    }
    buf = grown;
    va_list ap;
    // The arguments are restarted on each pass because a va_list consumed by vsnprintf cannot be
    // reused.
    va_start(ap, fmt);
    int n = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    if (n < 0) {
      free(buf);
      return NULL;
    }
    if (static_cast<size_t>(n) < size) return buf;
    size = size * 2 + 1;
    if (size <= static_cast<size_t>(n)) size = static_cast<size_t>(n) + 1;
  }
}

// Byte-wise order where a proper prefix sorts first, normalized to -1, 0 or 1: "ab" against "abc"
// gives -1.
int memCompare(const void* a, size_t alen, const void* b, size_t blen) {
  LC_ASSERT(kUnit, a != NULL || alen == 0);
  LC_ASSERT(kUnit, b != NULL || blen == 0);
  size_t n = alen < blen ? alen : blen;
  int c = n ? memcmp(a, b, n) : 0;
  if (c < 0) return -1;
  if (c > 0) return 1;
  if (alen < blen) return -1;
  if (alen > blen) return 1;
  return 0;
}

// Prints 16 bytes per line. Flag 1 prefixes the hex offset, and flag 2 appends the printable text
// with other bytes shown as '.'. The hex column is at most 9+48 bytes, so hex[80] holds it.
void dumpHex_std(const void* buf, size_t len, FILE* stream, int flags) {
  LC_ASSERT(kUnit, buf != NULL || len == 0);
  LC_ASSERT(kUnit, stream != NULL);
  const unsigned char* p = static_cast<const unsigned char*>(buf);
  for (size_t off = 0; off < len; off += 16) {
    char hex[80];
    char txt[17];
    size_t h = 0;
    if (flags & 1)
      h += static_cast<size_t>(
          snprintf(hex + h, sizeof hex - h, "%08x ", static_cast<unsigned>(off)));
    size_t t = 0;
    for (size_t k = off; k < len && k < off + 16; ++k) {
      h += static_cast<size_t>(snprintf(hex + h, sizeof hex - h, "%02x ", p[k]));
      txt[t++] = (p[k] >= 0x20 && p[k] < 0x7f) ? static_cast<char>(p[k]) : '.';
    }
    txt[t] = '\0';
    fprintf(stream, "%-60s %s\n", hex, (flags & 2) ? txt : "");
  }
}

// compare must return a negative value when the element sorts before the key. The result is the
// matching index with *found set to 1, or else the insertion point: for {2,4,6} and key 5 it
// returns 2 with *found 0.
long binarySearch(void* ctx, const void* array, const void* key, size_t count, size_t elemsize,
                  int (*compare)(void* ctx, const void* element, const void* key), int* found) {
  LC_ASSERT(kUnit, array != NULL || count == 0);
  LC_ASSERT(kUnit, compare != NULL);
  LC_ASSERT(kUnit, found != NULL);
  size_t lo = 0, hi = count;
  *found = 0;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    int c = compare(ctx, static_cast<const char*>(array) + mid * elemsize, key);
    if (c == 0) {
      *found = 1;
      return static_cast<long>(mid);
    }
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return static_cast<long>(lo);
}

struct MediaEntry {
  const char* name;
  int id;
};

// Both tables sorted by name for the search without regard to case.
static const MediaEntry kMediaTypes[] = {
    {"image/gif", MEDIA_IMAGE_GIF}, {"image/jpeg", MEDIA_IMAGE_JPEG},
    {"image/png", MEDIA_IMAGE_PNG}, {"multipart/mixed", MEDIA_MULTIPART_MIXED},
    {"text/html", MEDIA_TEXT_HTML}, {"text/plain", MEDIA_TEXT_PLAIN},
};
static const MediaEntry kMediaExtensions[] = {
    {"gif", MEDIA_IMAGE_GIF},   {"htm", MEDIA_TEXT_HTML},  {"html", MEDIA_TEXT_HTML},
    {"jpeg", MEDIA_IMAGE_JPEG}, {"jpg", MEDIA_IMAGE_JPEG}, {"png", MEDIA_IMAGE_PNG},
    {"txt", MEDIA_TEXT_PLAIN},
};

// Matching ignores case, so both tables must stay sorted in strcasecmp order or lookups will miss
// entries.
static int compareMedia(void*, const void* element, const void* key) {
  return strcasecmp(static_cast<const MediaEntry*>(element)->name, static_cast<const char*>(key));
}

// Unknown names give 0.
static int lookupMedia(const MediaEntry* table, size_t count, const char* name) {
  LC_ASSERT(kUnit, name != NULL);
  int found = 0;
  long i = binarySearch(NULL, table, name, count, sizeof *table, compareMedia, &found);
  return found ? table[i].id : 0;
}

int getMediaTypeID(const char* name) {
  return lookupMedia(kMediaTypes, sizeof kMediaTypes / sizeof *kMediaTypes, name);
}

// The table has no dots, so "png" matches but ".png" gives 0.
int getMediaTypeIDByExt(const char* ext) {
  return lookupMedia(kMediaExtensions, sizeof kMediaExtensions / sizeof *kMediaExtensions, ext);
}
