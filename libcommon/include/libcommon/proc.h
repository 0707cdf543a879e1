/* Child processes of the procedural tools (source unit "process").
 *
 * A command is one shell command line run as "/bin/sh -c command" with one
 * pipe. The drivers start it, optionally read its standard output line by line
 * or whole, wait for it and turn the wait status into an exit code. There is no
 * time-out: every read and wait blocks until the child writes, ends or closes
 * its output. The readers always drain the child's output to the end (unless a
 * line callback asks to stop), so a talkative child never blocks on a full pipe.
 *
 * Descriptors made by the module are close-on-exec: a child sees only its three
 * standard streams and what the caller itself left inheritable, and the parent
 * keeps nothing after a driver returns.
 *
 * Results are 1 for success and 0 for failure unless stated. A null record or
 * command is an assertion failure. A Proc belongs to one thread; the functions
 * keep no shared state other than the logs.
 */
#ifndef QUARN_LIBCOMMON_PROC_H
#define QUARN_LIBCOMMON_PROC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Redirection flags; the values are part of the interface. */
#define PROC_STDIN_NULL 1   /* standard input from /dev/null */
#define PROC_STDOUT_NULL 2  /* standard output to /dev/null */
#define PROC_STDERR_NULL 4  /* standard error to /dev/null (unless KEEP) */
#define PROC_STDIN_KEEP 8   /* standard input inherited */
#define PROC_STDOUT_KEEP 16 /* standard output inherited */
#define PROC_STDERR_KEEP 32 /* standard error inherited */
#define PROC_CHILD_HOOK 64  /* func(64, p, int pipe[2]) runs in the child first */

typedef struct Proc Proc;
/** Callback of a child: event 0 in the parent once the child runs (result
 *  non-zero: close the pipe ends, then wait; 0: wait only), event 64 in the
 *  child before redirection when PROC_CHILD_HOOK is set. */
typedef int (*ProcFunc)(int event, Proc *p, void *arg);

struct Proc {
  int32_t pid;    /* child's process id, -1 while none */
  int32_t status; /* raw wait status */
  int32_t reaped; /* 1 once waitpid succeeded */
  int32_t fd[3];  /* 0: write end to the child's stdin, 1: read end of its stdout, 2: spare */
  char *command;  /* owned copy of the command line */
  ProcFunc func;  /* may be NULL */
  int32_t flags;  /* PROC_* bits */
};

int procInit(Proc *p, ProcFunc func, int flags);
/** Stores a copy of `command`, makes the pipe and forks. 0 when pipe or fork
 *  fails (logged). */
int procOpen(Proc *p, const char *command);
/** Waits for the child (EINTR/EAGAIN retried); 0 when none runs or on error. */
int procWait(Proc *p);
/** Closes slots 0 and 1, then procWait; its result. */
int procClose(Proc *p);
/** Closes all slots and frees the command copy; neither waits nor signals. */
int procDrop(Proc *p);

int procGetFDIn(Proc *p);
int procGetFDOut(Proc *p);
int procCloseFDIn(Proc *p);
int procCloseFDOut(Proc *p);
/** Slot access by number 0..2; setFD: 0 for a larger number; getFD: -1. */
int setFD(Proc *p, int index, int fd);
int getFD(Proc *p, int index);
int closeFD(Proc *p, int index);

/** Exit code 0..255 of a reaped child with *is_exit 1; -1 with *is_exit 0
 *  when not reaped or killed by a signal. */
int procGetExitStatus(Proc *p, int *is_exit);
/** Decodes a raw wait status (unit "getExitStatus"). */
int getExitStatus(int status, int *is_exit);

/** General driver: start, func(0, p, arg), close or wait, exit code or -1. */
int procConnect(const char *command, ProcFunc func, int flags, void *arg);
/** Runs for the exit code only; of `flags` only 1, 2 and 4 are read, every
 *  other stream is inherited and the pipe is never connected. */
int procExec(const char *command, int flags);
/** Collects the first `max_lines` lines (all when negative) of the output into
 *  `buf` (NUL-terminated, cut to `size`); the output is read to the end. */
int procGetLines(const char *command, int64_t max_lines, char *buf, size_t size);
/** Hands each output line (with its newline; parts of 4095 bytes for longer
 *  lines) to func(line, 4096, arg) until func returns 0. */
int procGetLines_cb(const char *command, int (*func)(char *line, int size, void *arg), void *arg);
/** The whole output in a malloc'ed, NUL-terminated buffer that the caller
 *  frees; *alloc NULL and *size 0 when the command wrote nothing. */
int procGetOutput(const char *command, char **alloc, size_t *size);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_LIBCOMMON_PROC_H */
