/* Operator messages of the launcher and the decryptor (source unit "msgdef").
 *
 * Four compiled tables of the same 49 identifiers: English, and Japanese in
 * EUC-JP, Shift-JIS and UTF-8. msgdefSelectLangTable chooses one from LANG
 * once; msgdefGetMsg looks an identifier up in the chosen table and gives ""
 * for an identifier it does not know. Not thread-safe (process-wide choice).
 */
#ifndef QUARN_LAUNCHER_MSGDEF_H
#define QUARN_LAUNCHER_MSGDEF_H

#define QV_MSG_GETDOC "QV_MSG_GETDOC"
#define QV_MSG_YESNO "QV_MSG_YESNO"
#define QV_MSG_STOP "QV_MSG_STOP"
#define QV_MSG_RESULT "QV_MSG_RESULT"
#define QV_MSG_RESULTPATH "QV_MSG_RESULTPATH"
#define QV_MSG_RESULTDETAILPATH "QV_MSG_RESULTDETAILPATH"
#define QV_MSG_SUPPORT "QV_MSG_SUPPORT"
#define QV_MSG_END "QV_MSG_END"
#define QV_MSG_PWD_ENCRYPT_INPUT "QV_MSG_PWD_ENCRYPT_INPUT"
#define QV_MSG_PWD_DECRYPT_INPUT "QV_MSG_PWD_DECRYPT_INPUT"
#define QV_MSG_PWD_LABEL "QV_MSG_PWD_LABEL"
#define QV_MSG_ENCRYPT_ERROR "QV_MSG_ENCRYPT_ERROR"
#define QV_MSG_MAKE_ENCRYPT_FILE "QV_MSG_MAKE_ENCRYPT_FILE"
#define QV_MSG_DECRYPT_ERROR "QV_MSG_DECRYPT_ERROR"
#define QV_MSG_ERR_PWD_LEN "QV_MSG_ERR_PWD_LEN"
#define QV_MSG_INVALID_PWD "QV_MSG_INVALID_PWD"
#define QV_MSG_PROC_STOP "QV_MSG_PROC_STOP"
#define QV_MSG_DECRYPT_SUCCESS "QV_MSG_DECRYPT_SUCCESS"
#define QV_MSG_ERR_PS_OPTION "QV_MSG_ERR_PS_OPTION"
#define QV_MSG_ERR_PWD_NOT "QV_MSG_ERR_PWD_NOT"
#define QV_MSG_ERR_PWD_PATH "QV_MSG_ERR_PWD_PATH"
#define QV_MSG_INFO_TITLE "QV_MSG_INFO_TITLE"
#define QV_MSG_INFO_PLATFORM "QV_MSG_INFO_PLATFORM"
#define QV_MSG_INFO_OPTIONS "QV_MSG_INFO_OPTIONS"
#define QV_MSG_INFO_VERSION "QV_MSG_INFO_VERSION"
#define QV_MSG_INFO_QVEXTRACT "QV_MSG_INFO_QVEXTRACT"
#define QV_MSG_INFO_ENCRYPT "QV_MSG_INFO_ENCRYPT"
#define QV_MSG_INFO_VELTA "QV_MSG_INFO_VELTA"
#define QV_MSG_INFO_GENERAL_USER_EXEC "QV_MSG_INFO_GENERAL_USER_EXEC"
#define QV_MSG_INFO_NOARC "QV_MSG_INFO_NOARC"
#define QV_MSG_INFO_IIL_COUNT "QV_MSG_INFO_IIL_COUNT"
#define QV_MSG_INFO_NAKAGURO "QV_MSG_INFO_NAKAGURO"
#define QV_MSG_INFO_PATTERN "QV_MSG_INFO_PATTERN"
#define QV_MSG_INFO_OPTION_NOTHING "QV_MSG_INFO_OPTION_NOTHING"
#define QV_MSG_ERR_ILLARGS "QV_MSG_ERR_ILLARGS"
#define QV_MSG_ERR_NOTADMIN "QV_MSG_ERR_NOTADMIN"
#define QV_MSG_ERR_NOT_SUPPORTED_OS "QV_MSG_ERR_NOT_SUPPORTED_OS"
#define QV_MSG_ERR_OPEN "QV_MSG_ERR_OPEN"
#define QV_MSG_ERR_CREATE "QV_MSG_ERR_CREATE"
#define QV_MSG_ERR_SEEK "QV_MSG_ERR_SEEK"
#define QV_MSG_ERR_READ "QV_MSG_ERR_READ"
#define QV_MSG_ERR_WRITE "QV_MSG_ERR_WRITE"
#define QV_MSG_ERR_CLOSE "QV_MSG_ERR_CLOSE"
#define QV_MSG_ERR_MKDIR "QV_MSG_ERR_MKDIR"
#define QV_MSG_ERR_CHDIR "QV_MSG_ERR_CHDIR"
#define QV_MSG_ERR_CHMOD "QV_MSG_ERR_CHMOD"
#define QV_MSG_ERR_MALLOC "QV_MSG_ERR_MALLOC"
#define QV_MSG_ERR_EXECUTE "QV_MSG_ERR_EXECUTE"
#define QV_MSG_ERR_CHDRV "QV_MSG_ERR_CHDRV"

#define QV_MSG_COUNT 49

/* Table indices. */
#define QV_LANG_ENGLISH 0
#define QV_LANG_EUC 1
#define QV_LANG_SJIS 2
#define QV_LANG_UTF8 3

/** Chooses the table for the LANG value `lang` (NULL: unset) and makes it the
 *  process-wide one; the index chosen. A Japanese LANG that setlocale rejects
 *  falls back to English. */
int msgdefSelectLangTable(const char *lang);
/** The text of `id` in the table `lang` ("" when unknown). */
const char *msgdefGetMsg(int lang, const char *id);
/** The text of `id` in the process-wide table. */
const char *getMsg(const char *id);
/** The identifier at index i (0..QV_MSG_COUNT-1), NULL beyond. */
const char *msgdefIdAt(int i);

#endif /* QUARN_LAUNCHER_MSGDEF_H */
