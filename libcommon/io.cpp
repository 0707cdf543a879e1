// Descriptor reader (units "io" for the object and its defaults, "io_fd" for
// the descriptor back end and the waiting reads).
#include "libcommon/io.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "internal.h"

// Unit names for the assertion and log macros: "io" for the object and its default slots, "io_fd"
// for the descriptor back end and the waits; the death tests match these names in the reports.
static const char kUnitIo[] = "io";
static const char kUnitFd[] = "io_fd";

// Default write slot installed by ioInitCommon: it writes nothing, answers IO_NOTSUP and logs only
// from level 20 on.
int writeDefault(Io* io, const char* file, int line, const char* buf, int len) {
  (void)io, (void)file, (void)line, (void)buf, (void)len;
  LC_LOG_DBG(LC_LEVEL >= 20, kUnitIo, "%s", "no process here");
  return IO_NOTSUP;
}

int writefDefault(Io* io, const char* file, int line, const char* fmt, ...) {
  (void)io, (void)file, (void)line, (void)fmt;
  LC_LOG_DBG(LC_LEVEL >= 20, kUnitIo, "%s", "no process here");
  return IO_NOTSUP;
}

// Writes through the object's own write slot, then adds a newline write unless buf already ends in
// one; the result is that of the first write, and the newline write's result is dropped. With len
// 0 the test short-circuits before buf[-1] and only a newline is added.
int writelnDefault(Io* io, const char* file, int line, const char* buf, int len) {
  LC_ASSERT(kUnitIo, io != NULL);
  LC_ASSERT(kUnitIo, buf != NULL);
  if (io->write == NULL) return IO_NOTSUP;
  int r = io->write(io, file, line, buf, len);
  if (len <= 0 || buf[len - 1] != '\n') io->write(io, file, line, "\n", 1);
  return r;
}

int getcharDefault(Io* io, const char* file, int line, char* c) {
  (void)io, (void)file, (void)line, (void)c;
  LC_LOG_DBG(LC_LEVEL >= 20, kUnitIo, "%s", "no process here");
  return IO_EOF;
}

int ioInitCommon(Io* io) {
  LC_ASSERT(kUnitIo, io != NULL);
  memset(io, 0, sizeof *io);
  io->fd = -1;
  io->write = writeDefault;
  io->writef = writefDefault;
  io->writeln = writelnDefault;
  io->readln = readlnDefault;
  io->getchar = getcharDefault;
  return 1;
}

// Only getchar changes; readln stays readlnDefault, which recognises getcharFD and copies from its
// buffer directly. The time-out goes to every ioReadFD; a negative value blocks.
int ioInitFD(Io* io, int fd, int timeout_ms) {
  LC_ASSERT(kUnitFd, io != NULL);
  LC_ASSERT(kUnitFd, fd >= 0);
  ioInitCommon(io);
  io->fd = fd;
  io->timeout = timeout_ms;
  io->getchar = getcharFD;
  return 1;
}

int ioIsEOF(Io* io) {
  if (io == NULL) {
    LC_LOG_APP(LC_LEVEL >= 0, kUnitIo, "%s", "invalid param");
    return 0;
  }
  return io->eof;
}

int ioSetEOF(Io* io, int v) {
  if (io == NULL) {
    LC_LOG_APP(LC_LEVEL >= 0, kUnitIo, "%s", "invalid param");
    return 0;
  }
  // Only exactly 1 sets the flag; any other value, 2 included, clears it.
  io->eof = (v == 1) ? 1 : 0;
  return io->eof;
}

