// Masking in the easy collection: see maskinfo.h.
#include "maskinfo.h"

#include <stdlib.h>

#include "msgdef.h"

namespace {

// English, then Japanese in EUC-JP, Shift-JIS and UTF-8 (the order of the
// message tables): "Masking of host names, addresses and user names".
const char *const kText[4] = {
    "Masking of host names, addresses and user names (QV_MASK=1)",
    "\xa5\xdb\xa5\xb9\xa5\xc8\xcc\xbe\xa1\xa6\xa5\xa2\xa5\xc9\xa5\xec\xa5\xb9\xa1\xa6\xa5\xe6\xa1"
    "\xbc"
    "\xa5\xb6\xcc\xbe\xa4\xce\xa5\xde\xa5\xb9\xa5\xaf (QV_MASK=1)",
    "\x83\x7a\x83\x58\x83\x67\x96\xbc\x81\x45\x83\x41\x83\x68\x83\x8c\x83\x58\x81\x45\x83\x86\x81"
    "\x5b"
    "\x83\x55\x96\xbc\x82\xcc\x83\x7d\x83\x58\x83\x4e (QV_MASK=1)",
    "\xe3\x83\x9b\xe3\x82\xb9\xe3\x83\x88\xe5\x90\x8d\xe3\x83\xbb\xe3\x82\xa2\xe3\x83\x89\xe3\x83"
    "\xac"
    "\xe3\x82\xb9\xe3\x83\xbb\xe3\x83\xa6\xe3\x83\xbc\xe3\x82\xb6\xe5\x90\x8d\xe3\x81\xae\xe3\x83"
    "\x9e"
    "\xe3\x82\xb9\xe3\x82\xaf (QV_MASK=1)",
};

}  // namespace

const char *qvMaskInfoText(void) {
  // The chosen table is the one whose text getMsg hands out.
  const char *probe = getMsg(QV_MSG_INFO_TITLE);
  for (int lang = QV_LANG_ENGLISH; lang <= QV_LANG_UTF8; ++lang)
    if (msgdefGetMsg(lang, QV_MSG_INFO_TITLE) == probe) return kText[lang];
  return kText[QV_LANG_ENGLISH];
}

void qvMaskFromPayload(const Payload *p) {
  if (isFileAttached(p, QV_MASK_ENV_ITEM) != NULL) setenv("QV_MASK", "1", 1);
}
