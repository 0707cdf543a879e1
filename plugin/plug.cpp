#include "plug.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "child.h"
#include "paths.h"
#include "quarnplug.h"
#include "rmglib.h"

namespace {

using quarn::paths::sysPath;

// The collector's exit status when another collector or a sender runs (its
// code -2 as the shell sees it).
constexpr int kCollectorRefused = 254;
// Upper bound of one collection; a collector that takes longer is stopped.
constexpr int kCollectSeconds = 3600;
// Upper bound of "uname -n".
constexpr int kUnameSeconds = 30;
// The host name: the first line of "uname -n", at most 511 bytes of it.
constexpr size_t kHostNameMax = 511;

const char kShell[] = "/bin/sh";

int collectSeconds() {
#ifdef QUARN_PLUG_TEST_HOOKS
  // Test builds only: a short limit, so that a test can show the stop.
  if (const char* s = std::getenv("QUARN_TEST_PLUG_COLLECT_SECONDS")) {
    int v = std::atoi(s);
    if (v > 0) return v;
  }
#endif
  return kCollectSeconds;
}

// One collection at a time in this process. The collector's own check keeps
// a second collector out, but two collectors started at the same moment can
// each count the other and both refuse; within the agent the second caller
// is told at once that a collection is running instead.
std::atomic<bool> gCollecting{false};

class CollectingFlag {
 public:
  CollectingFlag() : m_owner(!gCollecting.exchange(true)) {}
  ~CollectingFlag() {
    if (m_owner) gCollecting.store(false);
  }
  bool owner() const { return m_owner; }

 private:
  bool m_owner;
};

bool isRegularFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

CQuarnPlug::~CQuarnPlug() = default;

int CQuarnPlug::getSInfo(char* first, char* path, char* third) {
  if (first != nullptr) first[0] = '\0';
  if (third != nullptr) third[0] = '\0';
  if (path == nullptr) return 0;
  try {
    CollectingFlag flag;
    if (!flag.owner()) return QUARNPLUG_BUSY;
    int rc = runCollector();
    if (rc != 0) return rc;

    std::string host;
    rc = readHostName(host);
    if (rc != 0) return rc;
    if (host.find('/') != std::string::npos) return QUARNPLUG_FAILED;

    const std::string file = sysPath(quarn::paths::kExportDir) + "/swconf_" + host + ".new";
    // The collector renames its work file to this name when it is complete;
    // a name without a file behind it is no configuration.
    if (!isRegularFile(file)) return QUARNPLUG_FAILED;
    std::memcpy(path, file.c_str(), file.size() + 1);
    return 0;
  } catch (...) {
    return QUARNPLUG_FAILED;
  }
}

int CQuarnPlug::sendSOrder(const void* /*request*/, int order) {
  try {
    switch (order) {
      case QUARNPLUG_ORDER_SEND:
        if (!isOperate()) return 0;
        return startScript();
      case QUARNPLUG_ORDER_OPERATING:
        return startScript();
      case QUARNPLUG_ORDER_NOP1:
      case QUARNPLUG_ORDER_NOP2:
      case QUARNPLUG_ORDER_MAINTENANCE:
      case QUARNPLUG_ORDER_STOPPED:
      case QUARNPLUG_ORDER_MAINTENANCE_STOPPED:
        return 0;
      default:
        return QUARNPLUG_UNKNOWN_ORDER;
    }
  } catch (int) {
    return QUARNPLUG_AGENT_ERROR;
  } catch (...) {
    return QUARNPLUG_FAILED;
  }
}

int CQuarnPlug::runCollector() {
  quarnplug::CChildProcess child;
  if (child.start({sysPath(quarn::paths::kQuarnccProgram), sysPath(quarn::paths::kExportDir)}) !=
      0) {
    return QUARNPLUG_FAILED;
  }
  int wstat = 0;
  if (!child.wait(collectSeconds(), wstat)) return QUARNPLUG_FAILED;
  if (WIFEXITED(wstat) && WEXITSTATUS(wstat) == 0) return 0;
  if (WIFEXITED(wstat) && WEXITSTATUS(wstat) == kCollectorRefused) return QUARNPLUG_BUSY;
  return QUARNPLUG_FAILED;
}

int CQuarnPlug::readHostName(std::string& host) {
  host.clear();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return QUARNPLUG_NO_HOSTNAME;
  int readEnd = fds[0];
  quarnplug::CChildProcess child;
  int started = child.start({kShell, "-c", "uname -n 2>/dev/null"}, fds[1]);
  close(fds[1]);
  std::string out;
  bool read = started == 0 && quarnplug::readBounded(readEnd, kHostNameMax, kUnameSeconds, out);
  close(readEnd);
  if (!read) return QUARNPLUG_NO_HOSTNAME;  // the child, if any, is stopped by its destructor
  int wstat = 0;
  child.wait(kUnameSeconds, wstat);  // its status does not matter, only its line
  host = out.substr(0, out.find('\n'));
  return 0;
}

int CQuarnPlug::startScript() {
  const std::string script = sysPath(quarn::paths::kScsendLibScript);
  // The shell would report a missing script only in the background, where
  // nobody hears it.
  struct stat st;
  if (stat(script.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(script.c_str(), R_OK) != 0) {
    return QUARNPLUG_FAILED;
  }
  return quarnplug::startDetached({kShell, script}) == 0 ? 0 : QUARNPLUG_FAILED;
}

bool CQuarnPlug::isOperate() {
  CQrnRmgLib rmg;
  return rmg.isOperate();
}

extern "C" __attribute__((visibility("default"))) int RMG_GetSInfo(char* first, char* path,
                                                                   char* third) {
  CQuarnPlug plug;
  return plug.getSInfo(first, path, third);
}

extern "C" __attribute__((visibility("default"))) int RMG_SendSOrder(const void* request,
                                                                     int order) {
  CQuarnPlug plug;
  return plug.sendSOrder(request, order);
}
