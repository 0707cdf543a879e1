// The installable packages, as an operator gets them: the RPM files made by
// cpack from this build tree (the ctest fixture "package.build" makes them
// before these tests run), read with rpm, and installed with rpm into a
// private root with a private database. Nothing touches the machine's own
// package database or its /opt/velta.
//
// The packages of a test build hold test-build programs, which take their
// fixed paths under QUARN_TEST_ROOT; that is how the installed quarncc is run
// inside the private root here. Apart from that the package is the one
// scripts/package.sh makes from an ordinary build: same install rules, same
// file list.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "rpmdb.h"
#include "sandbox.h"

namespace {

using quarntest::RunResult;
using quarntest::Sandbox;
using quarntest::splitLines;

const std::string kVersion = "3.4.1";
const std::string kRelease = "1";
const std::string kVendor = "Velta Corp";
const std::string kConf = "/opt/velta/quarn/etc/quarn.conf";

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

struct Shell {
  int status = -1;
  std::string out;  // standard output and standard error together
};

Shell sh(const std::string& cmd) {
  Shell r;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string arch() { return sizeof(void*) == 4 ? "i686" : "x86_64"; }

std::string quarnRpm() {
  return std::string(QUARN_PACKAGE_DIR) + "/quarn-" + kVersion + "-" + kRelease + "." + arch() +
         ".rpm";
}
std::string standinRpm() {
  return std::string(QUARN_PACKAGE_DIR) + "/kvacom-standin-" + kVersion + "-" + kRelease + "." +
         arch() + ".rpm";
}

// rpm on a package file, with a clean HOME so no macro file of the machine
// applies.
Shell rpmQuery(const std::string& args) { return sh("HOME=/nonexistent rpm " + args); }

// One line per file of the package: "PATH MODE FLAGS".
std::map<std::string, std::pair<std::string, std::string>> packageFiles(const std::string& rpm) {
  Shell r = rpmQuery("-qp --qf '[%{FILENAMES}\\t%{FILEMODES:perms}\\t%{FILEFLAGS:fflags}\\n]' " +
                     quote(rpm));
  std::map<std::string, std::pair<std::string, std::string>> files;
  for (const auto& line : splitLines(r.out)) {
    auto a = line.find('\t');
    auto b = line.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos || line[0] != '/') continue;
    files[line.substr(0, a)] = {line.substr(a + 1, b - a - 1), line.substr(b + 1)};
  }
  return files;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

class PackageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& f : {quarnRpm(), standinRpm()}) {
      struct stat st;
      ASSERT_EQ(0, stat(f.c_str(), &st))
          << f << " missing: the fixture test package.build makes it";
    }
  }
};

TEST_F(PackageFiles, HeadersNameTheSuiteAndTheStandIn) {
  struct Row {
    std::string rpm;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {quarnRpm(), "quarn|" + kVersion + "|" + kRelease + "|" + kVendor + "|" + arch()},
      {standinRpm(), "kvacom-standin|" + kVersion + "|" + kRelease + "|" + kVendor + "|" + arch()},
  };
  for (const auto& row : rows) {
    Shell r =
        rpmQuery("-qp --qf '%{NAME}|%{VERSION}|%{RELEASE}|%{VENDOR}|%{ARCH}' " + quote(row.rpm));
    EXPECT_EQ(0, r.status) << row.rpm << ": " << r.out;
    EXPECT_EQ(row.expected, r.out) << row.rpm;
  }
  Shell summary = rpmQuery("-qp --qf '%{SUMMARY}' " + quote(standinRpm()));
  EXPECT_NE(std::string::npos, summary.out.find("STAND-IN")) << summary.out;
}

