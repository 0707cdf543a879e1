// Child processes (unit "process"; the status decoding is unit "getExitStatus").
#include "libcommon/proc.h"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal.h"
#include "libcommon/io.h"
#include "os/child.h"
#include "os/fd.h"

static const char kUnit[] = "process";

static void closeSlot(Proc* p, int i) {
  if (p->fd[i] >= 0) close(p->fd[i]);
  p->fd[i] = -1;
}

int procInit(Proc* p, ProcFunc func, int flags) {
  LC_ASSERT(kUnit, p != NULL);
  LC_ASSERT(kUnit, (flags & ~127) == 0);
  memset(p, 0, sizeof *p);
  p->pid = -1;
  p->reaped = 0;
  p->fd[0] = p->fd[1] = p->fd[2] = -1;
  p->command = NULL;
  p->func = func;
  p->flags = flags;
  return 1;
}

namespace {

// What the child hook of a record receives in the child: the record and the
// pipe pair (read end, write end), as the parent holds them.
struct HookCall {
  Proc* p;
  int pair[2];
};

void callHook(void* arg) {
  HookCall* call = static_cast<HookCall*>(arg);
  call->p->func(PROC_CHILD_HOOK, call->p, call->pair);
}

// Standard descriptor source of the child for `flags`: inherited (KEEP),
// /dev/null (NULL) or the pipe end `fd`.
int streamFor(int flags, int keep, int null, int fd) {
  if (flags & keep) return quarn::os::kInherit;
  if (flags & null) return quarn::os::kDevNull;
  return fd;
}

// A pipe end above the standard numbers, so that the hook and the child see
// it under one number that no redirection overwrites.
int above2(int fd) {
  if (fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

}  // namespace

int procOpen(Proc* p, const char* command) {
  LC_ASSERT(kUnit, p != NULL);
  LC_ASSERT(kUnit, command != NULL);
  free(p->command);
  p->command = strdup(command);
  if (p->command == NULL) {
    char eb[128];
    LC_LOG_APP(LC_LEVEL >= 0, kUnit, "*** failed to realloc(->%d):%s",
               static_cast<int>(strlen(command) + 1), lc::errText(errno, eb, sizeof eb));
    return 0;
  }
  // A record being reused must not leak the ends of its previous child.
  closeSlot(p, 0);
  closeSlot(p, 1);
  int pp[2];
  // Close-on-exec: no other child started meanwhile inherits these ends.
  if (pipe2(pp, O_CLOEXEC) != 0) {
    char eb[128];
    LC_LOG_APP(LC_LEVEL > 0, kUnit, "*** failed to pipe():%s", lc::errText(errno, eb, sizeof eb));
    return 0;
  }
  quarn::os::UniqueFd rd(above2(pp[0])), wr(above2(pp[1]));
  const int flags = p->flags;
  quarn::os::ExecPlan plan;
  plan.argv = {"/bin/sh", "-c", p->command};
  plan.stdio[0] = streamFor(flags, PROC_STDIN_KEEP, PROC_STDIN_NULL, rd.get());
  plan.stdio[1] = streamFor(flags, PROC_STDOUT_KEEP, PROC_STDOUT_NULL, wr.get());
  plan.stdio[2] = streamFor(flags, PROC_STDERR_KEEP, PROC_STDERR_NULL, wr.get());
  // The child keeps what the caller left inheritable.
  plan.closeOthers = false;
  // A tool that ignores SIGPIPE must not pass that on to its commands.
  plan.defaultSigpipe = true;
  // A shell that cannot be executed ends with the errno as its code.
  plan.execFailureExit = quarn::os::kExitWithErrno;
  HookCall call = {p, {rd.get(), wr.get()}};
  if ((flags & PROC_CHILD_HOOK) && p->func != NULL) {
    plan.childHook = callHook;
    plan.hookArg = &call;
  }
  quarn::os::Child child;
  if (!child.start(plan) && child.execErrno() == 0) {
    char eb[128];
    LC_LOG_APP(LC_LEVEL > 0, kUnit, "*** failed to fork():%s,%s", lc::errText(errno, eb, sizeof eb),
               command);
    return 0;
  }
  // Waited for by procWait, whoever holds the record.
  p->pid = child.release();
  p->reaped = 0;
  if (!(flags & (PROC_STDIN_NULL | PROC_STDIN_KEEP))) p->fd[0] = wr.release();
  if (!(flags & (PROC_STDOUT_NULL | PROC_STDOUT_KEEP))) p->fd[1] = rd.release();
  return 1;
}

int procWait(Proc* p) {
  LC_ASSERT(kUnit, p != NULL);
  if (p->pid == -1) return 0;
  if (p->reaped) return 1;
  // No time-out: the child is waited for until it ends.
  int st = 0;
  if (quarn::os::waitChild(p->pid, -1, st) == 1) {
    p->status = st;
    p->reaped = 1;
    return 1;
  }
  char eb[128];
  LC_LOG_APP(LC_LEVEL > 0, kUnit, "*** failed to waitpid(%d):%s", static_cast<int>(p->pid),
             lc::errText(errno, eb, sizeof eb));
  return 0;
}

int procClose(Proc* p) {
  LC_ASSERT(kUnit, p != NULL);
  closeSlot(p, 0);
  closeSlot(p, 1);
  return procWait(p);
}

int procDrop(Proc* p) {
  LC_ASSERT(kUnit, p != NULL);
  closeSlot(p, 0);
  closeSlot(p, 1);
  closeSlot(p, 2);
  free(p->command);
  p->command = NULL;
  return 1;
}

int procGetFDIn(Proc* p) {
  LC_ASSERT(kUnit, p != NULL);
  return p->fd[0];
}
int procGetFDOut(Proc* p) {
  LC_ASSERT(kUnit, p != NULL);
  return p->fd[1];
}
int procCloseFDIn(Proc* p) { return closeFD(p, 0); }
int procCloseFDOut(Proc* p) { return closeFD(p, 1); }

int setFD(Proc* p, int index, int fd) {
  LC_ASSERT(kUnit, p != NULL);
  if (index < 0 || index > 2) return 0;
  p->fd[index] = fd;
  return 1;
}
int getFD(Proc* p, int index) {
  LC_ASSERT(kUnit, p != NULL);
  if (index < 0 || index > 2) return -1;
  return p->fd[index];
}
int closeFD(Proc* p, int index) {
  LC_ASSERT(kUnit, p != NULL);
  if (index < 0 || index > 2 || p->fd[index] < 0) return 0;
  closeSlot(p, index);
  return 1;
}

int getExitStatus(int status, int* is_exit) {
  LC_ASSERT("getExitStatus", is_exit != NULL);
  if ((status & 0x7f) != 0) {
    *is_exit = 0;
    return -1;
  }
  *is_exit = 1;
  return (status >> 8) & 0xff;
}

int procGetExitStatus(Proc* p, int* is_exit) {
  LC_ASSERT(kUnit, p != NULL);
  LC_ASSERT(kUnit, is_exit != NULL);
  *is_exit = 0;
  if (!p->reaped) return -1;
  return getExitStatus(p->status, is_exit);
}

// Exit code of a waited child, -1 when it was killed or not reaped.
static int exitCode(Proc* p, int waited) {
  if (!waited) return -1;
  int is_exit = 0;
  int code = procGetExitStatus(p, &is_exit);
  return is_exit == 1 ? code : -1;
}

int procConnect(const char* command, ProcFunc func, int flags, void* arg) {
  LC_ASSERT(kUnit, command != NULL);
  LC_ASSERT(kUnit, func != NULL);
  Proc p;
  if (!procInit(&p, func, flags)) {
    LC_LOG_APP(LC_LEVEL > 9, kUnit, "%s", "failed to procInit()");
    return -1;
  }
  if (!procOpen(&p, command)) {
    LC_LOG_APP(LC_LEVEL > 9, kUnit, "%s", "failed to procOpen()");
    procDrop(&p);
    return -1;
  }
  int talk = func(0, &p, arg);
  int waited = talk != 0 ? procClose(&p) : procWait(&p);
  int result = exitCode(&p, waited);
  procDrop(&p);
  return result;
}

static int execNothing(int, Proc*, void*) { return 0; }

int procExec(const char* command, int flags) {
  LC_ASSERT(kUnit, command != NULL);
  int f = flags & (PROC_STDIN_NULL | PROC_STDOUT_NULL | PROC_STDERR_NULL);
  if (!(f & PROC_STDIN_NULL)) f |= PROC_STDIN_KEEP;
  if (!(f & PROC_STDOUT_NULL)) f |= PROC_STDOUT_KEEP;
  if (!(f & PROC_STDERR_NULL)) f |= PROC_STDERR_KEEP;
  return procConnect(command, execNothing, f, NULL);
}

static const int kReaderPipeSize = 1 << 20;

// Starts `command` with its output piped and input and error discarded.
static int startReader(Proc* p, const char* command) {
  procInit(p, NULL, PROC_STDIN_NULL | PROC_STDERR_NULL);
  if (!procOpen(p, command)) {
    LC_LOG_APP(LC_LEVEL > 9, kUnit, "%s", "failed to procOpen()");
    procDrop(p);
    return 0;
  }
  // A larger pipe lets a fast writer run ahead of the reader with fewer
  // switches between the two; when the system refuses, the default serves.
  fcntl(procGetFDOut(p), F_SETPIPE_SZ, kReaderPipeSize);
  return 1;
}

static int finishReader(Proc* p) {
  int result = exitCode(p, procClose(p));
  procDrop(p);
  return result;
}

int procGetLines(const char* command, int64_t max_lines, char* buf, size_t size) {
  LC_ASSERT(kUnit, command != NULL);
  LC_ASSERT(kUnit, buf != NULL);
  LC_ASSERT(kUnit, size > 0);
  buf[0] = '\0';
  Proc p;
  if (!startReader(&p, command)) return -1;
  lc::LineReader reader(procGetFDOut(&p));
  char line[4096];
  size_t used = 0;
  size_t room = size - 1;
  int64_t count = 0;
  for (;;) {
    int r = reader.readLine(__FILE__, __LINE__, line, sizeof line);
    if (r != IO_OK && r != IO_FULL) break;
    ++count;
    // Lines past the limit are read and dropped, so the child always runs to
    // its end instead of blocking on a full pipe.
    if (max_lines >= 0 && count > max_lines) continue;
    if (room == 0) continue;
    size_t len = strlen(line);
    size_t take = len < room ? len : room;
    memcpy(buf + used, line, take);
    used += take;
    room = take == len ? room - take : 0;
    buf[used] = '\0';
  }
  return finishReader(&p);
}

int procGetLines_cb(const char* command, int (*func)(char* line, int size, void* arg), void* arg) {
  LC_ASSERT(kUnit, command != NULL);
  LC_ASSERT(kUnit, func != NULL);
  Proc p;
  if (!startReader(&p, command)) return -1;
  lc::LineReader reader(procGetFDOut(&p));
  char line[4096];
  for (;;) {
    int r = reader.readLine(__FILE__, __LINE__, line, sizeof line);
    if (r != IO_OK && r != IO_FULL) break;
    if (func(line, static_cast<int>(sizeof line), arg) == 0) break;
  }
  return finishReader(&p);
}

// From this size on the output buffer asks for huge pages: a 200 MB output
// otherwise takes some 50000 page faults, which cost more than the reading.
static const size_t kHugeFrom = 2u << 20;
// A huge page is worth asking for only while it comes faster than the 512
// small pages it replaces. Where the system has to make one (compaction) or,
// on a virtual machine, the host has taken back the free block it is cut from
// and supplies it again 4 KB at a time, one huge page costs milliseconds: then
// the rest of the output goes into small pages. Bringing in a region of at
// most 1 MB starts at most one new huge page; this is the time above which
// that page has come slower than 2 GB/s.
static const long long kSlowHugePageNs = 1000000;

static long long monotonicNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Gives `advice` for the whole pages of the block at `data`, which for a large
// block is the allocator's own mapping of it (advising only part of that
// mapping would split it and make the next realloc copy instead of moving the
// pages). A hint only: refusal changes nothing.
static void adviseBlock(char* data, int advice) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  if (page == 0 || (page & (page - 1)) != 0) return;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data) & ~(page - 1);
  const uintptr_t end =
      (reinterpret_cast<uintptr_t>(data) + malloc_usable_size(data) + page - 1) & ~(page - 1);
  madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

// Brings the pages that bytes [from, end) of `data` lie on into memory before
// a read fills them: a page taken inside the read is cleared while the read
// holds the pipe, and the child cannot write meanwhile. One call where the
// kernel offers it (Linux 5.14 on), else one write per page. Only the
// buffer's own pages are named, and populating leaves their bytes as they are.
static void prefault(char* data, size_t from, size_t end) {
  static const uintptr_t kPage = 4096;
#ifdef MADV_POPULATE_WRITE
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data + from) & ~(kPage - 1);
  const uintptr_t stop = (reinterpret_cast<uintptr_t>(data + end) + kPage - 1) & ~(kPage - 1);
  if (madvise(reinterpret_cast<void*>(begin), stop - begin, MADV_POPULATE_WRITE) == 0) return;
#endif
  for (size_t i = from; i < end; i += kPage) data[i] = '\0';
  data[end - 1] = '\0';
}

