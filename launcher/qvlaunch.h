/* The launcher driver (source unit "qvlaunch").
 *
 * qvlaunchMain runs one whole launch and returns the process exit code; the
 * program's main only passes it to exit. Process-wide state lives in one
 * global record (options, payload, working directory, password, Ctrl-C
 * flags). Single-threaded; SIGINT sets a flag, and at the question or the
 * password prompt it ends the run with a full clean-up and exit code 0.
 */
#ifndef QUARN_LAUNCHER_QVLAUNCH_H
#define QUARN_LAUNCHER_QVLAUNCH_H

#include <stdio.h>

#include "exitcode.h"
#include "modfile.h"

#define QV_PWD_SIZE 4096
#define QV_FIXED_PASSPHRASE "TrellisWayfarerKit"

/** Runs the launcher; the exit code (exitcode.h). */
int qvlaunchMain(int argc, char **argv);

/** 1 when text is 6 to 32 ASCII letters and digits; otherwise 0, and with
 *  `report` the length message goes to standard error. */
int IsValidPwd(const char *text, int report);
/** Reads the first non-empty line of a password file (line end removed, at
 *  most 1023 characters) into buf. 0, QV_EXIT_PWD_PATH (no file named),
 *  QV_EXIT_PWD_READ (the file cannot be opened, is not a regular file, or
 *  has no non-empty line). */
int ReadPasswordFile(const char *path, char *buf, size_t size);
/** Reads one line from fd into buf (line end removed, the rest of a long line
 *  discarded), waiting with SIGINT deliverable. 1 a line, 0 end of input,
 *  -1 interrupted by `*interrupted` becoming set. */
int QVReadLine(int fd, char *buf, size_t size, volatile int *interrupted);
/** Absolute path of the program named by argv0 (PATH searched when it has
 *  no "/", links resolved); argv0 itself when it cannot be found. */
void canonifyPath(const char *argv0, char *out, size_t size);
/** Splits an outline text into its entries (at each newline followed by
 *  "/", the "/" dropped) and prints each as "\t%s\n"; the number of
 *  entries. With out NULL only counts. */
int QVPrintOutline(const char *text, FILE *out, const char *prefix);

#endif /* QUARN_LAUNCHER_QVLAUNCH_H */
