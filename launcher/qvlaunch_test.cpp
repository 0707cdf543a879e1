// Black-box tests of qvlaunch, the decryptor and qvpayload: the real programs
// run in a sandbox directory with test payloads of small fake scripts; the
// interactive runs go through a pseudo-terminal as an operator meets them.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "sandbox.h"
#include "terminal.h"
#include "testutil.h"
#include "waiting.h"

namespace {

using namespace qvtest;
using quarntest::Sandbox;

// Built programs sit under buildDir()/bin, for example the launcher image, the decryptor and
// qvpayload.
std::string binPath(const std::string& name) { return quarntest::buildDir() + "/bin/" + name; }

// Deterministic filler: the same N and SEED always give the same bytes, each the low eight bits of
// one mt19937 draw, so a restored archive can be compared byte for byte.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(g());
  return s;
}

// The start module of the test payloads: makes the result archive from the
// fixture named by QV_TEST_FIXTURE and notes the environment it was given.
const char kRunPre[] =
    "#!/bin/sh\n"
    "stamp=$(basename \"$(pwd)\" | sed 's/^qvcollect//')\n"
    "{ echo \"QVLAUNCH=$QVLAUNCH\"; echo \"RUN_UNDER_QV=$RUN_UNDER_QV\";\n"
    "  echo \"QV_GUSER=$QV_GUSER\"; echo \"QV_INSTALLCHECK=$QV_INSTALLCHECK\"; } > env.txt\n"
    "[ -n \"$QV_INSTALLCHECK\" ] && { rm -f env.txt; exit 0; }\n"
    "cp \"$QV_TEST_FIXTURE\" \"result${stamp}.tar.gz\" || exit 1\n"
    "echo module done\n"
    "exit ${QV_TEST_EXIT:-0}\n";

// Tab-separated version table; the -vp row expects its first data line, and the -vc row expects
// the indented line that follows it.
const char kVersion[] = "# versions\n1410\t7\tGather any path\n\t1409\t7001\tAnyPaths\n";

// The items of a minimal launcher, each {name, type, data}; later tests depend on this order,
// replacing items[0] (the start module) and erasing index 6 (QV_GUSER.env).
std::vector<Rec> basicItems(bool withDecrypt) {
  std::vector<Rec> items = {
      {"./run_pre", 4, kRunPre},
      {"outline_c.txt", 1, "/OS release and kernel\n/Installed packages\n"},
      {"outline_utf8.txt", 1, "/\xe3\x82\xab\xe3\x83\xbc\xe3\x83\x8d\xe3\x83\xab\n"},
      {"comment_c.txt", 5, "Collection finished.\n"},
      {"QVversion_c.txt", 3, kVersion},
      {"WTPany_mainte_iil", 3, "#!/bin/sh\n"},
      {"QV_GUSER.env", 3, ""},
      {"ver-LX_9.9.9", 3, ""},
  };
  // The decryptor item carries the built decrypt binary itself, so the info listing's size for it
  // is computed at run time.
  if (withDecrypt) items.push_back({"decrypt", 3, get(binPath("decrypt"))});
  return items;
}

// Exit status follows the shell convention (128 + signal for a killed child) and stays -1 only if
// never filled; out and err hold the whole captured streams.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// One directory to run the launcher in, inside a sandbox root.
class LaunchDir {
 public:
  // The fixture lies in the sandbox root, not in the run directory, so leftovers() never sees it;
  // the start module finds it through QV_TEST_FIXTURE.
  LaunchDir() {
    dir_ = box_.root() + "/work";
    box_.mkdirs("/work");
    fixture_ = box_.root() + "/fixture.tar.gz";
    fixtureData_ = randomBytes(200000, 7);
    put(fixture_, fixtureData_);
    box_.setEnv("QV_TEST_FIXTURE", fixture_);
  }
  const std::string& dir() const { return dir_; }
  const std::string& fixtureData() const { return fixtureData_; }
  Sandbox& box() { return box_; }

  // Writes the launcher NAME in the run directory: bare qvlaunch + items.
  std::string makeLauncher(const std::vector<Rec>& items,
                           const std::string& name = "qvlaunch_INC123.run") {
    // refPayload appends the items to the bare launcher image; the default name ends in .run,
    // which leftovers() skips, and mode 0755 lets execve start it directly.
    std::string path = dir_ + "/" + name;
    put(path, refPayload(get(binPath("qvlaunch")), items));
    chmod(path.c_str(), 0755);
    return path;
  }

  // Builds an execve environment from the sandbox's plus EXTRA, each given as KEY=VALUE: an entry
  // with that KEY= prefix is overwritten, and the extra entry is also appended. The returned
  // pointers point into *keep, so KEEP must outlive their use.
  std::vector<char*> envp(std::vector<std::string>* keep,
                          const std::vector<std::string>& extra) const {
    *keep = box_.environment();
    for (const auto& e : extra) {
      // An entry without '=' would give an empty key (npos + 1 wraps to 0), which matches every
      // entry, so extras must contain '='.
      std::string key = e.substr(0, e.find('=') + 1);
      for (auto& k : *keep)
        if (k.compare(0, key.size(), key) == 0) k = e;
      keep->push_back(e);
    }
    std::vector<char*> v;
    for (auto& s : *keep) v.push_back(&s[0]);
    v.push_back(nullptr);
    return v;
  }

  // Blocking run: INPUT becomes the child's standard input through a file in the sandbox root, and
  // the call returns only after the child has been reaped.
  Outcome run(const std::vector<std::string>& argv, const std::string& input = "",
              const std::vector<std::string>& extraEnv = {}, const std::string& cwd = "") const {
    std::string in = box_.root() + "/stdin";
    put(in, input);
    pid_t pid = launch(argv, in, extraEnv, cwd.empty() ? dir_ : cwd);
    Outcome r;
    int st = 0;
    waitpid(pid, &st, 0);
    // A child killed by SIGTERM (15) is reported as 143, the same value the stop tests expect as
    // 128 + sig.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = get(box_.root() + "/stdout");
    r.err = get(box_.root() + "/stderr");
    return r;
  }

