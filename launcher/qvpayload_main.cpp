/*
 * Program entry that passes its arguments unchanged to qvpayloadMain.
 */
#include "qvpayload.h"

int main(int argc, char **argv) { return qvpayloadMain(argc, argv); }
