/*
 * Exercises CLog against real files in fresh directories: each case points a log at its own path
 * through QUARN_LOG or setPath, writes with ilog, tlog or slog, then reads the file back, checking
 * the time and process-id prefix with parseLine and the text after it. System-log output is taken
 * by installing captureSyslog, which keeps only the latest call in g_lastSyslog. EnvVar scopes the
 * variables the constructor and init read, so it must be created before the CLog it affects. Cases
 * that could hang, or that need several writers, fork children and inspect the files once those
 * have exited.
 */
#include "log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "envconf.h"
#include "paths.h"
#include "sandbox.h"
#include "test_root.h"
#include "waiting.h"

using commontest::exists;
using commontest::freshDir;
using commontest::readFile;
using commontest::readLines;
using commontest::writeFile;

namespace {

// Checks one log line against "%04d/%02d/%02d %02d:%02d:%02d %5d " + text;
// with pidTag the process id is written "PID=%5d". Gives the text.
bool parseLine(const std::string& line, std::string* text, bool pidTag = false) {
  // 'd' is a digit, 'p' a blank or digit (the right-aligned padding of the process id), '0' the
  // id's last place, which is always a digit, and anything else must match literally. The plain
  // prefix is 26 characters (19 for the time, then a blank, five id places and a blank), which is
  // why the tests read the text at substr(26); the tagged prefix is 30.
  const std::string shape =
      pidTag ? "dddd/dd/dd dd:dd:dd PID=pppp0 " : "dddd/dd/dd dd:dd:dd pppp0 ";
  // A line shorter than the prefix cannot match, and this keeps line[i] inside the string.
  if (line.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    char c = line[i], s = shape[i];
    // For process id 42 the field is "   42": three blanks meet 'p' and the last '2' meets '0'.
    bool ok = s == 'd' || s == '0' ? isdigit(static_cast<unsigned char>(c)) != 0
              : s == 'p'           ? c == ' ' || isdigit(static_cast<unsigned char>(c))
                                   : c == s;
    if (!ok) return false;
  }
  // The text may be empty when the line is just the prefix.
  if (text) *text = line.substr(shape.size());
  return true;
}

// Fields start at -1, so a writer that was never called shows up as a mismatch rather than as a
// plausible value.
struct SyslogCall {
  std::string ident;
  int option = -1;
  int facility = -1;
  int priority = -1;
  std::string text;
};
// Overwritten by every captured call, so each check reads it right after the slog it concerns.
SyslogCall g_lastSyslog;

// Has the SyslogWriter signature so setSyslogWriter can install it in place of the real system-log
// writer.
void captureSyslog(const char* ident, int option, int facility, int priority, const char* text) {
  g_lastSyslog = {ident, option, facility, priority, text};
}

// Restores an environment variable when the scope ends.
class EnvVar {
 public:
  // Remembers whether the variable existed and its old value; a null value unsets the variable for
  // the scope.
  EnvVar(const char* name, const char* value) : m_name(name) {
    const char* old = getenv(name);
    m_had = old != nullptr;
    if (m_had) m_old = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Puts back the old value, or removes the variable if it was absent before.
  ~EnvVar() {
    if (m_had)
      setenv(m_name.c_str(), m_old.c_str(), 1);
    else
      unsetenv(m_name.c_str());
  }

 private:
  std::string m_name, m_old;
  bool m_had;
};

}  // namespace

// Only the exact string "LOG_LEVEL_TRACE" turns tracing on: a trailing blank, lower case, empty or
// unset all leave it off.
TEST(Log, LineFormatAndTraceLevel) {
  std::string dir = freshDir("logfmt");
  std::string path = dir + "/quarn.log";
  struct Case {
    const char* level;
    bool trace;
  } cases[] = {{"LOG_LEVEL_TRACE", true},
               {"LOG_LEVEL_TRACE ", false},
               {"log_level_trace", false},
               {"", false},
               {nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level ? c.level : "(unset)");
    // Removed each round so the line count belongs to this case only.
    unlink(path.c_str());
    EnvVar level("QUARN_LOG_LEVEL", c.level);
    EnvVar logPath("QUARN_LOG", path.c_str());
    // Built inside the loop after both EnvVars, since the shared form reads QUARN_LOG and
    // QUARN_LOG_LEVEL only at construction.
    CLog log;
    EXPECT_EQ(log.path(), path);
    log.ilog("info %d %s", 42, "x");
    log.tlog("trace line");
    auto lines = readLines(path);
    ASSERT_EQ(lines.size(), c.trace ? 2u : 1u);
    std::string text;
    ASSERT_TRUE(parseLine(lines[0], &text)) << lines[0];
    EXPECT_EQ(text, "info 42 x");
    char pid[16];
    snprintf(pid, sizeof pid, "%5d ", static_cast<int>(getpid()));
    // Columns 20 to 25 hold the process id as "%5d " followed by the blank.
    EXPECT_EQ(lines[0].substr(20, 6), pid);
    if (c.trace) {
      EXPECT_EQ(lines[1].substr(26), "trace line");
    }
  }
}

// With QUARN_LOG unset the shared form falls back to quarn.log in the log directory; srcPos drops
// the directories and the last extension, and keeps a name without a dot as it is.
TEST(Log, DefaultPathAndSourcePositionForm) {
  EnvVar logPath("QUARN_LOG", nullptr);
  CLog log;
  EXPECT_EQ(log.path(), quarn::paths::sysPath("/var/log/velta/quarn/log/quarn.log"));
  EXPECT_EQ(quarn::srcPos("/src/common/SendEventBase.cpp", 486), "(SendEventBase:486)");
  EXPECT_EQ(quarn::srcPos("noext", 7), "(noext:7)");
}

// The shared form writes a 100000-byte text as one whole line; only the quarnics form cuts at
// 2047.
TEST(Log, LongLinesAreNotShortened) {
  std::string path = freshDir("loglong") + "/quarn.log";
  CLog log;
  log.setPath(path);
  std::string big(100000, 'z');
  log.ilog("%s", big.c_str());
  auto lines = readLines(path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(26), big);
}

// 512000 bytes stays, 512001 rotates. The backup name replaces only the last extension ("a.b.log"
// gives "a.b.bak") or appends ".bak" when there is none, and an existing backup is overwritten:
// the 12 bytes of "older backup" are replaced by the full log's size.
TEST(Log, RotatesAtInitFromTheSizeLimitOn) {
  struct Case {
    const char* name;
    const char* backup;
    size_t size;
    bool rotated;
  } cases[] = {{"quarn.log", "quarn.bak", 512000, false},
               {"quarn.log", "quarn.bak", 512001, true},
               {"a.b.log", "a.b.bak", 600000, true},
               {"noext", "noext.bak", 512001, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size));
    std::string dir = freshDir("rotate");
    std::string path = dir + "/" + c.name;
    writeFile(path, std::string(c.size, 'o'));
    writeFile(dir + "/" + c.backup, "older backup");
    CLog log;
    log.setPath(path);
    // init takes the base name of the program path as the system-log identity and performs the
    // shared form's single rotation check.
    EXPECT_EQ(log.init("/opt/velta/quarn/bin/quarnics"), 0);
    EXPECT_EQ(log.identity(), "quarnics");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(static_cast<size_t>(st.st_size), c.rotated ? 0u : c.size);
    EXPECT_EQ(readFile(dir + "/" + c.backup).size(), c.rotated ? c.size : 12u);
  }
  // A log file that does not exist is neither rotated nor created, init still returns 0, and a
  // null program leaves the identity empty.
  CLog missing;
  missing.setPath(freshDir("rotate") + "/none.log");
  EXPECT_EQ(missing.init(nullptr), 0);
  EXPECT_EQ(missing.identity(), "");
}

