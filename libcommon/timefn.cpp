// Random names and time texts.
#include "libcommon/timefn.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include "internal.h"
#include "libcommon/text.h"

static const char kUnit[] = "libcommon";

const char RAND_CHARSET_BASIC[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";

// The value 1 means not seeded, and randString seeds it lazily the first time it finds 1. It is
// read and changed only while gSeedLock is held.
static unsigned int gSeed = 1;  // 1: not seeded yet
static pthread_mutex_t gSeedLock = PTHREAD_MUTEX_INITIALIZER;

int64_t getNow_msec(void) {
  struct timeval tv;
  gettimeofday(&tv, NULL);
  // Milliseconds since the epoch, from seconds and microseconds.
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

// Mixes the process id, the thread id and the current millisecond. For example, pid 1234, thread 5
// and 678 ms give 12345678.
void randSeed(unsigned int* seed) {
  LC_ASSERT(kUnit, seed != NULL);
  // Unsigned arithmetic: the product wraps instead of overflowing.
  *seed = static_cast<unsigned>(getpid()) * 10000u + static_cast<unsigned>(lc::threadId()) * 1000u +
          static_cast<unsigned>(getNow_msec() % 1000);
}

// Scales each rand_r result r in [0, 2^31) to an index r*n/2^31 in [0, n), so only the first n
// characters of charset are used. Writes len-1 characters and a terminator, so len must be at
// least 1.
static void fill(const char* charset, int n, char* buf, size_t len, unsigned int* seed) {
  for (size_t i = 0; i + 1 < len; ++i) {
    int r = rand_r(seed);
    buf[i] = charset[static_cast<long long>(r) * n / 2147483648LL];
  }
  buf[len - 1] = '\0';
}

// A caller-supplied seed is used without the lock and gives a repeatable sequence. With NULL, the
// shared seed is used under the mutex, so concurrent callers draw from one sequence.
char* randString(const char* charset, int n, char* buf, size_t len, unsigned int* seed) {
  LC_ASSERT(kUnit, charset != NULL);
  LC_ASSERT(kUnit, n > 0 && static_cast<size_t>(n) <= strlen(charset));
  LC_ASSERT(kUnit, buf != NULL);
  if (len == 0) return buf;
  if (seed != NULL) {
    fill(charset, n, buf, len, seed);
    return buf;
  }
  pthread_mutex_lock(&gSeedLock);
  if (gSeed == 1) randSeed(&gSeed);
  fill(charset, n, buf, len, &gSeed);
  pthread_mutex_unlock(&gSeedLock);
  return buf;
}

char* randStringBasic(char* buf, size_t len, unsigned int* seed) {
  // 63 is the length of RAND_CHARSET_BASIC, so every character of it can appear.
  return randString(RAND_CHARSET_BASIC, 63, buf, len, seed);
}

char* getTimeStr(char* buf, size_t size, time_t t) {
  LC_ASSERT(kUnit, buf != NULL);
  if (size == 0) return buf;
  // A time below 1 stands for now. Longer output is cut by snprintf but stays terminated.
  if (t < 1) t = time(NULL);
  struct tm tm;
  localtime_r(&t, &tm);
  snprintf(buf, size, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
           tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

char* makePrefix(char* buf, size_t size, int force) {
  LC_ASSERT(kUnit, buf != NULL);
  if (size == 0) return buf;
  // A non-empty buffer is kept unless force is set, so the first prefix made sticks for later
  // callers.
  if (buf[0] != '\0' && !force) return buf;
  time_t t = time(NULL);
  struct tm tm;
  localtime_r(&t, &tm);
  snprintf(buf, size, "%04d%02d%02d%02d%02d%02d.%05d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
           tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(getpid()));
  return buf;
}

int makeDateLocal_rfc2822(time_t t, char* buf, size_t size) {
  LC_ASSERT(kUnit, buf != NULL);
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm tm;
  // Conversion failure or an out-of-range weekday or month returns -1 before size is checked, so
  // it happens even for size 0.
  if (localtime_r(&t, &tm) == NULL || tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 ||
      tm.tm_mon > 11) {
    LC_LOG_APP(LC_LEVEL >= 0, kUnit, "%s", "invalid param");
    return -1;
  }
  long off = tm.tm_gmtoff;
  // Only a positive offset gets '+', so UTC prints "-0000". An offset of 19800 seconds prints as
  // 05 and 30.
  char sign = off > 0 ? '+' : '-';
  if (off < 0) off = -off;
  if (size == 0) return 0;
  int n = snprintf(buf, size, "%s , %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[tm.tm_wday],
                   tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                   tm.tm_sec, sign, off / 3600, (off % 3600) / 60);
  // snprintf returns the untruncated length, so the smaller of it and strlen is the count actually
  // written. For example, size 4 gives "Thu" and 3.
  return static_cast<int>(strlen(buf)) < n ? static_cast<int>(strlen(buf)) : n;
}
