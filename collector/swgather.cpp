#include "swgather.h"

#include <errno.h>
#include <libintl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <clocale>
#include <new>

#include "command.h"
#include "info.h"
#include "log_write.h"
#include "os/signals.h"
#include "paths.h"
#include "process_count.h"
#include "system_out.h"

namespace {

// The collector told to stop (SIGTERM, SIGINT, SIGHUP): its command's
// process group is its own, so the signal does not reach it; it is ended
// first, then the collector ends by the signal as it would have.
void onStopSignal(int sig) {
  const int saved = errno;
  endRunningCommands();
  errno = saved;
  quarn::os::endBySignal(sig);
}

void installStopHandlers() {
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  // A signal the caller chose to ignore stays ignored.
  quarn::os::handleSignals(onStopSignal, signals, true);
}

double wallClock() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

}  // namespace

// ---------------------------------------------------------------- parameters

void CmdLineParamsRC::parse(int argc, const char* const* argv) {
  m_argCount = argc > 1 ? argc - 1 : 0;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr || argv[i][0] == '\0') continue;
    const std::string arg = argv[i];
    m_paramString += " " + arg;
    if (arg == "-s" || arg == "-S") {
      m_silent = 1;
    } else if (m_outputDir.empty()) {
      m_outputDir = arg;
    }
  }
  if (m_outputDir.empty()) {
    if (m_silent) {
      m_outputDir = "./";
    } else {
      m_stdoutMode = 1;
    }
  }
}

int CmdLineParamsRC::check() const { return (m_argCount > 3 || m_argCount < 0) ? -1 : 0; }

// ---------------------------------------------------------------- driver

int CSwgather::run(int argc, const char* const* argv) {
  installStopHandlers();
  setlocale(LC_ALL, "");
  bindtextdomain(kQuarnTextDomain, quarn::paths::sysPath(quarn::paths::kSystemLocaleDir).c_str());
  textdomain(kQuarnTextDomain);

  CmdLineParamsRC params;
  params.parse(argc, argv);
  std::unique_ptr<quarnOutputReciever> receiver;
  int code = 0;
  try {
    init(params);
    double start = wallClock();
    receiver = createReceiver(params);
    if (!receiver) throw MEMORY;
    receiver->setDestination(params.outputDir());
    int result = collect(*receiver);
    double end = wallClock();
    gLogWrite.RouteLogWrite("ELAPSED:range='executing %s', time='%0.6f'", name(), end - start);
    if (result != 0) throw result;
    gLogWrite.RouteLogWrite("***** %s end ok (create=\"%s\")", name(), receiver->name().c_str());
    return 0;
  } catch (ErrorCode c) {
    code = c;
  } catch (int c) {
    code = c;
  } catch (const std::bad_alloc&) {
    code = MEMORY;
  }
  setError(code);
  onError(code);
  return code;
}

void CSwgather::init(CmdLineParamsRC&) {}

int CSwgather::collect(quarnOutputReciever& receiver) {
  CQuarnInfo quarnInfo;
  COsInfo osInfo;
  CAplInfo aplInfo;
  int rc = receiver.open();
  if (rc != 0) return rc;
  quarnInfo.setReceiver(&receiver);
  osInfo.setReceiver(&receiver);
  aplInfo.setReceiver(&receiver);
  // A collector that fails has logged why; the others still run. Only the
  // package inventory decides the run: without it the file is no
  // configuration, and the previous one is kept.
  // A command that overran its time limit (a stuck package database) ends
  // the run there: every later query would wait as long again.
  const unsigned overruns = CommandPipe::overrunCount();
  auto overran = [overruns] { return CommandPipe::overrunCount() != overruns; };
  quarnInfo.collect();
  if (!overran()) osInfo.collect();
  int listing = overran() ? -14 : aplInfo.collect();
  if (listing == 0 && overran()) listing = -14;
  if (listing != 0) {
    receiver.discard();
    return listing;
  }
  // Ownership is a courtesy to the caller; the file is complete anyway.
  receiver.setOwner(getuid(), getgid());
  return receiver.close();
}

void CSwgather::reportError(int code) {
  gLogWrite.RouteLogWrite("***** %s end (error code=%d)", name(), code);
  gSystemOut.printf("%s%s (code=%d)\n", "*** Error: ", gResource.message(code).c_str(), code);
}

void CSwgather::logStartAndCheck(CmdLineParamsRC& params) {
  int rc = params.check();
  gLogWrite.RouteLogWrite("***** %s start (PKGVL=\"%s\", param=\"%s\")", name(),
                          kQuarnPackageVersion, params.paramString().c_str());
  if (rc != 0) throw PARAM;
}

// ---------------------------------------------------------------- quarncc

int CSwgatherCC::checkMultiple() {
  int count = 0;
  int rc = CPrcsCnt::ProcessCount(quarn::paths::sysPath(quarn::paths::kQuarnccProgram), count);
  if (rc != 0) return rc;
  if (count >= 2) {
    gLogWrite.ErrLogWrite("ERR_MULTIPLE: multiple execution error (quarncc main)");
    return MULTIPLE;
  }
  // No sender program installed: no sender can be running.
  const std::string sender = quarn::paths::sysPath(quarn::paths::kQuarncsProgram);
  struct stat st;
  if (lstat(sender.c_str(), &st) != 0 && errno == ENOENT) return 0;
  rc = CPrcsCnt::ProcessCount(sender, count);
  if (rc != 0) return rc;
  if (count != 0) {
    gLogWrite.ErrLogWrite("ERR_MULTIPLE: stop: quarncs executing (quarncc main)");
    return MULTIPLE;
  }
  return 0;
}

void CSwgatherCC::init(CmdLineParamsRC& params) {
  if (geteuid() != 0) throw NOTSUPERUSER;
  gSystemOut.set(1);
  if (gLogWrite.initCC() != 0) throw PARAM;
  int rc = checkMultiple();
  if (rc != 0) throw rc;
  logStartAndCheck(params);
}

std::unique_ptr<quarnOutputReciever> CSwgatherCC::createReceiver(const CmdLineParamsRC&) {
  return std::unique_ptr<quarnOutputReciever>(new (std::nothrow) quarnOutputFileCC);
}

// ---------------------------------------------------------------- swgather

void CSwgatherRC::init(CmdLineParamsRC& params) {
  if (geteuid() != 0) throw NOTSUPERUSER;
  gSystemOut.set(params.silent() ? 1 : 0);
  if (gLogWrite.initRC() != 0) throw PARAM;
  logStartAndCheck(params);
}

std::unique_ptr<quarnOutputReciever> CSwgatherRC::createReceiver(const CmdLineParamsRC& params) {
  if (params.stdoutMode()) {
    return std::unique_ptr<quarnOutputReciever>(new (std::nothrow) quarnOutputStdout);
  }
  return std::unique_ptr<quarnOutputReciever>(new (std::nothrow) quarnOutputFile);
}
