/* qvclean: removes what a collection left behind, as named by shell patterns
 * in a delete list, but only inside the places where removal is safe (source
 * unit "qvclean", message domain "qvclean"):
 *
 *  - below the fixed temporary roots /tmp, /var/tmp and
 *    /opt/SUNWexplo/output (never a root itself);
 *  - a directory the caller permits on the command line, and what lies below
 *    it (compared by path components: permitting /home/u/work does not permit
 *    /home/u/workshop); never below /var/ and never "/" as a whole;
 *  - deep paths below /var/ (more than three "/", such as /var/opt/x/y).
 *
 * A path is judged by where it really is: the resolved path of what it names
 * and the resolved directory holding its entry must both be allowed, so a
 * symbolic link pointing out of these places, "..", or a planted link in a
 * parent never lets it remove anything outside. The fixed places come from
 * quarnSysPath, so a test build keeps them below its sandbox root.
 */
#ifndef QUARN_EASY_QVCLEAN_H
#define QUARN_EASY_QVCLEAN_H

#ifdef __cplusplus
extern "C" {
#endif

/** Sets the permitted directories (operands), each resolved when it exists
 *  (so "." works); ignored: "/", the sandbox root, and a relative name that
 *  does not exist. Copies are kept. */
void qvcleanSetPermitted(int count, char **dirs);
/** 1 when `path` may be removed, else 0. */
int qvcleanAllowed(const char *path);

/** The program: 0 after the list was worked through, 64 when the delete list
 *  cannot be opened or counted, 65 usage error. */
int qvcleanMain(int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_EASY_QVCLEAN_H */
