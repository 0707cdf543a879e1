/* Random names and time texts.
 *
 * The process-wide random seed starts at 1 ("not seeded") and is guarded by a
 * lock, so randString without a seed may be called from any thread.
 */
#ifndef QUARN_LIBCOMMON_TIMEFN_H
#define QUARN_LIBCOMMON_TIMEFN_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The 63 characters of randStringBasic. */
extern const char RAND_CHARSET_BASIC[];

/** *seed = pid * 10000 + thread id * 1000 + current milliseconds. */
void randSeed(unsigned int *seed);
/** len - 1 characters of charset[0..n-1] into buf (terminated); seed NULL
 *  uses the process-wide seed. buf. */
char *randString(const char *charset, int n, char *buf, size_t len, unsigned int *seed);
char *randStringBasic(char *buf, size_t len, unsigned int *seed);

/** "YYYY/MM/DD hh:mm:ss" of local time t (now when t < 1); buf. */
char *getTimeStr(char *buf, size_t size, time_t t);
/** Keeps a non-empty buf unless force; else "YYYYMMDDhhmmss.PPPPP"; buf. */
char *makePrefix(char *buf, size_t size, int force);
/** "Day , DD Mon YYYY hh:mm:ss +hhmm" of local time t; its length, -1 on an
 *  impossible date. */
int makeDateLocal_rfc2822(time_t t, char *buf, size_t size);
int64_t getNow_msec(void);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_LIBCOMMON_TIMEFN_H */
