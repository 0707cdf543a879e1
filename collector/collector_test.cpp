// Black-box tests: the real quarncc and swgather, copied into a sandbox
// installation, run against a private RPM database (or a fake rpm where a real
// database cannot show the case), with the host name faked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "constants.h"
#include "rpmdb.h"
#include "sandbox.h"
#include "waiting.h"

namespace {

using quarntest::FakeRpm;
using quarntest::RpmPackage;
using quarntest::Sandbox;
using quarntest::splitLines;

using quarntest::kErrLog;
using quarntest::kExport;
using quarntest::kHost;
using quarntest::kRouteLog;
// A regular expression for the time stamp of a log line, shared with the other tests; it is
// spliced unescaped into every pattern below that checks a stamp.
const std::string kTime = quarntest::kLogTime;
// Head of every log line: the stamp, " PID=", five digits or blanks (a pid padded to width five)
// and one blank. logMessages checks each line against this and then cuts a fixed 30 characters, so
// the head is taken to be exactly that long.
const std::string kLogHead = kTime + " PID=[ 0-9]{5} ";

// The expected uname field of the OS record: the first line that /bin/uname -a prints to this test
// process, without its newline. It is empty when popen fails or nothing can be read.
std::string realUnameA() {
  FILE* fp = popen("/bin/uname -a", "r");
  // Starting empty means a failed popen yields an empty string rather than stack garbage.
  char buf[512] = "";
  if (fp != nullptr) {
    // fgets leaves the buffer undefined on a read error, so the buffer is reset to empty rather
    // than kept.
    if (fgets(buf, sizeof buf, fp) == nullptr) buf[0] = '\0';
    pclose(fp);
  }
  std::string s = buf;
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// A sandbox with both programs, the package configuration, a fixed host name
// and the standard package database.
void prepare(Sandbox& sb) {
  // Both programs go into every sandbox, so any test can run either one without further setup.
  sb.installProgram("quarncc");
  sb.installProgram("swgather");
  // FORMAT_VER=1.0 here is what the header's "1.0" field comes from in expectStandardRecords.
  // OwnRecord overwrites this file or unlinks it to vary that field.
  sb.writeFile("/opt/velta/quarn/etc/quarn.conf", "# quarn\nFORMAT_VER=1.0\n");
  sb.setHostName(kHost);
  // Every test starts from the standard database. Tests that need other answers call
  // installFakeRpm after this.
  quarntest::useRpmDb(sb, quarntest::standardRpmDb());
}

// Builds the expected LX-F1 line of one package, CSV style. Each field is quoted, with embedded
// quotes doubled: a name a"b becomes "a""b". The last field joins distribution and vendor with a
// blank, and writes "(none)" for either one when it is empty. An empty distribution with vendor V
// gives "(none) V".
std::string f1Record(const RpmPackage& p) {
  auto q = [](const std::string& v) {
    std::string out = "\"";
    for (char c : v) {
      if (c == '"') out += '"';
      out += c;
    }
    return out + "\"";
  };
  std::string vendor = (p.distribution.empty() ? "(none)" : p.distribution) + " " +
                       (p.vendor.empty() ? "(none)" : p.vendor);
  return "\"LX-F1\"," + q(p.name) + "," + q(p.version) + "," + q(p.release) + "," + q(vendor);
}

// A whole-string match, so patterns that should match only part of a line end in ".*". The regex
// is compiled again on every call.
bool matches(const std::string& text, const std::string& re) {
  return std::regex_match(text, std::regex(re));
}

// Lines of a log without their time stamp and pid, after checking those.
std::vector<std::string> logMessages(const Sandbox& sb, const char* log) {
  std::vector<std::string> out;
  for (const std::string& line : splitLines(sb.readFile(log))) {
    EXPECT_TRUE(matches(line, kLogHead + ".*")) << line;
    // Lines of 30 characters or fewer have no message after the head and are kept whole; longer
    // ones lose exactly the 30-character head.
    out.push_back(line.size() > 30 ? line.substr(30) : line);
  }
  return out;
}

// Exact equality with one element, not a substring search.
bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Puts a backslash before each regex metacharacter ($& is the whole match). This lets the real
// uname text, with its dots and parentheses, sit literally inside an expected pattern: "5.14(x)"
// becomes "5\.14\(x\)".
std::string regexEscape(const std::string& s) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(s, special, R"(\$&)");
}

// Checks a complete configuration file of the standard database.
void expectStandardRecords(const std::vector<std::string>& lines, const std::string& osName,
                           const std::string& osVersion, const std::string& releaseText) {
  // A complete file has at least a header, an OS record and the end marker. Asserting first keeps
  // the indexing below in range.
  ASSERT_GE(lines.size(), 3u);
  // The header comes from the standard database (package 3.4.1, release 1), from prepare's
  // FORMAT_VER=1.0 and from the faked host name host-a.
  EXPECT_TRUE(matches(lines[0], "\"LX-HD\",\"quarn\",\"3\\.4\\.1\",\"1\",\"" + kTime +
                                    "\",\"1\\.0\",\"EUC\",\"host-a\""))
      << lines[0];
  // Empty values become empty fields without quotes. This is why the OS record always shows ",,"
  // for its fourth field.
  auto field = [](const std::string& v) { return v.empty() ? std::string() : "\"" + v + "\""; };
  EXPECT_EQ("\"LX-OS\"," + field(osName) + "," + field(osVersion) + ",," + field(realUnameA()) +
                "," + field(releaseText),
            lines[1]);
  // The package records lie between the OS record and the end marker. They are compared as a
  // multiset: order does not matter, but a duplicated or missing record does.
  std::multiset<std::string> got(lines.begin() + 2, lines.end() - 1);
  std::multiset<std::string> want;
  for (const RpmPackage& p : quarntest::standardRpmPackages()) want.insert(f1Record(p));
  EXPECT_EQ(want, got);
  EXPECT_EQ("\"EOF\"", lines.back());
}

// Runs ARGV like Sandbox::run, but a program still running after `seconds`
// is killed and reported as hung (status -1), so a test of a hang fails
// instead of hanging itself.
quarntest::RunResult runBounded(const Sandbox& sb, const std::vector<std::string>& argv,
                                int seconds = 60) {
  // Output goes to two fixed files inside the sandbox, overwritten by each call.
  const std::string out = sb.path("/tmp/bounded.out"), err = sb.path("/tmp/bounded.err");
  pid_t pid = sb.spawn(argv, out, err);
  quarntest::RunResult r;
  int st = 0;
  // Polls with WNOHANG until the child is reaped or the time runs out. A signal death is mapped to
  // 128 plus the signal number, as a shell would report it.
  if (quarntest::waitUntil([&] { return waitpid(pid, &st, WNOHANG) == pid; }, seconds * 1000)) {
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  // When the wait timed out, nothing set the status; this check relies on RunResult starting at
  // -1.
  if (r.status == -1) {
    // The blocking waitpid after SIGKILL reaps the child. This means no zombie is left and both
    // output files are final before they are read.
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    ADD_FAILURE() << argv[0] << " still running after " << seconds << " s: killed";
  }
  r.out = quarntest::readAll(out);
  r.err = quarntest::readAll(err);
  return r;
}

TEST(Swgather, WritesEveryRecordToStandardOutputWithoutCreatingLogs) {
  Sandbox sb;
  prepare(sb);
  sb.writeFile("/etc/redhat-release", "Velta Linux release 9.2 (Plow)\nsecond line\n");
  // No arguments: the records go to standard output. The route log does not exist beforehand, and
  // the run must not create it or the error log.
  auto r = sb.run({"swgather"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  // The version "9.2" is expected even where the release text says only "Velta 9", so the version
  // cannot be taken from that text. Only the first line of /etc/redhat-release appears in the
  // record.
  expectStandardRecords(splitLines(r.out), "velta-release", "9.2",
                        "Velta Linux release 9.2 (Plow)");
  EXPECT_FALSE(sb.exists(kRouteLog));
  EXPECT_FALSE(sb.exists(kErrLog));
}

TEST(Swgather, WritesNamedFileAndLogsIntoExistingRouteLog) {
  Sandbox sb;
  prepare(sb);
  sb.writeFile("/etc/redhat-release", "Velta 9\n");
  // The route log is created empty beforehand; swgather logs only into a log that already exists.
  sb.writeFile(kRouteLog, "");
  const std::string out = sb.path("/tmp/conf.csv");
  // The empty first argument leaves no trace. The logged param is a blank followed by the path,
  // just as "" is dropped from the four-argument row in Errors.
  auto r = sb.run({"swgather", "", out});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.out);
  expectStandardRecords(splitLines(quarntest::readAll(out)), "velta-release", "9.2", "Velta 9");
  auto route = logMessages(sb, kRouteLog);
  ASSERT_EQ(3u, route.size());
  EXPECT_EQ("***** swgather start (PKGVL=\"3.4.1-1\", param=\" " + out + "\")", route[0]);
  // The elapsed time is logged with exactly six decimals.
  EXPECT_TRUE(matches(route[1], "ELAPSED:range='executing swgather', time='[0-9]+\\.[0-9]{6}'"))
      << route[1];
  EXPECT_EQ("***** swgather end ok (create=\"" + out + "\")", route[2]);
  EXPECT_FALSE(sb.exists(kErrLog));
}

TEST(Quarncc, WritesTheFinishedFileUnderTheSameNameWithOrWithoutSlash) {
  // A trailing slash must not change the finished name: both spellings yield
  // .../export/swconf_host-a.new with a single slash.
  for (const std::string dir : {"/var/log/velta/quarn/export", "/var/log/velta/quarn/export/"}) {
    SCOPED_TRACE(dir);
    Sandbox sb;
    prepare(sb);
    sb.writeFile("/etc/redhat-release", "Velta 9\n");
    const std::string arg = sb.path(dir);
    auto r = sb.run({"quarncc", arg});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ("", r.out);
    const std::string finished = sb.path(kExport) + "/swconf_host-a.new";
    expectStandardRecords(splitLines(quarntest::readAll(finished)), "velta-release", "9.2",
                          "Velta 9");
    // After the rename, the .tmp work file must be gone.
    EXPECT_FALSE(sb.exists(std::string(kExport) + "/swconf_host-a.tmp"));
    auto route = logMessages(sb, kRouteLog);
    ASSERT_EQ(3u, route.size());
    EXPECT_EQ("***** quarncc start (PKGVL=\"3.4.1-1\", param=\" " + arg + "\")", route[0]);
    EXPECT_TRUE(matches(route[1], "ELAPSED:range='executing quarncc', time='[0-9]+\\.[0-9]{6}'"));
    EXPECT_EQ("***** quarncc end ok (create=\"" + finished + "\")", route[2]);
    EXPECT_FALSE(sb.exists(kErrLog));
  }
}

TEST(Quarncc, SilentOptionWritesIntoTheWorkingDirectory) {
  Sandbox sb;
  prepare(sb);
  // The shell changes to the sandbox's /tmp and then execs quarncc with -s. The program receives
  // no directory, so the finished file is written into the working directory and logged as
  // "./swconf_host-a.new".
  auto r = sb.run({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" -s", "sh", sb.path("/tmp"),
                   sb.path("/opt/velta/quarn/bin/quarncc")});
  EXPECT_EQ(0, r.status);
  EXPECT_TRUE(sb.exists("/tmp/swconf_host-a.new"));
  EXPECT_TRUE(contains(logMessages(sb, kRouteLog),
                       "***** quarncc end ok (create=\"./swconf_host-a.new\")"));
}

TEST(OsRecord, GenericReleaseFileJoinsItsLinesWithBlanks) {
  Sandbox sb;
  prepare(sb);
  // With no /etc/redhat-release, the OS record is built from /etc/issue; its name and version come
  // from the standard database. The "\\r" is a literal backslash and r.
  sb.writeFile("/etc/issue", "Velta Server 1.5\nKernel \\r on \\m\n\n");
  auto r = sb.run({"swgather"});
  ASSERT_EQ(0, r.status);
  auto lines = splitLines(r.out);
  ASSERT_GE(lines.size(), 2u);
  // Every newline becomes one blank, including the last two. "Velta Server 1.5\nKernel \r on
  // \m\n\n" therefore gives the text followed by two trailing blanks.
  EXPECT_EQ("\"LX-OS\",\"velta-issue\",\"1.5\",,\"" + realUnameA() +
                "\",\"Velta Server 1.5 Kernel \\r on \\m  \"",
            lines[1]);
}

// Cases a real package database cannot show, through a fake rpm.
TEST(FakeRpm, UnusualDatabaseAnswers) {
  const std::string ga = "\x8E\xB6\x8E\xDE";  // half-width ka + voiced mark
  const std::string wideGa = "\xA5\xAC";      // full-width ga
  const std::string ha = "\x8E\xCA\x8E\xDF";  // half-width ha + semi-voiced mark
  const std::string widePa = "\xA5\xD1";
  // Each row is run in a fresh sandbox with its own fake rpm. The expected lines are regular
  // expressions, and the line count must match exactly.
  struct Row {
    const char* what;
    FakeRpm rpm;
    bool redhat;                    // lay out /etc/redhat-release
    std::vector<std::string> want;  // regular expressions, one per line
  } rows[] = {
      {"nothing installed: rpm's 'not installed' and 'not owned' texts are no answer",
       {"", 0, {}, ""},
       true,
       {"\"LX-HD\",\"quarn\",,,\"" + kTime + "\",\"1\\.0\",\"EUC\",\"host-a\"",
        "\"LX-OS\",,,,\"" + regexEscape(realUnameA()) + "\",\"Velta 9\"", "\"EOF\""}},
      {"SUSE build of the own package, release owned",
       {"",
        0,
        {{"quarn_SUSE", "3.4.1", "2", "", "", {}},
         {"velta-sles", "12", "1", "", "", {"/etc/issue"}}},
        ""},
       false,
       {"\"LX-HD\",\"quarn_SUSE\",\"3\\.4\\.1\",\"2\",.*", "\"LX-OS\",\"velta-sles\",\"12\",,.*",
        "\"EOF\""}},
      {"half-width katakana names widened, other fields left alone",
       {"NAME=" + ga + "-tool\nVERSION=1\nRELEASE=1\nVENDOR=" + ga +
            " V\n"
            "NAME=x" +
            ha + "\nVERSION=2\nRELEASE=2\nVENDOR=V\n",
        0,
        {},
        ""},
       false,
       {"\"LX-HD\".*", "\"LX-OS\".*",
        "\"LX-F1\",\"" + wideGa + "-tool\",\"1\",\"1\",\"" + ga + " V\"",
        "\"LX-F1\",\"x" + widePa + "\",\"2\",\"2\",\"V\"", "\"EOF\""}},
      {"a vendor text of two lines stays with its package",
       {"NAME=a\nVERSION=1\nRELEASE=1\nVENDOR=Velta\nExample\nNAME=b\nVERSION=2\nRELEASE=2\nVENDOR="
        "v\n",
        0,
        {},
        ""},
       false,
       {"\"LX-HD\".*", "\"LX-OS\".*", "\"LX-F1\",\"a\",\"1\",\"1\",\"Velta Example\"",
        "\"LX-F1\",\"b\",\"2\",\"2\",\"v\"", "\"EOF\""}},
      {"an incomplete last block writes no record",
       {"NAME=a\nVERSION=1\nRELEASE=1\nVENDOR=v\nNAME=b\nVERSION=2\nRELEASE=2\n", 0, {}, ""},
       false,
       {"\"LX-HD\".*", "\"LX-OS\".*", "\"LX-F1\",\"a\",\"1\",\"1\",\"v\"", "\"EOF\""}},
  };
  // The first row expects empty version and release fields in the header and an empty OS name and
  // version. Even so, the release text "Velta 9" and the uname text still appear.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Sandbox sb;
    prepare(sb);
    quarntest::installFakeRpm(sb, row.rpm);
    if (row.redhat) sb.writeFile("/etc/redhat-release", "Velta 9\n");
    auto r = sb.run({"swgather"});
    EXPECT_EQ(0, r.status);
    auto lines = splitLines(r.out);
    // Asserting the count first keeps row.want[i] in range, and a missing or extra line shows the
    // whole output.
    ASSERT_EQ(row.want.size(), lines.size()) << r.out;
    for (size_t i = 0; i < lines.size(); ++i)
      EXPECT_TRUE(matches(lines[i], row.want[i])) << lines[i];
  }
}

// FORMAT_VERSION=3 is accepted as FORMAT_VER, so the key is matched as a prefix. A missing key
// gives an empty field without quotes, while a missing file gives "1.0".
TEST(OwnRecord, FormatVersionFromTheConfigurationFile) {
  struct Row {
    const char* what;
    const char* conf;  // nullptr: no configuration file
    std::string field;
  } rows[] = {
      {"key present", "FORMAT_VER=2.1\n", "\"2\\.1\""},
      {"longer key matches too", "FORMAT_VERSION=3\n", "\"3\""},
      {"key absent: empty", "OTHER=1\n", ""},
      {"no file: 1.0", nullptr, "\"1\\.0\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Sandbox sb;
    prepare(sb);
    // An empty fake database, so the header's version and release fields are empty (the ",,," in
    // the pattern).
    quarntest::installFakeRpm(sb, {});
    if (row.conf) {
      sb.writeFile("/opt/velta/quarn/etc/quarn.conf", row.conf);
    } else {
      ::unlink(sb.path("/opt/velta/quarn/etc/quarn.conf").c_str());
    }
    // The route log must exist beforehand for swgather to log; its end line names "stdout" as what
    // it created.
    sb.writeFile(kRouteLog, "");
    auto r = sb.run({"swgather"});
    ASSERT_EQ(0, r.status);
    auto lines = splitLines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(matches(
        lines[0], "\"LX-HD\",\"quarn\",,,\"" + kTime + "\"," + row.field + ",\"EUC\",\"host-a\""))
        << lines[0];
    EXPECT_TRUE(contains(logMessages(sb, kRouteLog), "***** swgather end ok (create=\"stdout\")"));
  }
}

// Exit codes are negative, so the shell sees them modulo 256: -10 is 246, written 256 - 10. Each
// row lists route-log messages that must appear, and at most one error-log message. An empty
// errLog means the error log must stay empty.
TEST(Errors, ExitCodesLogLinesAndErrorLines) {
  struct Row {
    const char* what;
    std::vector<std::string> argv;   // "@" is replaced by the sandbox root
    int status;                      // as the shell sees it
    std::string err;                 // standard error
    std::vector<std::string> route;  // messages expected in the route log
    std::string errLog;              // a message expected in the error log ("" none)
  } rows[] = {
      {"quarncc without a directory",
       {"quarncc"},
       256 - 10,
       "",
       {"***** quarncc start (PKGVL=\"3.4.1-1\", param=\"\")",
        "***** quarncc end (error code=-10)"},
       "ERR_NEWFILEMAKE: fopen error \"NULL\" (quarnOutputFileCC::open)"},
      {"quarncc with four arguments",
       {"quarncc", "/a", "", "/c", "/d"},
       256 - 1,
       "",
       {"***** quarncc start (PKGVL=\"3.4.1-1\", param=\" /a /c /d\")",
        "***** quarncc end (error code=-1)"},
       ""},
      {"quarncc with a missing directory",
       {"quarncc", "@/nonexistent"},
       256 - 10,
       "",
       {"***** quarncc end (error code=-10)"},
       "ERR_NEWFILEMAKE: fopen error \"@/nonexistent/swconf_host-a.tmp\" (quarnOutputFile::open)"},
      {"swgather with four arguments",
       {"swgather", "a", "b", "c", "d"},
       256 - 1,
       "*** Error: Parameter error (code=-1)\n",
       {},
       ""},
      {"silent swgather with four arguments",
       {"swgather", "-s", "b", "c", "d"},
       256 - 1,
       "",
       {},
       ""},
      {"swgather to a full standard output",
       {"/bin/sh", "-c", "exec \"$1\" > /dev/full", "sh", "@/opt/velta/quarn/bin/swgather"},
       256 - 10,
       "*** Error: File create error (code=-10)\n",
       {"***** swgather end (error code=-10)"},
       "ERR_NEWFILEMAKE: fflush error \"stdout\" (quarnOutputStdout::close)"},
      {"swgather into a missing directory",
       {"swgather", "@/nonexistent/f"},
       256 - 10,
       "*** Error: File create error (code=-10)\n",
       {"***** swgather end (error code=-10)"},
       "ERR_NEWFILEMAKE: fopen error \"@/nonexistent/f\" (quarnOutputFile::open)"},
  };
  // Both logs are created empty for every row; a row that writes nothing to the error log is
  // checked against that empty file.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Sandbox sb;
    prepare(sb);
    sb.writeFile("/etc/redhat-release", "Velta 9\n");
    sb.writeFile(kRouteLog, "");
    sb.writeFile(kErrLog, "");
    // Every "@" in an argument or expected message becomes the sandbox root. This lets rows name
    // paths inside the sandbox before it exists.
    auto subst = [&sb](std::string s) {
      size_t at;
      while ((at = s.find('@')) != std::string::npos) s.replace(at, 1, sb.root());
      return s;
    };
    std::vector<std::string> argv;
    for (const auto& a : row.argv) argv.push_back(subst(a));
    auto r = sb.run(argv);
    EXPECT_EQ(row.status, r.status);
    EXPECT_EQ(row.err, r.err);
    EXPECT_EQ("", r.out);
    auto route = logMessages(sb, kRouteLog);
    for (const auto& m : row.route) EXPECT_TRUE(contains(route, subst(m))) << m;
    auto errs = logMessages(sb, kErrLog);
    if (row.errLog.empty()) {
      EXPECT_TRUE(errs.empty());
    } else {
      EXPECT_TRUE(contains(errs, subst(row.errLog))) << row.errLog;
    }
  }
}

TEST(Errors, CallerThatIsNotTheSuperUserIsRefusedBeforeLogging) {
  // setpriv is needed to drop to uid and gid 65534; without it the test is skipped rather than
  // failed.
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv missing";
  for (const char* prog : {"quarncc", "swgather"}) {
    SCOPED_TRACE(prog);
    Sandbox sb;
    prepare(sb);
    sb.writeFile(kRouteLog, "");
    // The route log is made writable by everybody. An empty log afterwards then shows the program
    // refused the caller before logging, not that it lacked permission to write.
    chmod(sb.path(kRouteLog).c_str(), 0666);
    auto r = sb.run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                     sb.path(std::string("/opt/velta/quarn/bin/") + prog), sb.path(kExport)});
    // -41 is seen as 215. The error line carries an empty message between "Error:" and the code.
    EXPECT_EQ(256 - 41, r.status);
    EXPECT_EQ("*** Error:  (code=-41)\n", r.err);
    EXPECT_EQ("", sb.readFile(kRouteLog));
  }
}

