// Fuzz target of rep_send's parsers of outside input: rep_send.conf, the
// incident file, size values and the environment option text.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "repsend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    initParam("/nonexistent/rep_send");
    ready = true;
  }
  const char* text = reinterpret_cast<const char*>(data);
  long maxSize = 2048, maxTotal = 5120;
  int rc = parseConfText(text, size, &maxSize, &maxTotal);
  if (rc == 0 && (maxSize < 0 || maxTotal < 0)) __builtin_trap();

  std::string s(text, size);  // NUL-terminated copy for the text parsers
  char no[RS_INCNO_SIZE];
  if (incidentFromText(s.c_str(), no, sizeof no) == 0 && checkIncidentNo(no) != 0) __builtin_trap();
  if (incidentFromLauncher(s.c_str(), no, sizeof no) == 0 && checkIncidentNo(no) != 0)
    __builtin_trap();
  long kb = convSizeString(s.c_str());
  if (kb < -1) __builtin_trap();
  parseExportOption(s.c_str());
  vcFree(&gParam.files);
  vcInit(&gParam.files);
  return 0;
}
