/*
 * Builds and drives the sandbox for rep_send's black-box tests. The Box constructor unpacks
 * rep_send (or the blade build, renamed to rep_send) into kLaunch, optionally adds evpost and
 * qvextract, installs the agent, and writes a fake rpm and a fake quarnics script. writeQuarnics
 * regenerates that script whenever quarnicsStatus or quarnicsWaitFor changes its behaviour, so
 * each setter affects only the calls rep_send makes after it. run executes rep_send from a chosen
 * directory, and the readers (quarnicsCalls, sentNames, lastList, logLines, tmpLeft) inspect what
 * rep_send and the fake left behind. asNobody and openToAll let a test act as uid 65534 against
 * sandbox directories.
 */
#include "repsend_testutil.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <stdexcept>

#include "os/shell.h"

namespace repsendtest {

using quarntest::RunResult;
using quarntest::Sandbox;

// These are fixed paths inside the sandbox, and every use maps them through sb.path before
// touching the real file system.
const char kLaunch[] = "/root/work/launch";
const char kQuarnicsLog[] = "/home/quarnics.log";
const char kSent[] = "/home/sent";

namespace {

std::string quote(const std::string& s) { return quarn::os::shellQuote(s); }

}  // namespace

Box::Box(const BoxOptions& o) {
  sb.mkdirs(kLaunch);
  // The blade build is installed under its own name and then renamed, so program() finds rep_send
  // at kLaunch/rep_send in both builds.
  sb.installProgram(o.blade ? "rep_send_blade" : "rep_send", kLaunch);
  if (o.blade) {
    rename(sb.path(std::string(kLaunch) + "/rep_send_blade").c_str(),
           sb.path(std::string(kLaunch) + "/rep_send").c_str());
    sb.installProgram("evpost", "/usr/sbin/KDRWmadm");
    sb.mkdirs("/var/opt/KDRWmadm/export");
    sb.setEnv("EVPOST_LOG", sb.path("/home/evpost.log"));
  }
  if (o.extractor) sb.installProgram("qvextract", kLaunch);
  sb.installAgent();
  sb.setHostName(kHost);
  // The fake rpm matches the whole argument string "$*" against fixed cases. For example, "rpm -qi
  // quarn" gives "-qi quarn", which prints the Name line and exits 0. Any query with no case
  // prints "package $2 is not installed" and exits 1, so turning quarnPackage or osPackage off
  // makes those queries fail.
  std::string rpm = "#!/bin/sh\ncase \"$*\" in\n";
  if (o.quarnPackage) rpm += "  '-qi quarn') echo 'Name        : quarn'; exit 0;;\n";
  if (o.osPackage) {
    rpm += "  '-qf /etc/redhat-release') echo velta-release-9.2-1; exit 0;;\n";
    rpm += "  '-q --queryformat %{NAME} velta-release-9.2-1') printf velta-release; exit 0;;\n";
    rpm +=
        "  '-q --queryformat %{VERSION}-%{RELEASE} velta-release-9.2-1') printf 9.2-1; exit 0;;\n";
  }
  rpm += "esac\necho \"package $2 is not installed\"\nexit 1\n";
  sb.fakeCommand("rpm", rpm);
  // The first script uses the defaults (quarnicsStatus_ -1, no started_), so it runs the full
  // emulation.
  writeQuarnics();
}

// The script runs in this order: it logs the arguments, then optionally writes started and waits
// for release, then optionally exits with a forced status. Only after that does it emulate the
// real tool. A second argument other than -i or -r, or a first argument that is not a regular
// file, gives 68. It copies the list, then copies each non-empty listed file to sent/N-basename,
// with exit 9 on a failed copy.
void Box::writeQuarnics() {
  std::string s = "#!/bin/sh\n";
  s += "log=" + quote(sb.path(kQuarnicsLog)) + "\nsent=" + quote(sb.path(kSent)) + "\n";
  // The call is appended before any exit, so failing and waiting calls are recorded too.
  s += "{ printf 'ARGS'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; printf '\\n'; } "
       ">>\"$log\"\n";
  if (!started_.empty()) {
    // The process id goes to a .tmp file that is then renamed, so a test polling for started never
    // reads a half-written file.
    s += "echo $$ >" + quote(sb.path(started_)) + ".tmp && mv " + quote(sb.path(started_)) +
         ".tmp " + quote(sb.path(started_)) + "\n";
    // The script polls at most 600 times, 0.1 s apart (about 60 s), and continues even if release
    // never appears.
    s += "i=0; while [ ! -e " + quote(sb.path(release_)) +
         " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n";
  }
  // A forced status still logs and waits first, but it skips every check and copy.
  if (quarnicsStatus_ >= 0) s += "exit " + std::to_string(quarnicsStatus_) + "\n";
  s += "case \"$2\" in -i|-r) ;; *) exit 68;; esac\n";
  s += "[ -f \"$1\" ] || exit 68\nmkdir -p \"$sent\"\ncp \"$1\" \"$sent/list\"\n";
  s += "n=0\nwhile IFS= read -r f; do [ -n \"$f\" ] || continue; n=$((n+1)); "
       "cp -- \"$f\" \"$sent/$n-$(basename -- \"$f\")\" || exit 9; done <\"$1\"\n";
  s += "if [ \"$2\" = -r ]; then cp -- \"$3\" \"$sent/event.info\"; fi\nexit 0\n";
  sb.writeFile("/opt/velta/quarn/bin/quarnics", s, 0755);
}

void Box::quarnicsStatus(int status) {
  quarnicsStatus_ = status;
  writeQuarnics();
}

void Box::quarnicsWaitFor(const std::string& startedFixed, const std::string& releaseFixed) {
  started_ = startedFixed;
  release_ = releaseFixed;
  writeQuarnics();
}

std::string Box::program() const { return sb.path(std::string(kLaunch) + "/rep_send"); }

// An empty file is written and then extended with truncate, so the content is `bytes` zero bytes;
// 0 leaves it empty. Failure throws rather than returning a short file.
std::string Box::makeFile(const std::string& fixed, long long bytes) const {
  sb.writeFile(fixed, "");
  if (truncate(sb.path(fixed).c_str(), bytes) != 0) throw std::runtime_error("truncate " + fixed);
  return sb.path(fixed);
}

std::string Box::makeText(const std::string& fixed, const std::string& text) const {
  sb.writeFile(fixed, text);
  return sb.path(fixed);
}

RunResult Box::run(const std::vector<std::string>& args, const std::string& cwd,
                   const std::string& stdinText) const {
  // The shell gets the sandbox cwd as $0 and the program and arguments as "$@". exec makes
  // rep_send replace the shell, so its status is the result. If cd fails, rep_send never runs.
  std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", sb.path(cwd),
                                   program()};
  argv.insert(argv.end(), args.begin(), args.end());
  return sb.run(argv, stdinText);
}

