/* rep_send: the operator's tool for sending collected files or a result
 * archive of the easy collection to the support centre under an incident
 * number (through quarnics) or as an event record, or, on partition-managed
 * machines, through the partition manager's event command.
 *
 * Procedural: one process-wide parameter record (gParam) filled by the
 * start-up and read by the sending paths and the archive selection. Results
 * are the tool's exit codes (0 success, small positive codes) unless a
 * function says otherwise. Single-threaded; the Ctrl-C handler reads the
 * record (temporary directory, hard links) asynchronously.
 */
#ifndef QUARN_REPSEND_H
#define QUARN_REPSEND_H

#include <signal.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include "libcommon.h"

#define RS_PATH_SIZE 4097
#define RS_INCNO_SIZE 256
#define RS_VERSION "SND_1.2.0L"

/* Exit codes. */
enum {
  RS_OK = 0,
  RS_QUIT = 1,
  RS_BAD_CONF = 64,
  RS_BAD_OPTION = 65,
  RS_NO_TMPDIR = 66,
  RS_NO_MESSAGES = 67,
  RS_NOT_ROOT = 68,
  RS_TOO_LARGE = 69,
  RS_SEND_FAILED = 70,
  RS_NO_PACKAGE = 71,
  RS_NO_INCIDENT = 72,
  RS_NOT_WRITTEN = 73,
  RS_COPY_FAILED = 74,
  RS_NO_HOSTNAME = 75,
  RS_NO_CONF = 76, /* rep_send.conf missing: not an error */
  RS_NO_ARCHIVE_FILE = 78,
  RS_NO_ARCHIVE = 79,
  RS_EXTRACT_FAILED = 80,
  RS_NO_EXTRACTOR = 81,
  RS_ZONE = 82,
  RS_BUSY = 83,
  RS_BAD_SEND_TYPE = 84,
  RS_NO_OSINFO = 85,
  RS_BAD_INCIDENT = 255
};

/* Extraction modes. */
enum {
  EXT_NONE = 100,
  EXT_AUTO_OPT = 101,   /* -z: automatic within the size limit */
  EXT_FIRST_OPT = 102,  /* -1: first carved file */
  EXT_MANUAL_OPT = 103, /* -u: by hand */
  EXT_AUTO = 104,       /* -s or answer 1 */
  EXT_FIRST = 105,      /* answer 2 */
  EXT_MANUAL = 106      /* answer 3 */
};

enum { SEND_INCIDENT = 0, SEND_EVENT = 1 };

/* The file a hard link made for a shortened name shares: the link is removed
 * only while it still names that file and the file keeps another name. */
typedef struct RepSendLinkId {
  dev_t dev;
  ino_t ino;
} RepSendLinkId;

typedef struct RepSendParam {
  volatile int trap; /* 1: Ctrl-C cleans up and ends the run */
  int silent;
  char logFile[RS_PATH_SIZE];
  char logDir[RS_PATH_SIZE]; /* -P, "" when none */
  int logOpened;
  Vc files;    /* -F, no duplicates */
  Vc sendList; /* what is sent, no duplicates */
  char incidentNo[RS_INCNO_SIZE];
  int incidentFromOption;          /* the number came with -I */
  char incidentFile[RS_PATH_SIZE]; /* -N */
  long maxSize;                    /* KB, one file */
  long maxTotal;                   /* KB, all files */
  int reportOptionErrors;          /* cleared by -Z */
  int interactive;                 /* -R */
  int extractMode;
  int hasExtractor;          /* qvextract beside the program */
  char tmpDir[RS_PATH_SIZE]; /* temporary directory in use, "" when none */
  int tmpLockFd;             /* the temporary directory, locked while in use */
  Vc hardLinks;              /* the names made, as made (not resolved) */
  RepSendLinkId *linkIds;    /* one per hard link */
  int linkIdCap;
  volatile pid_t childPid;       /* the command running, 0 when none */
  volatile sig_atomic_t exiting; /* a signal is ending the run */
  int sendType;
  char progDir[RS_PATH_SIZE]; /* directory of argv[0] */
} RepSendParam;

extern RepSendParam gParam;

/* The one-letter machine-type code this program was built with: "K" and "A"
 * select the partition manager's (blade) path, any other the single path. */
extern const char kRepSendMachineType;

/* ---- start-up, options, configuration, incident numbers ---- */

/** The whole run; the exit code. */
int repSendMain(int argc, char **argv);
/** Sets every field of gParam to its default for a program at argv0. */
void initParam(const char *argv0);
void freeParam(void);

/** Parses one command line (argv[0] is the program name) into gParam.
 *  0, 65 (option error) or 81 (extraction asked without qvextract); always 0
 *  once -Z was seen. */
int parseOption(int argc, char **argv);
/** An option text from the environment: white space folded to single blanks,
 *  parsed as the words after "rep_send". 0 for NULL or empty text. */
int parseExportOption(const char *text);
/** 1 when the option text holds the cancel switch "-C". */
int hasCancelSwitch(const char *text);

/** KB of a size value "N", "NKB" or "NMB" (any case); -1 when refused. */
long convSizeString(const char *text);
/** Parses the text of rep_send.conf into the two limits (unchanged when the
 *  file does not set them). 0 or 64. */
int parseConfText(const char *text, size_t len, long *maxSize, long *maxTotal);
/** Reads "rep_send.conf" of the current directory: 0, 64 or 76 (missing). */
int readConfFile(const char *path);

