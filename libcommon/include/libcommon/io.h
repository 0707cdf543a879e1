/* Descriptor reader of the procedural tools (source units "io" and "io_fd").
 *
 * An Io reads ahead through an 8192-byte buffer and is driven through its
 * operation slots (write, writef, writeln, readln, getchar), never through the
 * functions directly; use the IO_* call macros, which pass the caller's source
 * file and line for the log messages. Only the descriptor back end exists: its
 * write operations answer IO_NOTSUP.
 *
 * An Io lives on its owner's stack, owns no memory, never closes its
 * descriptor, and belongs to one thread. A null object or buffer, a zero size
 * or a negative descriptor is an assertion failure.
 */
#ifndef QUARN_LIBCOMMON_IO_H
#define QUARN_LIBCOMMON_IO_H

#include <stddef.h>
#include <stdint.h>
#include <sys/select.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IO_OK 0
#define IO_ERROR (-1)
#define IO_FULL (-2)
#define IO_EOF (-3)
#define IO_TIMEOUT (-5)
#define IO_NOTSUP (-6)

#define IO_BUFSIZE 8192

typedef struct Io Io;
struct Io {
  char buffer[IO_BUFSIZE]; /* data read ahead */
  int32_t fill;            /* valid bytes in buffer */
  int64_t pos;             /* next byte to hand out */
  int32_t eof;             /* 1 once end of data or a read failure was met */
  int32_t fd;              /* descriptor read from */
  int32_t timeout;         /* ms per read; negative waits without limit */
  int (*write)(Io *, const char *file, int line, const char *buf, int len);
  int (*writef)(Io *, const char *file, int line, const char *fmt, ...);
  int (*writeln)(Io *, const char *file, int line, const char *buf, int len);
  int (*readln)(Io *, const char *file, int line, char *buf, size_t size);
  int (*getchar)(Io *, const char *file, int line, char *c);
};

#define IO_WRITE(io, buf, len) ((io)->write((io), __FILE__, __LINE__, (buf), (len)))
#define IO_WRITELN(io, buf, len) ((io)->writeln((io), __FILE__, __LINE__, (buf), (len)))
#define IO_READLN(io, buf, size) ((io)->readln((io), __FILE__, __LINE__, (buf), (size)))
#define IO_GETCHAR(io, c) ((io)->getchar((io), __FILE__, __LINE__, (c)))

/** Clears the object and installs the default operations. 1. */
int ioInitCommon(Io *io);
/** ioInitCommon, then reads `fd` waiting `timeout_ms` per read. 1. */
int ioInitFD(Io *io, int fd, int timeout_ms);
int ioIsEOF(Io *io);
int ioSetEOF(Io *io, int v);

int writeDefault(Io *io, const char *file, int line, const char *buf, int len);
int writefDefault(Io *io, const char *file, int line, const char *fmt, ...);
int writelnDefault(Io *io, const char *file, int line, const char *buf, int len);
/** One line with its newline into buf (NUL-terminated): 0 complete line (or a
 *  last line without newline), IO_FULL when size - 1 bytes came without a
 *  newline, IO_EOF, IO_TIMEOUT (the partial line is lost), IO_ERROR. */
int readlnDefault(Io *io, const char *file, int line, char *buf, size_t size);
int getcharDefault(Io *io, const char *file, int line, char *c);
/** Next byte: 0, IO_EOF, IO_TIMEOUT or IO_ERROR. */
int getcharFD(Io *io, const char *file, int line, char *c);

/** select() over the sets, EINTR retried; -1 ms waits without limit.
 *  0 ready, IO_TIMEOUT, IO_ERROR. */
int ioSelect(int nfds, fd_set *r, fd_set *w, fd_set *e, int64_t timeout_ms);
/** 1 readable, 0 timed out, -1 failure. Any descriptor number works. */
int ioSelectR(int fd, int64_t timeout_ms);
/** 2 writable, 0 timed out, -1 failure. */
int ioSelectW(int fd, int64_t timeout_ms);
/** 1 (readable) | 2 (writable), 0 timed out, -1 failure. */
int ioSelectRW(int fd, int64_t timeout_ms);

/** One read after waiting: byte count, with *status 0; 0 with IO_EOF or
 *  IO_TIMEOUT; -1 with IO_ERROR (logged). */
long ioReadFD(const char *file, int line, int fd, void *buf, size_t len, int64_t timeout_ms,
              int *status);
/** Reads until len bytes are in buf or the data ends: total, *status 0 (also
 *  for a short last piece), IO_EOF when nothing was left, IO_TIMEOUT, IO_ERROR. */
long ioReadAllFD(const char *file, int line, int fd, void *buf, size_t len, int64_t timeout_ms,
                 int *status);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_LIBCOMMON_IO_H */
