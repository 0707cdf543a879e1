/*
 * Parses the quarnics command line and performs one sending, with a configuration refresh after an
 * incident. readSendList fills the base class's send list from the list file. The option then
 * either stores IncidentNumber and sets the incident type, or reads an event message file through
 * parseQuarnEventMsg, which sets the type itself. sendEvent is meant to run after a successful
 * parse: it checks the machine ID through the agent wrapper, fills HostName when it is empty and
 * delivers through commonSendEvent. For an incident it then runs the two refresh programs on a
 * temporary directory while a RefreshMark is alive.
 */
#include "sendeventsingle.h"

#include <cstdio>
#include <cstring>

#include "cleanup.h"
#include "log.h"
#include "paths.h"
#include "rmglib.h"
#include "temp.h"
#include "util.h"

namespace {

// Shared log text for every refusal caused by too few arguments.
const char kCountError[] = "parameter count error.(CSendEventSingleSystem::parseCommandLine)";

// Marks the configuration refresh as running for its lifetime.
struct RefreshMark {
  // The constructor and destructor pair the begin and end calls, so every way out of the enclosing
  // block ends the refresh mark.
  RefreshMark() { quarnics::beginRefresh(); }
  ~RefreshMark() { quarnics::endRefresh(); }
};

// Closes the list file on every return from readSendList.
struct FileCloser {
  FILE* fp;
  ~FileCloser() {
    if (fp != nullptr) fclose(fp);
  }
};

}  // namespace

CSendEventSingleSystem::CSendEventSingleSystem() = default;

CSendEventSingleSystem::~CSendEventSingleSystem() = default;

// Unlike in message files, "#" has no meaning here: every non-empty line is a path. Paths are
// appended to the list already held, and a path listed twice is sent twice.
int CSendEventSingleSystem::readSendList(const char* path) {
  if (!quarnics::isFile(path)) {
    gLog.ilog("%s not found.(CSendEventSingleSystem::parseCommandLine)", path);
    return kRefused;
  }
  FileCloser file{quarnics::openRegularFile(path)};
  if (file.fp == nullptr) {
    gLog.ilog("%s open error.(CSendEventSingleSystem::parseCommandLine)", path);
    return kRefused;
  }
  std::string line;
  int lineNo = 0;
  bool overlong = false;
  while (quarnics::readBoundedLine(file.fp, line, quarnics::kListLineMax, overlong)) {
    ++lineNo;
    if (overlong) {
      // No file has so long a path; what was kept of it would name another.
      gLog.ilog("line %d of %s is longer than %d bytes.(CSendEventSingleSystem::parseCommandLine)",
                lineNo, path, static_cast<int>(quarnics::kListLineMax));
      return kRefused;
    }
    quarnics::eraseLastCRLF(line);
    if (line.empty()) continue;
    if (line.find('\0') != std::string::npos) {
      // No path holds a NUL byte; sending what comes before it would send
      // another file than the one listed.
      gLog.ilog("line %d of %s holds a NUL byte.(CSendEventSingleSystem::parseCommandLine)", lineNo,
                path);
      return kRefused;
    }
    addSendFile(line);
  }
  if (ferror(file.fp)) {
    gLog.ilog("%s read error.(CSendEventSingleSystem::parseCommandLine)", path);
    return kRefused;
  }
  // A list whose lines were all empty is refused here.
  if (getSendFileList().empty()) {
    gLog.ilog("No send file.(CSendEventSingleSystem::parseCommandLine)");
    return kRefused;
  }
  return 0;
}

int CSendEventSingleSystem::parseCommandLine(int argc, char** argv) {
  // Reset first, so a refusal before an option is recognised leaves no event type.
  setEventType(kTypeNone);
  if (argc < 3 || argv == nullptr) {
    gLog.ilog(kCountError);
    return kRefused;
  }
  // The list is read before the option is examined, so a bad list is refused whatever the option.
  int rc = readSendList(argv[1]);
  if (rc != 0) return rc;

  const char* option = argv[2];
  // The exact "-i" is tested before the prefix form; otherwise it would match strncmp and store an
  // empty IncidentNumber. "-i 42" and "-i42" both store "42".
  if (strcmp(option, "-i") == 0) {
    setEventType(kTypeIncident);
    if (argc < 4) {
      gLog.ilog(kCountError);
      return kRefused;
    }
    setParam("IncidentNumber", argv[3]);
    return 0;
  }
  if (strncmp(option, "-i", 2) == 0) {
    setEventType(kTypeIncident);
    setParam("IncidentNumber", option + 2);
    return 0;
  }
  if (strcmp(option, "-r") == 0) {
    if (argc < 4) {
      gLog.ilog(kCountError);
      return kRefused;
    }
    // Every failure of the message file is reported as 68.
    return parseQuarnEventMsg(argv[3]) == 0 ? 0 : kRefused;
  }
  if (strncmp(option, "-r", 2) == 0) return parseQuarnEventMsg(option + 2) == 0 ? 0 : kRefused;
  gLog.ilog("parameter option error.(CSendEventSingleSystem::parseCommandLine)");
  return kRefused;
}

std::string CSendEventSingleSystem::refreshCommand(const std::string& program,
                                                   const std::string& dir) {
  // Program P and directory D give escaped P, a space, escaped D, then " 2>/dev/null", which
  // discards error output.
  return shellEsc(program.c_str(), 1) + " " + shellEsc(dir.c_str(), 1) + " 2>/dev/null";
}

int CSendEventSingleSystem::sendEvent() {
  // Read before sending; commonSendEvent does not change the type.
  const bool incident = getEventType() == kTypeIncident;

  try {
    // The wrapper object exists only for this check. A thrown nonzero code becomes the result; a
    // thrown 0 lets the run go on.
    CQrnRmgLib rmg;
    rmg.getMachineID();
  } catch (int code) {
    gLog.tlog("(CSendInfo::CommSendInfo) caught error code=%d", code);
    if (code != 0) return code;
  }

  // A HostName that came from the message file or was set earlier is kept.
  if (getParam("HostName").empty()) setParam("HostName", getHostname());

  const int result = commonSendEvent();
  // kNotSent still goes on to the refresh, but any other failure skips it.
  if (result != 0 && result != kNotSent) return result;

  if (incident) {
    // From before the directory is made until after it is removed, a
    // SIGTERM, SIGINT or SIGHUP ends the refresh instead of the process.
    RefreshMark mark;
    // Declared after the mark, so it is destroyed before it, and the mark's lifetime encloses the
    // temporary directory's.
    CTemp temp;
    std::string dir;
    // getTempDir reports success with 1.
    if (temp.getTempDir(dir, "swconf") != 1) {
      gLog.ilog("make tempname error (CSendEventSingleSystem::SendEvent)");
      return kNoTempDir;
    }
    for (const char* program : {quarn::paths::kQuarnccProgram, quarn::paths::kQuarncsProgram}) {
      // Tested before each program, so a signal during quarncc also skips quarncs.
      if (commandsStopped()) break;
      // Their exit statuses are not looked at; their output is passed on.
      std::string cmd = refreshCommand(quarn::paths::sysPath(program), dir);
      StringList out;
      execGetLinesTimeout(out, cmd.c_str(), kRefreshSeconds);
      for (const std::string& line : out) printf("%s\n", line.c_str());
      fflush(stdout);
    }
    if (commandsStopped())
      gLog.ilog("configuration refresh stopped by signal %d (CSendEventSingleSystem::SendEvent)",
                quarnics::caughtSignal());
  }
  // The refresh never changes the result, which is 0 or kNotSent here.
  return result;
}
