/*
 * Builds real rpm databases from tiny spec files and writes fake rpm scripts into sandboxes.
 * standardRpmDb derives a directory name from the standard package list and takes a file lock.
 * When no completion marker exists, it builds the database through buildRpmDb in a temporary work
 * directory. buildRpmDb groups packages by vendor and distribution, writes one spec per group with
 * specFile, runs rpmbuild on each and registers the results with "rpm --justdb". useRpmDb points a
 * Sandbox's rpm at a database; installFakeRpm replaces rpm with a shell script, and
 * installRepSendRpm stacks a second script in front of it.
 */
#include "rpmdb.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>

#include "os/shell.h"

namespace quarntest {
namespace {

// Shell quoting for every path or value put into a command line or a generated script.
std::string quote(const std::string& s) { return quarn::os::shellQuote(s); }

// Creates each prefix of dir in turn, so "/a/b" makes "/a" then "/a/b". mkdir errors, existing
// directories included, are ignored, so a real failure shows only in a later step.
void mkdirP(const std::string& dir) {
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    size_t next = dir.find('/', pos + 1);
    cur = dir.substr(0, next);
    if (!cur.empty()) mkdir(cur.c_str(), 0755);
    pos = next;
  }
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Checked after writing, so a failed open and a failed write both throw.
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Runs a shell command; throws with its output when it fails.
void shell(const std::string& cmd) {
  // The parentheses make 2>&1 cover the whole command list, so the output of every part ends up in
  // the error text.
  std::string full = "(" + cmd + ") 2>&1";
  FILE* fp = popen(full.c_str(), "r");
  if (fp == nullptr) throw std::runtime_error("cannot run: " + cmd);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, fp) != nullptr) out += buf;
  int st = pclose(fp);
  // A failed wait, death by a signal and a non-zero exit all throw.
  if (st == -1 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    throw std::runtime_error("command failed: " + cmd + "\n" + out);
  }
}

std::string specFile(const std::vector<const RpmPackage*>& group) {
  std::string s;
  // The group's first package is the main one, so the group must not be empty. The others become
  // subpackages under their own names (-n), each with its own Version and Release. Vendor and
  // Distribution are written once, since the whole group shares them; an empty value leaves the
  // tag out.
  const RpmPackage& main = *group.front();
  s += "Name: " + main.name + "\nVersion: " + main.version + "\nRelease: " + main.release + "\n";
  s += "Summary: test package\nLicense: none\nBuildArch: noarch\n";
  if (!main.vendor.empty()) s += "Vendor: " + main.vendor + "\n";
  if (!main.distribution.empty()) s += "Distribution: " + main.distribution + "\n";
  s += "%description\ntest package\n";
  for (size_t i = 1; i < group.size(); ++i) {
    const RpmPackage& p = *group[i];
    s += "%package -n " + p.name + "\nSummary: test package\nVersion: " + p.version +
         "\nRelease: " + p.release + "\n%description -n " + p.name + "\ntest package\n";
  }
  s += "%install\n";
  for (const RpmPackage* p : group) {
    for (const std::string& f : p->files) {
      // Each owned file is created in the buildroot holding its owner's name. The path must
      // contain '/': "/etc/issue" gives the directory "/etc".
      std::string dir = f.substr(0, f.rfind('/'));
      s += "mkdir -p %{buildroot}" + dir + "\necho " + p->name + " > %{buildroot}" + f + "\n";
    }
  }
  for (size_t i = 0; i < group.size(); ++i) {
    // The unnamed first %files section belongs to the main package.
    s += i == 0 ? "%files\n" : "%files -n " + group[i]->name + "\n";
    for (const std::string& f : group[i]->files) s += f + "\n";
  }
  return s;
}

// An exclusive flock held for a scope.
class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    // O_CREAT lets the first user create the lock file, which is then left in place.
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::runtime_error("cannot open lock " + path);
    // A flock interrupted by a signal is retried; any other error throws.
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) throw std::runtime_error("cannot lock " + path);
    }
  }
  // Closing the descriptor drops the lock, so the lock ends with the object.
  ~FileLock() { close(fd_); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

}  // namespace

