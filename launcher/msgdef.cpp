// Message tables of the launcher and the language choice.
#include "msgdef.h"

#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "msg_ja_euc.inc"
#include "msg_ja_sjis.inc"
#include "msg_ja_utf8.inc"

namespace {

// Message i of kEnglish and of each Japanese table is found by this position, so an identifier
// added or moved must change at the same index in all four tables.
const char *const kIds[QV_MSG_COUNT] = {
    QV_MSG_GETDOC,
    QV_MSG_YESNO,
    QV_MSG_STOP,
    QV_MSG_RESULT,
    QV_MSG_RESULTPATH,
    QV_MSG_RESULTDETAILPATH,
    QV_MSG_SUPPORT,
    QV_MSG_END,
    QV_MSG_PWD_ENCRYPT_INPUT,
    QV_MSG_PWD_DECRYPT_INPUT,
    QV_MSG_PWD_LABEL,
    QV_MSG_ENCRYPT_ERROR,
    QV_MSG_MAKE_ENCRYPT_FILE,
    QV_MSG_DECRYPT_ERROR,
    QV_MSG_ERR_PWD_LEN,
    QV_MSG_INVALID_PWD,
    QV_MSG_PROC_STOP,
    QV_MSG_DECRYPT_SUCCESS,
    QV_MSG_ERR_PS_OPTION,
    QV_MSG_ERR_PWD_NOT,
    QV_MSG_ERR_PWD_PATH,
    QV_MSG_INFO_TITLE,
    QV_MSG_INFO_PLATFORM,
    QV_MSG_INFO_OPTIONS,
    QV_MSG_INFO_VERSION,
    QV_MSG_INFO_QVEXTRACT,
    QV_MSG_INFO_ENCRYPT,
    QV_MSG_INFO_VELTA,
    QV_MSG_INFO_GENERAL_USER_EXEC,
    QV_MSG_INFO_NOARC,
    QV_MSG_INFO_IIL_COUNT,
    QV_MSG_INFO_NAKAGURO,
    QV_MSG_INFO_PATTERN,
    QV_MSG_INFO_OPTION_NOTHING,
    QV_MSG_ERR_ILLARGS,
    QV_MSG_ERR_NOTADMIN,
    QV_MSG_ERR_NOT_SUPPORTED_OS,
    QV_MSG_ERR_OPEN,
    QV_MSG_ERR_CREATE,
    QV_MSG_ERR_SEEK,
    QV_MSG_ERR_READ,
    QV_MSG_ERR_WRITE,
    QV_MSG_ERR_CLOSE,
    QV_MSG_ERR_MKDIR,
    QV_MSG_ERR_CHDIR,
    QV_MSG_ERR_CHMOD,
    QV_MSG_ERR_MALLOC,
    QV_MSG_ERR_EXECUTE,
    QV_MSG_ERR_CHDRV,
};

// Matched to kIds by position only: the first entry answers QV_MSG_GETDOC and the last answers
// QV_MSG_ERR_CHDRV.
const char *const kEnglish[QV_MSG_COUNT] = {
    "The following is collected.",
    "Input 'Y-key' to collect data, or 'N-key' to stop.(default=N):",
    "You stoped collecting data.",
    "The following is collected successfully.",
    "The collected result is in the following.",
    "The log about collected data is in the following.",
    "Send collected result to support-member.",
    "Input 'Enter-key'.",
    "Input passward for encrypt.(within 6-32 half-size alphanumeric characters)",
    "Input passward for decrypt.(within 6-32 half-size alphanumeric characters)",
    "Passward",
    "Failed to encrypt.",
    "Failed to create file for encrypt.",
    "Failed to decrypt.",
    "Within 6-32 half-size alphanumeric characters.",
    "The input is wrong.",
    "Stopped process.",
    "The decoding file is outputed as [%s].",
    "'-s'option is not specified, in spite of specified '-p'option.",
    "Cannot read passward.",
    "The passward file is not specified, in spite of specified '-p'option.",
    "Tool's information",
    "Platform",
    "Options",
    "Version",
    "Extract collected data",
    "Encrypt",
    "Velta sending",
    "General user is executable",
    "Skip archive and compress",
    "The number of collect definition file(IIL)\n                ",
    "- ",
    "Pattern",
    "Non-option",
    "Invalid parameter.",
    "Not super-user.",
    "This OS is not supported.",
    "Failed to open file.",
    "Failed to create file.",
    "Failed to seek file.",
    "Failed to read file.",
    "Failed to write file.",
    "Failed to close file.",
    "Failed to create directory.",
    "Failed to change directory.",
    "Failed to change mode of file.",
    "A memory is insufficient.",
    "Failed to execute module.",
    "Failed to change drive.",
};

// The Japanese tables come from generated include files. These checks stop the build when one has
// more or fewer than QV_MSG_COUNT entries, since that would shift every later lookup.
static_assert(sizeof kJaEuc / sizeof kJaEuc[0] == QV_MSG_COUNT, "EUC-JP table size");
static_assert(sizeof kJaSjis / sizeof kJaSjis[0] == QV_MSG_COUNT, "Shift-JIS table size");
static_assert(sizeof kJaUtf8 / sizeof kJaUtf8[0] == QV_MSG_COUNT, "UTF-8 table size");

// Ordered by the QV_LANG_* values (0 English, 1 EUC, 2 Shift-JIS, 3 UTF-8), because msgdefGetMsg
// indexes it with them directly.
const char *const *const kTables[4] = {kEnglish, kJaEuc, kJaSjis, kJaUtf8};

// The process-wide choice read by getMsg; it stays English until msgdefSelectLangTable runs.
int gLang = QV_LANG_ENGLISH;

// The comparison is exact and case-sensitive. "ja_JP.UTF-8" gives QV_LANG_UTF8, while "ja_JP.utf8"
// matches nothing and gives English.
int langOf(const char *lang) {
  static const char *const euc[] = {"ja_JP.eucJP",  "ja",    "japanese",
                                    "japanese.euc", "ja_JP", "ja_JP.ujis"};
  static const char *const utf8[] = {"ja_JP.UTF-8", "ja_JP.UTF8"};
  static const char *const sjis[] = {"ja_JP.SJIS", "japanese.sjis"};
  for (const char *n : euc)
    if (strcmp(lang, n) == 0) return QV_LANG_EUC;
  for (const char *n : utf8)
    if (strcmp(lang, n) == 0) return QV_LANG_UTF8;
  for (const char *n : sjis)
    if (strcmp(lang, n) == 0) return QV_LANG_SJIS;
  return QV_LANG_ENGLISH;
}

}  // namespace

