// Fuzz target of the collector's parsers of outside input: the package
// listing (with katakana widening) and fuser's process list.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "info.h"
#include "process_count.h"
#include "receiver.h"

namespace {

class NullReceiver : public quarnOutputReciever {
 public:
  int open() override { return 0; }
  int close() override { return 0; }
  int write(const char* text, const char* caller) override {
    if (text == nullptr || caller == nullptr) abort();
    return 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  std::string wide = input;
  widenHalfWidthKatakana(wide);
  if (wide.size() > input.size()) abort();  // widening never grows a text

  if (CPrcsCnt::countFuserLine(input) < 0) abort();

  if (size > 0) {
    FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    if (in != nullptr) {
      NullReceiver receiver;
      CAplInfo apl;
      apl.setReceiver(&receiver);
      apl.readPackages(in);
      fclose(in);
    }
  }
  return 0;
}
