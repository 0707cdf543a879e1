/* The launcher's payload (source units "modfile" and "depends").
 *
 * A payload is a run of item records appended behind any executable image and
 * ended by a 4-byte count; it is read from the end of the file backwards:
 *
 *   record N-1 ... record 0 | count
 *   record = data (len bytes) | len (4) | name (1024, NUL-terminated) | type (4)
 *
 * All integers are 32-bit unsigned, big-endian. Item 0 is the last record in
 * the file. The bytes are untrusted: QVModOpen refuses counts and lengths that
 * do not fit in the file, names without a NUL and names that would leave the
 * working directory ("..", absolute names, "/" anywhere but a leading "./"),
 * and never allocates more than the file's size for item data.
 *
 * Unpacking writes the items into a fresh working directory "qvcollect" +
 * 14-digit stamp, never following a link and never replacing a file. Not
 * thread-safe: one payload and one working directory per process.
 */
#ifndef QUARN_LAUNCHER_MODFILE_H
#define QUARN_LAUNCHER_MODFILE_H

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#define QV_NAME_SIZE 1024
#define QV_PATH_SIZE 4097
#define QV_EXT_TEXT 256

/* Units digit of the type code. */
#define QV_TYPE_OUTLINE 1
#define QV_TYPE_DETAIL 2
#define QV_TYPE_FILE 3
#define QV_TYPE_MODULE 4
#define QV_TYPE_COMMENT 5
#define QV_TYPE_EXTTABLE 6

typedef struct PayloadItem {
  int32_t type;
  uint32_t len;
  char *data; /* owned: len bytes and a NUL; NULL when left in the file */
  char name[QV_NAME_SIZE];
  int written;     /* set once unpacked */
  uint64_t offset; /* where the data lies in the payload file */
} PayloadItem;

typedef struct Payload {
  int count;
  PayloadItem *items; /* index 0 = last record in the file */
  int fd;             /* the payload file while items are left in it, else -1 */
} Payload;

/** Opens the payload at the end of `path`. The payload, or NULL with *code
 *  set: -2101 cannot open, -2103 a record reaches before the start of the
 *  file, -2104 short or malformed (count or length out of range, bad name),
 *  -2106 close failed, -2204 no memory. */
Payload *QVModOpen(const char *path, int *code);
/** The same from an open descriptor (read with pread, not closed). */
Payload *QVModOpenFd(int fd, int *code);
/** Opens the payload at the end of `path` with the same checks, keeping the
 *  file open: only the data of items of at most `loadLimit` bytes and of the
 *  texts the launcher reads (outlines, details, comments, extension tables,
 *  "QV_AUTORUN.env", "QVversion*") is read into memory; the other items stay
 *  in the file (data NULL) and SaveFiles copies them from there. */
Payload *QVModOpenIndex(const char *path, uint32_t loadLimit, int *code);
/** Frees the payload (closing its file) and sets *p to NULL; NULL is fine. */
void QVModClose(Payload **p);

/** 0 when `name` is an acceptable item name (NUL within the field, not empty,
 *  an optional leading "./" and then no "/", not "." or ".."), else -2104. */
int QVModCheckName(const char *field, size_t size);
/** The file name of an item inside the working directory (name without a
 *  leading "./"). */
const char *QVModFileName(const PayloadItem *item);

int FileType(int32_t type);         /* units digit */
int IsNotDeleteFlag(int32_t type);  /* tens digit set */
int IsExecPermitFlag(int32_t type); /* hundreds digit set */
/** 1 when the name ends in "_mainte", "_mainte_iil", "_mainte_t" or
 *  "_mainte_iil_t". */
int QVDepIsIIL(const char *name);

/** First item of exact type `type` whose name begins with `prefix` and
 *  contains `part` (either may be NULL or ""); NULL when none. */
PayloadItem *QVModGetItem(const Payload *p, int32_t type, const char *prefix, const char *part);
/** Item whose name equals `name`; NULL when none. */
PayloadItem *isFileAttached(const Payload *p, const char *name);
/** The outline item for the locale suffix: type 1 with the suffix in its
 *  name, else type 1 with "_c.". */
PayloadItem *QVModGetOutline(const Payload *p, const char *suffix);

/** "_euc.", "_utf8.", "_sjis." or "_c." for a LANG value (NULL: unset). */
const char *getLocaleSuffix(const char *lang);

/* ---- writing the format (qvpayload and the encrypted result) ---- */

/** Appends one record at the descriptor's position; 0, or -2105 (write) /
 *  -2104 (name too long or data over 4 GB - 1). */
int QVModWriteRecord(int fd, const char *name, int32_t type, const void *data, uint64_t len);
/** Appends the count; 0 or -2105. */
int QVModWriteCount(int fd, uint32_t count);
void QVModPutInt4(unsigned char *b, uint32_t v);
uint32_t QVModGetInt4(const unsigned char *b);

