// Fuzz target: the configuration file reader must take any bytes without
// crashing (messages and log lines go to /dev/null).
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "envconf.h"
#include "log.h"
#include "msg.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gLog.setPath("/dev/null");
  gLog.setTrace(false);
  gMsg.setOutput(fopen("/dev/null", "w"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FILE* fp = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (fp == nullptr) return 0;
  CEnvConf conf;
  conf.read(fp, "fuzz");
  fclose(fp);
  return 0;
}
