// swgather: writes the software configuration records to a named file or to
// standard output.
#include "swgather.h"

int main(int argc, char** argv) {
  CSwgatherRC driver;
  return driver.run(argc, argv);
}
