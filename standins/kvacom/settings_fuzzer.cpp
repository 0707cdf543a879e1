// Fuzz target: any settings text is either parsed or refused with a line number.
#include <cstddef>
#include <cstdint>
#include <string>

#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvacom::Settings s;
  std::string err;
  if (!kvacom::parseSettings(std::string(reinterpret_cast<const char*>(data), size), s, err) &&
      err.compare(0, 5, "line ") != 0)
    __builtin_trap();
  return 0;
}
