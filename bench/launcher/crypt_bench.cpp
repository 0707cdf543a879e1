// Scrambles a file in place with the launcher's result encryption (each run
// appends the 33-byte trailer). Used by scramble.sh.
#include <stdio.h>

#include "crypt.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  int rc = QVCryptFile(argv[1], "Bench2024pass", QV_CRYPT_ENCRYPT);
  if (rc != 0) fprintf(stderr, "QVCryptFile: %d\n", rc);
  return rc == 0 ? 0 : 1;
}
