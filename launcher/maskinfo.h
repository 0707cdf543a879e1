/* Masking in the easy collection (source unit "maskinfo"): a payload that
 * carries "qvmask.gz" can mask the collected tree before it is archived; the
 * item "QV_MASK.env" (or QV_MASK=1 in the environment) asks for it.
 */
#ifndef QUARN_LAUNCHER_MASKINFO_H
#define QUARN_LAUNCHER_MASKINFO_H

#include "modfile.h"

/** The payload item of the masking tool. */
#define QV_MASK_ITEM "qvmask.gz"
/** The payload item that asks for masking. */
#define QV_MASK_ENV_ITEM "QV_MASK.env"

/** The line "qvlaunch -i" shows for masking, in the language of the chosen
 *  message table. */
const char *qvMaskInfoText(void);
/** Sets QV_MASK=1 for the collection when the payload asks for masking. */
void qvMaskFromPayload(const Payload *p);

#endif /* QUARN_LAUNCHER_MASKINFO_H */