TEST_F(PackageFiles, SuiteHoldsItsFilesAndNothingOfTheStandIns) {
  auto files = packageFiles(quarnRpm());
  ASSERT_FALSE(files.empty());
  // What an operator needs at the fixed paths.
  for (const std::string& want :
       {std::string("/opt/velta/quarn/bin/quarncc"), std::string("/opt/velta/quarn/bin/swgather"),
        std::string("/opt/velta/quarn/bin/quarncs"), kConf,
        std::string("/opt/velta/quarn/lib/locale/quarn_msg.C"),
        std::string("/opt/velta/quarn/man/man8/quarncc.8"),
        std::string("/opt/velta/quarn/man/ja/man8/quarnsend.8"),
        std::string("/var/log/velta/quarn/log"), std::string("/var/log/velta/quarn/export")}) {
    EXPECT_TRUE(files.count(want)) << want << " is not in the package";
  }
  EXPECT_EQ('d', files["/var/log/velta/quarn/log"].first[0]);
  EXPECT_EQ('d', files["/var/log/velta/quarn/export"].first[0]);
  // The configuration file survives an edit across upgrades: %config(noreplace).
  EXPECT_EQ("cn", files[kConf].second);
  // Only the configuration file is marked so.
  for (const auto& f : files) {
    if (f.first != kConf) {
      EXPECT_EQ("", f.second.second) << f.first;
    }
  }
  // Nothing of the stand-ins, and no shared system directory owned.
  const std::set<std::string> shared = {"/opt",
                                        "/opt/velta",
                                        "/usr/local",
                                        "/var",
                                        "/var/log",
                                        "/var/log/velta",
                                        "/usr",
                                        "/usr/share",
                                        "/usr/share/locale",
                                        "/usr/share/locale/ja",
                                        "/usr/share/locale/ja/LC_MESSAGES"};
  for (const auto& f : files) {
    const std::string& p = f.first;
    EXPECT_FALSE(startsWith(p, "/opt/KDRWkva")) << p;
    EXPECT_EQ(std::string::npos, p.find("kvacom")) << p;
    EXPECT_EQ(std::string::npos, p.find("agentdriver")) << p;
    EXPECT_FALSE(shared.count(p)) << p << " is a shared directory";
    EXPECT_TRUE(startsWith(p, "/opt/velta/quarn") || startsWith(p, "/var/log/velta/quarn") ||
                startsWith(p, "/usr/share/locale/"))
        << p << " lies outside the suite's places";
  }
}

TEST_F(PackageFiles, StandInHoldsOnlyTheAgentsPlaces) {
  auto files = packageFiles(standinRpm());
  ASSERT_FALSE(files.empty());
  EXPECT_TRUE(files.count("/opt/KDRWkva/lib/libkvacom.so.2.0"));
  EXPECT_TRUE(files.count("/opt/KDRWkva/lib/libkvacom.so"));
  for (const auto& f : files) {
    EXPECT_TRUE(startsWith(f.first, "/opt/KDRWkva")) << f.first;
    EXPECT_NE("/opt", f.first);
  }
}

TEST_F(PackageFiles, SuiteNeverRequiresTheAgentOrTheStandIn) {
  Shell r = rpmQuery("-qp --requires " + quote(quarnRpm()));
  ASSERT_EQ(0, r.status) << r.out;
  for (const auto& line : splitLines(r.out)) {
    EXPECT_EQ(std::string::npos, line.find("kvacom")) << line;
    EXPECT_EQ(std::string::npos, line.find("KDRWkva")) << line;
  }
}

// The package holds exactly what "cmake --install --component quarn" puts
// down, byte for byte: nothing stripped or cut (the finished launcher carries
// its payload behind the program), nothing missing, nothing added.
TEST_F(PackageFiles, SuiteIsExactlyTheInstalledComponent) {
  Sandbox stage;
  Shell inst = sh("DESTDIR=" + quote(stage.root() + "/c") + " " + quote(CMAKE_COMMAND) +
                  " --install " + quote(quarntest::buildDir()) + " --component quarn");
  ASSERT_EQ(0, inst.status) << inst.out;
  const std::string unpacked = stage.root() + "/p";
  Shell cpio = sh("mkdir -p " + quote(unpacked) + " && cd " + quote(unpacked) + " && rpm2cpio " +
                  quote(quarnRpm()) + " | cpio -idm --quiet");
  ASSERT_EQ(0, cpio.status) << cpio.out;
  Shell diff = sh("diff -r --no-dereference " + quote(stage.root() + "/c") + " " + quote(unpacked));
  EXPECT_EQ(0, diff.status) << diff.out;
}

// Installed with rpm into a private root and database: the installed quarncc
// reports the installed package, rpm -V is clean, an edited configuration
// survives a reinstall, and an erase removes every file of the package but
// keeps the logs.
class InstalledPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "rpm -i into a root and quarncc need the super-user";
    ASSERT_EQ(0, ::access(quarnRpm().c_str(), R_OK)) << quarnRpm();
    ASSERT_EQ(0, ::access(standinRpm().c_str(), R_OK)) << standinRpm();
    Shell init = rpm("--initdb");
    ASSERT_EQ(0, init.status) << init.out;
    sb_.setHostName("pkghost");
    quarntest::useRpmDb(sb_, sb_.path("/var/lib/rpm"));
  }

  // rpm on the private root and its database.
  Shell rpm(const std::string& args) {
    return sh("HOME=/nonexistent rpm --root " + quote(sb_.root()) + " --dbpath /var/lib/rpm " +
              args);
  }

  Sandbox sb_;
};