// Returns 0 once any descriptor is ready, IO_TIMEOUT when none is, and IO_ERROR on any failure but
// EINTR. The timeval is rebuilt on each pass, so an interrupted wait starts over with the full
// time-out; 1500 ms gives tv_sec 1 and tv_usec 500000.
int ioSelect(int nfds, fd_set* r, fd_set* w, fd_set* e, int64_t timeout_ms) {
  LC_ASSERT(kUnitFd, nfds >= 1);
  LC_ASSERT(kUnitFd, r != NULL || w != NULL || e != NULL);
  LC_ASSERT(kUnitFd, nfds <= FD_SETSIZE);
  for (;;) {
    struct timeval tv;
    struct timeval* ptv = NULL;
    // Any negative time-out waits without limit (a negative timeval would
    // only make select fail).
    if (timeout_ms >= 0) {
      tv.tv_sec = static_cast<time_t>(timeout_ms / 1000);
      tv.tv_usec = static_cast<suseconds_t>((timeout_ms % 1000) * 1000);
      ptv = &tv;
    }
    int n = select(nfds, r, w, e, ptv);
    if (n > 0) return 0;
    if (n == 0) return IO_TIMEOUT;
    if (errno == EINTR) continue;
    char eb[128];
    LC_LOG_APP(LC_LEVEL >= 0, kUnitFd, "*** failed to select():%s",
               lc::errText(errno, eb, sizeof eb));
    return IO_ERROR;
  }
}

// poll() rather than fd_set: a descriptor above FD_SETSIZE must not write past
// the set. The results are those of the select form.
static int pollOne(int fd, short events, int64_t timeout_ms) {
  LC_ASSERT(kUnitFd, fd >= 0);
  int ms = timeout_ms < 0 ? -1 : (timeout_ms > INT_MAX ? INT_MAX : static_cast<int>(timeout_ms));
  for (;;) {
    struct pollfd p;
    p.fd = fd;
    p.events = events;
    p.revents = 0;
    int n = poll(&p, 1, ms);
    if (n > 0) {
      int res = 0;
      // Hang-up and errors count as readable: the read then reports them.
      if (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) res |= (events & POLLIN) ? 1 : 0;
      if (p.revents & (POLLOUT | POLLERR | POLLNVAL)) res |= (events & POLLOUT) ? 2 : 0;
      // Whenever poll reported anything, one requested direction is set, because callers read 0 as
      // a time-out; a hang-up with only POLLOUT asked gives 2. The result is bit 1 for readable,
      // bit 2 for writable, 0 on time-out and -1 on failure.
      if (res == 0) res = (events & POLLIN) ? 1 : 2;
      return res;
    }
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    char eb[128];
    LC_LOG_APP(LC_LEVEL >= 0, kUnitFd, "*** failed to select():%s",
               lc::errText(errno, eb, sizeof eb));
    return -1;
  }
}

int ioSelectR(int fd, int64_t timeout_ms) { return pollOne(fd, POLLIN, timeout_ms); }
int ioSelectW(int fd, int64_t timeout_ms) { return pollOne(fd, POLLOUT, timeout_ms); }
int ioSelectRW(int fd, int64_t timeout_ms) { return pollOne(fd, POLLIN | POLLOUT, timeout_ms); }

// Reads once, so fewer than len bytes is normal. It returns the count with IO_OK, 0 with IO_EOF or
// IO_TIMEOUT, or -1 with IO_ERROR after a log line.
long ioReadFD(const char* file, int line, int fd, void* buf, size_t len, int64_t timeout_ms,
              int* status) {
  LC_ASSERT(kUnitFd, status != NULL);
  LC_ASSERT(kUnitFd, buf != NULL);
  LC_ASSERT(kUnitFd, fd >= 0);
  LC_ASSERT(kUnitFd, len > 0);
  (void)file, (void)line;
  *status = IO_OK;
  // Without a time-out the wait adds nothing to a blocking read: read at once
  // and wait only when the descriptor is non-blocking and empty.
  bool wait = timeout_ms >= 0;
  for (;;) {
    if (wait) {
      int sel = ioSelectR(fd, timeout_ms);
      // A poll failure (-1) has bit 1 set, so the read below runs and reports the error itself.
      if ((sel & 1) == 0) {
        *status = IO_TIMEOUT;
        return 0;
      }
    }
    ssize_t n = read(fd, buf, len);
    if (n > 0) return static_cast<long>(n);
    if (n == 0) {
      *status = IO_EOF;
      return 0;
    }
    if (errno == EINTR) continue;
    // An empty non-blocking descriptor falls back to waiting; with a negative time-out that wait
    // has no limit, so the call still blocks until data or end.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait = true;
      continue;
    }
    char eb[128];
    LC_LOG_APP(LC_LEVEL >= 0, kUnitFd, "*** failed to read():%s",
               lc::errText(errno, eb, sizeof eb));
    *status = IO_ERROR;
    return -1;
  }
}