TEST(Quarncc, FailedRenameKeepsWorkFileAndOlderFinishedFile) {
  Sandbox sb;
  prepare(sb);
  // A non-empty directory under the finished name cannot be replaced.
  sb.writeFile(std::string(kExport) + "/swconf_host-a.new/keep", "old");
  auto r = sb.run({"quarncc", sb.path(kExport)});
  EXPECT_EQ(256 - 5, r.status);
  EXPECT_EQ("old", sb.readFile(std::string(kExport) + "/swconf_host-a.new/keep"));
  // The work file is kept complete up to its end marker, so the records are not lost when the
  // rename fails.
  auto work = splitLines(sb.readFile(std::string(kExport) + "/swconf_host-a.tmp"));
  ASSERT_FALSE(work.empty());
  EXPECT_EQ("\"EOF\"", work.back());
  const std::string dir = sb.path(kExport);
  EXPECT_TRUE(contains(logMessages(sb, kErrLog), "ERR_RENAME: rename error \"" + dir +
                                                     "/swconf_host-a.tmp to " + dir +
                                                     "/swconf_host-a.new\" (CSwgather::run)"));
  EXPECT_TRUE(contains(logMessages(sb, kRouteLog), "***** quarncc end (error code=-5)"));
}

TEST(Quarncc, FailedWriteLeavesTheOlderFinishedFileInPlace) {
  Sandbox sb;
  prepare(sb);
  std::string listing;
  // 400 package blocks make a listing far longer than the few KiB allowed below.
  for (int i = 0; i < 400; ++i)
    listing += "NAME=package" + std::to_string(i) + "\nVERSION=1\nRELEASE=1\nVENDOR=v\n";
  quarntest::installFakeRpm(sb, {listing, 0, {}, ""});
  sb.writeFile(std::string(kExport) + "/swconf_host-a.new", "old\n");
  // Files may not grow beyond a few KiB: the configuration file cannot be completed.
  auto r = sb.run({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 4; exec \"$1\" \"$2\"", "sh",
                   sb.path("/opt/velta/quarn/bin/quarncc"), sb.path(kExport)});
  EXPECT_EQ(256 - 10, r.status);
  // The older finished file must be untouched, since the incomplete work file is never renamed
  // over it.
  EXPECT_EQ("old\n", sb.readFile(std::string(kExport) + "/swconf_host-a.new"));
  auto errs = logMessages(sb, kErrLog);
  EXPECT_TRUE(contains(errs, "ERR_NEWFILEMAKE: fprintf error (quarnOutputFile::write)"));
  EXPECT_TRUE(contains(logMessages(sb, kRouteLog), "***** quarncc end (error code=-10)"));
}