/** 0 when `no` is 1 to 13 letters, digits or "-", else -1. */
int checkIncidentNo(const char *no);
/** The first line of an incident file's text (at most 255 characters, line
 *  end removed) into buf when it is a valid number: 0, else -1. */
int incidentFromText(const char *text, char *buf, size_t size);
/** The number in a launcher path's base name, between its first "_" and the
 *  first "." after it: 0 with a valid number in buf, else -1. */
int incidentFromLauncher(const char *path, char *buf, size_t size);
/** Reads the incident file (the -N path, or "incident.txt" beside the first
 *  file of the send list) into gParam when it holds a valid number. */
void readIncidentFile(void);
/** Writes the incident number to the -N path or to "incident.txt" in each
 *  directory of the send list; failures are logged only. */
void outputIncidentNo(void);
/** Finds or asks the incident number: 0, 1 (quit) or 72. */
int inputIncidentNo(void);

/** Asks `prompt` until the answer is one of y/n/q (any case); end of input
 *  counts as q. Returns 'y', 'n' or 'q'. */
int checkYNQ(const char *prompt);
/** Reads one answer line (at most 255 characters, line end removed) into
 *  buf. 0, or -1 at the end of input. */
int readAnswer(char *buf, size_t size);
/** KB of a file size, rounded up. */
long sizeKB(long long bytes);
/** Every file of `list` within the limits: 0, else -1 (logged). */
int checkSendSize(const Vc *list);
/** Every name of `list`, and the file it resolves to, free of line breaks
 *  (the send list holds one name a line): 0, else 65 (shown and logged). */
int checkSendNames(const Vc *list);
/** At most `max` characters of `text` for a log line: printable ASCII as it
 *  is (a backslash doubled), anything else as \xNN, "..." when cut. */
void escapeText(const char *text, size_t max, char *buf, size_t size);
/** 1 when a file taken as input rather than named by the operator can be
 *  trusted: a regular file of root or of the caller that no one else may
 *  write. */
int isTrustedFile(const struct stat *st);

/** Prints a message unless silent (the message functions of libcommon). */
void show(const char *id, ...);
/** Logs to the application log. */
#define RSLOG(...) logApp(__LINE__, NULL, __VA_ARGS__)

/** Shell word for `text`: single-quoted, inner quotes escaped; "" when it
 *  does not fit. */
char *shQuote(const char *text, char *buf, size_t size);
/** Clears the screen through the "clear" command unless silent. */
void clearScreen(void);

/* ---- sending paths ---- */

/** Runs a simple command like procExec, recording the child so that a
 *  signal ending rep_send ends it too. */
int runCommand(const char *command, int flags);
/** Removes what runs killed outright left: temporary directories of
 *  rep_send under /tmp, root's, unlocked and older than a second, and the
 *  hard links they recorded (each only while it still names the file it was
 *  made for and that file keeps another name). */
void removeLeftovers(void);

int sendFile(void);
int sendFileSingle(void);
int sendFileBlade(void);
/** The shortened name of a base name ("extract.tar." becomes "ext.tar."),
 *  0 when the name needs none (buf holds the name unchanged). */
int shortenedName(const char *base, char *buf, size_t size);
int makeEventInfo(const char *path);
int creatMsgFile(const char *dir);
int getMadmHostName(char *buf, size_t size);
int getOSInfo(char *name, size_t nameSize, char *version, size_t versionSize);
long getUTCOffset(time_t t);
/** The event time text: "YYYY/MM/DD-hh:mm:ss" and the offset "+hhmm". */
void eventTimeText(time_t t, char *buf, size_t size);
int callSendEventCommand(void);
/** Removes the recorded temporary directory `path`: 0, the remover's exit
 *  status, or -1 when refused. Also run from the Ctrl-C handler: rm is
 *  started without a shell and without allocating. */
int removeTmpDir(const char *path);
/** Removes the temporary directory and every hard link made (both recorded
 *  in gParam), with the ending signals held back meanwhile; `where` names the
 *  caller in the log. */
void cleanUpSending(const char *where);
/** Handler of Ctrl-C, SIGTERM and SIGHUP: ends the running command, removes
 *  the temporary directory and the hard links made, and ends with 1. Ctrl-C
 *  does nothing while the trap flag is off. */
void trapSigInt(int sig);
void installTrap(void);

/* ---- archive selection and extraction ---- */

int selRsltExtrctSzChck(int argc, char **argv);
/** The archive to send into `list`: 0, 1, 65 or 79. */
int selResultArcFile(Vc *list, int argc, char **argv);
/** Lists candidates into `names` (full lines), only those isTrustedFile
 *  accepts as found (never a link); their number. */
int arcFileGets(Vc *names);
/** " YYYY/MM/DD hh:mm:ss " of a base name. */
void getArcMKTime(const char *base, char *buf, size_t size);
/** The size column for a byte count (" NKB " or " N.NMB "). */
void arcSizeText(long long bytes, char *buf, size_t size);
/** Runs the extraction method of gParam on `archive`; the output it asks
 *  for (a fresh name beside the archive) into `output` ("" when nothing ran).
 *  0 or the extraction program's status. */
int procExtractMethod(const char *archive, char *output, size_t size);
/** Replaces the list's entry with the extraction output `output` once it is
 *  there as this user's regular file: 0, else -1 (SND00019E). */
int resetArchive(Vc *list, const char *output);

#endif /* QUARN_REPSEND_H */