TEST_F(InstalledPackage, InstallRunVerifyReinstallErase) {
  Shell in = rpm("-i --nodeps " + quote(quarnRpm()) + " " + quote(standinRpm()));
  ASSERT_EQ(0, in.status) << in.out;
  Shell q = rpm("-q quarn kvacom-standin");
  EXPECT_EQ("quarn-3.4.1-1." + arch() + "\nkvacom-standin-3.4.1-1." + arch() + "\n", q.out);

  Shell verify = rpm("-V --nodeps quarn");
  EXPECT_EQ(0, verify.status) << verify.out;
  EXPECT_EQ("", verify.out);

  // The installed collector, in the root, asking the root's database.
  // (Its argument is a real path; only its fixed paths move under the root.)
  RunResult run = sb_.run({"quarncc", sb_.path("/var/log/velta/quarn/export")});
  ASSERT_EQ(0, run.status) << run.err;
  auto lines = splitLines(sb_.readFile("/var/log/velta/quarn/export/swconf_pkghost.new"));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(0u, lines[0].find("\"LX-HD\",\"quarn\",\"" + kVersion + "\",\"" + kRelease + "\",\""))
      << lines[0];
  EXPECT_NE(std::string::npos, lines[0].find(",\"1.0\",\"EUC\",\"pkghost\"")) << lines[0];
  std::vector<std::string> ownRecords;
  for (const auto& l : lines) {
    if (l.rfind("\"LX-F1\",\"quarn\",", 0) == 0) ownRecords.push_back(l);
  }
  ASSERT_EQ(1u, ownRecords.size());
  EXPECT_EQ("\"LX-F1\",\"quarn\",\"" + kVersion + "\",\"" + kRelease + "\",\"Velta Linux " +
                kVendor + "\"",
            ownRecords[0]);
  EXPECT_EQ("\"EOF\"", lines.back());

  // Running it wrote logs and a configuration file; the package is intact.
  const std::string routeLog = sb_.readFile("/var/log/velta/quarn/log/route.log");
  ASSERT_NE(std::string::npos, routeLog.find("***** quarncc end ok")) << routeLog;
  verify = rpm("-V --nodeps quarn");
  EXPECT_EQ(0, verify.status) << verify.out;
  EXPECT_EQ("", verify.out);

  // Nothing requires the stand-in: it could go while quarn stays.
  Shell erasable = rpm("-e --test kvacom-standin");
  EXPECT_EQ(0, erasable.status) << erasable.out;

  // An edited configuration file is reported as a configuration file and
  // kept by a reinstall.
  const std::string edited = sb_.readFile(kConf) + "SaveLocalHost=yes\n";
  sb_.writeFile(kConf, edited);
  verify = rpm("-V --nodeps quarn");
  EXPECT_NE(std::string::npos, verify.out.find(" c " + kConf)) << verify.out;
  Shell again = rpm("-U --replacepkgs --nodeps " + quote(quarnRpm()));
  ASSERT_EQ(0, again.status) << again.out;
  EXPECT_EQ(edited, sb_.readFile(kConf));

  // Erase: every file of the package goes, the edited configuration is kept
  // as quarn.conf.rpmsave, the logs and the collected file stay as they were.
  const std::string errLog = sb_.readFile("/var/log/velta/quarn/log/err.log");
  const std::string routeBefore = sb_.readFile("/var/log/velta/quarn/log/route.log");
  auto files = packageFiles(quarnRpm());
  Shell erase = rpm("-e quarn");
  ASSERT_EQ(0, erase.status) << erase.out;
  for (const auto& f : files) {
    if (f.second.first[0] == 'd') continue;
    EXPECT_FALSE(sb_.exists(f.first)) << f.first << " left behind";
    if (f.first != kConf) {
      EXPECT_FALSE(sb_.exists(f.first + ".rpmsave")) << f.first;
    }
  }
  EXPECT_EQ(edited, sb_.readFile(kConf + ".rpmsave"));
  EXPECT_FALSE(sb_.exists("/opt/velta/quarn/bin")) << "empty package folder left behind";
  EXPECT_EQ(routeBefore, sb_.readFile("/var/log/velta/quarn/log/route.log"));
  EXPECT_EQ(errLog, sb_.readFile("/var/log/velta/quarn/log/err.log"));
  EXPECT_TRUE(sb_.exists("/var/log/velta/quarn/export/swconf_pkghost.new"));
  EXPECT_EQ(0, rpm("-q kvacom-standin").status);
  EXPECT_NE(0, rpm("-q quarn").status);
}

}  // namespace
