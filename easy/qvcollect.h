/* qvcollect: copies the files and directories named in a collect list into an
 * output directory, keeping each path below it with its content, mode
 * (set-id and sticky bits too), owner, group and times, and writes one result
 * line per item (source unit "qvcollect", message domain "qvcollect").
 *
 * Destinations never leave the output directory: the source path is
 * normalised lexically (".." cannot climb above the output directory),
 * directories are made and entered without following symbolic links, and
 * files are created exclusively (O_EXCL|O_NOFOLLOW), so a copy that exists
 * already is reported "Already gathered before, skip." and left untouched.
 *
 * The list reader takes the expansion step as a function, so tests and the
 * fuzz target can feed it without touching the file system. Single-threaded
 * apart from the progress thread (progress.h).
 */
#ifndef QUARN_EASY_QVCOLLECT_H
#define QUARN_EASY_QVCOLLECT_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVC_PATH_SIZE 4097
#define QVC_LINE_SIZE 8192

typedef struct QvcItem {
  char *path;           /* owned text: path, or the comment line */
  int comment;          /* 1 for a comment line of the list */
  int expanded;         /* 1 when it came from a pattern or a directory walk */
  struct QvcItem *next; /* next item in list order */
} QvcItem;

typedef struct QvcList {
  QvcItem *head;
  QvcItem *tail;
  long count;
} QvcList;

void qvcListInit(QvcList *l);
/** Appends a copy of text; 0, or -1 when memory runs out. */
int qvcListAdd(QvcList *l, const char *text, int comment, int expanded);
void qvcListFree(QvcList *l);

/** One line of the collect list (line end removed, blanks trimmed): 0 for a
 *  comment or empty line (the trimmed text in out), 1 for a path or pattern
 *  (slash runs collapsed, a trailing "/" kept off). */
int qvcParseLine(const char *raw, char *out, size_t size);
/** 1 when `match`, expanded from `pattern`, is kept: a match whose "." or
 *  ".." component stands where the pattern had something else is dropped. */
int qvcKeepMatch(const char *pattern, const char *match);

/** Expansion of one pattern: adds its items to the list; 0, or -1 when memory
 *  runs out. The default globs (no-check) and walks directories. */
typedef int (*QvcExpandFn)(void *ctx, const char *pattern, QvcList *out);
int qvcExpandDefault(void *ctx, const char *pattern, QvcList *out);

/** Reads a collect list from `in` (lines of at most 8191 characters; longer
 *  ones are read in parts). 0, or -1 when memory runs out. */
int qvcReadList(FILE *in, QvcList *list, QvcExpandFn expand, void *ctx);

/** Destination of a source path below the output directory: the source
 *  normalised lexically, relative, without "." and without ".." climbing
 *  above the top (so "/a/../../b" gives "b"); "" for the output directory
 *  itself. The length, or -1 when it does not fit. */
int qvcDestRelative(const char *src, char *out, size_t size);

/** The program: exit code 0, 64 (failure before or outside the items), or
 *  1 (SIGINT). */
int qvcollectMain(int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_EASY_QVCOLLECT_H */
