// quarncc: writes the software configuration file swconf_HOST.new into the
// export directory given on the command line.
#include "swgather.h"

int main(int argc, char** argv) {
  CSwgatherCC driver;
  return driver.run(argc, argv);
}
