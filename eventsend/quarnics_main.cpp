// quarnics: sends investigation information (with an incident number) or an
// event record to the support centre through the agent.
//
//   quarnics SEND_LIST -i INCIDENT_NUMBER
//   quarnics SEND_LIST -r EVENT_MESSAGE_FILE
#include "quarnics.h"

int main(int argc, char** argv) { return quarnics::run(argc, argv); }
