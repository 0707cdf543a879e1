// Message tables of rep_send ("ID<TAB>format", NULL-ended).
#ifndef QUARN_REPSEND_MESSAGES_H
#define QUARN_REPSEND_MESSAGES_H

extern const char* const kRepSendMessagesEn[];
extern const char* const kRepSendMessagesJa[];

/// Loads the table chosen by LANG (libcommon's msgInit): 0 or -1.
int loadRepSendMessages();

#endif  // QUARN_REPSEND_MESSAGES_H
