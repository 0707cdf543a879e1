/*
 * Gives each black-box test a private directory tree in place of the root file system, and runs
 * programs inside it. The constructor makes the fixed directories and retries until no existing
 * System V semaphore holds the keys of the log directories. The destructor removes those
 * semaphores first, then the tree. path() maps an absolute path under the root for placing files
 * and commands. environment() builds the child environment, whose PATH starts at the fake commands
 * and whose HOME is the sandbox's /home. spawn, run and runIn start programs with that
 * environment, with their standard streams in files.
 */
#include "sandbox.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "os/names.h"
#include "os/shell.h"
#include "tempdir.h"
#include "waiting.h"

extern char** environ;

namespace quarntest {
namespace {

// Reads errno at the moment of the call, so it must follow the failing call directly.
void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

void mkdirP(const std::string& dir) {
  if (!makeDirs(dir)) fail("mkdir " + dir);
}

// The copy is written under a temporary name and then renamed, so the target never appears half
// written; the rename replaces an existing file in one step.
void copyFile(const std::string& from, const std::string& to, mode_t mode) {
  std::ifstream in(from, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + from + " (built?)");
  std::string tmp = to + ".copying";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    if (!out) fail("write " + tmp);
  }
  // The mode is set before the rename, so the target appears with it.
  chmod(tmp.c_str(), mode);
  if (rename(tmp.c_str(), to.c_str()) != 0) fail("rename " + to);
}

// Semaphores of the logs are keyed on directories; remove them with the tree.
void removeSemaphore(const std::string& dir) {
  // ftok derives the key from the directory's inode and device, so it fails once the directory is
  // gone. Every removal path calls this before deleting the directory.
  key_t key = ftok(dir.c_str(), 83);
  if (key == static_cast<key_t>(-1)) return;
  int id = semget(key, 1, 0);
  // Without IPC_CREAT, semget only finds an existing set; if none exists, nothing happens.
  if (id >= 0) semctl(id, 0, IPC_RMID);
}

// With FTW_DEPTH, children come before their directory, so remove() finds the directory empty. The
// semaphore goes first, while the directory still exists.
int removeEntry(const char* path, const struct stat*, int type, struct FTW*) {
  // Any directory may have been a log directory (QUARN_LOG names any file).
  if (type == FTW_DP) removeSemaphore(path);
  ::remove(path);
  return 0;
}

// Used for put-aside roots: files only, because semaphores there belong to other tests.
int removeEntryOnly(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

// Used when QUARN_KEEP_SANDBOX is set: the files stay, the semaphores go.
int removeSemaphoreOfDir(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_DP) removeSemaphore(path);
  return 0;
}

// Log directories whose semaphores a run may have created.
const char* const kSemaphoreDirs[] = {"/var/log/velta/quarn/log", "/var/log/velta/quarn",
                                      "/var/opt/VADOzuvazor/log"};

}  // namespace

std::string buildDir() { return QUARN_BUILD_DIR; }

// Also false when ftok fails, for example on a missing directory.
bool logSemaphoreKeyTaken(const std::string& dir) {
  key_t key = ftok(dir.c_str(), 83);
  return key != static_cast<key_t>(-1) && semget(key, 1, 0) >= 0;
}