// Repeats ioReadFD until len bytes, end, time-out or error, and returns the bytes gathered in
// every case, never -1. End after data is reported as IO_OK and leaves IO_EOF to the next call
// (100 bytes then end give 100/IO_OK, then 0/IO_EOF).
long ioReadAllFD(const char* file, int line, int fd, void* buf, size_t len, int64_t timeout_ms,
                 int* status) {
  LC_ASSERT(kUnitFd, status != NULL);
  LC_ASSERT(kUnitFd, buf != NULL);
  *status = IO_OK;
  size_t total = 0;
  int last = IO_OK;
  bool atEnd = false;
  while (total < len) {
    int st = IO_OK;
    long n =
        ioReadFD(file, line, fd, static_cast<char*>(buf) + total, len - total, timeout_ms, &st);
    if (st == IO_EOF) {
      atEnd = true;
      last = IO_EOF;
      break;
    }
    if (st != IO_OK) {
      last = st;
      break;
    }
    total += static_cast<size_t>(n);
  }
  if (atEnd && total > 0) {
    *status = IO_OK;
  } else {
    *status = last;
  }
  return static_cast<long>(total);
}

// Serves one byte from the object's buffer and refills it with one ioReadFD when it is used up.
// End of data and errors set eof, after which every call answers IO_EOF without reading; a
// time-out leaves eof clear, so the next call reads again.
int getcharFD(Io* io, const char* file, int line, char* c) {
  LC_ASSERT(kUnitFd, io != NULL);
  LC_ASSERT(kUnitFd, c != NULL);
  if (io->pos >= io->fill) {
    if (io->eof) return IO_EOF;
    io->fill = 0;
    io->pos = 0;
    int st = IO_OK;
    long n = ioReadFD(file, line, io->fd, io->buffer, sizeof io->buffer, io->timeout, &st);
    if (st == IO_EOF) {
      io->eof = 1;
      return IO_EOF;
    }
    if (st == IO_TIMEOUT) return IO_TIMEOUT;
    if (st != IO_OK) {
      io->eof = 1;
      LC_LOG_APP(LC_LEVEL >= 0, kUnitFd, "failed to ioReadFD():status=%d(%s:%d)", st,
                 file ? file : "", line);
      return IO_ERROR;
    }
    io->fill = static_cast<int32_t>(n);
  }
  *c = io->buffer[io->pos++];
  return IO_OK;
}

// Returns IO_OK with the newline, or without it for a last line ended by end of data; IO_FULL with
// exactly size - 1 bytes; IO_EOF only when nothing was left. With size 5, "abcd\n" gives IO_FULL
// "abcd", then IO_OK "\n".
int readlnDefault(Io* io, const char* file, int line, char* buf, size_t size) {
  LC_ASSERT(kUnitIo, io != NULL);
  LC_ASSERT(kUnitIo, buf != NULL);
  LC_ASSERT(kUnitIo, size > 0);
  size_t n = 0;
  for (;;) {
    if (n >= size - 1) {
      buf[n] = '\0';
      return IO_FULL;
    }
    // The descriptor back end hands its buffered bytes over in one piece
    // rather than one call per byte; the results are the same.
    if (io->getchar == getcharFD && io->pos < io->fill) {
      size_t avail = static_cast<size_t>(io->fill - io->pos);
      size_t room = size - 1 - n;
      // take is bounded by the room left, so the search and the copy stay within size - 1 bytes.
      // Without a newline the loop comes back to an emptied buffer and getcharFD refills it.
      size_t take = avail < room ? avail : room;
      const char* src = io->buffer + io->pos;
      const char* nl = static_cast<const char*>(memchr(src, '\n', take));
      if (nl != NULL) {
        size_t k = static_cast<size_t>(nl - src) + 1;
        memcpy(buf + n, src, k);
        io->pos += static_cast<int64_t>(k);
        buf[n + k] = '\0';
        return IO_OK;
      }
      memcpy(buf + n, src, take);
      io->pos += static_cast<int64_t>(take);
      n += take;
      continue;
    }
    char c = 0;
    int r = io->getchar(io, file, line, &c);
    if (r == IO_ERROR) {
      LC_LOG_APP(LC_LEVEL >= 1, kUnitIo, "failed to getChar():ret=%d(%s:%d)", r, file ? file : "",
                 line);
      buf[n] = '\0';
      return IO_ERROR;
    }
    if (r == IO_TIMEOUT) {
      LC_LOG_APP(LC_LEVEL >= 1, kUnitIo, "timedout to getChar():ret=%d(%s:%d)", r, file ? file : "",
                 line);
      // A time-out empties buf even though bytes were already taken from the source; they are not
      // given back.
      buf[0] = '\0';
      return IO_TIMEOUT;
    }
    if (r != IO_OK) {
      LC_LOG_DBG(LC_LEVEL >= 20, kUnitIo, "recv eof(%s:%d)", file ? file : "", line);
      buf[n] = '\0';
      return n > 0 ? IO_OK : IO_EOF;
    }
    buf[n] = c;
    if (c == '\n') {
      buf[n + 1] = '\0';
      return IO_OK;
    }
    ++n;
  }
}