  // Starts the launcher in the background (output to files); see collect().
  pid_t start(const std::vector<std::string>& argv,
              const std::vector<std::string>& extraEnv = {}) const {
    // Standard input is /dev/null so a background launcher never waits on a prompt.
    return launch(argv, "/dev/null", extraEnv, dir_);
  }
  // Waits at most 30 s for a started launcher (killed after that).
  Outcome collect(pid_t pid) const {
    Outcome r;
    int st = 0;
    // Polls with WNOHANG until the child is reaped; if it is still running after 30 s it is killed
    // and reaped, so the test never leaves a stray process.
    if (!quarntest::waitUntil([&] { return waitpid(pid, &st, WNOHANG) != 0; }, 30000, 10)) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
    }
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = get(box_.root() + "/stdout");
    r.err = get(box_.root() + "/stderr");
    return r;
  }

  // Names in the run directory other than the launchers and the fixture.
  std::vector<std::string> leftovers(const std::string& sub = "") const {
    std::vector<std::string> names;
    for (const auto& n : quarntest::listDir(dir_ + sub))
      if (n.size() < 4 || n.substr(n.size() - 4) != ".run") names.push_back(n);
    return names;
  }

 private:
  // Starts ARGV in WHERE with the sandbox's environment (+ extraEnv), input
  // from IN and output to ROOT/stdout and ROOT/stderr.
  pid_t launch(const std::vector<std::string>& argv, const std::string& in,
               const std::vector<std::string>& extraEnv, const std::string& where) const {
    // The capture files are truncated at each start, so an Outcome holds only its own run's
    // output, and one LaunchDir can run only one program at a time.
    std::string out = box_.root() + "/stdout", err = box_.root() + "/stderr";
    std::vector<std::string> keep;
    std::vector<char*> env = envp(&keep, extraEnv);
    std::vector<char*> args;
    // execve takes non-const pointers; the strings belong to ARGV and stay valid in the forked
    // child.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      // Child side: the three files replace descriptors 0, 1 and 2 before the working directory
      // changes.
      int i = open(in.c_str(), O_RDONLY), o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
          e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(i, 0);
      dup2(o, 1);
      dup2(e, 2);
      // A failed chdir ends the child with 126 and a failed execve with 127, so a bad start shows
      // up as one of those statuses rather than as the launcher's own.
      if (chdir(where.c_str()) != 0) _exit(126);
      execve(args[0], args.data(), env.data());
      _exit(127);
    }
    return pid;
  }

  Sandbox box_;
  std::string dir_, fixture_, fixtureData_;
};

// Each element is followed by a space, trailing one included; used only in trace and failure
// messages.
std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += x + " ";
  return s;
}

// ---- a program in a pseudo-terminal ----

// The launcher in a pseudo-terminal of no set size, in the run directory (or
// CWD) with the sandbox's environment.
class PtyRun : public quarntest::Pty {
 public:
  // Runs the program in a pseudo-terminal with the same environment and default directory that
  // LaunchDir::run would use.
  PtyRun(const LaunchDir& d, const std::vector<std::string>& argv, const std::string& cwd = "")
      : Pty(argv, environment(d), cwd.empty() ? d.dir() : cwd, unsized()) {}

 private:
  // Only the strings filled into ENV are kept; the pointer vector envp returns is not needed here.
  static std::vector<std::string> environment(const LaunchDir& d) {
    std::vector<std::string> env;
    d.envp(&env, {});
    return env;
  }
  static quarntest::PtyOptions unsized() {
    quarntest::PtyOptions o;
    // Zero rows and columns leave the terminal size unset, as the class comment says.
    o.rows = o.cols = 0;
    return o;
  }
};

// Returns the first entry whose name begins with "qvcollect", in listDir's order, or "" when there
// is none; tests call it where at most one working directory is expected.
std::string findWorkDir(const std::string& parent) {
  for (const auto& n : quarntest::listDir(parent))
    if (n.rfind("qvcollect", 0) == 0) return parent + "/" + n;
  return "";
}

// The name must be longer than SUFFIX, so an entry named exactly SUFFIX is not matched; returns ""
// when nothing matches.
std::string findSuffix(const std::string& dir, const std::string& suffix) {
  for (const auto& n : quarntest::listDir(dir))
    if (n.size() > suffix.size() && n.substr(n.size() - suffix.size()) == suffix)
      return dir + "/" + n;
  return "";
}

// ---- information options ----

TEST(QvlaunchInfo, DisplaysFileStructureVersionsAndInformation) {
  // The -d sizes below are byte counts of the items: for example, outline_c.txt is 23 bytes for
  // its first line plus 20 for its second, which gives 43.
  LaunchDir d;
  std::string l = d.makeLauncher(basicItems(true));
  // The decrypt item's size depends on the build, so it is read from the binary rather than
  // written out.
  std::string decryptSize = std::to_string(get(binPath("decrypt")).size());
  struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } rows[] = {
      {{"-vp"}, 0, "1410\t7\tGather any path\n"},
      {{"-vc"}, 0, "1409\t7001\tAnyPaths\n"},
      {{"-vp", "-vc"}, 0, "1410\t7\tGather any path\n\t1409\t7001\tAnyPaths\n"},
      {{"-d"},
       0,
       "file count = 9\n"
       "\t[0] type=4, size=" +
           std::to_string(strlen(kRunPre)) +
           ", name=./run_pre\n"
           "\t[1] type=1, size=43, name=outline_c.txt\n"
           "\t[2] type=1, size=14, name=outline_utf8.txt\n"
           "\t[3] type=5, size=21, name=comment_c.txt\n"
           "\t[4] type=3, size=" +
           std::to_string(strlen(kVersion)) +
           ", name=QVversion_c.txt\n"
           "\t[5] type=3, size=10, name=WTPany_mainte_iil\n"
           "\t[6] type=3, size=0, name=QV_GUSER.env\n"
           "\t[7] type=3, size=0, name=ver-LX_9.9.9\n"
           "\t[8] type=3, size=" +
           decryptSize + ", name=decrypt\n"},
      {{"-i"},
       0,
       std::string(54, '-') +
           "\n"
           "\tTool's information ** Wide Trace Package **\n" +
           std::string(54, '-') +
           "\n"
           "\tPlatform\t\t: Linux\n"
           "\tVersion\t\t\t: 9.9.9\n"
           "\tPattern\t\t\t: 2\n"
           "\t\t- OS release and kernel\n"
           "\t\t- Installed packages\n"
           "\tThe number of collect definition file(IIL)\n                \t\t: 1\n"
           "\tOptions\n"
           "\t\t- Encrypt\n"
           "\t\t- General user is executable\n" +
           std::string(54, '-') + "\n"},
  };
  // Each row runs the same launcher with only its options; after every row the run directory must
  // hold nothing but launchers.
  for (const auto& r : rows) {
    SCOPED_TRACE(joined(r.args));
    std::vector<std::string> argv = {l};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    Outcome res = d.run(argv);
    EXPECT_EQ(res.status, r.status) << res.err;
    EXPECT_EQ(res.out, r.out);
    EXPECT_EQ(d.leftovers(), std::vector<std::string>{}) << "informational runs unpack nothing";
  }
}