// How the collector counts processes: by /proc, or with a fuser command.
enum class Counter { kProc, kUsrBinFuser, kSbinFuser };

// For the fuser variants, this machine's /usr/bin/fuser is copied into the sandbox at the chosen
// path. kProc installs nothing. GTEST_SKIP here only returns from this helper, so each caller
// checks IsSkipped itself.
void setUpCounter(Sandbox& sb, Counter c) {
  if (c == Counter::kUsrBinFuser || c == Counter::kSbinFuser) {
    if (access("/usr/bin/fuser", X_OK) != 0) GTEST_SKIP() << "no fuser on this machine";
    const std::string to = c == Counter::kUsrBinFuser ? "/usr/bin/fuser" : "/sbin/fuser";
    sb.writeFile(to, quarntest::readAll("/usr/bin/fuser"), 0755);
  }
}

// Polls for the path to exist, giving up after the given number of seconds.
bool waitForFile(const std::string& path, int seconds) {
  return quarntest::waitUntil([&] { return access(path.c_str(), F_OK) == 0; }, seconds * 1000);
}

TEST(MultipleExecution, SecondCollectorStopsAndLeavesTheFirstOnesWorkFileAlone) {
  for (Counter c : {Counter::kProc, Counter::kUsrBinFuser, Counter::kSbinFuser}) {
    SCOPED_TRACE(static_cast<int>(c));
    Sandbox sb;
    prepare(sb);
    setUpCounter(sb, c);
    // Returns when setUpCounter skipped, because the skip inside it did not end the test body.
    if (::testing::Test::IsSkipped()) return;
    // The first package listing waits until the test lets it go; a second
    // one (a collector that wrongly went on) does not, so the test cannot hang.
    const std::string started = sb.path("/home/started"), go = sb.path("/home/go");
    FakeRpm rpm{"NAME=a\nVERSION=1\nRELEASE=1\nVENDOR=v\n", 0, {}, ""};
    // mkdir succeeds for only one caller. Only the first -qa listing therefore creates the started
    // marker and loops until the go file appears; any later listing returns at once.
    rpm.prelude = "if [ \"$1\" = -qa ] && mkdir '" + sb.path("/home/first") +
                  "' 2>/dev/null; then : > '" + started + "'; while [ ! -e '" + go +
                  "' ]; do sleep 0.05; done; fi";
    quarntest::installFakeRpm(sb, rpm);
    pid_t first = sb.spawn({"quarncc", sb.path(kExport)});
    // Waits until the first collector is inside its listing, so its work file exists and the
    // program counts as running.
    ASSERT_TRUE(waitForFile(started, 60));
    const std::string work = std::string(kExport) + "/swconf_host-a.tmp";
    // The work file's contents while the first collector is paused; the second run must leave them
    // unchanged.
    const std::string before = sb.readFile(work);

    auto second = sb.run({"quarncc", sb.path(kExport)});
    // -2 (254) together with the ERR_MULTIPLE line shows the second run stopped because another
    // collector was running.
    EXPECT_EQ(256 - 2, second.status);
    EXPECT_EQ(before, sb.readFile(work));
    EXPECT_TRUE(contains(logMessages(sb, kErrLog),
                         "ERR_MULTIPLE: multiple execution error (quarncc main)"));
    EXPECT_TRUE(contains(logMessages(sb, kRouteLog), "***** quarncc end (error code=-2)"));

    // Releases the first collector. Its file must then hold four lines: header, OS record, package
    // a and the end marker.
    sb.writeFile("/home/go", "");
    EXPECT_EQ(0, Sandbox::wait(first));
    auto lines = splitLines(sb.readFile(std::string(kExport) + "/swconf_host-a.new"));
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("\"LX-F1\",\"a\",\"1\",\"1\",\"v\"", lines[2]);
  }
}

