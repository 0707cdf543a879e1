/* Internal error codes of the launcher and their report (source unit "error").
 */
#ifndef QUARN_LAUNCHER_ERROR_H
#define QUARN_LAUNCHER_ERROR_H

#define QV_ERR_ILLARGS (-1001)
#define QV_ERR_NOTADMIN (-1002)
#define QV_ERR_NOT_SUPPORTED_OS (-1003)
#define QV_ERR_OPEN (-2101)
#define QV_ERR_CREATE (-2102)
#define QV_ERR_SEEK (-2103)
#define QV_ERR_READ (-2104)
#define QV_ERR_WRITE (-2105)
#define QV_ERR_CLOSE (-2106)
#define QV_ERR_MKDIR (-2201)
#define QV_ERR_CHDIR (-2202)
#define QV_ERR_CHMOD (-2203)
#define QV_ERR_MALLOC (-2204)
#define QV_ERR_EXECUTE (-2205)
#define QV_ERR_CHDRV (-2206)
#define QV_ERR_PASSWORD (-3000)

/** The message identifier of an internal code, NULL when it has none. */
const char *QVComErrId(int code);
/** Writes "ERROR: %s(errno=%d)" (or "ERROR: err_code=%d(errno=%d)" for a code
 *  without a message) on standard error, with the current errno. */
void QVComErrOut(int code);

#endif /* QUARN_LAUNCHER_ERROR_H */