// Three set-ups, chosen by how. "foreign": a child running as uid and gid 65534 creates the
// semaphore with mode 0666. "uninitialised": it is created and left untouched. Anything else: it
// is raised by one and a holder process takes it. Failures are reported as test failures and
// return false. holder stays -1 unless a holder runs, and the caller must end that process.
bool plantSemaphore(key_t key, const std::string& how, pid_t* holder) {
  *holder = -1;
  if (how == "foreign") {
    pid_t pid = fork();
    if (pid == 0) {
      // The gid is dropped before the uid, because after giving up root the process could no
      // longer change its groups.
      if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(1);
      // IPC_EXCL makes creation fail when the key is already taken.
      _exit(semget(key, 1, IPC_CREAT | IPC_EXCL | 0666) >= 0 ? 0 : 1);
    }
    bool made = Sandbox::wait(pid) == 0;
    EXPECT_TRUE(made) << "uid 65534 could not make the semaphore";
    return made;
  }
  int id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
  EXPECT_GE(id, 0) << "semget: " << std::strerror(errno);
  if (id < 0 || how == "uninitialised") return id >= 0;
  // Raised by one so the holder's decrement succeeds without waiting.
  struct sembuf up = {0, 1, 0};
  bool set = semop(id, &up, 1) == 0;
  EXPECT_TRUE(set) << "semop: " << std::strerror(errno);
  if (!set) return false;
  pid_t pid = fork();
  if (pid == 0) {
    // SEM_UNDO makes the kernel give the unit back when the holder dies, so killing the holder
    // releases the semaphore.
    struct sembuf down = {0, -1, SEM_UNDO};
    if (semop(id, &down, 1) != 0) _exit(1);
    // Sleeps until a signal, keeping the semaphore taken.
    pause();
    _exit(0);
  }
  *holder = pid;
  // A value of 0 shows the holder has taken it; waitUntil is given 30000 and 1 as its limit and
  // step.
  bool held = waitUntil([id] { return semctl(id, 0, GETVAL) == 0; }, 30000, 1);
  EXPECT_TRUE(held) << "the holder never took the semaphore";
  return held;
}

// A missing file reads as an empty string.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool writeAll(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  // Closed before the check, so a failed final flush also counts as failure.
  return static_cast<bool>(out);
}

// A missing or unreadable directory gives an empty list. The names are sorted because readdir
// order is unspecified.
std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Each '\n' ends a line, so "a\n\nb\n" gives "a", "", "b". A final line without '\n' is kept, and
// text ending in '\n' gets no trailing empty line.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

Sandbox::Sandbox() {
  const char* base = std::getenv("QUARN_SANDBOX_BASE");
  // QUARN_SANDBOX_BASE, when set and non-empty, replaces /tmp as the parent directory.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quarn-sb-XXXXXX";
  // Log semaphores are keyed on the log directories (a few bits of their
  // inode numbers): a root whose log keys are already taken would share a
  // semaphore with another test, so such a root is put aside for a fresh one.
  // Put-aside roots are removed (their semaphores left alone) only once the
  // fresh one exists, so their inodes are not handed out again meanwhile.
  std::vector<std::string> putAside;
  // Each attempt makes a fresh root. After 50 retries the last root is kept even if a key is
  // taken.
  for (int attempt = 0;; ++attempt) {
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) fail("mkdtemp");
    root_ = buf.data();
    // mkdtemp creates the directory with mode 0700; 0755 lets other users reach the tree.
    chmod(root_.c_str(), 0755);
    for (const char* d :
         {"/opt/velta/quarn/bin", "/opt/velta/quarn/etc", "/opt/velta/quarn/lib/locale",
          "/var/log/velta/quarn/log", "/var/log/velta/quarn/export", "/etc", "/tmp", "/home",
          "/fakebin", "/usr/share/locale", "/var/opt/VADOzuvazor/log"}) {
      mkdirP(root_ + d);
    }
    bool taken = false;
    // One taken key among the three directories is enough to try again.
    for (const char* d : kSemaphoreDirs) taken |= logSemaphoreKeyTaken(root_ + d);
    if (!taken || attempt == 50) break;
    putAside.push_back(root_);
  }
  for (const std::string& dir : putAside)
    nftw(dir.c_str(), removeEntryOnly, 32, FTW_DEPTH | FTW_PHYS);
  // /tmp gets the sticky, world-writable mode of a real /tmp.
  chmod((root_ + "/tmp").c_str(), 01777);
}

Sandbox::~Sandbox() {
  // Semaphores go first, while the directories still exist for ftok.
  for (const char* d : kSemaphoreDirs) removeSemaphore(root_ + d);
  const char* keep = std::getenv("QUARN_KEEP_SANDBOX");
  if (keep && *keep) {
    nftw(root_.c_str(), removeSemaphoreOfDir, 32, FTW_DEPTH | FTW_PHYS);
    return;
  }
  nftw(root_.c_str(), removeEntry, 32, FTW_DEPTH | FTW_PHYS);
}

std::string Sandbox::path(const std::string& fixed) const {
  // "/etc" and "etc" both map to root + "/etc".
  if (!fixed.empty() && fixed[0] == '/') return root_ + fixed;
  return root_ + "/" + fixed;
}