// Brings the output buffer's pages into memory on another processor, a little
// ahead of the reader, while the reader copies into the pages before them:
// the clearing of a new page then costs the reader nothing. The child writing
// the output leaves that processor idle most of the time (it waits for room in
// the pipe). The populator never writes a byte of the buffer, runs only while
// the block it was given stays where it is (it is stopped before the block
// grows), and takes no signal.
class Populator {
 public:
  ~Populator() { stop(); }

  // Starts bringing in bytes [from, end) of `data`, at most kLead bytes past
  // what the reader has reached. false when no thread can be started (the
  // reader then brings the pages in itself).
  bool start(char* data, size_t from, size_t end, bool timeHugePages) {
    stop();
    data_ = data;
    next_ = from;
    end_ = end;
    reached_ = from;
    stopping_ = false;
    timeHuge_ = timeHugePages;
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    bool started = true;
    try {
      thread_ = std::thread(&Populator::run, this);
    } catch (...) {
      started = false;
    }
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    return started;
  }

  // The reader has filled the buffer up to `used`.
  void reached(size_t used) {
    {
      std::lock_guard<std::mutex> hold(m_);
      reached_ = used;
    }
    cv_.notify_one();
  }

  // Waits for the populator to end; the block may move afterwards.
  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> hold(m_);
      stopping_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