// When the log's parent directory is missing, the lock key falls back to the default log
// directory, and writing creates no directories, so the line is lost.
TEST(Log, ALogInAMissingDirectoryLocksOnTheDefaultDirectoryAndLosesItsLines) {
  std::string dir = freshDir("lostlog");
  CLog log;
  log.setPath(dir + "/no/such/dir/quarn.log");
  EXPECT_EQ(log.getLockResource(), quarn::paths::sysPath("/var/log/velta/quarn/log"));
  log.ilog("lost");
  EXPECT_FALSE(exists(dir + "/no"));
  // Once the parent exists, that directory itself becomes the key.
  log.setPath(dir + "/quarn.log");
  EXPECT_EQ(log.getLockResource(), dir);
}

// A log name that another user replaced with a link or a FIFO: nothing is
// written through it, in either form, and nothing waits on it.
TEST(Log, NeverWritesThroughLinksOrIntoAFifo) {
  // Every plant is tried in both forms, since the quarnics form also rotates before each line.
  struct Case {
    const char* plant;  // "symlink", "dangling" or "fifo" (with a reader, so no write would block)
    CLog::Form form;
  } cases[] = {{"symlink", CLog::kShared},    {"dangling", CLog::kShared},
               {"fifo", CLog::kShared},       {"symlink", CLog::kQuarnics},
               {"dangling", CLog::kQuarnics}, {"fifo", CLog::kQuarnics}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.plant) + (c.form == CLog::kShared ? " shared" : " quarnics"));
    std::string dir = freshDir("loglink");
    std::string path = dir + "/quarn.log";
    std::string victim = dir + "/victim";
    // At 600000 bytes it is over the rotation size, so a rotation that followed the link would
    // show up as a changed victim or a new quarn.bak.
    writeFile(victim, std::string(600000, 'v'));  // big enough to be rotated if it were the log
    int reader = -1;
    if (std::string(c.plant) == "symlink") {
      ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    } else if (std::string(c.plant) == "dangling") {
      ASSERT_EQ(symlink((dir + "/created").c_str(), path.c_str()), 0);
    } else {
      ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
      // Opening the reader non-blocking lets it exist without waiting for a writer, so a write
      // into the FIFO would not block, and any bytes that arrive can be read afterwards.
      reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
    }
    EnvVar logPath("QUARN_LOG", path.c_str());
    CLog log(c.form);
    // Captured because the quarnics form reports on standard error that it cannot open the file.
    testing::internal::CaptureStderr();
    log.init("quarncs", path.c_str());
    log.ilog("must not arrive");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(readFile(victim), std::string(600000, 'v'));
    EXPECT_FALSE(exists(dir + "/created"));
    EXPECT_FALSE(exists(dir + "/quarn.bak"));
    if (reader >= 0) {
      char buf[64];
      // With no data, read gives 0 or -1; anything above 0 means a line got through.
      EXPECT_LE(read(reader, buf, sizeof buf), 0) << "a line went into the FIFO";
      close(reader);
    }
  }
}