TEST(MultipleExecution, ARunningSenderStopsTheCollector) {
  for (Counter c : {Counter::kProc, Counter::kUsrBinFuser, Counter::kSbinFuser}) {
    SCOPED_TRACE(static_cast<int>(c));
    Sandbox sb;
    prepare(sb);
    setUpCounter(sb, c);
    if (::testing::Test::IsSkipped()) return;
    quarntest::installFakeRpm(sb, {});
    // A stand-in sender that runs until the test ends it.
    sb.writeFile("/opt/velta/quarn/bin/quarncs", quarntest::readAll("/bin/sleep"), 0755);
    pid_t sender = sb.spawn({"quarncs", "300"});
    auto r = sb.run({"quarncc", sb.path(kExport)});
    EXPECT_EQ(256 - 2, r.status);
    EXPECT_TRUE(
        contains(logMessages(sb, kErrLog), "ERR_MULTIPLE: stop: quarncs executing (quarncc main)"));
    EXPECT_FALSE(sb.exists(std::string(kExport) + "/swconf_host-a.new"));
    // After the sender is killed and reaped, a new run succeeds. This shows the refusal came from
    // the running sender alone.
    kill(sender, SIGKILL);
    Sandbox::wait(sender);
    r = sb.run({"quarncc", sb.path(kExport)});
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(sb.exists(std::string(kExport) + "/swconf_host-a.new"));
  }
}