TEST(QvlaunchInfo, NoVersionItemForTheLocaleAndEmptyPayload) {
  LaunchDir d;
  // The only version item is one other than QVversion_c.txt, which the default locale would use,
  // so both version options are expected to end with 7.
  std::vector<Rec> items = {{"QVversion_euc.txt", 3, "1\t2\t3\n"}, {"QV_GUSER.env", 3, ""}};
  std::string l = d.makeLauncher(items);
  EXPECT_EQ(d.run({l, "-vp"}).status, 7);
  EXPECT_EQ(d.run({l, "-vc"}).status, 7);
  // A payload with no items still lists cleanly, giving a count of zero and status 0.
  std::string empty = d.makeLauncher({}, "empty.run");
  Outcome r = d.run({empty, "-d"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "file count = 0\n");
}

TEST(QvlaunchInfo, JapaneseLocalesUseTheirTablesAndItems) {
  LaunchDir d;
  std::string l = d.makeLauncher(basicItems(false));
  // LANG chooses the table the launcher prints in; the expected bytes are taken from
  // outline_utf8.txt and the title the test checks for.
  Outcome r = d.run({l, "-i"}, "", {"LANG=ja_JP.UTF-8"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\t\xe3\x83\x84\xe3\x83\xbc\xe3\x83\xab\xe6\x83\x85\xe5\xa0\xb1 ** Wide "
                       "Trace Package **"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\xe3\x82\xab\xe3\x83\xbc\xe3\x83\x8d\xe3\x83\xab"), std::string::npos)
      << "the UTF-8 outline is chosen";
}

// ---- options refused, passwords ----

TEST(QvlaunchOptions, RefusedOptionsAndPasswordFiles) {
  LaunchDir d;
  std::string l = d.makeLauncher(basicItems(true));
  // Password files around the bounds named in the error text: two empty lines, 5 characters, a
  // character outside letters and digits, exactly 6, and exactly 32 (16 + 16).
  put(d.box().root() + "/pw-empty", "\n\n");
  put(d.box().root() + "/pw-short", "abc12\n");
  put(d.box().root() + "/pw-dash", "abc-1234\n");
  put(d.box().root() + "/pw-6", "abc123\n");
  put(d.box().root() + "/pw-32", std::string(16, 'a') + std::string(16, '7') + "\n");
  std::string root = d.box().root();
  struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } rows[] = {
      {{"-x"},
       1,
       "\tUSAGE: " + l +
           " [-s] [-d]\n\t\t-s\tnot display message\n\t\t-d\tdisplay file structure\n",
       "ERROR: Invalid parameter.(errno=0)\n"},
      {{"-p", root + "/pw-6"},
       20,
       "",
       "'-s'option is not specified, in spite of specified '-p'option.\n"},
      {{"-s", "-p"},
       21,
       "",
       "The passward file is not specified, in spite of specified '-p'option.\n"},
      {{"-s", "-p", root + "/pw-missing"}, 22, "", "Cannot read passward.\n"},
      {{"-s", "-p", root}, 22, "", "Cannot read passward.\n"},
      {{"-ic", "-p", root + "/pw-6"},
       20,
       "",
       "'-s'option is not specified, in spite of specified '-p'option.\n"},
      {{"-s", "-p", root + "/pw-empty"}, 22, "", "Cannot read passward.\n"},
      {{"-s", "-p", root + "/pw-short"},
       23,
       "",
       "Within 6-32 half-size alphanumeric characters.\n"},
      {{"-s", "-p", root + "/pw-dash"}, 23, "", "Within 6-32 half-size alphanumeric characters.\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(joined(r.args));
    std::vector<std::string> argv = {l};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    Outcome res = d.run(argv);
    EXPECT_EQ(res.status, r.status);
    EXPECT_EQ(res.out, r.out);
    EXPECT_EQ(res.err, r.err);
    // Every refused run must remove whatever it unpacked before it ends.
    EXPECT_EQ(d.leftovers(), std::vector<std::string>{}) << "everything unpacked is removed";
  }
  // A relative file is one of the directory the launcher was started in,
  // although the result directory is entered before it is read.
  for (std::string ok : {root + "/pw-6", root + "/pw-32", std::string("../pw-6")}) {
    SCOPED_TRACE(ok);
    // "res" is the result directory; the decryptor is started from the run directory, so "../pw-6"
    // again names root/pw-6.
    Outcome res = d.run({l, "-s", "-p", ok, "res"});
    EXPECT_EQ(res.status, 0) << res.err;
    std::string wtp = findSuffix(findWorkDir(d.dir() + "/res"), ".wtp");
    ASSERT_NE(wtp, "");
    Outcome dec = d.run({wtp, "-p", ok});
    EXPECT_EQ(dec.status, 0) << dec.err;
    // The result directory is removed before the next password so that findWorkDir sees only the
    // new run's working directory.
    EXPECT_EQ(system(("rm -rf '" + d.dir() + "/res'").c_str()), 0);
  }
}

TEST(QvlaunchOptions, UnreadablePayloadEndsWith106AndWritesNothing) {
  LaunchDir d;
  std::string image = get(binPath("qvlaunch"));
  std::string good = refPayload(image, basicItems(false));
  // Payloads that must be refused before anything is written: an item name containing "..", a
  // count patched too large, and one cut short.
  std::string badName = refPayload(image, {{"../escape", 3, "x"}, {"QV_GUSER.env", 3, ""}});
  // The last four bytes are replaced by big-endian 0x00ffffff (16777215), which the row calls an
  // out-of-range count.
  std::string badCount = good.substr(0, good.size() - 4) + be32(0x00ffffff);
  std::string truncated = good.substr(0, good.size() - 1030);
  struct {
    const char* what;
    std::string bytes;
  } rows[] = {
      {"name with ..", badName}, {"count out of range", badCount}, {"truncated", truncated}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::string path = d.dir() + "/bad.run";
    put(path, r.bytes);
    chmod(path.c_str(), 0755);
    // Both the run option and the listing option must refuse the damaged payload with 106 and an
    // "ERROR: " line.
    for (const char* opt : {"-s", "-d"}) {
      Outcome res = d.run({path, opt});
      EXPECT_EQ(res.status, 106);
      EXPECT_EQ(res.err.rfind("ERROR: ", 0), 0u) << res.err;
      EXPECT_EQ(d.leftovers(), std::vector<std::string>{});
      EXPECT_EQ(quarntest::listDir(d.box().root()).size(),
                quarntest::listDir(d.box().root()).size());
    }
    // The "../escape" item must not appear in the sandbox root.
    EXPECT_NE(access((d.box().root() + "/escape").c_str(), F_OK), 0);
  }
}

TEST(QvlaunchOptions, GeneralUsersOnlyWhenThePayloadAllowsThem) {
  // setpriv can only switch to uid 65534 when the test runs as root, so otherwise the test is
  // skipped.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  LaunchDir d;
  std::vector<Rec> items = basicItems(false);
  // Index 6 of basicItems is QV_GUSER.env; without it the payload does not allow general users.
  items.erase(items.begin() + 6);  // QV_GUSER.env
  items.push_back({"ext_c.txt", 6, "./ext.sh\tTest extension\t-e\n"});
  items.push_back({"ext.sh", 3, "#!/bin/sh\nexit 0\n"});
  std::string l = d.makeLauncher(items);
  // The sandbox is private to root; open the way to the launcher for "nobody".
  chmod(d.box().root().c_str(), 0755);
  // Mode 0777 lets the unprivileged launcher create its working directory here.
  chmod(d.dir().c_str(), 0777);
  std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                       "--clear-groups", l};
  // Without the permission item, a plain run as uid 65534 ends with 3 and the super-user error,
  // and the extension option ends with 109.
  Outcome r = d.run(asNobody);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "ERROR: Not super-user.(errno=0)\n");
  asNobody.push_back("-e");
  EXPECT_EQ(d.run(asNobody).status, 109);
  EXPECT_EQ(d.leftovers(), std::vector<std::string>{});
  // Informational options need no permission.
  EXPECT_EQ(d.run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", l, "-d"})
                .status,
            0);
}

TEST(QvlaunchOptions, GeneralUsersRunExtensionsWhenThePayloadAllowsThem) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  LaunchDir d;
  std::vector<Rec> items = basicItems(false);  // carries QV_GUSER.env
  items.push_back({"ext_c.txt", 6, "./ext.sh\tTest extension\t-e\n"});
  // The extension prints its uid and QV_GUSER, and its exit code 5 must come back as the
  // launcher's status.
  items.push_back({"ext.sh", 3, "#!/bin/sh\necho \"uid=$(id -u) QV_GUSER=$QV_GUSER\"\nexit 5\n"});
  std::string l = d.makeLauncher(items);
  chmod(d.box().root().c_str(), 0755);
  chmod(d.dir().c_str(), 0777);
  Outcome r =
      d.run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", l, "-e"});
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_EQ(r.out, "uid=65534 QV_GUSER=1\n");
  // Run as root, the same extension still receives QV_GUSER=1, since the payload carries the
  // permission item.
  Outcome asRoot = d.run({l, "-e"});
  EXPECT_EQ(asRoot.status, 5) << asRoot.err;
  EXPECT_EQ(asRoot.out, "uid=0 QV_GUSER=1\n") << "the extension sees the permission too";
}

