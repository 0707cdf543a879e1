// initLogLevel: any text; a success sets exactly one entry of the table.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "libcommon/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  int before[LOG_LEVEL_COUNT];
  for (int i = 0; i < LOG_LEVEL_COUNT; ++i) EXlogLevel[i] = before[i] = 12345;
  int r = initLogLevel(text.c_str());
  int changed = 0;
  for (int i = 0; i < LOG_LEVEL_COUNT; ++i) changed += EXlogLevel[i] != before[i];
  if (r == 0 && changed != 0) abort();
  if (r != 0 && r != 1) abort();
  if (changed > 1) abort();
  return 0;
}
