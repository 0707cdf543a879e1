// rep_send: sends collected files or a result archive to the support centre.
#include "repsend.h"

int main(int argc, char** argv) { return repSendMain(argc, argv); }