int msgdefSelectLangTable(const char *lang) {
  // Reset first so that an early return, such as a later call with LANG unset, leaves English
  // rather than the previous choice.
  gLang = QV_LANG_ENGLISH;
  if (lang == NULL || *lang == '\0') return gLang;
  int chosen = langOf(lang);
  // A Japanese table is kept only when the C library accepts the locale. setlocale is never called
  // for English.
  if (chosen != QV_LANG_ENGLISH && setlocale(LC_ALL, lang) == NULL) chosen = QV_LANG_ENGLISH;
  gLang = chosen;
  return gLang;
}

// A linear search by string comparison, so any string with an identifier's text works, not only
// the macro. A NULL id or an index outside 0..3 gives "" instead of reading beyond kTables.
const char *msgdefGetMsg(int lang, const char *id) {
  if (id == NULL || lang < 0 || lang > 3) return "";
  for (int i = 0; i < QV_MSG_COUNT; ++i)
    if (strcmp(kIds[i], id) == 0) return kTables[lang][i];
  return "";
}

// Messages fetched before msgdefSelectLangTable are English.
const char *getMsg(const char *id) { return msgdefGetMsg(gLang, id); }

// Walks identifiers in table order: i = 48 gives QV_MSG_ERR_CHDRV, and i = 49 gives NULL.
const char *msgdefIdAt(int i) { return (i >= 0 && i < QV_MSG_COUNT) ? kIds[i] : NULL; }