// Only processes that run a program count, whatever a fuser command on the
// system lists (it also lists processes that merely have the file open).
TEST(MultipleExecution, AFuserCommandDoesNotDecide) {
  struct Row {
    const char* what;
    std::string fuserScript;
  } rows[] = {
      {"fuser lists other processes for every file", "echo \"  101  102\"\n"},
      {"fuser fails", "exit 1\n"},
  };
  // Each row installs the same script as both fuser commands. quarncc must succeed whether fuser
  // lists processes or fails.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Sandbox sb;
    prepare(sb);
    quarntest::installFakeRpm(sb, {});
    // An empty script stands in for the sender, and nothing runs it.
    sb.writeFile("/opt/velta/quarn/bin/quarncs", "#!/bin/sh\n", 0755);
    sb.writeFile("/sbin/fuser", "#!/bin/sh\n" + row.fuserScript, 0755);
    sb.writeFile("/usr/bin/fuser", "#!/bin/sh\n" + row.fuserScript, 0755);
    auto r = sb.run({"quarncc", sb.path(kExport)});
    EXPECT_EQ(0, r.status);
  }
}

// Anybody may read the program files (exec 3</opt/velta/quarn/bin/quarncc):
// that must not keep the collector refused.
TEST(MultipleExecution, ProcessesThatOnlyHoldTheProgramsOpenDoNotCount) {
  for (Counter c : {Counter::kProc, Counter::kUsrBinFuser, Counter::kSbinFuser}) {
    for (const char* prog : {"quarncc", "quarncs"}) {
      SCOPED_TRACE(std::string(prog) + " counter " + std::to_string(static_cast<int>(c)));
      Sandbox sb;
      prepare(sb);
      setUpCounter(sb, c);
      if (::testing::Test::IsSkipped()) return;
      quarntest::installFakeRpm(sb, {});
      sb.writeFile("/opt/velta/quarn/bin/quarncs", quarntest::readAll("/bin/sleep"), 0755);
      const std::string file = sb.path(std::string("/opt/velta/quarn/bin/") + prog);
      // Held by another process (an unprivileged user's shell) and by this one.
      pid_t reader = sb.spawn({"/bin/sh", "-c", "exec 3<\"$1\"; exec sleep 300", "sh", file});
      // O_CLOEXEC keeps the runs started below from inheriting this descriptor.
      int held = open(file.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(held, 0);
      // Confirms the reader opened the file before quarncc is run; otherwise a pass here would
      // show nothing.
      EXPECT_TRUE(quarntest::holdsOpen(reader, file)) << "the reader never opened it";
      auto r = sb.run({"quarncc", sb.path(kExport)});
      EXPECT_EQ(0, r.status);
      EXPECT_EQ(std::string::npos, sb.readFile(kErrLog).find("ERR_MULTIPLE"))
          << sb.readFile(kErrLog);
      close(held);
      kill(reader, SIGKILL);
      Sandbox::wait(reader);
    }
  }
}

// The limit is 102400 bytes. A log of 102401 bytes is moved to its .bak, replacing the older
// backup; a log of exactly 102400 stays in place.
TEST(LogRotation, OversizedLogsMoveToBakAtStart) {
  struct Row {
    const char* what;
    const char* prog;
    const char* log;
    const char* bak;
    size_t size;
    bool rotated;
  } rows[] = {
      {"route log above the limit", "quarncc", kRouteLog, "/var/log/velta/quarn/log/route.bak",
       102401, true},
      {"route log at the limit", "quarncc", kRouteLog, "/var/log/velta/quarn/log/route.bak", 102400,
       false},
      {"error log above the limit", "quarncc", kErrLog, "/var/log/velta/quarn/log/err.bak", 102401,
       true},
      {"swgather keeps logging after rotating", "swgather", kRouteLog,
       "/var/log/velta/quarn/log/route.bak", 102401, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Sandbox sb;
    prepare(sb);
    quarntest::installFakeRpm(sb, {});
    // The old contents are a run of 'o's. After a rotation, no run of 11 of them may remain in the
    // live log.
    const std::string old(row.size, 'o');
    sb.writeFile(kRouteLog, row.log == kRouteLog ? old : "");
    sb.writeFile(kErrLog, row.log == kErrLog ? old : "");
    sb.writeFile(row.bak, "older backup");
    // A missing directory makes quarncc log to both logs.
    auto r = sb.run({row.prog, sb.path("/nonexistent/")});
    EXPECT_EQ(256 - 10, r.status);
    const std::string log = sb.readFile(row.log);
    if (row.rotated) {
      EXPECT_EQ(old, sb.readFile(row.bak));
      EXPECT_EQ(std::string::npos, log.find('o' + std::string(10, 'o')));
    } else {
      EXPECT_EQ("older backup", sb.readFile(row.bak));
      // Without rotation, the old contents must still open the log, with the new lines appended
      // after them.
      EXPECT_EQ(0u, log.find(old));
    }
    auto lines = splitLines(log);
    ASSERT_FALSE(lines.empty()) << "nothing logged after the rotation";
    // Rotation must not end logging: the last line is the program's end line or an ERR_ line.
    EXPECT_TRUE(matches(lines.back(), kLogHead + "(\\*\\*\\*\\*\\* " + row.prog + " end|ERR_).*"))
        << lines.back();
  }
}

TEST(LogConcurrency, ManyWritersNeitherInterleaveNorLoseLinesAcrossARotation) {
  // Each of the eight writers writes 100 lines into the same route log. Each writer gets its
  // index, the line count and a third argument of three times its index.
  const int kWriters = 8, kLines = 100;
  for (const char* mode : {"cc", "rc"}) {
    SCOPED_TRACE(mode);
    Sandbox sb;
    // Just above the limit: the first writer to start rotates while the
    // others may already be writing.
    std::string filler;
    while (filler.size() <= 102400) filler += "filler line of an older run\n";
    sb.writeFile(kRouteLog, filler);
    const std::string helper = quarntest::buildDir() + "/bin/log_stress_helper";
    std::vector<pid_t> pids;
    for (int w = 0; w < kWriters; ++w) {
      pids.push_back(sb.spawn(
          {helper, mode, std::to_string(w), std::to_string(kLines), std::to_string(w * 3)}));
    }
    for (pid_t p : pids) EXPECT_EQ(0, Sandbox::wait(p));
    std::map<std::string, int> seen;
    // A writer's line is the head, its two-digit writer number, a four-digit line number and
    // exactly 60 'p's. Anything else counts as a mangled line.
    const std::regex stress(kLogHead + "stress writer=([0-9]{2}) line=([0-9]{4}) p{60}");
    int fillers = 0;
    for (const char* f : {kRouteLog, "/var/log/velta/quarn/log/route.bak"}) {
      for (const std::string& line : splitLines(sb.readFile(f))) {
        std::smatch m;
        if (line == "filler line of an older run") {
          ++fillers;
        } else if (std::regex_match(line, m, stress)) {
          ++seen[m[1].str() + "/" + m[2].str()];
        } else {
          ADD_FAILURE() << "mangled line in " << f << ": " << line;
        }
      }
    }
    EXPECT_TRUE(sb.exists("/var/log/velta/quarn/log/route.bak"));
    EXPECT_EQ(static_cast<int>(filler.size() / 28), fillers);
    // 800 distinct writer/line pairs, each seen exactly once across the live log and the .bak:
    // none lost and none duplicated.
    EXPECT_EQ(static_cast<size_t>(kWriters * kLines), seen.size());
    for (const auto& kv : seen) EXPECT_EQ(1, kv.second) << kv.first;
  }
}

// Logs that another user could have replaced (a link to some other file, a
// FIFO) are neither followed nor waited on: the line is dropped and the
// other file stays as it was.
TEST(LogFiles, AreNeverReachedThroughLinksNorWaitedOn) {
  struct Row {
    const char* what;
    const char* log;
    const char* plant;  // "symlink", "dangling" or "fifo"
  } rows[] = {
      {"route log is a link to another file", kRouteLog, "symlink"},
      {"error log is a link to another file", kErrLog, "symlink"},
      {"error log is a link to a missing file", kErrLog, "dangling"},
      {"route log is a FIFO nobody reads", kRouteLog, "fifo"},
      {"error log is a FIFO nobody reads", kErrLog, "fifo"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Sandbox sb;
    prepare(sb);
    quarntest::installFakeRpm(sb, {});
    const std::string victim = sb.path("/etc/victim");
    sb.writeFile("/etc/victim", "precious\n");
    const std::string log = sb.path(row.log);
    const std::string plant = row.plant;
    if (plant == "symlink") {
      ASSERT_EQ(0, symlink(victim.c_str(), log.c_str()));
    } else if (plant == "dangling") {
      ASSERT_EQ(0, symlink(sb.path("/etc/created").c_str(), log.c_str()));
    } else {
      ASSERT_EQ(0, mkfifo(log.c_str(), 0666));
    }
    // A missing directory makes quarncc write to both logs.
    auto r = runBounded(sb, {"quarncc", sb.path("/nonexistent")});
    EXPECT_EQ(256 - 10, r.status);
    EXPECT_EQ("precious\n", sb.readFile("/etc/victim"));
    // A dangling link must not create its target.
    EXPECT_FALSE(sb.exists("/etc/created"));
    const char* other = row.log == kRouteLog ? kErrLog : kRouteLog;
    // Dropping lines for the planted log must not stop the other log from being written.
    EXPECT_FALSE(logMessages(sb, other).empty()) << "the other log is still written";
  }
}

// lstat does not follow links, so a link to a regular file counts as not regular.
bool isRegularFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

uid_t ownerOf(const std::string& path) {
  struct stat st;
  // (uid_t)-1 stands for a missing path, so it never equals a real owner.
  return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// Whatever another user left at the work file's or the finished file's name
// (a link to some other file, a FIFO, a file they keep open), quarncc writes
// a fresh file of its own, owned by its caller, and touches nothing else.
TEST(Quarncc, WritesAFreshWorkFileWhateverWasPlantedAtItsName) {
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv missing";
  const std::string tmpName = std::string(kExport) + "/swconf_host-a.tmp";
  const std::string newName = std::string(kExport) + "/swconf_host-a.new";
  struct Row {
    const char* what;
    std::string at;     // where the plant goes
    const char* plant;  // "symlink", "hardlink", "fifo" or "open"
  } rows[] = {
      {"work file is a link to another file", tmpName, "symlink"},
      {"work file is a hard link of another file", tmpName, "hardlink"},
      {"work file is a FIFO nobody reads", tmpName, "fifo"},
      {"work file is held open by another process", tmpName, "open"},
      {"finished file is a FIFO nobody reads", newName, "fifo"},
      {"finished file is a link to another file", newName, "symlink"},
  };
  // The nobody user; setpriv below changes only the real ids to it, leaving the effective ids as
  // they are.
  const uid_t caller = 65534;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Sandbox sb;
    prepare(sb);
    quarntest::installFakeRpm(sb, {"NAME=a\nVERSION=1\nRELEASE=1\nVENDOR=v\n", 0, {}, ""});
    const std::string victim = sb.path("/etc/victim");
    sb.writeFile("/etc/victim", "precious\n");
    const std::string at = sb.path(row.at);
    const std::string plant = row.plant;
    int held = -1;
    if (plant == "symlink") {
      ASSERT_EQ(0, symlink(victim.c_str(), at.c_str()));
    } else if (plant == "hardlink") {
      ASSERT_EQ(0, link(victim.c_str(), at.c_str()));
    } else if (plant == "fifo") {
      ASSERT_EQ(0, mkfifo(at.c_str(), 0666));
    } else {
      // The open plant is an empty file owned by the caller and opened for appending by this test,
      // which keeps the descriptor.
      sb.writeFile(row.at, "", 0666);
      ASSERT_EQ(0, chown(at.c_str(), caller, caller));
      held = open(at.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_GE(held, 0);
    }
    // Started by a user through a set-user-id wrapper: the real user owns the result.
    auto r = runBounded(sb, {"/usr/bin/setpriv", "--ruid=65534", "--rgid=65534", "--keep-groups",
                             sb.path("/opt/velta/quarn/bin/quarncc"), sb.path(kExport)});
    EXPECT_EQ(0, r.status);
    if (held >= 0) {
      const std::string injected = "\"LX-F1\",\"injected\",\"1\",\"1\",\"v\"\n";
      // Writes a record through the kept descriptor after the run. If quarncc had reused the held
      // file, this record would show up in the finished file and break the four-line count.
      EXPECT_EQ(static_cast<ssize_t>(injected.size()),
                write(held, injected.data(), injected.size()));
      close(held);
    }
    EXPECT_EQ("precious\n", sb.readFile("/etc/victim"));
    // The victim must keep both its contents and its root owner.
    EXPECT_EQ(0u, ownerOf(victim));
    const std::string finished = sb.path(newName);
    EXPECT_TRUE(isRegularFile(finished));
    EXPECT_EQ(caller, ownerOf(finished));
    auto lines = splitLines(isRegularFile(finished) ? sb.readFile(newName) : "");
    EXPECT_EQ(4u, lines.size()) << sb.readFile(newName);
    if (lines.size() == 4) {
      EXPECT_EQ("\"LX-F1\",\"a\",\"1\",\"1\",\"v\"", lines[2]);
      EXPECT_EQ("\"EOF\"", lines[3]);
    }
    EXPECT_FALSE(sb.exists(tmpName));
    // No stray work files of our own are left behind either.
    EXPECT_EQ(std::vector<std::string>{"swconf_host-a.new"}, quarntest::listDir(sb.path(kExport)));
  }
}

// A package listing that fails (rpm missing, rpm ending in error, e.g. on a
// locked or damaged database) is no empty inventory: the run fails with
// -13 and an error-log line, the finished file of the previous run stays,
// and no end marker makes the partial records look complete.
TEST(PackageListing, AFailedListingFailsTheRunAndKeepsThePreviousFile) {
  const std::string newName = std::string(kExport) + "/swconf_host-a.new";
  // The start of the error-log line; the exit code follows it.
  const std::string logLine =
      "ERR_PIPE: package listing failed \"cmd=rpm -qa --queryformat FORMAT... 2> /dev/null\", "
      "exitcd=";
  struct Row {
    const char* what;
    const char* prog;
    bool haveRpm;
    FakeRpm rpm;
    std::string exitcd;
  } rows[] = {
      {"rpm exits non-zero after part of the list",
       "quarncc",
       true,
       {"NAME=a\nVERSION=1\nRELEASE=1\nVENDOR=v\n", 1, {}, ""},
       "1"},
      {"rpm killed by a signal",
       "quarncc",
       true,
       {"", 0, {}, "[ \"$1\" = -qa ] && kill -9 $$"},
       ""},  // the shell may report it as 137
      {"no rpm on the system", "quarncc", false, {}, "127"},
      {"swgather: rpm exits non-zero", "swgather", true, {"", 1, {}, ""}, "1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Sandbox sb;
    prepare(sb);
    if (row.haveRpm) {
      quarntest::installFakeRpm(sb, row.rpm);
    } else {
      // Only the sandbox's own fake commands (uname), and no rpm among them.
      sb.setEnv("PATH", sb.path("/fakebin"));
    }
    sb.writeFile(newName, "old\n");
    const std::string prog = row.prog;
    auto r = sb.run({prog, prog == "quarncc" ? sb.path(kExport) : sb.path("/tmp/out.csv")});
    // -13 (243) for every row. The previous finished file stays, and the partial work file never
    // gets an end marker.
    EXPECT_EQ(256 - 13, r.status);
    EXPECT_EQ("old\n", sb.readFile(newName));
    if (prog == "quarncc") {
      EXPECT_EQ("", r.err);
      const std::string work = sb.readFile(std::string(kExport) + "/swconf_host-a.tmp");
      EXPECT_EQ(std::string::npos, work.find("\"EOF\"")) << work;
      auto errs = logMessages(sb, kErrLog);
      if (row.exitcd.empty()) {
        EXPECT_TRUE(std::any_of(errs.begin(), errs.end(),
                                [&](const std::string& m) { return m.rfind(logLine, 0) == 0; }));
      } else {
        EXPECT_TRUE(contains(errs, logLine + row.exitcd + " (CAplInfo::GetAplInfo)"));
      }
      EXPECT_TRUE(contains(logMessages(sb, kRouteLog), "***** quarncc end (error code=-13)"));
    } else {
      EXPECT_EQ("*** Error: Error occured during process comunication (code=-13)\n", r.err);
      EXPECT_EQ(std::string::npos, sb.readFile("/tmp/out.csv").find("\"EOF\""));
    }
  }
}

// True once process PID has ended (gone, or a zombie nobody reaped yet).
bool processEnded(pid_t pid, int seconds) { return quarntest::endsWithin(pid, seconds * 1000); }

// A command that never ends (rpm waiting for ever on a stuck database lock)
// is ended with every process it started once it overruns its time limit
// (made short here), and the run fails instead of hanging.
TEST(CommandTimeLimit, AStuckCommandIsEndedWithItsProcessGroupAndFailsTheRun) {
  const std::string newName = std::string(kExport) + "/swconf_host-a.new";
  struct Row {
    const char* what;
    std::string stuck;  // shell condition on "$@" for the rpm calls that hang
    int status;
  } rows[] = {
      {"rpm never answers", "true", 256 - 14},
      {"the package listing stops half way", "[ \"$1\" = -qa ]", 256 - 14},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Sandbox sb;
    prepare(sb);
    // Shortens the command time limit to one second.
    sb.setEnv("QUARN_COMMAND_TIME_LIMIT", "1");
    const std::string pids = sb.path("/home/pids");
    FakeRpm rpm{"NAME=a\nVERSION=1\nRELEASE=1\nVENDOR=v\n", 0, {}, ""};
    // A grandchild that outlives its shell unless its process group is ended.
    rpm.prelude = "if " + row.stuck +
                  "; then printf 'NAME=a\\nVERSION=1\\n'; sleep 300 & echo $! >> '" + pids +
                  "'; wait; fi";
    quarntest::installFakeRpm(sb, rpm);
    sb.writeFile(newName, "old\n");
    auto r = runBounded(sb, {"quarncc", sb.path(kExport)});
    // -14 (242) for both rows.
    EXPECT_EQ(row.status, r.status);
    EXPECT_EQ("old\n", sb.readFile(newName));
    auto errs = logMessages(sb, kErrLog);
    EXPECT_TRUE(std::any_of(errs.begin(), errs.end(), [](const std::string& m) {
      return m.rfind("ERR_PIPEREAD: time limit of 1 seconds exceeded, command ended \"cmd=rpm ",
                     0) == 0;
    }));
    EXPECT_TRUE(contains(logMessages(sb, kRouteLog), "***** quarncc end (error code=" +
                                                         std::to_string(row.status - 256) + ")"));
    auto started = splitLines(sb.readFile("/home/pids"));
    // One recorded pid means the first stuck call ended the run; even where every rpm call hangs,
    // no second call was made.
    EXPECT_EQ(1u, started.size()) << "a stuck database is asked once";
    for (const std::string& p : started)
      EXPECT_TRUE(processEnded(std::stoi(p), 10)) << "process " << p;
  }
}

// Commands are never looked up in the working directory, whatever PATH the
// caller left: empty and relative entries are dropped before any command runs.
TEST(CommandSearchPath, EmptyAndRelativeEntriesOfPathAreNeverSearched) {
  // Empty entries (a leading, trailing or doubled colon) and relative ones ("." and "bin") are
  // mixed with the system directories. The run must succeed with every one of these values,
  // including an empty PATH.
  for (const std::string path : {"", ":/usr/bin:/bin", ".:/usr/bin:/bin",
                                 "/usr/bin:/bin:", "bin:/usr/bin:/bin", "/usr/bin::/bin"}) {
    SCOPED_TRACE("PATH=" + path);
    Sandbox sb;
    prepare(sb);
    const std::string cwd = sb.path("/home/work");
    const std::string marker = sb.path("/home/planted-command-ran");
    for (const std::string dir : {"/home/work/", "/home/work/bin/"}) {
      // Each planted command appends its name to a marker and prints "planted", so either the
      // marker or the output shows whether one ran.
      for (const char* name : {"uname", "rpm", "cat"}) {
        sb.writeFile(dir + name, "#!/bin/sh\necho \"$0 $*\" >> '" + marker + "'\necho planted\n",
                     0755);
      }
    }
    // env sets PATH only for quarncc, after the shell has changed into the directory holding the
    // planted commands.
    auto r = runBounded(
        sb, {"/bin/sh", "-c", "cd \"$1\" && exec /usr/bin/env PATH=\"$2\" \"$3\" \"$4\"", "sh", cwd,
             path, sb.path("/opt/velta/quarn/bin/quarncc"), sb.path(kExport)});
    EXPECT_EQ(0, r.status);
    EXPECT_FALSE(sb.exists("/home/planted-command-ran"))
        << sb.readFile("/home/planted-command-ran");
    auto names = quarntest::listDir(sb.path(kExport));
    ASSERT_EQ(1u, names.size());
    EXPECT_EQ(std::string::npos,
              sb.readFile(std::string(kExport) + "/" + names[0]).find("planted"));
  }
}

// The log semaphore is keyed on the log directory, which anybody can
// compute. Whatever sits at that key (a semaphore of another user, one whose
// creator died before giving it its value, one held for ever), the programs
// log and end instead of waiting for ever.
TEST(LogSemaphore, ABadSemaphoreAtTheLogKeyNeverHangsTheCollector) {
  struct Row {
    const char* what;
    const char* plant;  // "foreign", "uninitialised" or "held"
  } rows[] = {
      {"created by another user, value 0", "foreign"},
      {"created by root, never given its value", "uninitialised"},
      {"held for ever by another process", "held"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Sandbox sb;
    prepare(sb);
    quarntest::installFakeRpm(sb, {});
    // Bounds how long the programs wait for the log lock, so a held semaphore costs 300 ms instead
    // of hanging the run.
    sb.setEnv("QUARN_LOG_LOCK_WAIT_MS", "300");
    // The same key the programs compute from the log directory; ftok returns -1 when that
    // directory is missing.
    const key_t key = ftok(sb.path("/var/log/velta/quarn/log").c_str(), 'S');
    ASSERT_NE(static_cast<key_t>(-1), key);
    const std::string plant = row.plant;
    pid_t helper = -1;
    const bool planted = quarntest::plantSemaphore(key, plant, &helper);
    // A helper started by a failed plant is killed and reaped before the assertion ends the row,
    // so it does not outlive the test.
    if (!planted && helper > 0) {
      kill(helper, SIGKILL);
      Sandbox::wait(helper);
    }
    ASSERT_TRUE(planted);
    const int id = semget(key, 1, 0);
    ASSERT_GE(id, 0);

    auto r = runBounded(sb, {"quarncc", sb.path(kExport)});
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(sb.exists(std::string(kExport) + "/swconf_host-a.new"));
    auto route = logMessages(sb, kRouteLog);
    EXPECT_TRUE(contains(
        route, "***** quarncc end ok (create=\"" + sb.path(kExport) + "/swconf_host-a.new\")"));

    struct semid_ds ds;
    // semctl needs a union semun that the caller must declare itself.
    union {
      int val;
      struct semid_ds* buf;
    } arg;
    arg.buf = &ds;
    ASSERT_EQ(0, semctl(id, 0, IPC_STAT, arg));
    if (plant == "foreign") {
      EXPECT_EQ(0, semctl(id, 0, GETVAL)) << "another user's semaphore is not touched";
      // A sem_otime of 0 means no semop was ever done on the foreign semaphore; its value of 0 is
      // untouched too.
      EXPECT_EQ(0, ds.sem_otime);
    } else if (plant == "uninitialised") {
      // The uninitialised semaphore is found at value 1 with an operation time set, so a later
      // writer can take it.
      EXPECT_EQ(1, semctl(id, 0, GETVAL)) << "recovered: free, for the next writer";
      EXPECT_NE(0, ds.sem_otime);
    }
    if (helper > 0) {
      kill(helper, SIGKILL);
      Sandbox::wait(helper);
    }
    // System V semaphores outlive the processes that use them. Removing it frees the key for the
    // next row and for later tests.
    semctl(id, 0, IPC_RMID);
  }
}

}  // namespace
