/* qvcount: runs one shell command and turns the lines it writes (standard
 * output and standard error) into progress: a progress line on standard
 * error with "-i LABEL", else a count-down number on standard output for
 * every line. The command's exit code is passed through (source unit
 * "qvcount", message domain "qvcount").
 *
 * Ctrl-C: unless "-g", the tool and the command ignore SIGINT and the tool
 * forwards it to the command as SIGTERM.
 */
#ifndef QUARN_EASY_QVCOUNT_H
#define QUARN_EASY_QVCOUNT_H

#ifdef __cplusplus
extern "C" {
#endif

/** The program: the command's exit code; 255 when it cannot be run or did
 *  not exit normally; 65 usage error; 64 when SIGINT cannot be handled. */
int qvcountMain(int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_EASY_QVCOUNT_H */
