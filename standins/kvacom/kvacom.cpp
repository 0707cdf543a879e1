// Stand-in for the remote-messaging agent library.
//
// Answers the five agent calls from a settings file (see README.md), records
// every call in a journal and really "delivers" each transferred file by
// copying it into an inbox directory that stands for the support centre.
// Misuse (an exchange outside a period, null arguments, unreadable files) is
// answered with a failure code, never a crash.
//
// Thread-safety: all calls are serialised by one mutex; the spool directory is
// shared between processes under an flock, so the script of results is
// consumed in order across the processes of one run (a sender and the
// programs it starts).
#include "kvacom.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kvacom_standin.h"
#include "settings.h"

#define KVA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using kvacom::Action;
using kvacom::Call;

std::mutex gMutex;
bool gInPeriod = false;

void complain(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::fputs("kvacom: ", stderr);
  std::vfprintf(stderr, fmt, ap);
  std::fputc('\n', stderr);
  va_end(ap);
}

std::string rootDir() {
  const char* r = std::getenv("QUARN_TEST_ROOT");
  std::string s = r ? r : "";
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

// Descriptor closed on scope exit.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

bool readFile(const std::string& path, std::string& out, int& err) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) {
    err = errno;
    return false;
  }
  out.clear();
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool mkdirs(const std::string& dir) {
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    cur = dir.substr(0, pos);
    if (cur.empty()) continue;
    if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Quotes a text for the journal: backslash, double quote and control bytes
// are escaped, other bytes (including EUC-JP text) are kept as they are.
std::string quoted(const char* s) {
  if (s == nullptr) return "NULL";
  std::string out = "\"";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
    switch (*p) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (*p < 0x20 || *p == 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", *p);
          out += hex;
        } else {
          out += static_cast<char>(*p);
        }
    }
  }
  return out + "\"";
}

std::string baseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Counters kept between calls and processes in the spool's state file.
struct State {
  uint64_t hash = 0;
  unsigned long used[static_cast<int>(Call::kCount)] = {};
  unsigned long seq = 0;  // files delivered so far
};

