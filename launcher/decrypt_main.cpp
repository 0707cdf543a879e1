/*
 * Runs the decryptor on its own executable's payload; null selects /proc/self/exe.
 */
#include "decrypt.h"

int main(int argc, char **argv) { return decryptMain(argc, argv, nullptr); }
