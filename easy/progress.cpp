// Progress line and its drawing thread.
#include "progress.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "libcommon.h"
#include "os/fd.h"

namespace {

// Lets the thread notice the end of the work quickly while still redrawing
// only every kRedrawMs.
constexpr int kRedrawMs = 500;
// The thread sleeps in 50 ms slices, ten per 500 ms redraw, so a finish is noticed within about
// one slice.
constexpr int kSliceMs = 50;

// The mutex is recursive (set in progressInit), so guarded functions can nest. For example,
// progressDraw calls progressRender, which calls progressUpdateClock, and each takes the lock
// again.
class Guard {
 public:
  explicit Guard(Progress* p) : p_(p) { progressLock(p_); }
  ~Guard() { progressUnlock(p_); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  Progress* p_;
};

}  // namespace

extern "C" {

int progressInit(Progress* p, int bar_first) {
  LC_ASSERT("qvcommon", p != NULL);
  memset(p, 0, sizeof *p);
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&p->lock, &a);
  pthread_mutexattr_destroy(&a);
  // Starting both "last" values at -1 makes the first render always draw. A tty of -1 means the
  // terminal question has not been asked yet.
  p->last_pct = -1;
  p->last_elapsed_s = -1;
  p->elapsed_s = 0;
  p->start_ms = getNow_msec();
  p->now_ms = p->start_ms;
  p->bar_first = bar_first ? 1 : 0;
  p->fd = 2;
  p->tty = -1;
  return 1;
}

int progressTerm(Progress* p) {
  LC_ASSERT("qvcommon", p != NULL);
  pthread_mutex_destroy(&p->lock);
  return 1;
}

int progressLock(Progress* p) {
  LC_ASSERT("qvcommon", p != NULL);
  return pthread_mutex_lock(&p->lock) == 0 ? 1 : 0;
}

int progressUnlock(Progress* p) {
  LC_ASSERT("qvcommon", p != NULL);
  return pthread_mutex_unlock(&p->lock) == 0 ? 1 : 0;
}

void progressSetLabel(Progress* p, const char* label) {
  LC_ASSERT("qvcommon", p != NULL);
  Guard g(p);
  strlcpy(p->label, label ? label : "", sizeof p->label);
}

// Done only moves forward. The result is 1 only when it grew.
int progressRaise(Progress* p, int64_t value) {
  LC_ASSERT("qvcommon", p != NULL);
  Guard g(p);
  if (value <= p->done) return 0;
  p->done = value;
  return 1;
}

int progressUpdateClock(Progress* p) {
  LC_ASSERT("qvcommon", p != NULL);
  Guard g(p);
  p->now_ms = getNow_msec();
  // Elapsed time is counted in whole seconds. The result is 1 only when a new second was reached.
  int64_t e = (p->now_ms - p->start_ms) / 1000;
  if (e <= p->elapsed_s) return 0;
  p->elapsed_s = e;
  return 1;
}

int progressRender(const char* label, Progress* p, char* buf, size_t size) {
  LC_ASSERT("qvcommon", p != NULL);
  LC_ASSERT("qvcommon", buf != NULL && size > 0);
  Guard g(p);
  buf[0] = '\0';
  if (label == NULL) label = "";
  progressUpdateClock(p);
  if (p->total > 0 && p->done == p->total && p->elapsed_s == 0 && p->now_ms > p->start_ms) {
    p->elapsed_s = 1;  // a finished job never shows 00:00
  }
  char tm[64];
  snprintf(tm, sizeof tm, "[%2.2lld:%2.2lld]", static_cast<long long>(p->elapsed_s / 60),
           static_cast<long long>(p->elapsed_s % 60));
  int n = 0;
  if (p->total > 0 && p->done > 0) {
    int64_t d = p->done < p->total ? p->done : p->total;
    // For example, 1 done of 1000 gives 0 %, which is raised to 1. 999 of 1000 rounds to 99. 100 %
    // and a full bar appear only once done reaches the total.
    int64_t pct = d * 100 / p->total;
    int64_t bar = d * PROGRESS_BAR_WIDTH / p->total;
    if (bar == 0 && d > 0) bar = 1;
    if (bar == PROGRESS_BAR_WIDTH && d < p->total) bar = PROGRESS_BAR_WIDTH - 1;
    if (pct == 0 && d > 0) pct = 1;
    if (pct == 100 && d < p->total) pct = 99;
    // Returning 0 means there is nothing new to draw. This happens when neither the percent nor
    // the seconds advanced.
    if (pct <= p->last_pct && p->elapsed_s <= p->last_elapsed_s) return 0;
    char bars[PROGRESS_BAR_WIDTH + 1];
    memset(bars, '#', static_cast<size_t>(bar));
    bars[bar] = '\0';
    if (p->bar_first) {
      n = snprintf(buf, size, "\r%s%s %03d%% %s", label, bars, static_cast<int>(pct), tm);
    } else {
      n = snprintf(buf, size, "\r%s%s %s %03d%%", label, tm, bars, static_cast<int>(pct));
    }
    p->last_pct = pct;
  } else if (p->last_elapsed_s == -1 || p->elapsed_s > p->last_elapsed_s) {
    n = snprintf(buf, size, "\r%s%s", label, tm);
  }
  p->last_elapsed_s = p->elapsed_s;
  if (n < 0) n = 0;
  // The length is clamped to what snprintf actually stored in buf.
  if (static_cast<size_t>(n) >= size) n = static_cast<int>(size - 1);
  return n;
}

// Whether the record draws on a terminal, asked once.
static bool onTerminal(Progress* p) {
  if (p->tty < 0) p->tty = isatty(p->fd) ? 1 : 0;
  return p->tty == 1;
}

int progressDraw(const char* label, Progress* p) {
  LC_ASSERT("qvcommon", p != NULL);
  Guard g(p);
  // Nothing is drawn off a terminal. progressEnd writes one plain line instead.
  if (!onTerminal(p)) return 0;
  char line[PROGRESS_LABEL_SIZE + 128];
  int n = progressRender(label, p, line, sizeof line);
  if (n <= 0) return 0;
  quarn::os::writeAll(p->fd, line, static_cast<size_t>(n));
  return 1;
}

void progressSetFinished(Progress* p) {
  LC_ASSERT("qvcommon", p != NULL);
  Guard g(p);
  p->finished = 1;
}

static void* progressThreadMain(void* arg) {
  Progress* p = static_cast<Progress*>(arg);
  pthread_setname_np(pthread_self(), "qvprogress");  // shows in ps and /proc
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  // SIGINT is blocked here, so the signal is delivered to another thread of the process.
  pthread_sigmask(SIG_BLOCK, &set, NULL);
  int64_t began = getNow_msec();
  for (;;) {
    int finished;
    {
      Guard g(p);
      finished = p->finished;
      if (!finished) {
        // When a duration is expected, time alone estimates progress. With 2000 ms expected, a
        // total of 10 and t = 1000, done is raised to 50 * 10 / 100 = 5. progressRaise ignores
        // values below done, so real reports are never lowered.
        if (p->expected_ms > 0 && p->total > 0) {
          int64_t t = getNow_msec() - began;
          if (t > 0 && t < p->expected_ms) {
            progressRaise(p, (t * 100 / p->expected_ms) * p->total / 100);
          }
        }
        progressDraw(p->label, p);
      }
    }
    if (finished) break;
    for (int waited = 0; waited < kRedrawMs; waited += kSliceMs) {
      poll(NULL, 0, kSliceMs);
      Guard g(p);
      if (p->finished) break;
    }
  }
  return NULL;
}

int progressStartThread(Progress* p, pthread_t* thread) {
  LC_ASSERT("qvcommon", p != NULL && thread != NULL);
  return pthread_create(thread, NULL, progressThreadMain, p);
}

// Sets the flag first, so the thread leaves its sleep within one slice and can be joined.
void progressStopThread(Progress* p, pthread_t thread) {
  progressSetFinished(p);
  pthread_join(thread, NULL);
}

void progressEnd(Progress* p) {
  LC_ASSERT("qvcommon", p != NULL);
  Guard g(p);
  // Setting done and total to 1 forces the final line to show 100 %.
  p->done = 1;
  p->total = 1;
  if (onTerminal(p)) {
    progressDraw(p->label, p);
    quarn::os::writeAll(p->fd, "\n", 1);
    return;
  }
  // One plain line: the label, 100 % and the time it took.
  progressUpdateClock(p);
  // The same rule as in the renderer: a job that took any time at all shows at least one second.
  if (p->elapsed_s == 0 && p->now_ms > p->start_ms) p->elapsed_s = 1;
  char line[PROGRESS_LABEL_SIZE + 64];
  long long m = static_cast<long long>(p->elapsed_s / 60);
  long long sec = static_cast<long long>(p->elapsed_s % 60);
  int n = p->bar_first
              ? snprintf(line, sizeof line, "%s100%% [%2.2lld:%2.2lld]\n", p->label, m, sec)
              : snprintf(line, sizeof line, "%s[%2.2lld:%2.2lld] 100%%\n", p->label, m, sec);
  if (n < 0) return;
  if (static_cast<size_t>(n) >= sizeof line) n = static_cast<int>(sizeof line - 1);
  quarn::os::writeAll(p->fd, line, static_cast<size_t>(n));
}

}  // extern "C"