// The log semaphore's key comes from the log directory, which anybody can
// compute. Whatever sits at that key (a semaphore of another user, one whose
// creator died before giving it its value, one held for ever), a line is
// written instead of waiting for ever.
TEST(Log, ABadSemaphoreAtTheLogKeyNeverHangsAWriter) {
  // Planting a semaphore owned by another user needs root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // A short wait keeps each case quick; lockWaitMs reads this variable only in builds that define
  // QUARN_SANDBOX_ROOT.
  EnvVar wait("QUARN_LOG_LOCK_WAIT_MS", "300");
  for (const char* plant : {"foreign", "uninitialised", "held"}) {
    SCOPED_TRACE(plant);
    std::string dir = freshDir("logsem");
    std::string path = dir + "/quarn.log";
    // The semaphore is planted at the key that ftok gives for the log directory with 'S'.
    key_t key = ftok(dir.c_str(), 'S');
    ASSERT_NE(key, static_cast<key_t>(-1));
    pid_t helper = -1;
    const bool planted = quarntest::plantSemaphore(key, plant, &helper);
    // Kills a helper left over from a failed plant before the assertion ends the test, so no
    // process outlives it.
    if (!planted && helper > 0) {
      kill(helper, SIGKILL);
      waitpid(helper, nullptr, 0);
    }
    ASSERT_TRUE(planted);
    int id = semget(key, 1, 0);
    ASSERT_GE(id, 0);
    // The writer runs in a child, so that a hang fails the test instead of
    // hanging it.
    pid_t writer = fork();
    // Two lines: once the first wait times out, lockTimedOut drops the wait to 0, so the second
    // line only tries the lock.
    if (writer == 0) {
      CLog log;
      log.setPath(path);
      log.ilog("first line");
      log.ilog("second line");
      _exit(0);
    }
    // A -1 from waitBounded is taken as a hang; the files are checked either way.
    if (quarntest::waitBounded(writer, 30000) == -1) ADD_FAILURE() << "the writer hung";
    auto lines = readLines(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].substr(26), "second line");
    if (helper > 0) {
      kill(helper, SIGKILL);
      waitpid(helper, nullptr, 0);
    }
    // Removes the semaphore so the next plant starts from an empty key.
    semctl(id, 0, IPC_RMID);
  }
}

