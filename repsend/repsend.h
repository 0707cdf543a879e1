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

#include <stddef.h>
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

typedef struct RepSendParam {
  volatile int trap;  /* 1: Ctrl-C cleans up and ends the run */
  int silent;
  char logFile[RS_PATH_SIZE];
  char logDir[RS_PATH_SIZE]; /* -P, "" when none */
  int logOpened;
  Vc files;    /* -F, no duplicates */
  Vc sendList; /* what is sent, no duplicates */
  char incidentNo[RS_INCNO_SIZE];
  int incidentFromOption; /* the number came with -I */
  char incidentFile[RS_PATH_SIZE]; /* -N */
  long maxSize;  /* KB, one file */
  long maxTotal; /* KB, all files */
  int reportOptionErrors; /* cleared by -Z */
  int interactive;        /* -R */
  int extractMode;
  int hasExtractor; /* qvextract beside the program */
  char tmpDir[RS_PATH_SIZE]; /* temporary directory in use, "" when none */
  Vc hardLinks;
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
 *  in gParam), with Ctrl-C held back meanwhile; `where` names the caller in
 *  the log. */
void cleanUpSending(const char *where);
void trapSigInt(int sig);
void installTrap(void);

/* ---- archive selection and extraction ---- */

int selRsltExtrctSzChck(int argc, char **argv);
/** The archive to send into `list`: 0, 1, 65 or 79. */
int selResultArcFile(Vc *list, int argc, char **argv);
/** Lists candidates into `names` (full lines); their number or -1. */
int arcFileGets(Vc *names);
/** " YYYY/MM/DD hh:mm:ss " of a base name. */
void getArcMKTime(const char *base, char *buf, size_t size);
/** The size column for a byte count (" NKB " or " N.NMB "). */
void arcSizeText(long long bytes, char *buf, size_t size);
int procExtractMethod(const char *archive);
int resetArchive(Vc *list);

#endif /* QUARN_REPSEND_H */
