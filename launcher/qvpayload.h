/* qvpayload: the project's payload tool.
 *
 *   qvpayload pack OUTPUT LAUNCHER TYPE:NAME:FILE ...
 *       writes OUTPUT (mode 0755): LAUNCHER followed by one record per item,
 *       the first item given becoming item 0; OUTPUT appears complete or not
 *       at all.
 *   qvpayload list FILE
 *       one line per item: index, type, length, name (TAB-separated).
 *   qvpayload extract FILE NAME|#INDEX [OUTFILE]
 *       writes the item's data to OUTFILE (created, never replacing an
 *       existing file) or to standard output.
 *
 * Exit codes: 0 done, 1 usage error, 2 the payload cannot be read, 3 an item
 * cannot be found, 4 a file cannot be read or written.
 */
#ifndef QUARN_LAUNCHER_QVPAYLOAD_H
#define QUARN_LAUNCHER_QVPAYLOAD_H

int qvpayloadMain(int argc, char **argv);

#endif /* QUARN_LAUNCHER_QVPAYLOAD_H */
