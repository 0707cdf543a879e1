/* Shared pieces of the easy-collection tools (source unit "qvcommon"):
 * message translation through the tools' own domains below "./locale",
 * whole writes, and the text forms used in result lines.
 *
 * Call qvInitLocale once at start-up, before other threads run; qvTr may then
 * be called from any thread.
 */
#ifndef QUARN_EASY_QVCOMMON_H
#define QUARN_EASY_QVCOMMON_H

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Directory of the compiled catalogues, relative to the working directory
 *  (the launcher unpacks them there). */
#define QV_LOCALE_DIR "./locale"

/** Sets the locale from the environment and binds `domain` to "./locale" as
 *  the text domain. 1, or 0 when the locale cannot be set (the domain is
 *  bound all the same; texts then stay English). */
int qvInitLocale(const char *domain);
/** The translation of `text` in the current domain; `text` itself when there
 *  is none or it is empty. */
const char *qvTr(const char *text) __attribute__((format_arg(1)));

/** Writes all of buf to fd (EINTR retried); 0, or -1 with errno set. */
int qvWriteAll(int fd, const void *buf, size_t n);

/** Writes `s` to `out` so that it stays on one line and one TAB field:
 *  backslash, newline, TAB, CR and other control bytes are written as "\\",
 *  "\n", "\t", "\r" and "\ooo"; every other byte (UTF-8 or not) as it is. */
void qvPutEscaped(FILE *out, const char *s);

/** Makes `handler` the SIGINT handler (no flags, nothing blocked while it
 *  runs); 0, or -1 with errno set. */
int qvCatchSigint(void (*handler)(int));
/** Tells a command started in a process group of its own to end (SIGTERM to
 *  the group, so the shell and whatever it started end too; to `pid` alone
 *  when the group cannot be signalled). Ids up to 3 are never signalled.
 *  Async-signal-safe. */
void qvEndCommand(pid_t pid);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_EASY_QVCOMMON_H */
