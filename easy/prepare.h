/* prepare: the pattern runner of the easy collection (source unit "prepare",
 * message domain "prepare").
 *
 * Runs collect-definition files ("patterns") one after the other and turns
 * what they report into the collect list of qvcollect and the delete list of
 * qvclean. Each pattern is asked for its product first ("PATTERN -m"); one
 * whose product is not installed (or of another version) is skipped unless
 * "-n". Two kinds, told by the file name's ending (any case):
 *   "_mainte_iil_t", "_mainte_iil"  definition script: "FILE=path[,TYPE=SMALL][,DEL=YES]"
 *                                   lines name the files to gather;
 *   "_mainte_t", "_mainte"          maintenance script: gathers into a temporary
 *                                   directory of its own (first argument) and
 *                                   reports progress as numbers counting down.
 * A progress line is shown per pattern. The scripts' standard error goes to a
 * private temporary file (mkstemp, 0600) and then into the log.
 */
#ifndef QUARN_EASY_PREPARE_H
#define QUARN_EASY_PREPARE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum PrepareKind { PREPARE_UNKNOWN = 0, PREPARE_DEFINITION = 1, PREPARE_MAINTENANCE = 2 };

/** Kind of a pattern from its file name. */
int prepareKind(const char *name);

/** Splits a "FILE=" line of a definition script: the path (trimmed) into
 *  path, *small / *del set for the trailing ",TYPE=SMALL" / ",DEL=YES"
 *  attributes (any case, any order, blanks around them allowed). 1 for a
 *  "FILE=" line, 0 for any other line. */
int prepareFileLine(const char *line, char *path, size_t size, int *small, int *del);

/** The program: 0 done, 1 cancelled, 2 no product installed, 3 installation
 *  check finished, 64 a list or the log cannot be opened, 65 option error. */
int prepareMain(int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_EASY_PREPARE_H */
