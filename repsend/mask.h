/* Masking of what rep_send sends (source unit "mask"): with QV_MASK=1 in the
 * environment, each file (or archive, or directory) of the send list is
 * replaced by a masked copy that qvmask writes into the run's private
 * temporary directory; the operator's files are never changed, and the map
 * stays on the server. When a copy cannot be masked, nothing is sent.
 */
#ifndef QUARN_REPSEND_MASK_H
#define QUARN_REPSEND_MASK_H

/* Exit code: masking was asked for and failed; nothing was sent. */
#define RS_MASK_FAILED 86

/* The folder below the temporary directory that holds the masked copies. */
#define RS_MASK_DIR "masked"

/** 1 when QV_MASK=1 asks for masking. */
int maskRequested(void);
/** With masking asked for, masks each entry of gParam.sendList into
 *  gParam.tmpDir/masked/N/NAME and puts the copies in its place. 0, or
 *  RS_MASK_FAILED (the list unchanged). Without it: 0, nothing done. */
int maskSendList(void);
/** Removes the masked copies (for the path that packs the whole temporary
 *  directory); 0 or -1. */
int maskRemoveCopies(void);

#endif /* QUARN_REPSEND_MASK_H */
