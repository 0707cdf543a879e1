/* qvmask: masks what identifies the server (host names, addresses, user
 * names, e-mail addresses, secrets, keywords) in a directory, a .tar/.tar.gz
 * archive or a single file, in contents and names (source unit "qvmask",
 * message domain "qvmask").
 *
 *   qvmask [-s] [-d DOMAIN]... [-k KEYWORDFILE] [-M MAPFILE] [-o OUTPUT] TARGET
 *
 * A directory is masked in place; an archive or a file gives a masked copy
 * (-o, else NAME-masked.tar.gz / NAME-masked.EXT beside it). The map of
 * originals and masks stays on the server (kMaskMap, or -M); the report
 * "mask.txt" is written beside the output.
 */
#ifndef QUARN_MASK_QVMASK_H
#define QUARN_MASK_QVMASK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Exit codes. */
#define QVMASK_OK 0
#define QVMASK_PARTLY 1 /* some files are not masked (listed) */
#define QVMASK_USAGE 2
#define QVMASK_MAP 3    /* the map is refused or cannot be written */
#define QVMASK_TARGET 4 /* the target cannot be read or the output written */

int qvmaskMain(int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_MASK_QVMASK_H */
