/* What the stand-in agent library adds to the agent's interface: its own
 * failure codes, and where it keeps its settings, journal and inbox.
 *
 * Only tests and tools that drive the stand-in include this; the suite's
 * programs know nothing beyond kvacom.h. README.md beside the library
 * describes the settings file and the journal.
 */
#ifndef KVACOM_STANDIN_H
#define KVACOM_STANDIN_H

/* Failure codes of the stand-in (the journal records them as results). */
#define KVA_E_NOPERIOD (-901)   /* exchange or stop outside a period */
#define KVA_E_BADARG (-902)     /* null pointer, bad count or null path */
#define KVA_E_UNREADABLE (-903) /* a path of a data transfer cannot be read */
#define KVA_E_INPERIOD (-904)   /* start while a period is already open */
#define KVA_E_SPOOL (-905)      /* the journal, state or inbox cannot be written */
#define KVA_E_SETTINGS (-906)   /* the settings file is unreadable or invalid */

/* Fixed locations; with QUARN_TEST_ROOT set they lie under that root. The
 * environment variables KVACOM_CONF and KVACOM_SPOOL override them. */
#define KVA_STANDIN_SETTINGS "/opt/KDRWkva/etc/kvacom.conf"
#define KVA_STANDIN_SPOOL "/opt/KDRWkva/spool"
/* Inside the spool directory. */
#define KVA_STANDIN_JOURNAL "journal.log"
#define KVA_STANDIN_INBOX "inbox"
#define KVA_STANDIN_STATE "state"

#endif /* KVACOM_STANDIN_H */
