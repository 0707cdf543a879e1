// qvclean: see qvclean.h.
#include "qvclean.h"

int main(int argc, char** argv) { return qvcleanMain(argc, argv); }