// One name is looked up in both tables, so a facility name gives the priority fallback LOG_INFO
// and a priority name gives LOG_USER. An all-digit name such as "3" is used as the number in both;
// "LOG_ERR3", lower case, empty and "LOG_LOCAL8" fall back.
TEST(Log, SystemLogNames) {
  struct Case {
    const char* name;
    int facility;
    int priority;
  } cases[] = {
      {"LOG_LOCAL0", LOG_LOCAL0, LOG_INFO},
      {"LOG_LOCAL7", LOG_LOCAL7, LOG_INFO},
      {"LOG_DAEMON", LOG_DAEMON, LOG_INFO},
      {"LOG_KERN", LOG_KERN, LOG_INFO},
      {"LOG_ERR", LOG_USER, LOG_ERR},
      {"LOG_EMERG", LOG_USER, LOG_EMERG},
      {"LOG_DEBUG", LOG_USER, LOG_DEBUG},
      {"3", 3, 3},
      {"LOG_ERR3", LOG_USER, LOG_INFO},
      {"log_err", LOG_USER, LOG_INFO},
      {"", LOG_USER, LOG_INFO},
      {"LOG_LOCAL8", LOG_USER, LOG_INFO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CLog::getFacility(c.name), c.facility);
    EXPECT_EQ(CLog::getPriority(c.name), c.priority);
  }
  EXPECT_EQ(CLog::getFacility(nullptr), LOG_USER);
  EXPECT_EQ(CLog::getPriority(nullptr), LOG_INFO);
}

// The expected LOG_LOCAL3 and LOG_ERR rely on gEnvConf.init handing the configuration's names to
// CLog.
TEST(Log, SystemLogLineTakesFacilityAndPriorityFromTheConfiguration) {
  std::string conf = freshDir("slogconf") + "/quarn.conf";
  writeFile(conf,
            "SysLogFacility=LOG_LOCAL3\nSysLogPriority=LOG_ERR\nSaveArea=/sa\nSaveCore=/sc\n");
  EnvVar confVar("QUARN_CONF", conf.c_str());
  ASSERT_EQ(gEnvConf.init(), 1);

  CLog log;
  log.setSyslogWriter(captureSyslog);
  log.init("/x/quarncs");
  // The tab and the newline both become blanks, keeping the message on one system-log line.
  log.slog("tab\there\nnewline %d", 7);
  EXPECT_EQ(g_lastSyslog.ident, "quarncs");
  EXPECT_EQ(g_lastSyslog.option, LOG_NDELAY);
  EXPECT_EQ(g_lastSyslog.facility, LOG_LOCAL3);
  EXPECT_EQ(g_lastSyslog.priority, LOG_ERR);
  std::string text;
  EXPECT_TRUE(parseLine(g_lastSyslog.text, &text, true)) << g_lastSyslog.text;
  EXPECT_EQ(text, "tab here newline 7");

  std::string big(5000, 'm');
  log.slog("%s", big.c_str());
  // 5000 characters are cut to 1023, after the 30-character "PID=" prefix.
  EXPECT_EQ(g_lastSyslog.text.size(), 30u + 1023u);
}

