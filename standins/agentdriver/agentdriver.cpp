// kva_agentdriver: calls the agent plug-in library the way the agent does.
//
//   kva_agentdriver [-l LIBRARY] getsinfo [nullpath]
//   kva_agentdriver [-l LIBRARY] sendsorder ORDER
//
// The plug-in is loaded with dlopen (default "/opt/velta/quarn/lib/
// libquarnplug.so", under $QUARN_TEST_ROOT when that is set) and its entry
// point is called once. The result is printed as "result=N" (getsinfo also
// prints "path=..."); the exit status is 0 when the call was made, 2 for a
// usage error, 3 when the library or its entry point cannot be loaded.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kDefaultPlugin[] = "/opt/velta/quarn/lib/libquarnplug.so";

using GetSInfoFn = int (*)(char* first, char* path, char* third);
using SendSOrderFn = int (*)(const void* request, int order);

int usage() {
  std::fprintf(stderr,
               "usage: kva_agentdriver [-l LIBRARY] getsinfo [nullpath]\n"
               "       kva_agentdriver [-l LIBRARY] sendsorder ORDER\n");
  return 2;
}

std::string defaultPlugin() {
  const char* root = std::getenv("QUARN_TEST_ROOT");
  std::string r = root ? root : "";
  while (!r.empty() && r.back() == '/') r.pop_back();
  return r + kDefaultPlugin;
}

bool parseOrder(const char* s, int& out) {
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(s, &end, 0);
  if (errno != 0 || end == s || *end != '\0' || v < INT_MIN || v > INT_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

// Closes the plug-in on every return.
struct Library {
  void* handle = nullptr;
  ~Library() {
    if (handle) dlclose(handle);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string plugin = defaultPlugin();
  int opt;
  while ((opt = getopt(argc, argv, "l:")) != -1) {
    if (opt != 'l') return usage();
    plugin = optarg;
  }
  if (optind >= argc) return usage();
  const std::string verb = argv[optind];
  const int nargs = argc - optind - 1;
  const bool getsinfo = verb == "getsinfo";
  int order = 0;
  bool nullPath = false;
  if (getsinfo) {
    if (nargs > 1 || (nargs == 1 && std::strcmp(argv[optind + 1], "nullpath") != 0)) return usage();
    nullPath = nargs == 1;
  } else if (verb == "sendsorder") {
    if (nargs != 1 || !parseOrder(argv[optind + 1], order)) return usage();
  } else {
    return usage();
  }

  Library lib;
  lib.handle = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib.handle == nullptr) {
    std::fprintf(stderr, "kva_agentdriver: cannot load %s: %s\n", plugin.c_str(), dlerror());
    return 3;
  }
  const char* entry = getsinfo ? "RMG_GetSInfo" : "RMG_SendSOrder";
  void* sym = dlsym(lib.handle, entry);
  if (sym == nullptr) {
    std::fprintf(stderr, "kva_agentdriver: %s has no %s\n", plugin.c_str(), entry);
    return 3;
  }

  if (getsinfo) {
    // The agent hands over buffers of its own; these are large enough for the
    // export directory, the host name and the file name around it.
    static char first[256] = "first", path[4096 + 512], third[256] = "third";
    int rc = reinterpret_cast<GetSInfoFn>(sym)(first, nullPath ? nullptr : path, third);
    std::printf("result=%d\n", rc);
    if (!nullPath) std::printf("path=%s\n", path);
    std::printf("first=%s\nthird=%s\n", first, third);
  } else {
    int rc = reinterpret_cast<SendSOrderFn>(sym)(nullptr, order);
    std::printf("result=%d\n", rc);
  }
  return std::fflush(stdout) == 0 ? 0 : 3;
}
