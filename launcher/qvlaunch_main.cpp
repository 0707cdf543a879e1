/*
 * Program entry point: passes the command-line arguments to qvlaunchMain and exits with its
 * result.
 */
#include "qvlaunch.h"

int main(int argc, char **argv) { return qvlaunchMain(argc, argv); }
