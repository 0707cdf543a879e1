// Test helper: prints message texts the way a program of the package sees them.
//   quarn_msgprobe show ID [ARG]     gMsg.init(), then dspMsg(ID, ARG)
//   quarn_msgprobe gettext TEXT      gMsg.init(), then the translation of TEXT
//   quarn_msgprobe untranslated      gMsg.init(), then every table identifier
//                                    whose text the catalogue does not change
//   quarn_msgprobe file [LANG]       file bridge: dspMsg of QRN10101E
#include <libintl.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "msg.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string verb = argv[1];
  if (verb == "file") {
    std::unique_ptr<ResourceBridgeImpFile> bridge(new ResourceBridgeImpFile());
    int rc = bridge->load(argc > 2 ? argv[2] : nullptr, "");
    gMsg.setBridge(std::move(bridge));
    gMsg.dspMsg("QRN10101E");
    return rc == 0 ? 0 : 1;
  }
  if (gMsg.init() != 0) return 1;
  if (verb == "show" && argc >= 3) {
    gMsg.dspMsg(argv[2], argc > 3 ? argv[3] : "");
  } else if (verb == "gettext" && argc >= 3) {
    printf("%s\n", gettext(argv[2]));
  } else if (verb == "untranslated") {
    ResourceCO table;
    for (const MSG_TABLE* e = g_msgTable; e->no != kMsgTableEnd; ++e)
      if (strcmp(table.getText(e->no), e->text) == 0) printf("%s\n", e->id);
  } else {
    return 2;
  }
  return 0;
}