/* ---- the working directory ---- */

typedef struct QVWork {
  char stamp[16];                /* "%Y%m%d%H%M%S" */
  char workdir[32];              /* "qvcollect" + stamp */
  char basedir[QV_PATH_SIZE];    /* absolute path of the directory holding it */
  int basefd;                    /* that directory, -1 when not yet known */
  int workfd;                    /* the working directory, -1 when none */
  char (*created)[QV_PATH_SIZE]; /* result-path directories made, outermost first */
  int ncreated;
  int markfd; /* the run's item list, locked while the run lives; -1 when none */
} QVWork;

/* Name of the item list in the working directory: the names of everything
 * unpacked, NUL-separated. The running launcher holds a lock on it; a list
 * nobody holds marks the directory of a run that was killed. */
#define QV_RUN_MARK ".qvlaunch.items"

/** The process group of the start module while it runs (0 otherwise); a
 *  signal handler may end it with kill(-group, SIGTERM). */
extern volatile pid_t gQVModuleGroup;

void QVWorkInit(QVWork *w);
/** Walks (and creates, mode 0700) the result directory path from the current
 *  directory and stays in its last component. 0, -2201, -2202, -2204 or
 *  -2206 (malformed path). An empty path does nothing. */
int QVWorkEnterResultPath(QVWork *w, const char *resultPath);
/** Unpacks: stamp, working directory in the current directory, every item
 *  written (start modules and executable items mode 0700, comments with
 *  owner write); items left in the payload file are copied from it by the
 *  kernel where it can. 0 or -2201, -2102, -2104, -2105, -2106, -2203,
 *  -2204. */
int SaveFiles(Payload *p, QVWork *w, const char *resultPath);
/** Runs the start modules (highest index first) through /bin/sh inside the
 *  working directory, each in a process group of its own (given the terminal
 *  while it runs when the launcher has it); 1 when every one exited 0, else
 *  0. `interrupted` (may be NULL) is polled: once it is set no further module
 *  starts, and a module group still running is sent SIGTERM (SIGKILL when it
 *  has not ended within a few seconds). A module ended by the terminal's
 *  Ctrl-C sets it. A module outliving the launcher is sent SIGTERM. */
int ExecuteModule(const Payload *p, const QVWork *w, volatile int *interrupted);
/** Removes the written items from the working directory: all of them, or
 *  only those without the keep digit. */
void DeleteFiles(Payload *p, const QVWork *w, int all);
/** Removes the working directory and then, innermost first, the result-path
 *  directories the launcher created; each only when empty. */
void QVWorkRemove(QVWork *w);
/** Closes descriptors and frees the list. */
void QVWorkFree(QVWork *w);
/** Removes what a run left in its working directory (descriptor `workfd`)
 *  besides its results: the items named in the item list, the tools the
 *  start module unpacked (named in ".run.files"), the temporary directories
 *  of the collect definitions named in "qvinfo.dirs" (only "qvinfo.*"
 *  directories owned by this user), and those lists. */
void QVWorkClearRun(int workfd);
/** At a start in the directory `basefd`: clears (QVWorkClearRun) the working
 *  directories of killed runs — "qvcollect" + 14 digits, directories owned by
 *  this user and writable by no one else, with an item list of this user
 *  that no live run holds — and removes each when nothing else is left. */
void QVWorkSweep(int basefd);

/* ---- extension table, auto-run and versions ---- */

typedef struct ExtFunc {
  char module[QV_EXT_TEXT];
  char description[QV_EXT_TEXT];
  char options[QV_EXT_TEXT];
} ExtFunc;

typedef struct ExtTable {
  ExtFunc *recs;
  int count;
} ExtTable;

/** Reads the extension table for the suffix into *t (empty when the payload
 *  has none): 0, QV_EXIT_EXT_TABLE (104: tables present but none fits) or
 *  QV_EXIT_NO_MEMORY (105), the launcher's exit codes (exitcode.h). */
int ParseExtFuncDefFile(const Payload *p, const char *suffix, ExtTable *t);
void FreeExtTable(ExtTable *t);
/** Index of the first record with an option word equal to `option`, or -1. */
int FindExtFunc(const ExtTable *t, const char *option);
/** Index selected by "QV_AUTORUN.env", or -1. */
int checkAutoRun(const Payload *p, const ExtTable *t);

/** Prints the version lines of the locale's version item to `out`:
 *  component lines with `component` (without their TAB unless `product` is
 *  set too), product lines with `product`. 0, or QV_EXIT_NO_VERSION (7)
 *  when there is no version item for the suffix. */
int dispUpdateVersion(const Payload *p, const char *suffix, int component, int product, FILE *out);

#endif /* QUARN_LAUNCHER_MODFILE_H */