// The quarnics form writes nothing before init and then cuts each text at 2047 characters: 3000
// 'q's arrive as 2047.
TEST(Log, QuarnicsForm) {
  std::string dir = freshDir("quarnicslog");
  std::string path = dir + "/msg_action.log";
  EnvVar logPath("QUARN_LOG", nullptr);
  EnvVar level("QUARN_LOG_LEVEL", "LOG_LEVEL_TRACE");
  CLog log(CLog::kQuarnics);
  log.ilog("before init");
  EXPECT_FALSE(exists(path));

  // QUARN_LOG is unset, so the default given here becomes the path, and trace follows
  // QUARN_LOG_LEVEL.
  log.init("quarnics", path.c_str());
  EXPECT_EQ(log.path(), path);
  EXPECT_TRUE(log.traceOn());
  log.ilog("after init");
  std::string big(3000, 'q');
  log.tlog("%s", big.c_str());
  auto lines = readLines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(26), "after init");
  EXPECT_EQ(lines[1].substr(26), std::string(2047, 'q'));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Rotation is checked before every line.
  writeFile(path, std::string(512001, 'o'));
  // The quarnics form checks the size before every line, so the 512001-byte file moves to
  // msg_action.bak and "fresh" is the only line left.
  log.ilog("fresh");
  EXPECT_EQ(readFile(dir + "/msg_action.bak").size(), 512001u);
  ASSERT_EQ(readLines(path).size(), 1u);

  // Without a default, QUARN_LOG and then the fixed default path.
  CLog fixed(CLog::kQuarnics);
  // With neither QUARN_LOG nor a default, the fixed path is used; when QUARN_LOG is set it wins
  // over the given default.
  fixed.init("quarnics");
  EXPECT_EQ(fixed.path(), quarn::paths::sysPath("/var/opt/VADOzuvazor/log/msg_action.log"));
  {
    EnvVar env("QUARN_LOG", (dir + "/env.log").c_str());
    CLog fromEnv(CLog::kQuarnics);
    fromEnv.init("quarnics", path.c_str());
    EXPECT_EQ(fromEnv.path(), dir + "/env.log");
  }

  log.setSyslogWriter(captureSyslog);
  // In the quarnics form the facility and priority are fixed at LOG_USER and LOG_NOTICE whatever
  // names were set, and the text gets the "PID=" head with the tab blanked.
  log.slog("event\tlost");
  EXPECT_EQ(g_lastSyslog.facility, LOG_USER);
  EXPECT_EQ(g_lastSyslog.priority, LOG_NOTICE);
  char head[64];
  snprintf(head, sizeof head, "PID=%5d : VADOzuvazor event lost", static_cast<int>(getpid()));
  EXPECT_EQ(g_lastSyslog.text, head);
}

// QUARN_LOG is unset, so init uses the path in a directory that does not exist.
TEST(Log, QuarnicsFormReportsAFileItCannotOpen) {
  std::string dir = freshDir("quarnicsopen");
  EnvVar logPath("QUARN_LOG", nullptr);
  CLog log(CLog::kQuarnics);
  log.init("quarnics", (dir + "/missing/x.log").c_str());
  testing::internal::CaptureStderr();
  log.ilog("x");
  log.ilog("y");
  log.tlog("not traced");
  // However many lines are logged, the failure is reported only once per init.
  log.ilog("z");
  std::string err = testing::internal::GetCapturedStderr();
  // Once a run, however many lines are logged.
  EXPECT_EQ(err, "*** failed to open(" + dir + "/missing/x.log):No such file or directory\n");

  // A new run (init again) says it again.
  log.init("quarnics", (dir + "/missing/x.log").c_str());
  testing::internal::CaptureStderr();
  // The second init reset the once-only flag, so the failure is reported again.
  log.ilog("again");
  log.ilog("and again");
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "*** failed to open(" + dir + "/missing/x.log):No such file or directory\n");
}