namespace lc {

// A read-ahead as large as the readers' pipe takes a full pipe in one read.
static const size_t kLineReadAhead = 1u << 18;

// Takes a read-ahead of 1 << 18 = 262144 bytes from the heap; readLine uses small_ whenever data_
// is NULL.
LineReader::LineReader(int fd)
    : fd_(fd), data_(static_cast<char*>(malloc(kLineReadAhead))), capacity_(kLineReadAhead) {
  LC_ASSERT(kUnitFd, fd >= 0);
  // Short of memory the reader still works, a buffer of an Io at a time.
  if (data_ == NULL) capacity_ = sizeof small_;
}

LineReader::~LineReader() { free(data_); }

// Gives readlnDefault's results without the time-out case: ioReadFD gets -1 and up to capacity_
// bytes at a time. End of data only sets eof_ and loops, so a pending partial line is returned
// first as IO_OK.
int LineReader::readLine(const char* file, int line, char* buf, size_t size) {
  LC_ASSERT(kUnitIo, buf != NULL);
  LC_ASSERT(kUnitIo, size > 0);
  char* const ahead = data_ != NULL ? data_ : small_;
  size_t n = 0;
  for (;;) {
    if (n >= size - 1) {
      buf[n] = '\0';
      return IO_FULL;
    }
    if (pos_ >= fill_) {
      if (eof_) {
        LC_LOG_DBG(LC_LEVEL >= 20, kUnitIo, "recv eof(%s:%d)", file ? file : "", line);
        buf[n] = '\0';
        return n > 0 ? IO_OK : IO_EOF;
      }
      fill_ = pos_ = 0;
      int st = IO_OK;
      long got = ioReadFD(file, line, fd_, ahead, capacity_, -1, &st);
      if (st == IO_EOF) {
        eof_ = true;
        continue;
      }
      if (st != IO_OK) {
        eof_ = true;
        // Logs the two lines that getcharFD and readlnDefault write for the same failure, keeps
        // the partial line and sets eof_, so later calls return IO_EOF.
        LC_LOG_APP(LC_LEVEL >= 0, kUnitFd, "failed to ioReadFD():status=%d(%s:%d)", st,
                   file ? file : "", line);
        LC_LOG_APP(LC_LEVEL >= 1, kUnitIo, "failed to getChar():ret=%d(%s:%d)", IO_ERROR,
                   file ? file : "", line);
        buf[n] = '\0';
        return IO_ERROR;
      }
      fill_ = static_cast<size_t>(got);
    }
    size_t avail = fill_ - pos_;
    size_t room = size - 1 - n;
    size_t take = avail < room ? avail : room;
    const char* src = ahead + pos_;
    const char* nl = static_cast<const char*>(memchr(src, '\n', take));
    // Only the part through the newline is taken; the bytes after it stay for the next call.
    if (nl != NULL) take = static_cast<size_t>(nl - src) + 1;
    memcpy(buf + n, src, take);
    pos_ += take;
    n += take;
    if (nl != NULL) {
      buf[n] = '\0';
      return IO_OK;
    }
  }
}

}  // namespace lc
