// qvmask: see qvmask.h.
#include "qvmask.h"

int main(int argc, char** argv) { return qvmaskMain(argc, argv); }
