/* Progress line of the easy-collection tools (source unit "qvcommon").
 *
 * One Progress record drives one line on standard error, redrawn in place
 * with a carriage return:
 *
 *   <label>[mm:ss] ####...... 042%        (default layout)
 *   <label>#####..... 042% [mm:ss]        (bar first, option -R of the tools)
 *
 * The worker raises done/total and draws; a drawing thread redraws every
 * 500 ms so that the clock moves while the work stalls, and can advance done
 * by itself from an expected duration. A line is written only when the
 * percentage or the elapsed second changed, so drawing after every block
 * never floods the terminal.
 *
 * Off a terminal (a log file, a pipe) nothing is redrawn: progressEnd
 * writes one plain line per label when its work is over, "<label>[mm:ss]
 * 100%" (or "<label>100% [mm:ss]" with the bar first).
 *
 * Thread-safety: every field is guarded by the record's recursive lock. The
 * functions below that touch the record take the lock themselves (so they may
 * also be called while the caller already holds it). The drawing thread
 * blocks SIGINT, so the signal reaches the main thread.
 */
#ifndef QUARN_EASY_PROGRESS_H
#define QUARN_EASY_PROGRESS_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PROGRESS_LABEL_SIZE 256
#define PROGRESS_BAR_WIDTH 40

typedef struct Progress {
  int64_t done;           /* work done so far; never decreases */
  int64_t total;          /* work in all; 0 = unknown */
  pthread_mutex_t lock;   /* recursive; guards every field */
  int64_t start_ms;       /* initialisation time, ms since the epoch */
  int64_t now_ms;         /* time of the last clock update */
  int64_t last_pct;       /* percentage last drawn; -1 at start */
  int64_t elapsed_s;      /* whole seconds since start_ms */
  int64_t last_elapsed_s; /* elapsed seconds last drawn; -1 at start */
  int64_t expected_ms;    /* expected duration (time-driven progress); 0 = none */
  char label[PROGRESS_LABEL_SIZE];
  int32_t finished;  /* set by the worker; ends the drawing thread */
  int32_t bar_first; /* layout of option -R */
  int32_t fd;        /* descriptor drawn on (standard error) */
  int32_t tty;       /* 1: fd is a terminal; 0: plain; -1: ask at the first draw */
} Progress;

/** Clears the record, last_pct and last_elapsed_s -1, start_ms now, the lock
 *  recursive, drawing on standard error. Always 1. */
int progressInit(Progress *p, int bar_first);
/** Destroys the lock (the drawing thread must have ended). 1. */
int progressTerm(Progress *p);
/** 1 on success, 0 on failure. */
int progressLock(Progress *p);
int progressUnlock(Progress *p);
/** Sets the label (cut to the record's size). */
void progressSetLabel(Progress *p, const char *label);
/** done = value when value > done; 1 if it changed. */
int progressRaise(Progress *p, int64_t value);
/** now_ms = now; elapsed_s grows only; 1 when it grew. */
int progressUpdateClock(Progress *p);

/** Formats the line that Draw would write into buf (NUL-terminated) and
 *  records it as drawn; the length, or 0 when nothing is to be drawn. */
int progressRender(const char *label, Progress *p, char *buf, size_t size);
/** Draws one line on the record's descriptor (one write); 1 when written.
 *  Off a terminal nothing is drawn (0). */
int progressDraw(const char *label, Progress *p);
/** Marks the work finished (the drawing thread ends at its next turn). */
void progressSetFinished(Progress *p);

/** Starts the drawing thread; 0, or the pthread_create error number. */
int progressStartThread(Progress *p, pthread_t *thread);
/** Marks the work finished and joins the thread. */
void progressStopThread(Progress *p, pthread_t thread);
/** Final line: done = total = 1 drawn as 100 %, then the newline; off a
 *  terminal the one plain line of the label. */
void progressEnd(Progress *p);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_EASY_PROGRESS_H */
