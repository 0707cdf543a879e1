// prepare: see prepare.h.
#include "prepare.h"

int main(int argc, char** argv) { return prepareMain(argc, argv); }