  // A huge page came slowly: the caller asks for small pages from now on.
  bool hugePagesSlow() const { return slowHuge_.load(std::memory_order_relaxed); }

 private:
  static const size_t kStep = 1u << 20;
  static const size_t kLead = 16u << 20;

  void run() {
    for (;;) {
      size_t from, to;
      {
        std::unique_lock<std::mutex> hold(m_);
        cv_.wait(hold, [this] { return stopping_ || next_ >= end_ || next_ < reached_ + kLead; });
        if (stopping_ || next_ >= end_) return;
        from = next_;
        to = from + kStep < end_ ? from + kStep : end_;
        next_ = to;
      }
      const long long start = timeHuge_ ? monotonicNs() : 0;
      prefault(data_, from, to);
      if (timeHuge_ && monotonicNs() - start > kSlowHugePageNs) {
        timeHuge_ = false;
        slowHuge_.store(true, std::memory_order_relaxed);
        adviseBlock(data_, MADV_NOHUGEPAGE);
      }
    }
  }

  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  char* data_ = NULL;
  size_t next_ = 0;
  size_t end_ = 0;
  size_t reached_ = 0;
  bool stopping_ = false;
  bool timeHuge_ = false;
  std::atomic<bool> slowHuge_{false};
};

// From this size on a second processor brings the buffer's pages in.
static const size_t kPopulateFrom = 8u << 20;