void Sandbox::installProgram(const std::string& name, const std::string& fixedDir) {
  mkdirP(path(fixedDir));
  // Programs come from the build's bin directory, libraries from its lib directory, both installed
  // with mode 0755.
  copyFile(buildDir() + "/bin/" + name, path(fixedDir) + "/" + name, 0755);
}

void Sandbox::installLibrary(const std::string& file, const std::string& fixedDir) {
  mkdirP(path(fixedDir));
  copyFile(buildDir() + "/lib/" + file, path(fixedDir) + "/" + file, 0755);
}

void Sandbox::installAgent() {
  installLibrary("libkvacom.so.2.0", "/opt/KDRWkva/lib");
  std::string link = path("/opt/KDRWkva/lib/libkvacom.so");
  ::unlink(link.c_str());
  if (symlink("libkvacom.so.2.0", link.c_str()) != 0) fail("symlink " + link);
}

void Sandbox::mkdirs(const std::string& fixed) const { mkdirP(path(fixed)); }

void Sandbox::writeFile(const std::string& fixed, const std::string& content, mode_t mode) const {
  std::string p = path(fixed);
  mkdirP(quarn::os::dirName(p));
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  if (!out) fail("write " + p);
  chmod(p.c_str(), mode);
}

std::string Sandbox::readFile(const std::string& fixed) const { return readAll(path(fixed)); }

bool Sandbox::exists(const std::string& fixed) const {
  struct stat st;
  return lstat(path(fixed).c_str(), &st) == 0;
}

void Sandbox::fakeCommand(const std::string& name, const std::string& script) const {
  std::string body = script;
  // A shebang is added only when the script has none.
  if (body.rfind("#!", 0) != 0) body = "#!/bin/sh\n" + body;
  // /fakebin comes first on PATH, so this shadows any system command of the same name.
  writeFile("/fakebin/" + name, body, 0755);
}

void Sandbox::setHostName(const std::string& host) const {
  std::string quoted = quarn::os::shellQuote(host);
  // Only exactly "uname -n" prints the host; any other arguments go to the real /bin/uname. The
  // host is shell-quoted so any text prints literally.
  fakeCommand("uname", "if [ \"$1\" = \"-n\" ] && [ $# -eq 1 ]; then printf '%s\\n' " + quoted +
                           "; exit 0; fi\nexec /bin/uname \"$@\"\n");
}

std::vector<std::string> Sandbox::environment() const {
  std::map<std::string, std::string> env;
  // Sanitizer options pass through; the rest of the test process's environment is dropped.
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
    const char* v = std::getenv(keep);
    if (v) env[keep] = v;
  }
  env["PATH"] = root_ + "/fakebin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  env["HOME"] = root_ + "/home";
  env["QUARN_TEST_ROOT"] = root_;
  // The agent's library directory is searched before the package's own lib directory.
  env["LD_LIBRARY_PATH"] = root_ + "/opt/KDRWkva/lib:" + root_ + "/opt/velta/quarn/lib";
  env["LANG"] = "C";
  env["TMPDIR"] = root_ + "/tmp";
  // env_ entries override: a non-empty value sets the variable, an empty one removes it, defaults
  // such as LANG included.
  for (const auto& kv : env_) {
    if (kv.second.empty())
      env.erase(kv.first);
    else
      env[kv.first] = kv.second;
  }
  std::vector<std::string> out;
  // Map order sorts the result by variable name.
  for (const auto& kv : env) out.push_back(kv.first + "=" + kv.second);
  return out;
}

std::string Sandbox::resolveProgram(const std::string& argv0) const {
  // Names containing '/' are used as they stand. A bare name resolves to the package's bin
  // directory inside the sandbox, not through PATH.
  if (argv0.find('/') != std::string::npos) return argv0;
  return path("/opt/velta/quarn/bin/" + argv0);
}

