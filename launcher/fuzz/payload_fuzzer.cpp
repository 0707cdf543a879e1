// Fuzz target of the payload reader: any bytes either open as a payload whose
// items lie inside the file and carry safe names, or are refused with a code.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "modfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  int fd = memfd_create("payload", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != (ssize_t)size) {
    close(fd);
    return 0;
  }
  int code = 0;
  /* The launcher's own way: items left in the file lie inside it, and it
   * refuses exactly what the full reader refuses. */
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  int indexCode = 0;
  Payload *index = QVModOpenIndex(path, 16, &indexCode);
  if (index != NULL) {
    for (int i = 0; i < index->count; ++i) {
      const PayloadItem *it = &index->items[i];
      if (it->offset + it->len > size) abort();
      if (it->data != NULL && it->data[it->len] != '\0') abort();
    }
  }
  QVModClose(&index);
  Payload *p = QVModOpenFd(fd, &code);
  close(fd);
  if ((p == NULL) != (indexCode != 0) || (p == NULL && indexCode != code)) abort();
  if (p == NULL) {
    if (code == 0) abort();
    return 0;
  }
  uint64_t total = 4;
  for (int i = 0; i < p->count; ++i) {
    const PayloadItem *it = &p->items[i];
    total += (uint64_t)it->len + 4 + QV_NAME_SIZE + 4;
    if (QVModCheckName(it->name, sizeof it->name) != 0) abort();
    const char *n = QVModFileName(it);
    if (strchr(n, '/') != NULL || strcmp(n, "..") == 0 || strcmp(n, ".") == 0 || *n == '\0')
      abort();
    if (it->data == NULL || it->data[it->len] != '\0') abort();
  }
  if (total > size) abort();
  QVModClose(&p);
  return 0;
}
