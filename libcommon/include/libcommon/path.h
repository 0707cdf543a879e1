/* Path and file functions (source units "libcommon", "baseName",
 * "eraseExcessSlash", "realPath").
 *
 * Text functions take caller buffers with sizes and never allocate. makeDir
 * runs mkdir through the shell with the path escaped; createTempDir's default
 * parent is the system's temporary directory. Results 1/0 unless stated.
 * Reentrant; createTempDir draws its names from the kernel's random source.
 */
#ifndef QUARN_LIBCOMMON_PATH_H
#define QUARN_LIBCOMMON_PATH_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LC_PATH_SIZE 4097

/** Collapses runs of '/', drops a trailing '/' ("///" becomes "/"); length. */
int eraseExcessSlash(char *path);
/** Last component, one trailing '/' ignored; "" and "/" as they are; length. */
int baseName(const char *src, char *dst, size_t size);
/** Part before the last '/' after collapsing slashes; "." without one; "/"
 *  for a top-level name; length. */
int dirName(const char *path, char *dst, size_t size);
/** Cuts path at its last '/' in place ("/a" becomes "/"); 0 for "/" or a
 *  path without '/'. */
int parentPath(char *path);
/** Resolved absolute path and its length; when it cannot be resolved (or
 *  does not fit) src is copied and the result is 0. */
int realPath(const char *src, char *dst, size_t size);
int isDir(const char *path);
int isFile(const char *path);
int isAccessible(const char *path, int mode);
int isExecutable(const char *path);
/** Runs "mkdir [-p] -m MODE path" (mode 0 means 0777); 1 when it exits 0. */
int makeDir(const char *path, mode_t mode, int parents);
/** Creates each component of `path` below `base` (NULL or "" for none),
 *  skipping existing directories; 0 on failure (logged). */
int mkdirR(const char *base, const char *path, mode_t mode);
/** mkstemp on template (close-on-exec); 1 with *fd set, 0 (logged). */
int createTempFile(int *fd, char *template_);
/** Creates "parent/prefix.XXX" + 8 random characters, mode 0700 (XXX: the
 *  current milliseconds in hexadecimal); parent defaults to the system's
 *  /tmp and is created when missing. 1 with the name in buf, else 0. `seed`
 *  is accepted for compatibility. */
int createTempDir(char *buf, size_t size, const char *prefix, const char *parent,
                  unsigned int *seed);
/** "drwxr-xr-x" form of mode; buf. */
char *makeModeString(char *buf, size_t size, mode_t mode);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_LIBCOMMON_PATH_H */
