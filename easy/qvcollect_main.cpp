// qvcollect: see qvcollect.h.
#include "qvcollect.h"

int main(int argc, char** argv) { return qvcollectMain(argc, argv); }