static bool twoProcessors() {
  static const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n >= 2;
}

namespace lc {
size_t grownCapacity(size_t capacity, size_t chunk) {
  if (capacity == 0) return chunk + 1;
  return capacity > SIZE_MAX / 2 ? 0 : capacity * 2;
}
}  // namespace lc

int procGetOutput(const char* command, char** alloc, size_t* size) {
  LC_ASSERT(kUnit, command != NULL);
  LC_ASSERT(kUnit, alloc != NULL);
  LC_ASSERT(kUnit, size != NULL);
  *alloc = NULL;
  *size = 0;
  Proc p;
  if (!startReader(&p, command)) return -1;
  int fd = procGetFDOut(&p);
  char* data = NULL;
  size_t used = 0;
  size_t capacity = 0;  // bytes allocated, the terminating NUL included
  size_t touched = 0;   // bytes of the buffer already brought into memory
  bool huge = true;     // huge pages still asked for
  Populator populator;
  bool populating = false;  // the populator brings in the current block
  const size_t kChunk = 8192;
  const size_t kReadAhead = kReaderPipeSize;
  for (;;) {
    // Room for at least one more chunk; the buffer grows geometrically so a
    // large output is not copied again for every chunk.
    if (capacity - used < kChunk + 1) {
      if (populating) {
        populator.stop();
        if (populator.hugePagesSlow()) huge = false;
        populating = false;
        touched = used;
      }
      size_t want = lc::grownCapacity(capacity, kChunk);
      char* grown = want == 0 ? NULL : static_cast<char*>(realloc(data, want));
      if (grown == NULL) {
        char eb[128];
        LC_LOG_APP(LC_LEVEL >= 0, kUnit, "*** failed to realloc(->%d):%s", static_cast<int>(want),
                   lc::errText(want == 0 ? ENOMEM : errno, eb, sizeof eb));
        break;
      }
      data = grown;
      capacity = want;
      if (capacity >= kHugeFrom) adviseBlock(data, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
      if (capacity >= kPopulateFrom && twoProcessors()) {
        const size_t from = touched > used ? touched : used;
        populating = populator.start(data, from, capacity, huge);
      }
    }
    size_t room = capacity - used - 1;
    if (room > kReadAhead) room = kReadAhead;
    const size_t end = used + room + 1;
    const size_t from = touched > used ? touched : used;
    if (!populating && end > from) {
      const bool timed = huge && capacity >= kHugeFrom;
      const long long start = timed ? monotonicNs() : 0;
      prefault(data, from, end);
      if (timed && monotonicNs() - start > kSlowHugePageNs) {
        huge = false;
        adviseBlock(data, MADV_NOHUGEPAGE);
      }
    }
    if (end > touched) touched = end;
    int st = IO_OK;
    long n = ioReadFD(__FILE__, __LINE__, fd, data + used, room, -1, &st);
    if (st != IO_OK) break;
    used += static_cast<size_t>(n);
    data[used] = '\0';
    if (populating) populator.reached(used);
  }
  populator.stop();
  if (used == 0) {
    free(data);
    data = NULL;
  }
  *alloc = data;
  *size = used;
  return finishReader(&p);
}