namespace {

struct Child {
  pid_t pid = -1;
};

pid_t startChild(const std::string& prog, const std::vector<std::string>& argv,
                 const std::vector<std::string>& envv, int in, int out, int err) {
  std::vector<char*> a;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  std::vector<char*> e;
  for (const auto& s : envv) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // dup2 in the file actions clears close-on-exec on descriptors 0, 1 and 2, so the O_CLOEXEC
  // sources reach the child only through those three.
  posix_spawn_file_actions_adddup2(&fa, in, 0);
  posix_spawn_file_actions_adddup2(&fa, out, 1);
  posix_spawn_file_actions_adddup2(&fa, err, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // An empty mask keeps the child from inheriting signals the test process blocks.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, prog.c_str(), &fa, &attr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    // posix_spawn returns its error instead of setting errno, so it is copied there for fail's
    // message.
    errno = rc;
    fail("spawn " + prog);
  }
  return pid;
}

}  // namespace

// Shell-style status: the exit code, 128 plus the signal number for a killed child, or -1 when
// waitpid fails or the child did neither.
int Sandbox::wait(pid_t pid) {
  int st = 0;
  while (waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

pid_t Sandbox::spawn(const std::vector<std::string>& argv, const std::string& outFile,
                     const std::string& errFile) const {
  // O_CLOEXEC keeps these out of children spawned meanwhile. The caller must wait on the returned
  // pid.
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0 || err < 0) fail("open spawn files");
  pid_t pid = startChild(resolveProgram(argv.at(0)), argv, environment(), in, out, err);
  // Only the parent's copies are closed; the child keeps its own.
  close(in);
  close(out);
  close(err);
  return pid;
}

// Runs argv in dir with stdout and stderr both going to outFile. It returns the exit code or 128
// plus the signal, or -1 after killing a run that outlasts limitSeconds. argv[0] must be a path,
// since execve does no PATH search and resolveProgram is not used here.
int runIn(const Sandbox& box, const std::string& dir, const std::vector<std::string>& argv,
          const std::string& outFile, int limitSeconds) {
  // Everything the child needs is built before fork, so the child only opens, dups, changes
  // directory and execs.
  std::vector<std::string> envs = box.environment();
  std::vector<char*> env, args;
  for (auto& e : envs) env.push_back(&e[0]);
  env.push_back(nullptr);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    // The child gets its own process group, so kill(-pid) below reaches its descendants too.
    setpgid(0, 0);
    // 126 for a failed chdir and 127 when execve returns, as a shell would report them.
    if (chdir(dir.c_str()) != 0) _exit(126);
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  int st = 0;
  // The limit is passed in milliseconds with a 100 step, so limitSeconds 5 gives 5000.
  if (quarntest::waitUntil([&] { return waitpid(pid, &st, WNOHANG) == pid; }, limitSeconds * 1000,
                           100))
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  kill(-pid, SIGKILL);
  // Reaps the killed child so it does not stay a zombie.
  waitpid(pid, nullptr, 0);
  return -1;
}

RunResult Sandbox::run(const std::vector<std::string>& argv, const std::string& stdinText) const {
  // Output goes to files so that a child writing a lot never blocks on a pipe.
  char outName[] = "/tmp/quarn-run-out-XXXXXX";
  char errName[] = "/tmp/quarn-run-err-XXXXXX";
  char inName[] = "/tmp/quarn-run-in-XXXXXX";
  // The temporary files go in the host's /tmp, not the sandbox's.
  int out = mkstemp(outName);
  int err = mkstemp(errName);
  int in = mkstemp(inName);
  if (out < 0 || err < 0 || in < 0) fail("mkstemp");
  // Empty input writes nothing, so the child reads an empty file.
  if (!stdinText.empty() && write(in, stdinText.data(), stdinText.size()) < 0) fail("write stdin");
  // Rewinds the file; the child's copy shares this offset, so it reads from the start.
  lseek(in, 0, SEEK_SET);
  RunResult r;
  pid_t pid = startChild(resolveProgram(argv.at(0)), argv, environment(), in, out, err);
  // Blocks until the child exits, with no time limit.
  r.status = wait(pid);
  r.out = readAll(outName);
  r.err = readAll(errName);
  close(in);
  close(out);
  close(err);
  // The files are removed only after both outputs have been read.
  unlink(outName);
  unlink(errName);
  unlink(inName);
  return r;
}

}  // namespace quarntest
