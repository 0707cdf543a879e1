// Temporary directories of the tests, and the private root a test process
// gives itself.
#ifndef QUARN_TESTS_TEMPDIR_H
#define QUARN_TESTS_TEMPDIR_H

#include <string>
#include <vector>

namespace quarntest {

/// A fresh directory of the test's own (mkdtemp), below QUARN_TEST_ROOT when
/// that is set and /tmp otherwise, named PREFIX + six random characters; it is
/// removed with everything in it (walked without following links) when the
/// object goes. path() is empty when it could not be made.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "t.");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

/// Makes DIR and its missing parents (mode 0755); false when DIR is not there
/// afterwards.
bool makeDirs(const std::string& dir);

/// Removes a tree without following links (nothing happens to what a link
/// points at); false when something is left.
bool removeTree(const std::string& dir);

/// Gives this process a private installation root, once: a fresh directory
/// named PREFIX-XXXXXX below $TMPDIR (or /tmp), with DIRS (fixed paths such
/// as "/var/log/velta/quarn/log") made inside, exported as QUARN_TEST_ROOT
/// and removed when the process exits (kept when QUARN_KEEP_SANDBOX is set).
/// Call it before anything reads QUARN_TEST_ROOT (the programs' code reads it
/// once). Later calls return the same root. A gtest death-test child (a
/// re-run of the test program) keeps its parent's root and leaves its removal
/// to the parent. Aborts when the root cannot be made.
const std::string& privateRoot(const std::string& prefix, const std::vector<std::string>& dirs);

}  // namespace quarntest

#endif  // QUARN_TESTS_TEMPDIR_H
