// String vector (unit "vec_char").
#include "libcommon/vec.h"

#include <stdlib.h>
#include <string.h>

#include "internal.h"
#include "libcommon/text.h"

static const char kUnit[] = "vec_char";

int vcInit(Vc* v) {
  if (v == NULL) return -1;
  v->items = NULL;
  v->count = 0;
  v->capacity = 0;
  return 0;
}

// Frees each item and its text, then resets the vector to empty so it can be reused without
// another vcInit.
int vcFree(Vc* v) {
  LC_ASSERT(kUnit, v != NULL);
  for (int i = 0; i < v->count; ++i) {
    free(v->items[i]->text);
    free(v->items[i]);
  }
  free(v->items);
  vcInit(v);
  return 0;
}

// Every failure, including a length over 0x7ffffffe that would not fit len+1 in an int, frees the
// entire vector, not just the new item. Capacity starts at 16 and doubles.
static int addLen(Vc* v, const char* text, size_t len) {
  if (len > 0x7ffffffe) {
    vcFree(v);
    return -1;
  }
  if (v->count == v->capacity) {
    int cap = v->capacity == 0 ? 16 : v->capacity * 2;
    VcItem** grown = static_cast<VcItem**>(realloc(v->items, sizeof(VcItem*) * cap));
    if (grown == NULL) {
      vcFree(v);
      return -1;
    }
    v->items = grown;
    v->capacity = cap;
  }
  VcItem* item = static_cast<VcItem*>(malloc(sizeof *item));
  char* copy = static_cast<char*>(malloc(len + 1));
  if (item == NULL || copy == NULL) {
    free(item);
    free(copy);
    vcFree(v);
    return -1;
  }
  memcpy(copy, text, len);
  copy[len] = '\0';
  item->text = copy;
  item->len = static_cast<int>(len);
  item->size = static_cast<int>(len + 1);
  v->items[v->count++] = item;
  return 0;
}

int vcAdd(Vc* v, const char* text) {
  LC_ASSERT(kUnit, v != NULL);
  LC_ASSERT(kUnit, text != NULL);
  return addLen(v, text, strlen(text));
}

int vcRemove(Vc* v, int index) {
  LC_ASSERT(kUnit, v != NULL);
  if (index < 0 || index >= v->count) return -1;
  free(v->items[index]->text);
  free(v->items[index]);
  // Shifts the later pointers down by one; the capacity is kept.
  memmove(v->items + index, v->items + index + 1, sizeof(VcItem*) * (v->count - index - 1));
  --v->count;
  return 0;
}

int vcSize(const Vc* v) { return v == NULL ? -1 : v->count; }

const char* vcGet(const Vc* v, int index) {
  LC_ASSERT(kUnit, v != NULL);
  // An index out of range returns "", never NULL.
  if (index < 0 || index >= v->count) return "";
  return v->items[index]->text;
}

int vcSplit(Vc* v, const char* text, const char* separator) {
  LC_ASSERT(kUnit, v != NULL);
  LC_ASSERT(kUnit, text != NULL);
  LC_ASSERT(kUnit, separator != NULL && separator[0] != '\0');
  // Earlier items are discarded first.
  vcFree(v);
  size_t seplen = strlen(separator);
  const char* p = text;
  // The loop ends at the end of the text, so a trailing separator adds no empty part: "a,," gives
  // "a" and "". Matching resumes after each whole separator, so "a:::b" split on "::" gives "a"
  // and ":b".
  while (*p != '\0') {
    const char* hit = strstr(p, separator);
    size_t len = hit ? static_cast<size_t>(hit - p) : strlen(p);
    if (addLen(v, p, len) != 0) return -1;
    if (hit == NULL) break;
    p = hit + seplen;
  }
  return v->count;
}

int vcFind_index(const Vc* v, const char* text, int from) {
  LC_ASSERT(kUnit, v != NULL);
  LC_ASSERT(kUnit, text != NULL);
  // A negative start is treated as 0.
  for (int i = from < 0 ? 0 : from; i < v->count; ++i) {
    if (strcmp(v->items[i]->text, text) == 0) return i;
  }
  return -1;
}

int vcFind(const Vc* v, const char* text) { return vcFind_index(v, text, 0); }

int vcAddIfNotExist(Vc* v, const char* text) {
  // Returns 1 when the text is already present, 0 when it was added, and -1 when adding failed.
  if (vcFind(v, text) >= 0) return 1;
  return vcAdd(v, text) == 0 ? 0 : -1;
}

int vcJoin(const Vc* v, const char* separator, char* buf, size_t size) {
  LC_ASSERT(kUnit, v != NULL);
  LC_ASSERT(kUnit, separator != NULL);
  LC_ASSERT(kUnit, buf != NULL);
  if (size == 0) return 0;
  buf[0] = '\0';
  for (int i = 0; i < v->count; ++i) {
    // Each strlcat is bounded by size, so the join is cut byte by byte at size-1, and the return
    // is the length actually written.
    if (i > 0) strlcat(buf, separator, size);
    strlcat(buf, v->items[i]->text, size);
  }
  return static_cast<int>(strlen(buf));
}
