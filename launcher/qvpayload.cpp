// qvpayload: pack, list and extract payload items.
#include "qvpayload.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "error.h"
#include "libcommon/path.h"
#include "modfile.h"
#include "os/fd.h"
#include "os/open.h"

namespace {

// Prints the three command forms on standard error; its value 1 is the usage-error exit code that
// every subcommand returns for wrong arguments.
int usage() {
  fprintf(stderr,
          "usage: qvpayload pack OUTPUT LAUNCHER TYPE:NAME:FILE ...\n"
          "       qvpayload list FILE\n"
          "       qvpayload extract FILE NAME|#INDEX [OUTFILE]\n");
  return 1;
}

// Replaces *out with the whole file, read in 64 KiB pieces through a stream opened close-on-exec
// ('e'). Returns false when the open fails or a read error is flagged.
bool readFile(const char *path, std::string *out) {
  FILE *f = fopen(path, "rbe");
  if (f == NULL) return false;
  out->clear();
  char buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

using quarn::os::writeAll;

struct Spec {
  int32_t type;
  std::string name;
  std::string file;
};

// Splits at the first two colons, so FILE may hold more colons: "7:cfg:a:b" gives type 7, name
// "cfg" and file "a:b". TYPE must fill all the text before the first colon and lie in 0..999. The
// name must pass QVModCheckName and be shorter than QV_NAME_SIZE, and FILE must not be empty.
bool parseSpec(const char *arg, Spec *s) {
  const char *c1 = strchr(arg, ':');
  const char *c2 = c1 ? strchr(c1 + 1, ':') : NULL;
  if (c1 == NULL || c2 == NULL || c1 == arg) return false;
  char *end;
  errno = 0;
  long t = strtol(arg, &end, 10);
  if (end != c1 || errno != 0 || t < 0 || t > 999) return false;
  s->type = (int32_t)t;
  s->name.assign(c1 + 1, c2);
  s->file = c2 + 1;
  return QVModCheckName(s->name.c_str(), s->name.size() + 1) == 0 &&
         s->name.size() < QV_NAME_SIZE && !s->file.empty();
}

// With exactly four arguments there are no items, so the output is the launcher followed by a
// count of 0. Everything goes into a fresh mode-0600 file in OUTPUT's directory, which is renamed
// over OUTPUT only after every write succeeds.
int pack(int argc, char **argv) {
  if (argc < 4) return usage();
  const char *output = argv[2];
  std::vector<Spec> specs;
  for (int i = 4; i < argc; ++i) {
    Spec s;
    if (!parseSpec(argv[i], &s)) {
      fprintf(stderr, "qvpayload: bad item %s (TYPE:NAME:FILE, name without '/' or '..')\n",
              argv[i]);
      return 1;
    }
    specs.push_back(s);
  }
  std::string launcher;
  if (!readFile(argv[3], &launcher)) {
    fprintf(stderr, "qvpayload: cannot read %s: %s\n", argv[3], strerror(errno));
    return 4;
  }
  char dir[QV_PATH_SIZE];
  dirName(output, dir, sizeof dir);
  std::string tmp;
  int fd = quarn::os::openFreshAt(AT_FDCWD, std::string(dir) + "/.qvpayload.", 0600, tmp);
  if (fd < 0) {
    fprintf(stderr, "qvpayload: cannot create a file in %s: %s\n", dir, strerror(errno));
    return 4;
  }
  bool ok = writeAll(fd, launcher.data(), launcher.size());
  /* Item 0 is the last record in the file: write the list backwards. */
  for (size_t i = specs.size(); ok && i-- > 0;) {
    std::string data;
    if (!readFile(specs[i].file.c_str(), &data)) {
      fprintf(stderr, "qvpayload: cannot read %s: %s\n", specs[i].file.c_str(), strerror(errno));
      ok = false;
      break;
    }
    if (QVModWriteRecord(fd, specs[i].name.c_str(), specs[i].type, data.data(), data.size()) != 0) {
      fprintf(stderr, "qvpayload: cannot write %s (item %s)\n", output, specs[i].name.c_str());
      ok = false;
    }
  }
  // The count is the file's last field, written only after every record succeeded.
  if (ok) ok = QVModWriteCount(fd, (uint32_t)specs.size()) == 0;
  if (ok) ok = fchmod(fd, 0755) == 0;
  if (close(fd) != 0) ok = false;
  if (ok && !quarn::os::renameIntoPlace(AT_FDCWD, tmp, output, true)) ok = false;
  // Any failure removes the temporary file and exits with code 4.
  if (!ok) {
    unlink(tmp.c_str());
    fprintf(stderr, "qvpayload: %s not written\n", output);
    return 4;
  }
  return 0;
}

// Lines are index, type, length and name, tab-separated, in index order. Returns 2 for an
// unreadable payload and 4 when flushing standard output fails.
int list(int argc, char **argv) {
  if (argc != 3) return usage();
  int code = 0;
  Payload *p = QVModOpen(argv[2], &code);
  if (p == NULL) {
    fprintf(stderr, "qvpayload: %s: no readable payload (code %d)\n", argv[2], code);
    return 2;
  }
  for (int i = 0; i < p->count; ++i)
    printf("%d\t%d\t%u\t%s\n", i, (int)p->items[i].type, p->items[i].len, p->items[i].name);
  QVModClose(&p);
  return fflush(stdout) == 0 ? 0 : 4;
}

int extract(int argc, char **argv) {
  if (argc != 4 && argc != 5) return usage();
  int code = 0;
  Payload *p = QVModOpen(argv[2], &code);
  if (p == NULL) {
    fprintf(stderr, "qvpayload: %s: no readable payload (code %d)\n", argv[2], code);
    return 2;
  }
  const char *want = argv[3];
  PayloadItem *it = NULL;
  if (want[0] == '#') {
    char *end;
    long idx = strtol(want + 1, &end, 10);
    // The digits must fill the rest of the argument and give 0 <= idx < count. With two items "#1"
    // selects an item, while "#2", "#" and "#1x" find nothing and exit 3.
    if (*end == '\0' && end != want + 1 && idx >= 0 && idx < p->count) it = &p->items[idx];
  } else {
    it = isFileAttached(p, want);
  }
  if (it == NULL) {
    fprintf(stderr, "qvpayload: %s: no item %s\n", argv[2], want);
    QVModClose(&p);
    return 3;
  }
  int rc = 0;
  // An absent OUTFILE or "-" means standard output. O_EXCL and O_NOFOLLOW make the open fail on
  // any existing file or symbolic link, which gives code 4.
  if (argc == 5 && strcmp(argv[4], "-") != 0) {
    int fd = open(argv[4], O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 || !writeAll(fd, it->data, it->len)) rc = 4;
    if (fd >= 0 && close(fd) != 0) rc = 4;
    if (rc != 0) fprintf(stderr, "qvpayload: cannot write %s: %s\n", argv[4], strerror(errno));
  } else {
    if (!writeAll(STDOUT_FILENO, it->data, it->len)) rc = 4;
  }
  QVModClose(&p);
  return rc;
}

}  // namespace

// Dispatches on argv[1]; a missing or unknown subcommand prints the usage and returns 1.
int qvpayloadMain(int argc, char **argv) {
  if (argc < 2) return usage();
  if (strcmp(argv[1], "pack") == 0) return pack(argc, argv);
  if (strcmp(argv[1], "list") == 0) return list(argc, argv);
  if (strcmp(argv[1], "extract") == 0) return extract(argc, argv);
  return usage();
}
