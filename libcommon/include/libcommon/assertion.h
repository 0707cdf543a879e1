/* Assertion report of the tool support library.
 *
 * A null pointer or an impossible argument handed to a library function is a
 * programming error of the calling tool. The library reports it on standard
 * error and aborts the process:
 *
 *   *** assertion failed,P=<pid>,T=<thread id>
 *   *** <unit>:<line>(<condition>)
 *
 * The bounded concatenation uses the short form "*** assertion failed" and
 * "*** <unit>:<line>". Both may be called from any thread.
 */
#ifndef QUARN_LIBCOMMON_ASSERTION_H
#define QUARN_LIBCOMMON_ASSERTION_H

#ifdef __cplusplus
extern "C" {
#endif

/** Writes the full report for `cond` failed in `unit` at `line`; aborts. */
void lcAssertFail(const char *unit, int line, const char *cond) __attribute__((noreturn));
/** Writes the short report (no process, thread or condition); aborts. */
void lcAssertFailShort(const char *unit, int line) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif

/** Checks `cond` in source unit `unit` (a string such as "process"). */
#define LC_ASSERT(unit, cond)                           \
  do {                                                  \
    if (!(cond)) lcAssertFail((unit), __LINE__, #cond); \
  } while (0)

#endif /* QUARN_LIBCOMMON_ASSERTION_H */
