// Result encryption: the scrambling and the encrypted result file.
#include "crypt.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error.h"
#include "modfile.h"
#include "os/fd.h"

namespace {

// Size of the buffer used for each pass over a file.
const size_t kBlock = 1 << 20; /* bytes processed per read and write */

// Rotates left by k mod 8, and k of 0 returns b unchanged. Example: rotl8(0x81, 1) gives 0x03.
unsigned char rotl8(unsigned char b, unsigned k) {
  k &= 7;
  return k == 0 ? b : (unsigned char)((b << k) | (b >> (8 - k)));
}

// Euclid's algorithm: gcd(12, 8) steps to (8, 4), then (4, 0), and gives 4.
size_t gcd(size_t a, size_t b) {
  while (b) {
    size_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Returns the bytes read, fewer than n only at end of file, or -1 on an error other than EINTR.
ssize_t preadFull(int fd, unsigned char *b, size_t n, off_t off) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = pread(fd, b + done, n - done, off + (off_t)done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += (size_t)r;
  }
  return (ssize_t)done;
}

// Returns 0 once all n bytes are written, or -1 on an error other than EINTR.
int pwriteFull(int fd, const unsigned char *b, size_t n, off_t off) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = pwrite(fd, b + done, n - done, off + (off_t)done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += (size_t)r;
  }
  return 0;
}

}  // namespace

int QVKeyStreamInit(QVKeyStream *ks, const char *password) {
  // Zeroed first so QVKeyStreamFree can be called after any early return.
  memset(ks, 0, sizeof *ks);
  size_t plen = strlen(password);
  if (plen == 0) return QV_ERR_ILLARGS;
  char key[4200];
  // The key is at most 4096 password bytes followed by the password length in decimal.
  snprintf(key, sizeof key, "%.4096s%zu", password, plen);
  size_t L = strlen(key);
  // period is lcm(L, 8), because the key index repeats every L bytes and the rotation every 8.
  // Example: password abc gives key abc3, so L is 4 and period 8. Then reps is 8193, total 65544
  // bytes and usable 65536.
  ks->period = L / gcd(L, 8) * 8;
  /* Enough of the stream that a block of 64 KB can start anywhere in the
   * first period. */
  size_t reps = (65536 + ks->period - 1) / ks->period + 1;
  size_t total = ks->period * reps;
  ks->usable = total - ks->period;
  ks->bytes = static_cast<unsigned char *>(malloc(total));
  if (ks->bytes == NULL) return QV_ERR_MALLOC;
  // Byte e is key[e % L] rotated by e % 8, so the stream repeats every period bytes.
  for (size_t e = 0; e < total; ++e)
    ks->bytes[e] = rotl8((unsigned char)key[e % L], (unsigned)(e % 8));
  return 0;
}

void QVKeyStreamFree(QVKeyStream *ks) {
  free(ks->bytes);
  ks->bytes = NULL;
}

// XOR undoes itself, so the same call encrypts and decrypts. start is below period and start +
// usable fits within total, so bytes + start gives n consecutive stream bytes for any offset.
// Example: period 8, offset 13, len 3 give start 5, and the data is XORed with bytes 5 to 7.
void QVCryptBuffer(const QVKeyStream *ks, unsigned char *buf, size_t len, uint64_t offset) {
  while (len > 0) {
    size_t start = (size_t)(offset % ks->period);
    size_t n = len < ks->usable ? len : ks->usable;
    const unsigned char *k = ks->bytes + start;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t a, b;
      // memcpy moves 8 bytes at a time without needing alignment; leftover bytes are done one at a
      // time.
      memcpy(&a, buf + i, 8);
      memcpy(&b, k + i, 8);
      a ^= b;
      memcpy(buf + i, &a, 8);
    }
    for (; i < n; ++i) buf[i] ^= k[i];
    buf += n;
    len -= n;
    offset += n;
  }
}

