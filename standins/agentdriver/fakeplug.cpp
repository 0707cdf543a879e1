// A tiny stand-in plug-in for the driver's own test: it records each call
// in the file named by $FAKEPLUG_LOG and answers with fixed results.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
void record(const char* fmt, const char* a, int n) {
  const char* log = std::getenv("FAKEPLUG_LOG");
  if (log == nullptr) return;
  if (FILE* f = std::fopen(log, "a")) {
    std::fprintf(f, fmt, a, n);
    std::fclose(f);
  }
}
}  // namespace

extern "C" __attribute__((visibility("default"))) int RMG_GetSInfo(char* first, char* path,
                                                                   char* third) {
  if (first) first[0] = '\0';
  if (third) third[0] = '\0';
  record("GetSInfo %s %d\n", path ? "path" : "null", 0);
  if (path == nullptr) return 0;
  std::strcpy(path, "/var/log/velta/quarn/export/swconf_fake.new");
  return 0;
}

extern "C" __attribute__((visibility("default"))) int RMG_SendSOrder(const void*, int order) {
  record("SendSOrder %s%d\n", "", order);
  return order == 20 || order == 32 ? 0 : -641;
}
