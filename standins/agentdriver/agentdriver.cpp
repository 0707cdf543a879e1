// kva_agentdriver: calls the agent plug-in library the way the agent does.
//
//   kva_agentdriver [-l LIBRARY] getsinfo [nullpath]
//   kva_agentdriver [-l LIBRARY] sendsorder ORDER
//   kva_agentdriver [-l LIBRARY] -t THREADS getsinfo
//
// The plug-in is loaded with dlopen (default "/opt/velta/quarn/lib/
// libquarnplug.so", under $QUARN_TEST_ROOT when that is set) and its entry
// point is called once. The result is printed as "result=N" (getsinfo also
// prints "path=..."); the exit status is 0 when the call was made, 2 for a
// usage error, 3 when the library or its entry point cannot be loaded.
// With "-t THREADS" (2 to 16) RMG_GetSInfo is called by that many threads at
// once, as several threads of the agent may do; each prints one line
// "thread=K result=N path=P", in thread order.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kDefaultPlugin[] = "/opt/velta/quarn/lib/libquarnplug.so";

using GetSInfoFn = int (*)(char* first, char* path, char* third);
using SendSOrderFn = int (*)(const void* request, int order);

int usage() {
  std::fprintf(stderr,
               "usage: kva_agentdriver [-l LIBRARY] getsinfo [nullpath]\n"
               "       kva_agentdriver [-l LIBRARY] sendsorder ORDER\n"
               "       kva_agentdriver [-l LIBRARY] -t THREADS getsinfo\n");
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

// Calls RMG_GetSInfo from `threads` threads released together; prints one
// line per thread.
void getSInfoThreads(GetSInfoFn fn, int threads) {
  struct Call {
    char first[256] = "first", path[4096 + 512] = "", third[256] = "third";
    int rc = 0;
  };
  std::vector<Call> calls(static_cast<size_t>(threads));
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  for (Call& c : calls) {
    workers.emplace_back([&c, &ready, &go, fn] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      c.rc = fn(c.first, c.path, c.third);
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  go.store(true);
  for (std::thread& t : workers) t.join();
  for (size_t i = 0; i < calls.size(); ++i) {
    std::printf("thread=%zu result=%d path=%s\n", i + 1, calls[i].rc, calls[i].path);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string plugin = defaultPlugin();
  int threads = 0;
  int opt;
  while ((opt = getopt(argc, argv, "l:t:")) != -1) {
    if (opt == 'l') {
      plugin = optarg;
    } else if (opt == 't') {
      if (!parseOrder(optarg, threads) || threads < 2 || threads > 16) return usage();
    } else {
      return usage();
    }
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
    if (threads != 0 && nullPath) return usage();
  } else if (verb == "sendsorder") {
    if (threads != 0) return usage();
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

  if (getsinfo && threads != 0) {
    getSInfoThreads(reinterpret_cast<GetSInfoFn>(sym), threads);
  } else if (getsinfo) {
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
