// Fuzz target: the catalogue-file parser must take any bytes without crashing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "msg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResourceBridgeImpFile bridge;
  std::string error;
  bridge.parse(std::string(reinterpret_cast<const char*>(data), size), &error);
  return 0;
}
