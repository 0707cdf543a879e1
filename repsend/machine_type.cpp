// The machine-type code this program is built for (REPSEND_MACHINE_TYPE, a
// character): "K" and "A" send through the partition manager.
#include "repsend.h"

#ifndef REPSEND_MACHINE_TYPE
#define REPSEND_MACHINE_TYPE 'T'
#endif

const char kRepSendMachineType = REPSEND_MACHINE_TYPE;
