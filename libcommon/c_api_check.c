/* Compiled as C: the headers are usable from a C tool. */
#include <string.h>

#include "libcommon.h"

int lcCApiSmoke(void) {
  Vc v;
  char buf[64];
  const char *table[] = {"who", "c", NULL};
  int ok = 1;
  vcInit(&v);
  ok &= vcSplit(&v, "a,b", ",") == 2;
  vcFree(&v);
  ok &= replaceTemplate("hi %who%", table, buf, sizeof buf) == 1 && strcmp(buf, "hi c") == 0;
  ok &= procExec("exit 2", PROC_STDIN_NULL | PROC_STDOUT_NULL | PROC_STDERR_NULL) == 2;
  ok &= procGetLines("echo c", 1, buf, sizeof buf) == 0 && strcmp(buf, "c\n") == 0;
  return ok;
}
