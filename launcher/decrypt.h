/* The decryptor: a program that carries an encrypted result archive as a
 * one-record payload and restores it next to itself.
 *
 *   decrypt [-p password-file]
 *
 * Exit codes: 0 restored; 1 usage error or the operator stopped; 2 the
 * carried record cannot be read or the archive cannot be written; 3 wrong
 * password (nothing written); 4 the password file is missing, empty or holds
 * an invalid password.
 */
#ifndef QUARN_LAUNCHER_DECRYPT_H
#define QUARN_LAUNCHER_DECRYPT_H

/** Runs the decryptor on the payload of `image` (its own file when NULL);
 *  the exit code. */
int decryptMain(int argc, char **argv, const char *image);

#endif /* QUARN_LAUNCHER_DECRYPT_H */