const std::vector<RpmPackage>& standardRpmPackages() {
  // Built once, on the first call. buildRpmDb puts the first three packages in one spec, the next
  // two in another and the last two in one spec each: four spec files in all.
  static const std::vector<RpmPackage> packages = {
      {"quarn", "3.4.1", "1", "Velta Corp", "Velta Linux", {}},
      {"velta-release", "9.2", "3", "Velta Corp", "Velta Linux", {"/etc/redhat-release"}},
      {"velta-issue", "1.5", "2", "Velta Corp", "Velta Linux", {"/etc/issue"}},
      {"bash", "5.1.8", "4.el9", "Example Vendor Inc.", "Example Linux Server 8", {}},
      {"coreutils", "8.32", "31.el9", "Example Vendor Inc.", "Example Linux Server 8", {}},
      {"disktool", "2.0", "1", "Quote \"12\" Corp", "", {}},
      {"noinfo", "1.0", "7", "", "", {}},
  };
  return packages;
}

void buildRpmDb(const std::string& dbDir, const std::string& workDir,
                const std::vector<RpmPackage>& packages) {
  const std::string home = workDir + "/home";
  const std::string top = workDir + "/top";
  mkdirP(home);
  mkdirP(top + "/SPECS");
  // rpmbuild and rpm read their macros from $HOME. This file sends the database to dbDir and the
  // build tree under workDir, not to the user's own.
  writeText(home + "/.rpmmacros", "%_dbpath " + dbDir + "\n%_topdir " + top + "\n");
  const std::string env = "HOME=" + quote(home) + " ";

  // The map finds a package's group. order keeps groups in first-seen order, so spec files p0, p1,
  // ... follow the package list rather than sorted keys. The groups hold pointers into packages.
  std::map<std::pair<std::string, std::string>, std::vector<const RpmPackage*>> groups;
  std::vector<std::pair<std::string, std::string>> order;
  for (const RpmPackage& p : packages) {
    auto key = std::make_pair(p.vendor, p.distribution);
    if (groups.find(key) == groups.end()) order.push_back(key);
    groups[key].push_back(&p);
  }
  int n = 0;
  for (const auto& key : order) {
    std::string spec = top + "/SPECS/p" + std::to_string(n++) + ".spec";
    writeText(spec, specFile(groups[key]));
    // Each spec is built separately; since they are noarch, all results land in top/RPMS/noarch.
    shell(env + "rpmbuild -bb --quiet " + quote(spec));
  }
  shell(env + "rpm --initdb");
  // The glob stays outside the quotes so the shell expands it to every built package. --justdb
  // records the packages without installing files, and --nodeps registers them without their
  // dependencies.
  shell(env + "rpm -i --nodeps --justdb --noscripts --ignoresize " + quote(top) +
        "/RPMS/noarch/*.rpm");
}

std::string standardRpmDb() {
  // Cached for the process, so later calls skip the lock and the stat.
  static std::string cached;
  if (!cached.empty()) return cached;
  const std::string dir = buildDir() + "/testdata";
  mkdirP(dir);
  // The name follows the package list, so a changed list builds afresh.
  std::string key;
  for (const RpmPackage& p : standardRpmPackages()) {
    // The '\0' separators keep field boundaries, so "ab"+"c" and "a"+"bc" give different keys.
    key += p.name + '\0' + p.version + '\0' + p.release + '\0' + p.vendor + '\0' + p.distribution +
           '\0';
    for (const std::string& f : p.files) key += f + '\0';
  }
  const std::string db = dir + "/rpmdb-standard-" + std::to_string(std::hash<std::string>()(key));
  // Serialises processes that build at the same time: a latecomer waits, then finds the marker and
  // skips building.
  FileLock lock(dir + "/rpmdb.lock");
  struct stat st;
  // The marker is written last, so a build that died midway leaves none. That build is redone
  // after the rm -rf below clears its partial directory.
  if (stat((db + "/.complete").c_str(), &st) != 0) {
    char work[] = "/tmp/quarn-rpmdb-XXXXXX";
    if (mkdtemp(work) == nullptr) throw std::runtime_error("mkdtemp failed");
    shell("rm -rf " + quote(db));
    try {
      buildRpmDb(db, work, standardRpmPackages());
    } catch (...) {
      shell("rm -rf " + quote(work));
      throw;
    }
    shell("rm -rf " + quote(work));
    writeText(db + "/.complete", "");
  }
  cached = db;
  return cached;
}