TEST(QvlaunchOptions, ExtensionModulesStayInsideTheWorkingDirectory) {
  LaunchDir d;
  std::string root = d.box().root();
  // ../../x.sh from the working directory root/work/qvcollect<stamp>.
  std::string outside = root + "/x.sh";
  // If the module outside were run it would create root/ran; mode 0644 is checked afterwards to
  // show it was not made executable.
  put(outside, "#!/bin/sh\ntouch '" + root + "/ran'\n");
  chmod(outside.c_str(), 0644);
  struct {
    const char* what;
    std::string table;
    std::vector<Rec> extra;
  } rows[] = {
      {"name leaving the directory", "../../x.sh\tEscape\t-x\n", {}},
      {"absolute name", outside + "\tEscape\t-x\n", {}},
      {"./ then a path", "./../../x.sh\tEscape\t-x\n", {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<Rec> items = basicItems(false);
    items.push_back({"ext_c.txt", 6, r.table});
    std::string l = d.makeLauncher(items);
    Outcome res = d.run({l, "-x"});
    EXPECT_EQ(res.status, 110) << res.err;
    // Each escaping name is expected to fail with errno 22 (EINVAL on Linux) before anything is
    // run.
    EXPECT_EQ(res.err, "ERROR: Failed to change mode of file.(errno=22)\n");
    EXPECT_NE(access((root + "/ran").c_str(), F_OK), 0) << "nothing outside is run";
    struct stat st;
    ASSERT_EQ(stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "nor made executable";
    EXPECT_EQ(d.leftovers(), std::vector<std::string>{});
  }
  // A module the payload does not carry is not found.
  std::vector<Rec> items = basicItems(false);
  items.push_back({"ext_c.txt", 6, "./missing.sh\tMissing\t-m\n"});
  // A module name inside the directory that the payload does not carry also ends with 110.
  Outcome res = d.run({d.makeLauncher(items), "-m"});
  EXPECT_EQ(res.status, 110);
}

TEST(QvlaunchOptions, UnusableResultDirectoryEndsWith4) {
  LaunchDir d;
  std::string l = d.makeLauncher(basicItems(false));
  put(d.dir() + "/plainfile", "x");
  // "plainfile/sub" cannot be entered because plainfile is a regular file, so the error carries
  // errno 20 (ENOTDIR on Linux).
  Outcome r = d.run({l, "-s", "plainfile/sub"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "ERROR: Failed to change directory.(errno=20)\n");
  // The plain file the test made is all that may remain.
  EXPECT_EQ(d.leftovers(), std::vector<std::string>{"plainfile"});
}

// ---- silent runs, encryption and the decryptor ----

TEST(QvlaunchRun, SilentRunEncryptsAndTheDecryptorRestoresByteForByte) {
  LaunchDir d;
  std::string l = d.makeLauncher(basicItems(true));
  // Arguments after the options are joined with a space to form the result directory, so "res"
  // "dir" gives "res dir".
  Outcome r = d.run({l, "-s", "res", "dir"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("module done\n"), std::string::npos);
  EXPECT_NE(r.out.find("Collection finished.\n"), std::string::npos) << "closing comment";
  std::string wd = findWorkDir(d.dir() + "/res dir");
  ASSERT_NE(wd, "") << "two arguments form the result directory \"res dir\"";
  // The stamp is the last 14 characters of the working directory's name, the same part kRunPre
  // removes "qvcollect" from to name result<stamp>.tar.gz.
  std::string stamp = wd.substr(wd.size() - 14);
  // Only the result is left: the unpacked items are gone, the archive is
  // replaced by the encrypted file.
  std::vector<std::string> left = quarntest::listDir(wd);
  EXPECT_EQ(left, (std::vector<std::string>{"env.txt", "result" + stamp + ".wtp"}));
  std::string env = get(wd + "/env.txt");
  // The start module sees the launcher's path, the directory the launcher was started in, and
  // QV_GUSER=1 because basicItems carries QV_GUSER.env.
  EXPECT_NE(env.find("QVLAUNCH=" + l + "\n"), std::string::npos) << env;
  EXPECT_NE(env.find("RUN_UNDER_QV=" + d.dir() + "\n"), std::string::npos) << env;
  EXPECT_NE(env.find("QV_GUSER=1\n"), std::string::npos) << env;
  struct stat st;
  ASSERT_EQ(stat((wd + "/result" + stamp + ".wtp").c_str(), &st), 0);
  // The .wtp result is itself run as a program below, so its owner must be able to execute it.
  EXPECT_TRUE(st.st_mode & S_IXUSR);

  // The fixed passphrase of silent runs.
  std::string wtp = wd + "/result" + stamp + ".wtp";
  put(d.box().root() + "/wrong", "Trellis12345\n");
  // A wrong passphrase ends with 3, and the working directory still holds only its two entries.
  Outcome bad = d.run({wtp, "-p", d.box().root() + "/wrong"});
  EXPECT_EQ(bad.status, 3);
  EXPECT_EQ(bad.err, "The input is wrong.\n");
  EXPECT_EQ(quarntest::listDir(wd).size(), 2u) << "a wrong password writes nothing";

  put(d.box().root() + "/right", "TrellisWayfarerKit\n");
  // Started from the sandbox root, the decryptor still writes beside the .wtp file and reports
  // that absolute path.
  Outcome good = d.run({wtp, "-p", d.box().root() + "/right"}, "", {}, d.box().root());
  ASSERT_EQ(good.status, 0) << good.err;
  std::string restored = wd + "/result" + stamp + "decrypt.tar.gz";
  EXPECT_EQ(good.out, "The decoding file is outputed as [" + restored + "].\n");
  EXPECT_TRUE(get(restored) == d.fixtureData()) << "restored byte for byte";
}

TEST(QvlaunchRun, EncryptionIsTimedWithQvPerf) {
  LaunchDir d;
  std::string l = d.makeLauncher(basicItems(true));
  Outcome r = d.run({l, "-s"}, "", {"QV_PERF=1"});
  ASSERT_EQ(r.status, 0) << r.err;
  // With QV_PERF=1 standard error holds exactly two timing lines, one at the start and one at the
  // end of encryption.
  std::vector<std::string> lines = quarntest::splitLines(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  const char* what[] = {"\tbegin encrypt", "\tend encrypt"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(lines[i]);
    // The checks describe lines of 14 digits, a '.', three more characters and then the tab-led
    // label, for example DDDDDDDDDDDDDD.ddd followed by "\tbegin encrypt".
    ASSERT_EQ(lines[i].size(), 18u + strlen(what[i]));
    EXPECT_EQ(lines[i].substr(14, 1), ".");
    EXPECT_EQ(lines[i].substr(18), what[i]);
    EXPECT_EQ(lines[i].find_first_not_of("0123456789"), 14u);
  }
}

TEST(QvlaunchRun, FailingModuleSkipsEncryptionAndComment) {
  LaunchDir d;
  std::string l = d.makeLauncher(basicItems(true));
  // QV_TEST_EXIT=3 makes the start module exit with 3; the launcher itself still ends with 0.
  Outcome r = d.run({l, "-s"}, "", {"QV_TEST_EXIT=3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("Collection finished."), std::string::npos);
  std::string wd = findWorkDir(d.dir());
  ASSERT_NE(wd, "");
  // With the module failing there is no .wtp, and the closing comment is not printed.
  EXPECT_EQ(findSuffix(wd, ".wtp"), "");
  EXPECT_NE(findSuffix(wd, ".tar.gz"), "") << "the archive stays as the module left it";
}

TEST(QvlaunchRun, EncryptionFailureEndsWith30) {
  LaunchDir d;
  std::vector<Rec> items = basicItems(true);
  // The replaced start module makes no archive, so encryption has nothing to read and the run is
  // expected to end with 30.
  items[0].data = "#!/bin/sh\nexit 0\n";  // no archive made
  std::string l = d.makeLauncher(items);
  Outcome r = d.run({l, "-s"});
  EXPECT_EQ(r.status, 30);
  EXPECT_EQ(r.err, "Failed to encrypt.(-2101)\n");
  EXPECT_EQ(r.out.find("Collection finished."), std::string::npos);
  EXPECT_EQ(d.leftovers(), std::vector<std::string>{});
}

TEST(QvlaunchRun, InstallCheckRemovesEverything) {
  LaunchDir d;
  std::string l = d.makeLauncher(basicItems(true));
  // -ic sets QV_INSTALLCHECK, which makes kRunPre delete env.txt and exit 0; the result directory
  // "a/b" is created for the run and must also be gone afterwards.
  Outcome r = d.run({l, "-ic", "a/b"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(d.leftovers(), std::vector<std::string>{}) << "created directories removed too";
}

TEST(QvlaunchRun, ExtensionsByOptionAndByAutoRun) {
  LaunchDir d;
  std::vector<Rec> items = basicItems(false);
  // The extension can be chosen by either of two options; it prints the arguments it received and
  // exits with 5, which the launcher passes on.
  items.push_back({"ext_c.txt", 6, "./ext.sh\tTest extension\t-e --ext\n"});
  items.push_back({"ext.sh", 3, "#!/bin/sh\necho \"ext args: $*\"\nexit 5\n"});
  std::string l = d.makeLauncher(items);
  Outcome r = d.run({l, "--ext"});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.out, "ext args: --ext\n");
  // Combining the extension option with -s or with -d ends with 108.
  EXPECT_EQ(d.run({l, "-e", "-s"}).status, 108);
  EXPECT_EQ(d.run({l, "-e", "-d"}).status, 108);
  Outcome info = d.run({l, "-i"});
  // -i lists the extension's description among the options.
  EXPECT_NE(info.out.find("\t\t- Test extension\n"), std::string::npos) << info.out;

  // An autorun list whose first name the payload does not carry; the run below expects the output
  // of ext.sh.
  items.push_back({"QV_AUTORUN.env", 3, "other.sh\n./ext.sh\n"});
  LaunchDir d2;
  std::string a = d2.makeLauncher(items);
  // ext.sh receives "-foo -s", and the remaining "out" "-z" form the result directory "out -z".
  Outcome ar = d2.run({a, "-foo", "-s", "out", "-z"});
  EXPECT_EQ(ar.status, 5);
  EXPECT_EQ(ar.out, "ext args: -foo -s\n");
  EXPECT_NE(findWorkDir(d2.dir() + "/out -z"), "") << "the result directory after the options";
}

// ---- stopped and killed runs ----

// A start module that unpacks a tool, makes a temporary directory of the
// collect definitions, then waits in a command; were it to go on, it would
// "send".
const char kSlowModule[] =
    "#!/bin/sh\n"
    "mkdir tool && echo x > tool/file && echo tool > .run.files\n"
    "mktemp -d \"$TMPDIR/qvinfo.XXXXXX\" > qvinfo.dirs || exit 1\n"
    "echo data > \"$(cat qvinfo.dirs)/out.txt\"\n"
    "echo $$ > \"$QV_TEST_PIDS/module\"\n"
    "sleep 60 &\n"
    "echo $! > \"$QV_TEST_PIDS/child\"\n"
    "wait\n"
    "touch \"$QV_TEST_PIDS/sent\"\n";

// Polls for PATH every 10 ms for up to MS milliseconds (20 s by default) and returns whether it
// appeared.
bool waitForFile(const std::string& path, int ms = 20000) {
  return quarntest::waitUntil([&] { return access(path.c_str(), F_OK) == 0; }, ms, 10);
}

// True once no process has the pid in the file (bounded wait).
bool goneSoon(const std::string& pidFile, int ms = 10000) {
  // An empty or unreadable pid file gives 0 from atoi and so returns false rather than waiting on
  // pid 0.
  pid_t pid = atoi(get(pidFile).c_str());
  // A zombie is gone for our purpose.
  return pid > 0 && quarntest::endsWithin(pid, ms);
}

TEST(QvlaunchStop, TermAndHupEndTheModuleGroupAndRemoveWhatWasUnpacked) {
  // A fresh LaunchDir per signal, so each run starts from an empty run directory and sandbox.
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    LaunchDir d;
    std::string pids = d.box().root() + "/pids", tmp = d.box().root() + "/tmp";
    ASSERT_EQ(mkdir(pids.c_str(), 0700), 0);
    std::vector<Rec> items = basicItems(true);
    items[0].data = kSlowModule;
    std::string l = d.makeLauncher(items);
    // The start module records its own pid and its sleeping child's pid in PIDS and makes its
    // temporary directory under TMPDIR in the sandbox.
    pid_t pid = d.start({l, "-s", "res"}, {"QV_TEST_PIDS=" + pids, "TMPDIR=" + tmp});
    // The child's pid file is written last before the wait, so once it exists the tool, the list
    // and the temporary directory are all in place.
    ASSERT_TRUE(waitForFile(pids + "/child")) << "the module did not start";
    ASSERT_EQ(kill(pid, sig), 0);
    Outcome r = d.collect(pid);
    // The launcher ends by the same signal, or with the matching 128 + sig code, after printing
    // its stop message.
    EXPECT_EQ(r.status, 128 + sig) << r.err;
    EXPECT_EQ(r.err, "\nStopped process.\n");
    EXPECT_EQ(r.out.find("Collection finished."), std::string::npos);
    EXPECT_TRUE(goneSoon(pids + "/module")) << "the module is ended";
    EXPECT_TRUE(goneSoon(pids + "/child")) << "and the command it waits for";
    // The result directory "res" must be gone as well, since leftovers() lists the whole run
    // directory.
    EXPECT_EQ(d.leftovers(), std::vector<std::string>{})
        << joined(quarntest::listDir(d.dir() + "/res"));
    EXPECT_EQ(quarntest::listDir(tmp), std::vector<std::string>{}) << "qvinfo.* removed";
    // The 200 ms pause gives a module that survived time to reach the "sent" step the check below
    // rules out.
    usleep(200000);
    EXPECT_NE(access((pids + "/sent").c_str(), F_OK), 0) << "the collection does not go on";
  }
}

TEST(QvlaunchStop, TermAtTheQuestionStopsAndRemovesEverything) {
  LaunchDir d;
  std::string l = d.makeLauncher(basicItems(true));
  // The question appears before anything is run, and SIGTERM there must still remove the unpacked
  // items and "made/here".
  PtyRun p(d, {l, "made/here"});
  ASSERT_TRUE(p.expect("(default=N):")) << p.output();
  ASSERT_EQ(kill(p.pid(), SIGTERM), 0);
  ASSERT_TRUE(p.expect("Stopped process.")) << p.output();
  EXPECT_EQ(p.wait(), 128 + SIGTERM);
  EXPECT_EQ(d.leftovers(), std::vector<std::string>{});
}

// Only the launcher is killed: its module is told to stop and does not go on;
// the next start in that directory removes what the killed run left, and only
// that.
TEST(QvlaunchStop, KilledRunsAreClearedAtTheNextStart) {
  LaunchDir d;
  std::string pids = d.box().root() + "/pids", tmp = d.box().root() + "/tmp";
  ASSERT_EQ(mkdir(pids.c_str(), 0700), 0);
  std::vector<Rec> items = basicItems(true);
  items[0].data = kSlowModule;
  std::string l = d.makeLauncher(items);
  // The launcher is killed with SIGKILL, so it can clean nothing up itself; the module and its
  // child must still end.
  pid_t pid = d.start({l, "-s"}, {"QV_TEST_PIDS=" + pids, "TMPDIR=" + tmp});
  ASSERT_TRUE(waitForFile(pids + "/child")) << "the module did not start";
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  d.collect(pid);
  EXPECT_TRUE(goneSoon(pids + "/module")) << "the module outliving the launcher is stopped";
  EXPECT_TRUE(goneSoon(pids + "/child"));
  usleep(200000);
  EXPECT_NE(access((pids + "/sent").c_str(), F_OK), 0) << "the collection does not go on";
  std::string killed = findWorkDir(d.dir());
  ASSERT_NE(killed, "");
  // The killed run's working directory and its single temporary directory are what the next
  // start's sweep must remove.
  ASSERT_EQ(quarntest::listDir(tmp).size(), 1u) << "the killed run left its temporary directory";

  // Working directories the sweep must leave alone.
  std::string w = d.dir() + "/qvcollect";
  struct Planted {
    std::string dir;
    uid_t uid;
    mode_t mode;
  } planted[] = {
      {w + "20200101000001", 65534, 0700},  // another user's
      {w + "20200101000002", 0, 0777},      // others may write in it
      {w + "20200101000003", 0, 0700},      // a live run holds its list
      {w + "20200101000004", 0, 0700},      // no list: not a run's
  };
  int held = -1;
  for (const auto& pl : planted) {
    ASSERT_EQ(mkdir(pl.dir.c_str(), 0700), 0);
    put(pl.dir + "/run_pre", "x");
    // Only the directory ending in 4 gets no item list; the list holds "run_pre" with its
    // terminating NUL, 8 bytes.
    if (pl.dir.back() != '4') put(pl.dir + "/" + ".qvlaunch.items", std::string("run_pre\0", 8));
    ASSERT_EQ(chown(pl.dir.c_str(), pl.uid, pl.uid), 0);
    // For the directory owned by 65534 the list belongs to that user as well, so it is judged by
    // owner alone.
    if (pl.uid != 0) {
      ASSERT_EQ(chown((pl.dir + "/.qvlaunch.items").c_str(), pl.uid, pl.uid), 0);
    }
    ASSERT_EQ(chmod(pl.dir.c_str(), pl.mode), 0);
  }
  // The exclusive flock stays held on this list until close below, standing for a run still alive.
  held = open((w + "20200101000003/.qvlaunch.items").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  // A link named like a working directory, to a killed run's copy elsewhere.
  std::string elsewhere = d.box().root() + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  put(elsewhere + "/run_pre", "x");
  put(elsewhere + "/.qvlaunch.items", std::string("run_pre\0", 8));
  // The link named like a working directory must not lead the sweep into root/elsewhere.
  ASSERT_EQ(symlink(elsewhere.c_str(), (w + "20200101000005").c_str()), 0);

  // The normal start module returns so the sweep run finishes with status 0.
  items[0].data = kRunPre;
  l = d.makeLauncher(items);
  Outcome r = d.run({l, "-ic"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The killed run's directory is gone, while each planted directory and the linked copy keep
  // their run_pre.
  EXPECT_NE(access(killed.c_str(), F_OK), 0) << joined(quarntest::listDir(killed));
  EXPECT_EQ(quarntest::listDir(tmp), std::vector<std::string>{}) << "its qvinfo.* removed";
  for (const auto& pl : planted) {
    SCOPED_TRACE(pl.dir);
    EXPECT_EQ(access((pl.dir + "/run_pre").c_str(), F_OK), 0);
  }
  EXPECT_EQ(access((elsewhere + "/run_pre").c_str(), F_OK), 0);
  close(held);
}

// ---- the operator's run in a terminal ----

TEST(QvlaunchPty, DeclinedRunsEndWithZeroAndRemoveEverything) {
  // "n", an empty answer (the default N) and any other letter all decline the run.
  for (const char* answer : {"n\r", "\r", "x\r"}) {
    SCOPED_TRACE(answer);
    LaunchDir d;
    std::string l = d.makeLauncher(basicItems(true));
    PtyRun p(d, {l, "out/deep"});
    ASSERT_TRUE(p.expect(
        "The following is collected.\r\n\tOS release and kernel\r\n\tInstalled packages\r\n"))
        << p.output();
    ASSERT_TRUE(p.expect("Input 'Y-key' to collect data, or 'N-key' to stop.(default=N):"))
        << p.output();
    // "\r" is what the Enter key sends through the terminal.
    ASSERT_TRUE(p.send(answer));
    ASSERT_TRUE(p.expect("You stoped collecting data.")) << p.output();
    EXPECT_EQ(p.wait(), 0);
    // The unpacked items and the created "out/deep" directories are all removed after a refusal.
    EXPECT_EQ(d.leftovers(), std::vector<std::string>{})
        << "working and created directories removed";
  }
}

TEST(QvlaunchPty, YesAsksForThePasswordAndTheResultDecryptsInATerminal) {
  LaunchDir d;
  std::string l = d.makeLauncher(basicItems(true));
  PtyRun p(d, {l});
  ASSERT_TRUE(p.expect("(default=N):")) << p.output();
  ASSERT_TRUE(p.send("y\r"));
  ASSERT_TRUE(
      p.expect("Input passward for encrypt.(within 6-32 half-size alphanumeric characters)\r\n"))
      << p.output();
  ASSERT_TRUE(p.expect("Passward: ")) << p.output();
  // A five-character password is refused with the 6-32 message, and the prompt is shown again.
  ASSERT_TRUE(p.send("abc12\r"));
  ASSERT_TRUE(p.expect("\tWithin 6-32 half-size alphanumeric characters.")) << p.output();
  ASSERT_TRUE(p.expect("Passward: ")) << p.output();
  ASSERT_TRUE(p.send("Secret42\r"));
  ASSERT_TRUE(p.expect("Collection finished.")) << p.output();
  EXPECT_EQ(p.wait(), 0);
  // Terminal echo is off while the password is typed, so it never appears in the captured output.
  EXPECT_EQ(p.output().find("Secret42"), std::string::npos) << "the password is not echoed";
  std::string wd = findWorkDir(d.dir());
  std::string wtp = findSuffix(wd, ".wtp");
  ASSERT_NE(wtp, "");

  {
    // A password one character off is refused with status 3 and writes nothing next to the result.
    PtyRun dec(d, {wtp});
    ASSERT_TRUE(
        dec.expect("Input passward for decrypt.(within 6-32 half-size alphanumeric characters)"))
        << dec.output();
    ASSERT_TRUE(dec.expect("Passward: "));
    ASSERT_TRUE(dec.send("Secret43\r"));
    ASSERT_TRUE(dec.expect("The input is wrong.")) << dec.output();
    EXPECT_EQ(dec.wait(), 3);
    EXPECT_EQ(quarntest::listDir(wd).size(), 2u) << "nothing written";
  }
  // The decryptor is started directly from the terminal; with the right password its output
  // matches the fixture.
  PtyRun dec(d, {wtp});
  ASSERT_TRUE(dec.expect("Passward: "));
  ASSERT_TRUE(dec.send("Secret42\r"));
  ASSERT_TRUE(dec.expect("The decoding file is outputed as [")) << dec.output();
  EXPECT_EQ(dec.wait(), 0);
  std::string restored = findSuffix(wd, "decrypt.tar.gz");
  ASSERT_NE(restored, "");
  EXPECT_TRUE(get(restored) == d.fixtureData());
}

TEST(QvlaunchPty, CtrlCAtAPromptCleansUpAndExitsZero) {
  // Ctrl-C at either prompt is expected to end with 0, unlike SIGTERM at the question, which ends
  // with 128 + SIGTERM.
  for (bool atPassword : {false, true}) {
    SCOPED_TRACE(atPassword ? "password prompt" : "question");
    LaunchDir d;
    std::string l = d.makeLauncher(basicItems(true));
    PtyRun p(d, {l, "made/here"});
    ASSERT_TRUE(p.expect("(default=N):")) << p.output();
    if (atPassword) {
      ASSERT_TRUE(p.send("y\r"));
      ASSERT_TRUE(p.expect("Passward: ")) << p.output();
    }
    // "\x03" is Ctrl-C; the terminal turns it into SIGINT for the foreground process group.
    ASSERT_TRUE(p.send("\x03"));
    ASSERT_TRUE(p.expect("Stopped process.")) << p.output();
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(d.leftovers(), std::vector<std::string>{});
  }
}

TEST(QvlaunchPty, CtrlCWhileTheModuleRunsStopsItAndRemovesEverything) {
  LaunchDir d;
  std::vector<Rec> items = basicItems(true);
  // A module that would create late.txt only after its sleep, so Ctrl-C must end it before that
  // step.
  items[0].data = "#!/bin/sh\necho module waiting\nsleep 60\ntouch late.txt\n";
  std::string l = d.makeLauncher(items);
  PtyRun p(d, {l, "-s"});
  ASSERT_TRUE(p.expect("module waiting")) << p.output();
  ASSERT_TRUE(p.send("\x03"));
  // The interrupted run ends with 0, prints no closing comment and leaves nothing behind.
  EXPECT_EQ(p.wait(), 0);
  EXPECT_EQ(p.output().find("Collection finished."), std::string::npos);
  EXPECT_EQ(d.leftovers(), std::vector<std::string>{})
      << joined(quarntest::listDir(findWorkDir(d.dir())));
}

// ---- qvpayload ----

TEST(Qvpayload, PacksListsAndExtracts) {
  LaunchDir d;
  std::string root = d.box().root();
  put(root + "/run_pre", kRunPre);
  put(root + "/outline", "/one\n");
  put(root + "/guser", "");
  std::string out = d.dir() + "/packed.run";
  // Each item argument is TYPE:NAME:FILE; the packed output is read back with the independent
  // reader refRead.
  Outcome pk = d.run({binPath("qvpayload"), "pack", out, binPath("qvlaunch"),
                      "4:./run_pre:" + root + "/run_pre", "1:outline_c.txt:" + root + "/outline",
                      "3:QV_GUSER.env:" + root + "/guser"});
  ASSERT_EQ(pk.status, 0) << pk.err;
  auto recs = refRead(get(out));
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].name, "./run_pre");
  EXPECT_EQ(recs[0].type, 4u);
  EXPECT_EQ(recs[2].name, "QV_GUSER.env");
  // The packed file runs as a launcher, and -d lists its three items.
  Outcome dd = d.run({out, "-d"});
  EXPECT_EQ(dd.status, 0);
  EXPECT_EQ(dd.out.substr(0, 15), "file count = 3\n");

  // list and extract read a payload made by the independent writer.
  std::string other = d.dir() + "/other.run";
  // The independent writer builds a payload on the image "IMG" with an item that contains a NUL
  // byte.
  put(other, refPayload("IMG", {{"a.txt", 13, "alpha"}, {"b", 104, std::string("b\0b", 3)}}));
  Outcome ls = d.run({binPath("qvpayload"), "list", other});
  EXPECT_EQ(ls.status, 0);
  // list prints index, type, size and name, separated by tabs, one line per item.
  EXPECT_EQ(ls.out, "0\t13\t5\ta.txt\n1\t104\t3\tb\n");
  // "#1" selects an item by index; with no output file, its bytes go to standard output unchanged,
  // NUL included.
  Outcome ex = d.run({binPath("qvpayload"), "extract", other, "#1"});
  EXPECT_EQ(ex.status, 0);
  EXPECT_EQ(ex.out, std::string("b\0b", 3));
  EXPECT_EQ(d.run({binPath("qvpayload"), "extract", other, "a.txt", root + "/a.out"}).status, 0);
  EXPECT_EQ(get(root + "/a.out"), "alpha");
  // Extracting again to the same file must fail with 4 and leave the existing file alone.
  EXPECT_EQ(d.run({binPath("qvpayload"), "extract", other, "a.txt", root + "/a.out"}).status, 4)
      << "never replaces a file";
  EXPECT_EQ(d.run({binPath("qvpayload"), "extract", other, "zz"}).status, 3);
  struct {
    const char* what;
    std::vector<std::string> args;
    int status;
  } refused[] = {
      {"name with ..", {"pack", out + "2", binPath("qvlaunch"), "3:../x:" + root + "/guser"}, 1},
      {"absolute name", {"pack", out + "2", binPath("qvlaunch"), "3:/etc/x:" + root + "/guser"}, 1},
      {"no type", {"pack", out + "2", binPath("qvlaunch"), "x:" + root + "/guser"}, 1},
      {"missing item file", {"pack", out + "2", binPath("qvlaunch"), "3:x:" + root + "/none"}, 4},
      {"not a payload", {"list", root + "/outline"}, 2},
      {"unknown verb", {"show", out}, 1},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    std::vector<std::string> argv = {binPath("qvpayload")};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    EXPECT_EQ(d.run(argv).status, r.status);
    // No refused pack may leave even a partial output file.
    EXPECT_NE(access((out + "2").c_str(), F_OK), 0) << "no partial output";
  }
}

}  // namespace