std::vector<std::string> Box::quarnicsCalls() const {
  return quarntest::splitLines(sb.readFile(kQuarnicsLog));
}

std::vector<std::string> Box::sentNames() const { return quarntest::listDir(sb.path(kSent)); }

std::string Box::lastList() const { return sb.readFile(std::string(kSent) + "/list"); }

std::vector<std::string> Box::logLines(const std::string& logFixed) const {
  std::string file = logFixed.empty() ? std::string(kLaunch) + "/qv.log" : logFixed;
  std::vector<std::string> out;
  for (const std::string& l : quarntest::splitLines(sb.readFile(file))) {
    // Everything up to the second tab is cut: "T\tP\tmsg" becomes "msg". A line with fewer than
    // two tabs is kept whole.
    size_t tab = l.find('\t');
    tab = tab == std::string::npos ? tab : l.find('\t', tab + 1);
    out.push_back(tab == std::string::npos ? l : l.substr(tab + 1));
  }
  return out;
}

std::vector<std::string> Box::tmpLeft() const { return quarntest::listDir(sb.path("/tmp")); }

// The child drops its supplementary groups, then the gid before the uid, because after setuid it
// could no longer change its gid; any failure exits 100. The parent retries waitpid on EINTR. The
// result is false on fork failure, on a failed drop, on a non-zero status or on death by a signal.
bool asNobody(const std::function<bool()>& plant) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    _exit(plant() ? 0 : 1);
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Only the target gets 0777, and a failure there throws. The loop then cuts at each '/' to set
// every parent to 0755, stopping before "/" because slash > 0, and ignores errors on parents. For
// example, "/home/x" makes /home/x 0777, then /home 0755.
void openToAll(const Box& b, const std::string& fixed) {
  std::string dir = fixed;
  if (chmod(b.path(dir).c_str(), 0777) != 0) throw std::runtime_error("chmod " + fixed);
  for (size_t slash = dir.rfind('/'); slash != std::string::npos && slash > 0;
       slash = dir.rfind('/')) {
    dir.resize(slash);
    chmod(b.path(dir).c_str(), 0755);
  }
}

// ---- pseudo-terminal ----

quarntest::PtyOptions ptyOptions() {
  // Dropping carriage returns lets screen output be compared with plain "\n" line ends.
  quarntest::PtyOptions o;
  o.dropCarriageReturns = true;
  return o;
}

}  // namespace repsendtest