void useRpmDb(const Sandbox& sandbox, const std::string& dbPath) {
  // A sandbox's environment sets HOME to its /home, so rpm run there reads this file and queries
  // dbPath.
  sandbox.writeFile("/home/.rpmmacros",
                    "%_dbpath " + dbPath + "\n%_topdir " + sandbox.path("/home/rpmbuild") + "\n");
}

void installFakeRpm(const Sandbox& sandbox, const FakeRpm& fake) {
  // The -qa output is kept in a file and printed with cat, so any bytes pass through unchanged.
  sandbox.writeFile("/home/fake-rpm-qa.out", fake.qaOutput);
  std::string s = "#!/bin/sh\n" + fake.prelude + "\n";
  // Expected arguments: the mode first, then an optional "--queryformat FMT", then the package
  // name or file.
  s += "mode=$1; shift\nfmt=\nif [ \"$1\" = --queryformat ]; then fmt=$2; shift 2; fi\nwhat=$1\n";
  s += "case \"$mode\" in\n";
  s += "-qa) cat " + quote(sandbox.path("/home/fake-rpm-qa.out")) + "; exit " +
       std::to_string(fake.qaStatus) + ";;\n";
  // -qf maps a file to its owner's name and falls through to the package lookup, so "rpm -qf
  // /etc/issue" prints the owner's NAME-VERSION-RELEASE. Patterns are quoted so glob characters in
  // paths match literally.
  s += "-qf) case \"$what\" in\n";
  for (const RpmPackage& p : fake.installed) {
    for (const std::string& f : p.files) s += "  " + quote(f) + ") what=" + quote(p.name) + ";;\n";
  }
  s += "  *) echo \"file $what is not owned by any package\"; exit 1;;\n  esac;;\n";
  // Plain -q continues to the lookup; any other mode exits 1.
  s += "-q) ;;\n*) exit 1;;\nesac\n";
  s += "case \"$what\" in\n";
  for (const RpmPackage& p : fake.installed) {
    s += "  " + quote(p.name) + ") N=" + quote(p.name) + " V=" + quote(p.version) +
         " R=" + quote(p.release) + ";;\n";
  }
  s += "  *) echo \"package $what is not installed\"; exit 1;;\nesac\n";
  // With no format it prints NAME-VERSION-RELEASE and a newline. The three tags each print one
  // field without a newline. Any other format prints nothing and exits 0.
  s += "case \"$fmt\" in\n  '') echo \"$N-$V-$R\";;\n  '%{NAME}') printf '%s' \"$N\";;\n"
       "  '%{VERSION}') printf '%s' \"$V\";;\n  '%{RELEASE}') printf '%s' \"$R\";;\nesac\nexit 0\n";
  sandbox.fakeCommand("rpm", s);
}

void installRepSendRpm(const Sandbox& sandbox) {
  FakeRpm rpm;
  rpm.qaOutput = "NAME=bash\nVERSION=5.1\nRELEASE=1\nVENDOR=Velta Example\n";
  rpm.installed = {{"quarn", "3.4.1", "1", "", "", {}},
                   {"velta-release", "9", "1", "", "", {"/etc/redhat-release"}}};
  installFakeRpm(sandbox, rpm);
  // The shared fake is moved aside so the front script can take the name rpm. It must be written
  // after this rename, or the rename would move it away.
  std::rename(sandbox.path("/fakebin/rpm").c_str(), sandbox.path("/fakebin/rpm-shared").c_str());
  // "$*" joins the arguments with spaces, so only these exact argument lists are answered here.
  // Everything else passes unchanged to rpm-shared in the same directory.
  sandbox.fakeCommand(
      "rpm",
      "case \"$*\" in\n"
      "  '-qi quarn') echo 'Name        : quarn'; exit 0;;\n"
      "  '-qf /etc/redhat-release') echo velta-release-9-1; exit 0;;\n"
      "  '-q --queryformat %{NAME} velta-release-9-1') printf velta-release; exit 0;;\n"
      "  '-q --queryformat %{VERSION}-%{RELEASE} velta-release-9-1') printf 9-1; exit 0;;\n"
      "esac\nexec \"$(dirname \"$0\")/rpm-shared\" \"$@\"\n");
}

}  // namespace quarntest
