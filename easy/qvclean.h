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
 * An entry is judged by where it really is: the directory holding it is
 * opened once and judged by the kernel's name for that descriptor, and the
 * entry is removed relative to it (unlinkat). Directories are walked by
 * descriptor, each level opened with O_NOFOLLOW from its parent, so a
 * directory swapped for a link mid-walk, "..", or a planted link in a parent
 * never lets it remove anything outside. A symbolic link is an entry to
 * remove, never followed. "." and ".." that a pattern did not name are
 * dropped from its matches. The delete list itself must be a regular file
 * of root (or the caller) that nobody else may write. The fixed places come
 * from quarnSysPath, so a test build keeps them below its sandbox root.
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
/** 1 when the entry `path` names (its directory resolved, a final link
 *  taken as itself) may be removed, else 0. */
int qvcleanAllowed(const char *path);

/** The program: 0 after the list was worked through, 64 when the delete list
 *  cannot be opened or counted or is refused (a link, not a regular file,
 *  another user's, writable by others), 65 usage error. */
int qvcleanMain(int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_EASY_QVCLEAN_H */
