// rep_send's run: the order of checks from start-up to sending.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "repsend.h"
#include "repsend_messages.h"

namespace {

void openAppLog() {
  if (gParam.logOpened) return;
  // The log tells what was sent for which incident: for root's eyes only.
  initLogApp(gParam.logFile, 0600);
  gParam.logOpened = 1;
}

bool hasLineBreak(const char* name) { return strpbrk(name, "\r\n") != NULL; }

// Shows and logs a name refused for its line break.
int refuseLineBreak(const char* name, const char* where) {
  char shown[RS_PATH_SIZE];
  escapeText(name, RS_PATH_SIZE, shown, sizeof shown);
  RSLOG("### line break in file name : %s (%s)", shown, where);
  show("SND00023E", shown);
  return RS_BAD_OPTION;
}

}  // namespace

int checkSendNames(const Vc* list) {
  for (int i = 0; i < vcSize(list); ++i) {
    const char* f = vcGet(list, i);
    char real[RS_PATH_SIZE];
    realPath(f, real, sizeof real);
    if (hasLineBreak(f)) return refuseLineBreak(f, "checkSendNames");
    if (hasLineBreak(real)) return refuseLineBreak(real, "checkSendNames");
  }
  return 0;
}

namespace {

int finish(int code) {
  if (gParam.logOpened) RSLOG("### rep_send end : return=%d", code);
  return code;
}

void atExit() {
  freeParam();
  termLog();
}

}  // namespace

int repSendMain(int argc, char** argv) {
  // 1. Trap, lists, Ctrl-C, release at exit.
  initParam(argc > 0 ? argv[0] : "rep_send");
  installTrap();
  atexit(atExit);

  // 2. Messages.
  if (loadRepSendMessages() != 0) {
    fputs("SND00003E : Failed to message initialize.\n", stdout);
    fflush(stdout);
    return RS_NO_MESSAGES;
  }

  // 4. Command line.
  int rc = parseOption(argc, argv);
  if (rc == RS_BAD_OPTION) {
    openAppLog();
    RSLOG("### commandline option specified error.");
    show("SND00002E");
    return RS_BAD_OPTION;
  }
  if (rc == RS_NO_EXTRACTOR) {
    openAppLog();
    RSLOG("### extract option specified despite no qvextract.");
    show("SND00022E");
    return RS_NO_EXTRACTOR;
  }

  // 5. Options from the environment.
  rc = parseExportOption(getenv("OPT_QV"));
  if (rc != 0) {
    openAppLog();
    RSLOG("### OPT_QV specified error.");
    show("SND00010E");
    return rc;
  }

  // 6. The log.
  openAppLog();
  RSLOG("### rep_send start : ver=%s", RS_VERSION);

  // 7. Cancel switch.
  if (hasCancelSwitch(getenv("OPT_QUARN"))) {
    RSLOG("### rep_send exit : environment variable canceller");
    return finish(0);
  }

  // 8. rep_send.conf, only without -I.
  if (!gParam.incidentFromOption && readConfFile("rep_send.conf") == RS_BAD_CONF) {
    show("SND00017E");
    return finish(RS_BAD_CONF);
  }

  // 9. Send type.
  const char* type = getenv("QV_SEND_TYPE");
  if (type != NULL) {
    if (strcmp(type, "RM_CHGSOFTLOG") == 0) {
      gParam.sendType = SEND_INCIDENT;
    } else if (strcmp(type, "RM_ERROR_S") == 0) {
      gParam.sendType = SEND_EVENT;
    } else {
      RSLOG("### QV_SEND_TYPE specified error.(QV_SEND_TYPE=%s)", type);
      return finish(RS_BAD_SEND_TYPE);
    }
    RSLOG("### QV_SEND_TYPE=%s)", type);
  }

  // 10. Named files and a given incident number.
  // Regular files only (a link to one is the operator's choice): a device
  // or a FIFO would be read without end. The send list holds one name a
  // line, so a name with a line break would send something else.
  for (int i = 0; i < vcSize(&gParam.files); ++i) {
    const char* f = vcGet(&gParam.files, i);
    if (hasLineBreak(f)) return finish(refuseLineBreak(f, "initOption"));
    struct stat st;
    if (stat(f, &st) != 0) {
      show("SND00016E", f);
      return finish(RS_BAD_OPTION);
    }
    if (!S_ISREG(st.st_mode)) {
      RSLOG("### not a regular file : %s (initOption)", f);
      show("SND00016E", f);
      return finish(RS_BAD_OPTION);
    }
  }
  if (gParam.incidentFromOption && checkIncidentNo(gParam.incidentNo) != 0) {
    show("SND00011E");
    return finish(RS_BAD_INCIDENT);
  }

  // 11. Super-user.
  if (geteuid() != 0) {
    show("SND00001E");
    return finish(RS_NOT_ROOT);
  }

  // 12. Zone check: always global on Linux.

  // What runs killed outright left behind.
  removeLeftovers();

  // 13. Package check.
  const char* sender = getenv("QV_PATH_QUARNICS");
  if (sender == NULL) {
    if (runCommand("rpm -qi quarn", PROC_STDOUT_NULL | PROC_STDERR_NULL) != 0) {
      RSLOG("### PKG_QUARN  not installed.(checkInstallPkg)");
      show("SND00008E");
      return finish(RS_NO_PACKAGE);
    }
  }

  // 14. What to send.
  if (vcSize(&gParam.files) > 1) {
    gParam.extractMode = EXT_NONE;
    for (int i = 0; i < vcSize(&gParam.files); ++i)
      vcAddIfNotExist(&gParam.sendList, vcGet(&gParam.files, i));
  } else {
    rc = selRsltExtrctSzChck(argc, argv);
    if (rc != 0) return finish(rc);
  }
  rc = checkSendNames(&gParam.sendList);
  if (rc != 0) return finish(rc);

  // 15. Sizes.
  if (checkSendSize(&gParam.sendList) != 0) {
    show("SND00007E");
    return finish(RS_TOO_LARGE);
  }

  // 16. Confirmation.
  if (gParam.interactive && !gParam.silent) {
    if (checkYNQ(msgGet("SND00110I")) != 'y') return finish(RS_QUIT);
  }

  // 17. Incident number.
  rc = inputIncidentNo();
  if (rc != 0) return finish(rc);

  // 18. Send.
  rc = sendFile();
  if (rc == 0) show("SND00109I");
  return finish(rc);
}