// One call's view of settings and spool, holding the spool lock.
class Session {
 public:
  /// Returns 0 or a failure code (already reported on standard error).
  int open() {
    const std::string root = rootDir();
#ifdef KVACOM_TEST_BUILD
    // A test build never touches the real installation: it needs a sandbox
    // root or explicit locations.
    if (root.empty() &&
        (std::getenv("KVACOM_CONF") == nullptr || std::getenv("KVACOM_SPOOL") == nullptr)) {
      complain("test build: set QUARN_TEST_ROOT (or KVACOM_CONF and KVACOM_SPOOL)");
      return KVA_E_SPOOL;
    }
#endif
    const std::string confPath = envOr("KVACOM_CONF", root + KVA_STANDIN_SETTINGS);
    std::string text;
    int err = 0;
    if (!readFile(confPath, text, err)) {
      if (err != ENOENT) {
        complain("cannot read settings %s: %s", confPath.c_str(), std::strerror(err));
        return KVA_E_SETTINGS;
      }
      text.clear();
    }
    std::string why;
    if (!kvacom::parseSettings(text, settings_, why)) {
      complain("%s: %s", confPath.c_str(), why.c_str());
      return KVA_E_SETTINGS;
    }
    spool_ =
        envOr("KVACOM_SPOOL", settings_.spool.empty() ? root + KVA_STANDIN_SPOOL : settings_.spool);
    if (!mkdirs(spool_ + "/" + KVA_STANDIN_INBOX)) {
      complain("cannot create %s/%s: %s", spool_.c_str(), KVA_STANDIN_INBOX, std::strerror(errno));
      return KVA_E_SPOOL;
    }
    lock_.fd = ::open((spool_ + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock_.fd < 0 || ::flock(lock_.fd, LOCK_EX) != 0) {
      complain("cannot lock %s: %s", spool_.c_str(), std::strerror(errno));
      return KVA_E_SPOOL;
    }
    loadState();
    return 0;
  }

  const kvacom::Settings& settings() const { return settings_; }

  /// The scripted answer for the next call of kind `call` (ok when the script
  /// is used up). Returns false when the state cannot be saved.
  bool next(Call call, Action& a) {
    const int i = static_cast<int>(call);
    a = Action();
    if (state_.used[i] >= settings_.script[i].size()) return true;
    a = settings_.script[i][state_.used[i]++];
    return saveState();
  }

  /// Appends one line to the journal.
  bool journal(const std::string& line) {
    Fd f(::open((spool_ + "/" + KVA_STANDIN_JOURNAL).c_str(),
                O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    std::string l = line + "\n";
    if (f.fd < 0 || !writeAll(f.fd, l.data(), l.size())) {
      complain("cannot write the journal in %s: %s", spool_.c_str(), std::strerror(errno));
      return false;
    }
    return true;
  }

  /// Copies `path` into the inbox; sets `name` to its name there.
  bool deliver(const char* path, std::string& name) {
    char seq[32];
    std::snprintf(seq, sizeof seq, "%04lu-", state_.seq + 1);
    name = seq + baseName(path);
    const std::string inbox = spool_ + "/" + KVA_STANDIN_INBOX;
    std::string tmp = inbox + "/.incoming-XXXXXX";
    Fd in(::open(path, O_RDONLY | O_CLOEXEC));
    Fd out(::mkstemp(&tmp[0]));
    bool ok = in.fd >= 0 && out.fd >= 0;
    char buf[65536];
    while (ok) {
      ssize_t n = ::read(in.fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      ok = writeAll(out.fd, buf, static_cast<size_t>(n));
    }
    ok = ok && ::fchmod(out.fd, 0644) == 0 && ::fsync(out.fd) == 0;
    ok = ok && ::rename(tmp.c_str(), (inbox + "/" + name).c_str()) == 0;
    if (!ok) {
      complain("cannot deliver %s into %s: %s", path, inbox.c_str(), std::strerror(errno));
      if (out.fd >= 0) ::unlink(tmp.c_str());
      return false;
    }
    ++state_.seq;
    return saveState();
  }

 private:
  std::string statePath() const { return spool_ + "/" + KVA_STANDIN_STATE; }

  void loadState() {
    std::string text;
    int err = 0;
    State s;
    if (readFile(statePath(), text, err)) {
      char key[32];
      unsigned long long v = 0;
      const char* p = text.c_str();
      int used = 0;
      while (std::sscanf(p, "%31s %llu%n", key, &v, &used) == 2) {
        p += used;
        std::string k = key;
        if (k == "hash")
          s.hash = v;
        else if (k == "seq")
          s.seq = static_cast<unsigned long>(v);
        for (int i = 0; i < static_cast<int>(Call::kCount); ++i)
          if (k == kvacom::callName(static_cast<Call>(i)))
            s.used[i] = static_cast<unsigned long>(v);
      }
    }
    // A changed settings file starts its script from the beginning.
    if (s.hash != settings_.scriptHash) {
      for (auto& u : s.used) u = 0;
      s.hash = settings_.scriptHash;
    }
    state_ = s;
  }

  bool saveState() {
    std::string text =
        "hash " + std::to_string(state_.hash) + "\nseq " + std::to_string(state_.seq) + "\n";
    for (int i = 0; i < static_cast<int>(Call::kCount); ++i)
      text += std::string(kvacom::callName(static_cast<Call>(i))) + " " +
              std::to_string(state_.used[i]) + "\n";
    std::string tmp = statePath() + ".XXXXXX";
    Fd f(::mkstemp(&tmp[0]));
    bool ok = f.fd >= 0 && writeAll(f.fd, text.data(), text.size()) && ::fchmod(f.fd, 0644) == 0 &&
              ::rename(tmp.c_str(), statePath().c_str()) == 0;
    if (!ok) {
      complain("cannot save %s: %s", statePath().c_str(), std::strerror(errno));
      if (f.fd >= 0) ::unlink(tmp.c_str());
    }
    return ok;
  }

  kvacom::Settings settings_;
  std::string spool_;
  Fd lock_;
  State state_;
};

std::string format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// Only regular files are transferred: a directory, device or pipe is refused
// rather than read (a pipe could block the exchange for ever).
bool readableFile(const char* path) {
  Fd f(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st;
  return f.fd >= 0 && ::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool isTransferCode(unsigned long op) { return op == 0x4010A || op == 0x4010B || op == 0x4010D; }

int startComm(int* /*out: nothing is written*/) {
  Session s;
  if (int rc = s.open()) return rc;
  int rc = 0;
  Action a;
  if (gInPeriod)
    rc = KVA_E_INPERIOD;
  else if (!s.next(Call::kStart, a))
    rc = KVA_E_SPOOL;
  else
    rc = a.result;
  if (!s.journal(format("START result=%d", rc)) && rc == 0) rc = KVA_E_SPOOL;
  if (rc == 0) gInPeriod = true;
  return rc;
}

int stopComm() {
  Session s;
  if (int rc = s.open()) return rc;
  int rc = 0;
  Action a;
  if (!gInPeriod)
    rc = KVA_E_NOPERIOD;
  else if (!s.next(Call::kStop, a))
    rc = KVA_E_SPOOL;
  else
    rc = a.result;
  // The period ends whatever the answer: a caller cannot do more than stop.
  gInPeriod = false;
  s.journal(format("STOP result=%d", rc));
  return rc;
}

int getStatus(int* status) {
  Session s;
  if (int rc = s.open()) return rc;
  int rc = 0;
  Action a;
  if (status == nullptr)
    rc = KVA_E_BADARG;
  else if (!s.next(Call::kStatus, a))
    rc = KVA_E_SPOOL;
  else if (a.result != 0) {
    rc = a.result;
    if (a.hasValue) *status = a.value;
  } else {
    *status = s.settings().status;
  }
  s.journal(status ? format("STATUS result=%d status=%d", rc, *status)
                   : format("STATUS result=%d", rc));
  return rc;
}

int getID(int* id) {
  Session s;
  if (int rc = s.open()) return rc;
  int rc = 0;
  Action a;
  if (id == nullptr)
    rc = KVA_E_BADARG;
  else if (!s.next(Call::kId, a))
    rc = KVA_E_SPOOL;
  else if (a.result != 0) {
    rc = a.result;
    if (a.hasValue) *id = a.value;
  } else {
    *id = s.settings().id;
  }
  s.journal(id ? format("ID result=%d id=%d", rc, *id) : format("ID result=%d", rc));
  return rc;
}

int communicate(unsigned long op, int arg1, int count, void* data, KvaCommResult* r) {
  Session s;
  if (int rc = s.open()) return rc;
  const bool transfer = count > 0 || isTransferCode(op);
  const Call call = transfer ? Call::kData : Call::kNotify;
  char** paths = transfer ? static_cast<char**>(data) : nullptr;
  int rc = 0;
  Action a;
  if (!gInPeriod) {
    rc = KVA_E_NOPERIOD;
  } else if (transfer && (count <= 0 || paths == nullptr)) {
    rc = KVA_E_BADARG;
  } else if (transfer) {
    for (int i = 0; i < count && rc == 0; ++i) {
      if (paths[i] == nullptr)
        rc = KVA_E_BADARG;
      else if (!readableFile(paths[i]))
        rc = KVA_E_UNREADABLE;
    }
  }
  if (rc == 0) {
    if (!s.next(call, a))
      rc = KVA_E_SPOOL;
    else
      rc = a.result;
  }
  if (r != nullptr && rc == a.result) {
    r->errType = a.errType;
    r->errCode = a.errCode;
  }
  const int type = rc == a.result ? a.errType : 0;
  const int code = rc == a.result ? a.errCode : 0;
  std::string head = format("%s op=0x%lx arg=%d count=%d result=%d type=%d code=%d",
                            transfer ? "DATA" : "NOTIFY", op, arg1, count, rc, type, code);
  if (!transfer) {
    if (!s.journal(head + " text=" + quoted(static_cast<const char*>(data))) && rc == 0)
      rc = KVA_E_SPOOL;
    return rc;
  }
  bool ok = s.journal(head);
  // Paths are only looked at when the array itself is usable.
  const bool listable = paths != nullptr && count > 0 && rc != KVA_E_NOPERIOD;
  for (int i = 0; listable && i < count; ++i) {
    std::string where = "-";
    if (rc == 0 && ok) {
      std::string name;
      ok = s.deliver(paths[i], name);
      if (ok) where = quoted(name.c_str());
    }
    ok = s.journal(format("FILE %d/%d ", i + 1, count) + quoted(paths[i]) + " -> " + where) && ok;
  }
  if (!ok && rc == 0) rc = KVA_E_SPOOL;
  return rc;
}

template <typename F>
int guarded(F f) {
  try {
    std::lock_guard<std::mutex> lock(gMutex);
    return f();
  } catch (...) {
    complain("internal failure");
    return KVA_E_SPOOL;
  }
}

}  // namespace

KVA_EXPORT int KVA_StartComm(int /*mode*/, int* out) {
  return guarded([&] { return startComm(out); });
}
KVA_EXPORT int KVA_StopComm(void) {
  return guarded([] { return stopComm(); });
}
KVA_EXPORT int KVA_GetStatus(int /*flags*/, int* status) {
  return guarded([&] { return getStatus(status); });
}
KVA_EXPORT int KVA_GetID(int* id) {
  return guarded([&] { return getID(id); });
}
KVA_EXPORT int KVA_Communicate(unsigned long op, int arg1, int count, void* data,
                               KvaCommResult* result) {
  return guarded([&] { return communicate(op, arg1, count, data, result); });
}