int QVCryptFileByHandle(int fd, const char *password, int mode) {
  QVKeyStream ks;
  int rc = QVKeyStreamInit(&ks, password);
  if (rc != 0) return rc;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    QVKeyStreamFree(&ks);
    return QV_ERR_SEEK;
  }
  off_t size = st.st_size;
  // Encryption appends the plain trailer at the end of the file. The trailer is then encrypted
  // with the data because size now includes it.
  if (mode == QV_CRYPT_ENCRYPT) {
    static const char trailer[QV_CRYPT_TRAILER_SIZE] = QV_CRYPT_TRAILER;
    if (pwriteFull(fd, reinterpret_cast<const unsigned char *>(trailer), sizeof trailer, size) !=
        0) {
      QVKeyStreamFree(&ks);
      return QV_ERR_WRITE;
    }
    size += QV_CRYPT_TRAILER_SIZE;
  } else if (size < QV_CRYPT_TRAILER_SIZE) {
    QVKeyStreamFree(&ks);
    return QV_ERR_PASSWORD;
  }
  unsigned char *buf = static_cast<unsigned char *>(malloc(kBlock));
  if (buf == NULL) {
    QVKeyStreamFree(&ks);
    return QV_ERR_MALLOC;
  }
  if (mode == QV_CRYPT_DECRYPT) {
    /* Check the trailer first: a wrong password leaves the file untouched. */
    unsigned char tail[QV_CRYPT_TRAILER_SIZE];
    if (preadFull(fd, tail, sizeof tail, size - QV_CRYPT_TRAILER_SIZE) != QV_CRYPT_TRAILER_SIZE) {
      rc = QV_ERR_READ;
    } else {
      QVCryptBuffer(&ks, tail, sizeof tail, (uint64_t)(size - QV_CRYPT_TRAILER_SIZE));
      if (memcmp(tail, QV_CRYPT_TRAILER, QV_CRYPT_TRAILER_SIZE) != 0) rc = QV_ERR_PASSWORD;
    }
    // From here size excludes the trailer, for both the loop and the truncation.
    size -= QV_CRYPT_TRAILER_SIZE;
  }
  for (off_t off = 0; rc == 0 && off < size;) {
    // want is the smaller of the remaining bytes and kBlock. The block's file offset is passed on,
    // so each byte uses the stream position of its place in the file.
    size_t want = (size_t)((size - off) < (off_t)kBlock ? (size - off) : (off_t)kBlock);
    ssize_t got = preadFull(fd, buf, want, off);
    if (got != (ssize_t)want) {
      rc = QV_ERR_READ;
      break;
    }
    QVCryptBuffer(&ks, buf, want, (uint64_t)off);
    if (pwriteFull(fd, buf, want, off) != 0) {
      rc = QV_ERR_WRITE;
      break;
    }
    off += (off_t)want;
  }
  // The trailer is cut off only after a complete pass without errors.
  if (rc == 0 && mode == QV_CRYPT_DECRYPT && ftruncate(fd, size) != 0) rc = QV_ERR_WRITE;
  free(buf);
  QVKeyStreamFree(&ks);
  return rc;
}

int QVCryptFile(const char *path, const char *password, int mode) {
  // O_NOFOLLOW refuses a symbolic link as the last path component. A close error is reported only
  // when nothing failed before it.
  int fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return QV_ERR_OPEN;
  int rc = QVCryptFileByHandle(fd, password, mode);
  if (close(fd) != 0 && rc == 0) rc = QV_ERR_CLOSE;
  return rc;
}

// Copies the archive onto fd. *copied counts the bytes written so far, even when the copy fails.
int WriteToFile(int fd, const char *archive, uint64_t *copied) {
  *copied = 0;
  int in = open(archive, O_RDONLY | O_CLOEXEC);
  if (in < 0) return QV_CRYPTFILE_READ;
  unsigned char *buf = static_cast<unsigned char *>(malloc(kBlock));
  if (buf == NULL) {
    close(in);
    return QV_CRYPTFILE_READ;
  }
  int rc = 0;
  for (;;) {
    ssize_t r = read(in, buf, kBlock);
    if (r < 0) {
      if (errno == EINTR) continue;
      rc = QV_CRYPTFILE_READ;
      break;
    }
    if (r == 0) break;
    // Keeps the total at 4294967295 bytes at most.
    if (*copied + (uint64_t)r > 0xffffffffull) {
      rc = QV_CRYPTFILE_READ; /* the record's length field holds 32 bits */
      break;
    }
    if (!quarn::os::writeAll(fd, buf, (size_t)r)) {
      rc = QV_CRYPTFILE_WRITE;
      break;
    }
    *copied += (uint64_t)r;
  }
  free(buf);
  close(in);
  return rc;
}

// Appends to the decryptor the archive contents, a 4-byte length, the zero-padded name field, a
// 4-byte type and a 4-byte count of 1. Each step runs only when the previous one succeeded.
int MakeCryptFile(const char *decryptor, const char *archive, const char *name) {
  // The name must be shorter than the field, so at least one zero byte follows it.
  if (strlen(name) >= QV_NAME_SIZE) return QV_CRYPTFILE_NAME;
  // With O_APPEND every write goes to the current end of the file.
  int fd = open(decryptor, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return QV_CRYPTFILE_OPEN;
  uint64_t len = 0;
  int rc = WriteToFile(fd, archive, &len);
  unsigned char b4[4];
  unsigned char field[QV_NAME_SIZE];
  if (rc == 0) {
    QVModPutInt4(b4, (uint32_t)len);
    if (write(fd, b4, 4) != 4) rc = QV_CRYPTFILE_WRITE;
  }
  if (rc == 0) {
    memset(field, 0, sizeof field);
    memcpy(field, name, strlen(name));
    if (write(fd, field, sizeof field) != (ssize_t)sizeof field) rc = QV_CRYPTFILE_NAME;
  }
  if (rc == 0) {
    QVModPutInt4(b4, QV_TYPE_FILE);
    if (write(fd, b4, 4) != 4) rc = QV_CRYPTFILE_TYPE;
  }
  if (rc == 0) {
    QVModPutInt4(b4, 1);
    if (write(fd, b4, 4) != 4) rc = QV_CRYPTFILE_COUNT;
  }
  if (close(fd) != 0 && rc == 0) rc = QV_CRYPTFILE_COUNT;
  return rc;
}
