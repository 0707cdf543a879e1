// Fuzz target: any text read as an error record, then decoded and written.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "kvaerror.h"

namespace {
class Record : public IExtKvaError {
 public:
  int Communicate(unsigned long, int, int, void*) override { return 0; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Record r;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  in >> r;
  if (std::strlen(r.getLastSmtpMsg()) >= IExtKvaError::kMessageSize) __builtin_trap();
  r.toString();
  r.toString1line();
  std::ostringstream out;
  out << r;
  return 0;
}
