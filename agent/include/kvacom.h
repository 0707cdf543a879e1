/* The remote-messaging agent library as the suite calls it.
 *
 * The agent is installed separately on a server; its library carries every
 * exchange with the support centre. This header declares the five calls the
 * suite relies on, with the argument conventions it uses. The suite's own code
 * and the stand-in library both include it, so the two
 * sides cannot drift apart.
 *
 * Every call returns 0 on success and a failure code otherwise.
 *
 * Order of use: KVA_GetStatus, KVA_StartComm (opens a period of
 * communication), any number of KVA_Communicate, KVA_StopComm (closes the
 * period). KVA_GetID may be called at any time.
 */
#ifndef KVACOM_H
#define KVACOM_H

#ifdef __cplusplus
extern "C" {
#endif

/* Status values written by KVA_GetStatus. */
#define KVA_STATUS_OPERATING 0x20
#define KVA_STATUS_MAINTENANCE 0x10000
#define KVA_STATUS_STOPPED 0x20000
#define KVA_STATUS_MAINTENANCE_STOPPED 0x30000

/* Results of KVA_Communicate that the senders handle specially. */
#define KVA_RESULT_BUSY (-400) /* the agent is busy; try again later */
#define KVA_RESULT_TIMEOUT 24  /* the exchange timed out */

/* Sending-side error types in KvaCommResult.errType. */
#define KVA_ERRTYPE_NONE 0
#define KVA_ERRTYPE_SMTP 1
#define KVA_ERRTYPE_HTTP 2

/* The record KVA_Communicate fills; the caller zeroes it before the call. */
typedef struct KvaCommResult {
  int errType;  /* sending side that failed: KVA_ERRTYPE_* */
  int errCode;  /* that side's own error code */
  int reserved; /* not read by the suite */
} KvaCommResult;

/* Opens a period of communication. `mode` is 0 (synchronous); `out` points to
 * an int the caller sets to 0 and never reads back (may be NULL). */
int KVA_StartComm(int mode, int* out);

/* Closes the period of communication. */
int KVA_StopComm(void);

/* Writes the agent's status (KVA_STATUS_*) into `*status`. `flags` is 0. */
int KVA_GetStatus(int flags, int* status);

/* Writes the machine identifier into `*id`. */
int KVA_GetID(int* id);

/* One exchange inside a period. A notification passes arg1 0, count 0 and a
 * NUL-terminated text (or NULL) as `data`; a data transfer passes arg1 0, the
 * number of files and an array of that many file paths (char**) as `data`.
 * The return value is the agent library's error code; `result` receives the
 * sending side's error type and code. */
int KVA_Communicate(unsigned long op, int arg1, int count, void* data, KvaCommResult* result);

#ifdef __cplusplus
}
#endif

#endif /* KVACOM_H */
