// qvcount: see qvcount.h.
#include "qvcount.h"

int main(int argc, char** argv) { return qvcountMain(argc, argv); }
