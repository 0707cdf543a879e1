/* Logs and levels of the procedural tools (source unit "log").
 *
 * Two process-wide append-only logs, EXlogApp (application) and EXlogDbg
 * (debug), and EXlogLevel, a table of 100 levels that start at 0. The library
 * writes its own messages according to entry 0; the other entries belong to
 * the tools. Each line is
 *
 *   YYYYMMDDhhmmss.mmm<TAB>PPPPP,<thread><TAB>(file:line)message<NL>
 *
 * (the location only when a source file is given), at most 1023 bytes and
 * always ended by a newline, written with one write() on a descriptor opened
 * with O_APPEND, so lines of several threads and processes never interleave.
 * Logging never fails its caller. The logs are opened at start-up and closed
 * at exit; log_va may be called from any thread meanwhile. The level table is
 * written only during start-up.
 */
#ifndef QUARN_LIBCOMMON_LOG_H
#define QUARN_LIBCOMMON_LOG_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LOG_PATH_SIZE 4097
#define LOG_LEVEL_COUNT 100

typedef struct Log {
  int32_t reported;         /* 1 once an open failure went to stderr */
  int32_t fd;               /* -1 when none */
  uint32_t mode;            /* permission bits for a new file */
  char file[LOG_PATH_SIZE]; /* name given to logInit */
  char path[LOG_PATH_SIZE]; /* name opened */
} Log;

extern Log EXlogApp;
extern Log EXlogDbg;
extern int EXlogLevel[LOG_LEVEL_COUNT];

/** Clears the record, stores the name and mode, then openLog. An empty name
 *  means no log (1, silent). */
int logInit(Log *l, const char *file, int mode);
/** Opens path for appending (close-on-exec); 0 on failure, reported once on
 *  standard error as "*** failed to open(path):error". */
int openLog(Log *l);
int logTerm(Log *l);
/** Writes one line; 0 when the log has no descriptor, else 1. */
int log_va(Log *l, const char *file, int line, const char *fmt, va_list ap)
    __attribute__((format(printf, 4, 0)));

/** levels[index], 0 when index is out of range. */
int logLevel(const int *levels, int count, int index);
/** Stores value; 0 (nothing changed) when index is out of range, else 1. */
int logSetLevel(int *levels, int count, int index, int value);

int initLogApp(const char *file, int mode);
int initLogDbg(const char *file, int mode);
int termLog(void);
int logApp(int line, const char *file, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int logDbg(int line, const char *file, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

/** "N" sets entry 0 to N; "I=V" or "I,V" sets entry I to V (numbers in C
 *  notation: decimal, 0x hexadecimal, leading 0 octal; blanks around them are
 *  allowed). 1 when an entry was set; 0 for NULL, text that is not of these
 *  forms, a value out of int range or an index out of the table. */
int initLogLevel(const char *text);

#ifdef __cplusplus
}

/** C++ spelling of the formatted log write (the name clashes with log(3) in C). */
inline int log(Log *l, const char *file, int line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
inline int log(Log *l, const char *file, int line, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = log_va(l, file, line, fmt, ap);
  va_end(ap);
  return r;
}
#endif

#endif /* QUARN_LIBCOMMON_LOG_H */
