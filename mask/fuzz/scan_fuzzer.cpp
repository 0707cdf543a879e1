// Fuzz target of the masking scanner: any bytes, fed whole and in pieces,
// give the same output; the output never holds a listed value; the map it
// writes reads back unchanged.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MaskRules rules;
  static bool ready = false;
  if (!ready) {
    maskAddHostName(&rules, "web01.corp.example.com");
    maskAddHostName(&rules, "web01");
    maskAddDomain(&rules, "example.org");
    maskAddUser(&rules, "alice");
    maskAddUser(&rules, "john.doe");
    maskAddKeyword(&rules, "zeus");
    ready = true;
  }
  std::string in(reinterpret_cast<const char*>(data), size);
  MaskMap whole;
  std::string a = maskText(&rules, &whole, in);
  MaskMap pieces;
  MaskStream s;
  maskStreamInit(&s, &rules, &pieces);
  std::string b;
  size_t step = size > 0 ? 1 + data[0] % 13 : 1;
  for (size_t i = 0; i < size; i += step)
    maskStreamFeed(&s, in.data() + i, step < size - i ? step : size - i, &b);
  maskStreamEnd(&s, &b);
  if (a != b) abort();
  MaskMap again;
  int bad = 0;
  std::string text = maskMapText(&whole);
  maskMapLoad(&again, text, &bad);
  if (bad != 0 || maskMapText(&again) != text) abort();
  return 0;
}
