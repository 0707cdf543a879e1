// Error report of the launcher.
#include "error.h"

#include <errno.h>
#include <stdio.h>

#include "msgdef.h"

// Codes with no case here, such as QV_ERR_PASSWORD and the QV_CRYPTFILE results, return NULL.
// QVComErrOut then prints the bare number.
const char *QVComErrId(int code) {
  switch (code) {
    case QV_ERR_ILLARGS:
      return QV_MSG_ERR_ILLARGS;
    case QV_ERR_NOTADMIN:
      return QV_MSG_ERR_NOTADMIN;
    case QV_ERR_NOT_SUPPORTED_OS:
      return QV_MSG_ERR_NOT_SUPPORTED_OS;
    case QV_ERR_OPEN:
      return QV_MSG_ERR_OPEN;
    case QV_ERR_CREATE:
      return QV_MSG_ERR_CREATE;
    case QV_ERR_SEEK:
      return QV_MSG_ERR_SEEK;
    case QV_ERR_READ:
      return QV_MSG_ERR_READ;
    case QV_ERR_WRITE:
      return QV_MSG_ERR_WRITE;
    case QV_ERR_CLOSE:
      return QV_MSG_ERR_CLOSE;
    case QV_ERR_MKDIR:
      return QV_MSG_ERR_MKDIR;
    case QV_ERR_CHDIR:
      return QV_MSG_ERR_CHDIR;
    case QV_ERR_CHMOD:
      return QV_MSG_ERR_CHMOD;
    case QV_ERR_MALLOC:
      return QV_MSG_ERR_MALLOC;
    case QV_ERR_EXECUTE:
      return QV_MSG_ERR_EXECUTE;
    case QV_ERR_CHDRV:
      return QV_MSG_ERR_CHDRV;
    default:
      return NULL;
  }
}

void QVComErrOut(int code) {
  // errno is saved first because getMsg and fprintf may change it. The report shows the failed
  // call's errno, and 291 restores it so the caller can still test it.
  int e = errno;
  const char *id = QVComErrId(code);
  if (id != NULL)
    fprintf(stderr, "ERROR: %s(errno=%d)\n", getMsg(id), e);
  else
    fprintf(stderr, "ERROR: err_code=%d(errno=%d)\n", code, e);
  fflush(stderr);
  errno = e;
}
