/* The declarations of strlcpy and strlcat that the C library's <string.h>
 * makes from glibc 2.38 on. The build check libcommon_libc_prototypes forces
 * this file into every unit of the library to show that the library builds
 * on a C library that has its own strlcpy/strlcat.
 */
#ifndef QUARN_LIBCOMMON_COMPAT_LIBC_STRLCPY_H
#define QUARN_LIBCOMMON_COMPAT_LIBC_STRLCPY_H

#include <stddef.h>
#include <sys/cdefs.h>

__BEGIN_DECLS
extern size_t strlcpy(char *__restrict __dest, const char *__restrict __src, size_t __n) __THROW;
extern size_t strlcat(char *__restrict __dest, const char *__restrict __src, size_t __n) __THROW;
__END_DECLS

#endif
