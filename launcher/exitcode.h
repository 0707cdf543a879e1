/* Exit codes of the launcher (qvlaunchMain). Besides these, a run ends with
 * the exit code of an extension module, or 128 + the signal when SIGTERM or
 * SIGHUP stopped it. Some are produced below the driver: the extension table
 * reader gives 104 and 105, the version lines 7, the password file reader 21
 * and 22; the driver passes them on as they are.
 */
#ifndef QUARN_LAUNCHER_EXITCODE_H
#define QUARN_LAUNCHER_EXITCODE_H

enum QVExitCode {
  QV_EXIT_OK = 0,            /* success, information shown, collection declined,
                                or Ctrl-C at a prompt */
  QV_EXIT_ILLARGS = 1,       /* unknown parameter */
  QV_EXIT_DISP = 2,          /* "-d": the file structure display failed */
  QV_EXIT_NOTADMIN = 3,      /* not the super-user, general users not permitted */
  QV_EXIT_UNPACK = 4,        /* unpacking the payload failed */
  QV_EXIT_INFO = 5,          /* "-i": the information display failed */
  QV_EXIT_CHDIR = 6,         /* cannot enter the working directory */
  QV_EXIT_NO_VERSION = 7,    /* "-vp"/"-vc": no version item for the locale */
  QV_EXIT_PWD_OPTION = 20,   /* "-p" without "-s" */
  QV_EXIT_PWD_PATH = 21,     /* "-p" names no password file */
  QV_EXIT_PWD_READ = 22,     /* the password file cannot be read or is empty */
  QV_EXIT_PWD_INVALID = 23,  /* the password in the file is not valid */
  QV_EXIT_ENCRYPT = 30,      /* encrypting the result or building the ".wtp" failed */
  QV_EXIT_EXT_CHDIR = 100,   /* extension: cannot enter the working directory */
  QV_EXIT_EXT_UNPACK = 102,  /* extension: unpacking failed */
  QV_EXIT_EXT_RUN = 104,     /* extension: its module could not run or did not exit
                                normally */
  QV_EXIT_EXT_TABLE = 104,   /* extension tables present, but none for the locale */
  QV_EXIT_NO_MEMORY = 105,   /* no memory for the extension table */
  QV_EXIT_PAYLOAD = 106,     /* the payload cannot be opened, read or trusted */
  QV_EXIT_EXT_OPTIONS = 108, /* extension chosen by an option together with "-s",
                                "-d", "-i", "-p" or an unknown parameter */
  QV_EXIT_EXT_DENIED = 109,  /* extension: not permitted to this user */
  QV_EXIT_EXT_MODE = 110     /* extension: its module is no regular file of the
                                working directory, or cannot be made executable */
};

#endif /* QUARN_LAUNCHER_EXITCODE_H */
