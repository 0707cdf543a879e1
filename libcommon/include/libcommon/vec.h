/* Growable vector of owned strings (source unit "vec_char").
 *
 * Each item owns a copy of its text. A vector belongs to one thread. Results
 * are 0 / -1 unless stated; a NULL vector gives -1 from vcInit and vcSize, and
 * is an assertion failure elsewhere.
 */
#ifndef QUARN_LIBCOMMON_VEC_H
#define QUARN_LIBCOMMON_VEC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VcItem {
  char *text;
  int len;  /* strlen(text) */
  int size; /* len + 1 */
} VcItem;

typedef struct Vc {
  VcItem **items;
  int count;
  int capacity; /* slots allocated in items */
} Vc;

int vcInit(Vc *v);
/** Appends a copy; -1 when memory runs out (the whole vector is then freed). */
int vcAdd(Vc *v, const char *text);
int vcRemove(Vc *v, int index);
int vcSize(const Vc *v);
/** Item text, "" for an index out of range. */
const char *vcGet(const Vc *v, int index);
int vcFree(Vc *v);
/** Replaces the contents with the parts of text between occurrences of the
 *  (non-empty) separator, empty parts included, no empty part after a final
 *  separator; "" gives none. The number of parts or -1. */
int vcSplit(Vc *v, const char *text, const char *separator);
int vcFind(const Vc *v, const char *text);
int vcFind_index(const Vc *v, const char *text, int from);
/** 1 present, 0 added, -1 failure. */
int vcAddIfNotExist(Vc *v, const char *text);
/** Items joined by separator into buf, cut to size; strlen(buf). */
int vcJoin(const Vc *v, const char *separator, char *buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_LIBCOMMON_VEC_H */
