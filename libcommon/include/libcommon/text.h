/* Bounded string functions, line ends, escaping, templates and media types
 * (source units "libcommon", "strlcpy", "strlcat", "trim", "trimDirect",
 * "eraseLastCRLF", "isNumeric", "substr").
 *
 * Every function that writes into a caller's buffer takes its size, writes at
 * most that many bytes and, when size > 0, always leaves the result
 * NUL-terminated; size 0 writes nothing. Nothing allocates except format().
 * A NULL pointer where a text is required is an assertion failure. All
 * functions are reentrant.
 */
#ifndef QUARN_LIBCOMMON_TEXT_H
#define QUARN_LIBCOMMON_TEXT_H

#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Bounded copy / append; the length the whole result would have; -1 for
 *  size 0. The C library may declare functions of the same names with an
 *  unsigned result (glibc 2.38 and later): these are linked as lcStrlcpy and
 *  lcStrlcat, and the names below stand for them in every unit that includes
 *  this header (which has the C library's <string.h> read first). */
ssize_t lcStrlcpy(char *dst, const char *src, size_t size);
ssize_t lcStrlcat(char *dst, const char *src, size_t size);
#define strlcpy lcStrlcpy
#define strlcat lcStrlcat

/** src without leading and trailing white space into dst (at most size - 1
 *  bytes); an empty src leaves dst untouched. The length written. */
int trim(const char *src, char *dst, size_t size);
/** The same in place; the new length. */
int trimDirect(char *s);

/** Removes a final LF, then a final CR; the number removed. */
int eraseLastCRLF(char *s);
/** Repeats eraseLastCRLF until nothing changes; the total. */
int eraseLastCRLF_any(char *s);
/** A final CR LF becomes LF; 1 when changed. */
int lastCRLF2LF(char *s);
/** Copies converting LF to CR LF / CR LF to LF, never splitting a pair; the
 *  number of source bytes consumed. */
size_t lf2crlf(const char *src, char *dst, size_t size);
size_t crlf2lf(const char *src, char *dst, size_t size);
/** Joins folded lines: each LF and the blanks after it become one space; the
 *  length written. */
int unfold(const char *src, char *dst, size_t size);

/** Puts a backslash before each shell-special byte; a newline is written as
 *  '<NL>' (quoted). Stops when the room runs out, never splitting an escape
 *  from its byte nor a multibyte (UTF-8, EUC-JP, Shift-JIS) character. The
 *  length written. */
int shellEsc(const char *src, char *dst, size_t size);
/** Drops one leading and one trailing double quote; dst needs strlen(src)+1. */
char *removeQuote(const char *src, char *dst);
/** Characters from index `from` through `to` (inclusive); the length. */
int substr(const char *src, char *dst, size_t size, int from, int to);
int isNumeric(const char *s);
/** Copies templ replacing "%name%" by its value in `table` (name, value pairs
 *  ended by a NULL name; unknown names give "") and "%%" by "%". An
 *  unterminated placeholder is copied as is. Stops when the room runs out.
 *  The number of replacements. */
int replaceTemplate(const char *templ, const char *const *table, char *dst, size_t size);
/** Newly allocated formatted text (free it), NULL on failure (logged). */
char *format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int memCompare(const void *a, size_t alen, const void *b, size_t blen);
/** Hex dump, 16 bytes a line; flags 1 offsets, 2 printable column. */
void dumpHex_std(const void *buf, size_t len, FILE *stream, int flags);
/** Index of the element that compare(ctx, element, key) finds equal, with
 *  *found 1; else *found 0 and the insertion point. */
long binarySearch(void *ctx, const void *array, const void *key, size_t count, size_t elemsize,
                  int (*compare)(void *ctx, const void *element, const void *key), int *found);

#define MEDIA_IMAGE_GIF 772
#define MEDIA_IMAGE_JPEG 771
#define MEDIA_IMAGE_PNG 773
#define MEDIA_MULTIPART_MIXED 262
#define MEDIA_TEXT_HTML 513
#define MEDIA_TEXT_PLAIN 514
/** Id of a media type name (any case), 0 when unknown. */
int getMediaTypeID(const char *name);
/** Id of a file extension without the dot (any case), 0 when unknown. */
int getMediaTypeIDByExt(const char *ext);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_LIBCOMMON_TEXT_H */
