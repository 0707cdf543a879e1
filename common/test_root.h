// Test support of the common library's unit tests: a private root per test
// process, set up before any static object of the library reads the
// environment. QUARN_TEST_ROOT points at it (so every fixed path the code
// uses lands inside), QUARN_LOG names ROOT/var/log/velta/quarn/log/quarn.log,
// ROOT/fakebin comes first on PATH for fake commands, and the tree is
// removed when the process ends.
#ifndef QUARN_COMMON_TEST_ROOT_H
#define QUARN_COMMON_TEST_ROOT_H

#include <string>
#include <vector>

namespace commontest {

/// The process's root directory.
const std::string& root();
/// ROOT + fixed path.
std::string at(const std::string& fixed);
/// A new empty directory below ROOT/tmp/work (unique per call).
std::string freshDir(const std::string& tag);
/// Writes a file (creating parent directories).
void writeFile(const std::string& path, const std::string& content, int mode = 0644);
std::string readFile(const std::string& path);
std::vector<std::string> readLines(const std::string& path);
/// Puts an executable script NAME into ROOT/fakebin (removed by removeFake).
void fakeCommand(const std::string& name, const std::string& script);
void removeFake(const std::string& name);
bool exists(const std::string& path);

}  // namespace commontest

#endif  // QUARN_COMMON_TEST_ROOT_H
