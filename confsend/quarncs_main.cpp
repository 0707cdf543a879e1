// quarncs: sends the software configuration file of an export directory to
// the support centre when it changed since the last transmission.
//
//   quarncs [-f] [-v] EXPORT_DIRECTORY
#include "quarncs.h"

int main(int argc, char** argv) {
  CQuarncs driver;
  return driver.run(argc, argv);
}
