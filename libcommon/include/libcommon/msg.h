/* Message catalogue of the procedural tools.
 *
 * Each tool compiles in two tables of entries "ID<TAB>printf-format", each
 * ended by a NULL entry: English, and Japanese stored in EUC-JP. msgInit picks
 * one by LANG (compared without regard to case; "C" when unset):
 *   ja, ja_JP, ja_JP.eucJP, ja_JP.ujis, japanese, japanese.euc  Japanese as is
 *   ja_JP.SJIS, japanese.sjis                                    Japanese to Shift-JIS
 *   ja_JP.utf8, ja_JP.utf-8                                      Japanese to UTF-8
 *   anything else                                                English
 * For a Japanese choice setlocale(LC_ALL, LANG) must succeed, else English is
 * used. A table that cannot be converted is loaded unconverted.
 *
 * The catalogue is process-wide: load it at start-up, before other threads
 * run; lookups may then come from any thread.
 */
#ifndef QUARN_LIBCOMMON_MSG_H
#define QUARN_LIBCOMMON_MSG_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Loads a table chosen by LANG; 0, or -1 when an entry cannot be stored. */
int msgInit(const char *const *english, const char *const *japanese);
/** Loads `table` (NULL-ended) converting each entry from EUC-JP to `tocode`
 *  when that is not NULL; falls back to the unconverted table when the
 *  conversion fails. 0 or -1. Used by msgInit; open for tests and tools. */
int msgLoad(const char *const *table, const char *tocode);
/** Text after the TAB of the entry "id<TAB>...", *index its position (index
 *  may be NULL); "" and a negative index when absent or id is NULL. */
const char *msgFind(const char *id, int *index);
const char *msgGet(const char *id);
/** Prints one message and a newline: "ID : text" for IDs ending in W or E,
 *  else the text alone. 0, or -1 (and a lone newline on standard output) when
 *  id is NULL or unknown. */
int msgDsp(const char *id, ...);
int msgDspE(const char *id, ...);
int msgDspC(int cond, const char *id, ...);
int msgDspEC(int cond, const char *id, ...);
/** The message as msgDsp prints it, without the newline, cut to size; buf. */
char *msgGetV(char *buf, size_t size, const char *id, ...);
/** Number of entries loaded. */
int msgCount(void);
int msgFree(void);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_LIBCOMMON_MSG_H */
