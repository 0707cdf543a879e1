// diffcheck_bench NEW CSV COPY: runs the sender's change detection once.
// Exit status: 0 equal, 1 changed (NEW copied to COPY), 2 failure or usage.
#include <cstdio>

#include "diffinfo.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: diffcheck_bench NEW CSV COPY\n");
    return 2;
  }
  CDiffInfo diff;
  int changed = 0;
  if (diff.FileDiffCheck(argv[1], argv[2], argv[3], changed) != 0) return 2;
  return changed;
}