// Several processes write while one of them rotates: every line ends up whole
// in the log or its backup, exactly once.
TEST(Log, ConcurrentWritersAndARotationLoseAndInterleaveNoLine) {
  // Six writers and a rotator run at once; every line has to end up whole in either the log or its
  // backup, exactly once.
  std::string dir = freshDir("logload");
  std::string path = dir + "/quarn.log";
  // Almost full, so the writers push it over the limit part of the way in.
  std::string prefill;
  int prefillLines = 0;
  // Stops just past 500000 bytes, below the 512001 limit. The lines carry a "    1" id field so
  // parseLine accepts them.
  while (prefill.size() < 500000) {
    prefill += "2000/01/01 00:00:00     1 prefill " + std::to_string(prefillLines++) + "\n";
  }
  writeFile(path, prefill);

  // Each line is about 197 bytes (26 for the prefix, about 170 for the text, 1 for the newline),
  // so 1500 lines add about 295000 bytes. That crosses the limit once, and what follows stays far
  // below another rotation, so the one backup holds every rotated line.
  const int kWriters = 6, kLines = 250;
  const std::string payload(150, 'p');
  std::string stopFile = dir + "/stop";
  pid_t rotator = fork();
  ASSERT_GE(rotator, 0);
  if (rotator == 0) {
    CLog log;
    log.setPath(path);
    // Only the rotator rotates, since shared-form writers never do; it calls init about once a
    // millisecond until the stop file appears.
    while (access(stopFile.c_str(), F_OK) != 0) {
      log.init("rotator");
      usleep(1000);
    }
    _exit(0);
  }
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      CLog log;
      log.setPath(path);
      for (int i = 0; i < kLines; ++i) log.ilog("writer=%d seq=%d %s end", w, i, payload.c_str());
      _exit(0);
    }
    writers.push_back(pid);
  }
  for (pid_t pid : writers) {
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  // Raised only after all writers have exited, so the rotator keeps checking for the whole run.
  writeFile(stopFile, "");
  int st = 0;
  waitpid(rotator, &st, 0);

  ASSERT_TRUE(exists(dir + "/quarn.bak")) << "the writers should have filled the log";
  std::set<std::pair<int, int>> seen;
  int prefillSeen = 0;
  const std::string tail = " " + payload + " end";
  for (const std::string& file : {dir + "/quarn.bak", path}) {
    for (const std::string& line : readLines(file)) {
      std::string text;
      ASSERT_TRUE(parseLine(line, &text)) << file << ": " << line.substr(0, 80);
      if (text.rfind("prefill ", 0) == 0) {
        ++prefillSeen;
        continue;
      }
      int writer = -1, seq = -1, used = 0;
      // %n gives how many characters the two numbers used; the rest must be exactly the tail, so a
      // line that was cut or mixed with another fails.
      bool whole = sscanf(text.c_str(), "writer=%d seq=%d%n", &writer, &seq, &used) == 2 &&
                   text.substr(static_cast<size_t>(used)) == tail;
      ASSERT_TRUE(whole) << "mangled: " << text.substr(0, 80);
      // A pair seen twice would mean a line was written, or kept through a rotation, more than
      // once.
      EXPECT_TRUE(seen.insert({writer, seq}).second) << "twice: " << text;
    }
  }
  EXPECT_EQ(prefillSeen, prefillLines);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kLines));
}
