// Package databases for the collector's tests.
//
// A real, private RPM database: packages made with rpmbuild from tiny spec
// files and registered with "rpm -i --nodeps --justdb" (no file is installed,
// the database only records them). Building it is slow, so the standard
// database is built once per build tree under build/testdata and shared by
// every test (a flock serialises the first builders). A Sandbox points rpm at
// a database through $HOME/.rpmmacros (%_dbpath), so the real programs query
// it with the ordinary "rpm" command.
//
// Where a real database cannot show a case (EUC-JP half-width katakana names,
// broken output, a failing or slow rpm), `installFakeRpm` puts a small shell
// script named "rpm" first on the sandbox's PATH instead.
//
// Not thread-safe; call from the test's thread.
#ifndef QUARN_TESTS_RPMDB_H
#define QUARN_TESTS_RPMDB_H

#include <string>
#include <vector>

#include "sandbox.h"

namespace quarntest {

struct RpmPackage {
  std::string name;
  std::string version;
  std::string release;
  std::string vendor;              ///< "" leaves the tag unset: rpm prints "(none)"
  std::string distribution;        ///< likewise
  std::vector<std::string> files;  ///< absolute paths the package owns
};

/// The packages of the standard database: the suite's own package quarn
/// 3.4.1-1, velta-release (owns /etc/redhat-release), velta-issue (owns
/// /etc/issue), and packages whose vendor and distribution hold blanks, a
/// double quote, or nothing at all.
const std::vector<RpmPackage>& standardRpmPackages();

/// The %_dbpath of the standard database, built on first use.
/// Throws std::runtime_error when rpmbuild or rpm fail.
std::string standardRpmDb();

/// Builds a database of `packages` at `dbDir` (which must not exist), using
/// `workDir` for spec files and built packages. Packages sharing a vendor and
/// distribution are built as subpackages of one spec file.
void buildRpmDb(const std::string& dbDir, const std::string& workDir,
                const std::vector<RpmPackage>& packages);

/// Makes "rpm" in the sandbox use the database at `dbPath`.
void useRpmDb(const Sandbox& sandbox, const std::string& dbPath);

/// A fake "rpm" for cases a real database cannot show.
struct FakeRpm {
  /// Printed verbatim for "rpm -qa ..." (any bytes).
  std::string qaOutput;
  int qaStatus = 0;
  /// Packages "rpm -q NAME" finds; for them "--queryformat %{NAME}",
  /// "%{VERSION}", "%{RELEASE}" print the matching field of `installed`.
  std::vector<RpmPackage> installed;
  /// Shell lines run first on every call (e.g. to wait for a flag file).
  std::string prelude;
};

/// Installs `fake` as "rpm" first on the sandbox's PATH. Unknown packages and
/// files get rpm's own answers on standard output with status 1: "package X
/// is not installed" and "file X is not owned by any package".
void installFakeRpm(const Sandbox& sandbox, const FakeRpm& fake);

/// The packages rep_send and quarnics see on a host: bash (for "rpm -qa"),
/// the suite's own package and the OS release package owning
/// /etc/redhat-release, with the answers to rep_send's own questions (the
/// package check, the OS package by its full name); any other question goes
/// to the shared fake of `installFakeRpm`.
void installRepSendRpm(const Sandbox& sandbox);

}  // namespace quarntest

#endif  // QUARN_TESTS_RPMDB_H
