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

/** Opens `path` for reading as trusted input (a list the tool acts on, a
 *  text it logs): never through a symbolic link, never blocking on a FIFO,
 *  and only a regular file owned by root or the caller that nobody else may
 *  write (neither others nor a group other than root's). The descriptor
 *  (blocking, close-on-exec), or -1 with errno: ELOOP for a link, EINVAL for
 *  anything but a regular file, EPERM for another owner, EACCES when others
 *  may write it, or the error of open. */
int qvOpenTrusted(const char *path);
/** Why qvOpenTrusted refused (for a message): a short English text. */
const char *qvTrustError(int err);

/** Opens an output file of the tool, name `name` in the directory `dirfd`
 *  (AT_FDCWD for the working directory), in a place others may write:
 *  - appending (`append` 1): an existing file only when it is a regular file
 *    of the caller with no other name (never through a link, never a FIFO);
 *  - otherwise, or when there is none yet: a new file created exclusively
 *    under a fresh hidden name in the same directory and renamed into place,
 *    so nothing planted at the name (a link, a FIFO, another user's file) is
 *    ever opened, truncated or written.
 *  The descriptor (write-only, blocking, close-on-exec), or -1 with errno. */
int qvOpenOutputAt(int dirfd, const char *name, int append, mode_t mode);
/** qvOpenOutputAt for a path: its directory is opened once. */
int qvOpenOutput(const char *path, int append, mode_t mode);
/** qvOpenOutput as a stdio stream ("a" or "w" mode); NULL with errno. */
FILE *qvOpenOutputFile(const char *path, int append, mode_t mode);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_EASY_QVCOMMON_H */
