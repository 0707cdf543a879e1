// quarnsend: sends the software configuration to the support centre now.
//
//   quarnsend            (arguments are ignored)
#include "log.h"
#include "quarnsend.h"

int main(int /*argc*/, char** argv) {
  gLog.init(argv[0] != nullptr ? argv[0] : "quarnsend");
  CQuarnSend command;
  return command.run();
}
