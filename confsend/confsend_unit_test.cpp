// Unit tests of the sender's library: change detection over in-memory and
// failing streams, the code check, the file helpers, the transmission loop
// against the stand-in agent (with the 5-second waits recorded instead of
// slept) and the driver's centre-code step with a substituted wrapper.
//
// The process gets a private root (QUARN_TEST_ROOT) before anything reads it,
// so logs, "/tmp" and the agent's spool all lie under it.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codecheck.h"
#include "command.h"
#include "diffinfo.h"
#include "fileops.h"
#include "kvacom.h"
#include "log_write.h"
#include "quarncs.h"
#include "rmglib.h"
#include "sandbox.h"
#include "sendinfo.h"
#include "tempdir.h"

namespace {

using quarntest::removeTree;

// Runs before main: nothing may read QUARN_TEST_ROOT earlier.
const std::string& gRoot = []() -> const std::string& {
  // Runs during static initialisation, so the private root and the agent's variables are in place
  // before any test or library code reads them.
  const std::string& root =
      quarntest::privateRoot("confsend-unit", {"/tmp", "/var/log/velta/quarn/log", "/work"});
  setenv("KVACOM_CONF", (root + "/kvacom.conf").c_str(), 1);
  setenv("KVACOM_SPOOL", (root + "/spool").c_str(), 1);
  return root;
}();

// Returns a copy, so callers can append to it freely.
std::string root() { return gRoot; }

using quarntest::listDir;
std::string slurp(const std::string& path) { return quarntest::readAll(path); }
void spit(const std::string& path, const std::string& text) { quarntest::writeAll(path, text); }
std::vector<std::string> lines(const std::string& text) { return quarntest::splitLines(text); }

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Log messages without time stamp and pid.
std::vector<std::string> logMessages(const char* name) {
  std::vector<std::string> out;
  for (const std::string& l : lines(slurp(root() + "/var/log/velta/quarn/log/" + name))) {
    // Lines of 30 characters or fewer are kept whole rather than cut.
    out.push_back(l.size() > 30 ? l.substr(30) : l);
  }
  return out;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// A fresh working directory per test, logging into the private root.
class ConfsendFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    gLogWrite.initCC();
    // Each test gets a directory named after itself; removeTree first clears what an earlier run
    // of the same test left behind.
    dir_ = root() + "/work/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    removeTree(dir_);
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
  }
  std::string file(const std::string& name, const std::string& content) const {
    spit(dir_ + "/" + name, content);
    return dir_ + "/" + name;
  }
  std::string dir_;
};

// A stream that yields `data` and then fails with EIO.
FILE* failingStream(const std::string& data) {
  struct State {
    std::string data;
    size_t pos = 0;
  };
  // Zero-initialising leaves write and seek unset, so the stream can only be read.
  cookie_io_functions_t io = {};
  io.read = [](void* c, char* buf, size_t size) -> ssize_t {
    auto* s = static_cast<State*>(c);
    // Once the data is used up, every further read fails with EIO instead of reporting end of
    // file, so the reader hits an error after exactly data.size() bytes.
    if (s->pos >= s->data.size()) {
      errno = EIO;
      return -1;
    }
    size_t n = std::min(size, s->data.size() - s->pos);
    memcpy(buf, s->data.data() + s->pos, n);
    s->pos += n;
    return static_cast<ssize_t>(n);
  };
  // Frees the State allocated below; it runs when the stream is closed, e.g. by ~Stream.
  io.close = [](void* c) -> int {
    delete static_cast<State*>(c);
    return 0;
  };
  auto* state = new State;
  state->data = data;
  return fopencookie(state, "r", io);
}

FILE* memStream(const std::string& data) {
  // fmemopen allocates the buffer itself, one byte larger than the text, and frees it at fclose;
  // rewind moves the position back so reads begin at the first byte written.
  FILE* fp = fmemopen(nullptr, data.size() + 1, "w+");
  fwrite(data.data(), 1, data.size(), fp);
  rewind(fp);
  return fp;
}

// The in-memory text of fmemopen must stay alive; keep a copy per stream.
struct Stream {
  // Owns fp and closes it once; a null stream is tolerated and not closed.
  explicit Stream(FILE* f) : fp(f) {}
  ~Stream() {
    if (fp) fclose(fp);
  }
  FILE* fp;
};

// In the LX-HD record that this builds, version is the third field, time the fifth and the code
// set "EUC" the seventh; the tests vary only the first two.
std::string header(const std::string& time, const std::string& version = "3.4.1") {
  return "\"LX-HD\",\"quarn\",\"" + version + "\",\"1\",\"" + time +
         "\",\"1.0\",\"EUC\",\"host-a\"\n";
}

const std::string kOs = "\"LX-OS\",\"velta\",\"9\",,\"Linux host-a 5.10\",\"Velta 9\"\n";
const std::string kPkgs =
    "\"LX-F1\",\"bash\",\"5.1\",\"2\",\"Velta Example\"\n\"LX-F1\",\"rpm\",\"4.16\",\"1\",\"Velta "
    "Example\"\n";
const std::string kEof = "\"EOF\"\n";

// Every call is expected to return 0; the final "" in each row is the field read after the last
// newline or at the end of the text.
TEST(GetInfoItem, SplitsRecordFields) {
  struct Row {
    const char* what;
    std::string input;
    std::vector<std::string> fields;
  } rows[] = {
      {"quoted and empty fields", "\"a\",,\"c\"\n\"d\"", {"a", "", "c", "d", ""}},
      {"comma inside quotes stays", "\"a,b\",c\n", {"a,b", "c", ""}},
      {"doubled quote disappears", "\"12\"\" disk\",x\n", {"12 disk", "x", ""}},
      {"newline ends a field even inside quotes", "\"a\nb\"\n", {"a", "b", ""}},
      {"long field is kept whole",
       "\"" + std::string(300, 'x') + "y\",z",
       {std::string(300, 'x') + "y", "z", ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Stream s(memStream(row.input));
    std::string f;
    for (const std::string& want : row.fields) {
      ASSERT_EQ(CDiffInfo::GetInfoItem(s.fp, f), 0);
      EXPECT_EQ(f, want);
    }
  }
}

// Only a header whose fifth field differs counts as unchanged; any other byte, a missing line or
// an extra empty line sets changed to 1.
TEST(CompareStreams, IgnoresOnlyTheCollectionTime) {
  const std::string a = header("2031/04/05 06:07:08") + kOs + kPkgs + kEof;
  const std::string longLine = "\"LX-OS\",\"" + std::string(400, 'k') + "\"\n";
  struct Row {
    const char* what;
    std::string newText;
    std::string csvText;
    int changed;
  } rows[] = {
      {"identical", a, a, 0},
      {"only the time differs", header("2031/04/06 00:00:00") + kOs + kPkgs + kEof, a, 0},
      {"own-package version differs", header("2031/04/05 06:07:08", "3.4.2") + kOs + kPkgs + kEof,
       a, 1},
      {"package added at the end", header("x") + kOs + kPkgs + "\"LX-F1\",\"zsh\",,,\n" + kEof, a,
       1},
      {"package removed",
       header("x") + kOs + "\"LX-F1\",\"bash\",\"5.1\",\"2\",\"Velta Example\"\n" + kEof, a, 1},
      {"new file ends early", header("x") + kOs, a, 1},
      {"one trailing empty line more", a + "\n", a, 1},
      {"difference after byte 256 of a line", header("x") + longLine + "x\n",
       header("y") + longLine + "y\n", 1},
      {"difference after byte 256 of a header field",
       "\"LX-HD\",\"" + std::string(300, 'n') + "a\"\n",
       "\"LX-HD\",\"" + std::string(300, 'n') + "b\"\n", 1},
      {"byte after a NUL differs", header("x") + std::string("a\0b\n", 4),
       header("x") + std::string("a\0c\n", 4), 1},
      {"empty sent copy", a, "", 1},
  };
  // changed starts at -1 so the check shows it was really written.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Stream n(memStream(row.newText)), c(memStream(row.csvText));
    CDiffInfo diff;
    int changed = -1;
    EXPECT_EQ(diff.CompareStreams(n.fp, "new", c.fp, "csv", changed), 0);
    EXPECT_EQ(changed, row.changed);
  }
}

// A read error is a failure with its code, never "unchanged".
TEST(CompareStreams, ReadErrorsAreFailures) {
  // The expected codes differ by place: -20 when either file fails inside the header, -11 for the
  // new file and -12 for the sent copy in later lines.
  const std::string a = header("t") + kOs + kPkgs + kEof;
  struct Row {
    const char* what;
    size_t newFailsAt;  // bytes delivered before the error (npos: never fails)
    size_t csvFailsAt;
    int rc;
  } rows[] = {
      {"new file in the header", 10, std::string::npos, -20},
      {"sent copy in the header", std::string::npos, 10, -20},
      {"new file in the package lines", a.size() - 20, std::string::npos, -11},
      {"sent copy in the package lines", std::string::npos, a.size() - 20, -12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Failing after 10 bytes stops inside the first header line; a.size() - 20 stops inside the
    // last package lines.
    Stream n(row.newFailsAt == std::string::npos ? memStream(a)
                                                 : failingStream(a.substr(0, row.newFailsAt)));
    Stream c(row.csvFailsAt == std::string::npos ? memStream(a)
                                                 : failingStream(a.substr(0, row.csvFailsAt)));
    CDiffInfo diff;
    int changed = -1;
    EXPECT_EQ(diff.CompareStreams(n.fp, "new", c.fp, "csv", changed), row.rc);
    EXPECT_EQ(changed, 0);
  }
}

// The naive reading of the rest: pieces of at most 256 bytes ending after a
// newline, compared pair by pair; an ended file gives "". Returns the pair
// that differs first, newlines removed.
std::pair<std::string, std::string> firstDifferentPieces(const std::string& a,
                                                         const std::string& b) {
  // A piece is the next 256 bytes, cut short just after a newline: at pos 0, "a\nb\n" gives "a\n",
  // returned as "a", with pos moved to 2.
  auto piece = [](const std::string& t, size_t& pos) {
    size_t len = std::min<size_t>(256, t.size() - std::min(pos, t.size()));
    size_t nl = t.find('\n', pos);
    if (nl != std::string::npos && nl - pos < len) len = nl - pos + 1;
    // Past the end the piece is empty and pos does not move, so an ended text keeps giving "".
    std::string p = pos < t.size() ? t.substr(pos, len) : "";
    pos += p.size();
    if (!p.empty() && p.back() == '\n') p.pop_back();
    return p;
  };
  size_t pa = 0, pb = 0;
  for (;;) {
    std::string x = piece(a, pa), y = piece(b, pb);
    // Stops at the first unequal pair, or when both texts are used up and the pieces are equal and
    // empty.
    if (x != y || (x.empty() && pa >= a.size() && pb >= b.size())) return {x, y};
  }
}

// The log line names the pieces that differ, wherever the difference lies
// relative to pieces and to the blocks the comparison reads.
TEST_F(ConfsendFiles, DiffLogLineNamesTheDifferingPieces) {
  const std::string head = header("t");
  const std::string line(1000, 'L');
  std::string big;
  // Package lines are added until the text passes 70000 bytes, beyond the first 65536-byte block;
  // each line differs because it carries its own offset.
  while (big.size() < 70000)
    big += "\"LX-F1\",\"pkg" + std::to_string(big.size()) + "\",\"1\",\"1\",\"v\"\n";
  // Takes s by value and returns a copy with one byte changed.
  auto at = [](std::string s, size_t pos, char c) {
    s[pos] = c;
    return s;
  };
  struct Row {
    const char* what;
    std::string newRest, csvRest;
  } rows[] = {
      {"short line", "a\nb\nc\n", "a\nB\nc\n"},
      {"in the second piece of a long line", "x\n" + at(line, 300, 'y') + "\n",
       "x\n" + line + "\n"},
      {"first byte of a piece", "x\n" + at(line, 512, 'y') + "\n", "x\n" + line + "\n"},
      {"new file ends", "a\n", "a\nb\n"},
      {"sent copy ends", "a\nb\n", "a\n"},
      {"just after the first block", at(big, 65536, '#'), big},
      {"just before the first block ends", at(big, 65535, '#'), big},
      {"long line across the block boundary", big.substr(0, 65400) + at(line, 300, 'z') + "\n",
       big.substr(0, 65400) + line + "\n"},
      {"added after a full block", big + "more\n", big},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Stream n(memStream(head + row.newRest)), c(memStream(head + row.csvRest));
    CDiffInfo diff;
    int changed = -1;
    ASSERT_EQ(diff.CompareStreams(n.fp, "new", c.fp, "csv", changed), 0);
    EXPECT_EQ(changed, 1);
    auto want = firstDifferentPieces(row.newRest, row.csvRest);
    // The expected line places two spaces between the new piece and the csv piece.
    EXPECT_EQ(logMessages("route.log").back(), "copy csv file \"diff new=" + want.first + "  csv=" +
                                                   want.second + "\"(CDiffInfo::FileDiffCheck)");
  }
  EXPECT_EQ(firstDifferentPieces("a\nb\n", "a\nB\n"),
            std::make_pair(std::string("b"), std::string("B")));
  // A 300-byte and a 301-byte line: the first 256-byte pieces match, so the second pieces differ,
  // 44 L's plus "y" against 45 L's.
  EXPECT_EQ(firstDifferentPieces(line.substr(0, 300) + "y", line.substr(0, 301)),
            std::make_pair(line.substr(256, 44) + "y", line.substr(256, 45)));
}

// At a difference only the pieces that hold it are read, never the rest of
// the files (memory stays bounded however large they are).
TEST_F(ConfsendFiles, ADifferenceIsReadNoFurtherThanItsPieces) {
  const std::string head = header("t");
  std::string big;
  // About 4 MiB of package lines, far more than the few blocks the limit below allows.
  while (big.size() < (4u << 20))
    big += "\"LX-F1\",\"pkg" + std::to_string(big.size()) + "\",\"1\",\"1\",\"v\"\n";
  const size_t block = 65536;
  struct Row {
    const char* what;
    size_t at;  // offset of the difference in the rest
  } rows[] = {
      {"at the start", 0},
      {"a few bytes before the first block ends", block - 100},
      {"on the last byte of a block", 3 * block - 1},
      {"in the middle", 2u << 20},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string changedRest = big;
    // '#' never occurs in the generated lines, so each row holds exactly one differing byte.
    changedRest[row.at] = '#';
    Stream n(memStream(head + changedRest)), c(memStream(head + big));
    CDiffInfo diff;
    int changed = -1;
    ASSERT_EQ(diff.CompareStreams(n.fp, "new", c.fp, "csv", changed), 0);
    EXPECT_EQ(changed, 1);
    // Allows the header, the bytes before the difference and two 64 KiB blocks: at offset 0 that
    // is head.size() + 131072.
    const long limit = static_cast<long>(head.size() + row.at + 2 * block);
    EXPECT_LE(ftell(n.fp), limit);
    EXPECT_LE(ftell(c.fp), limit);
  }
}

TEST_F(ConfsendFiles, FileDiffCheckCopiesOnlyWhatIsSent) {
  const std::string a = header("t1") + kOs + kPkgs + kEof;
  const std::string b = header("t2") + kOs + kEof;
  struct Row {
    const char* what;
    const char* csv;  // null: no sent copy
    int changed;
  } rows[] = {{"first run", nullptr, 1}, {"changed", "b", 1}, {"unchanged", "a", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string newPath = file("swconf_h.new", a);
    std::string csvPath = dir_ + "/swconf_h.csv";
    ::unlink(csvPath.c_str());
    // The "a" case writes the same body with time "t0", so only the collection time differs; "b"
    // lacks the package lines.
    if (row.csv) spit(csvPath, std::string(row.csv) == "a" ? header("t0") + kOs + kPkgs + kEof : b);
    std::string copy = dir_ + "/copy.csv";
    ::unlink(copy.c_str());
    int changed = -1;
    CDiffInfo diff;
    EXPECT_EQ(diff.FileDiffCheck(newPath, csvPath, copy, changed), 0);
    EXPECT_EQ(changed, row.changed);
    EXPECT_EQ(exists(copy), row.changed == 1);
    if (row.changed) {
      EXPECT_EQ(slurp(copy), a);
    }
  }
  // The transmission copy cannot be written: a failure, not a silent send of nothing.
  int changed = -1;
  CDiffInfo diff;
  // The copy's directory does not exist, so writing it fails; the expected result is -10 with
  // changed left at 0.
  EXPECT_EQ(diff.FileDiffCheck(dir_ + "/swconf_h.new", dir_ + "/none.csv", dir_ + "/no/dir/copy",
                               changed),
            -10);
  EXPECT_EQ(changed, 0);
}

TEST_F(ConfsendFiles, ReplaceFileIsAllOrNothing) {
  std::string dst = file("swconf_h.csv", "old contents\n");
  std::string src = file("copy", "new contents\n");
  chmod(src.c_str(), 0640);
  // Opened before the replace, so the test can check afterwards that an already open reader still
  // sees the old contents.
  int oldFd = open(dst.c_str(), O_RDONLY);
  ASSERT_GE(oldFd, 0);
  std::string error;
  ASSERT_EQ(confsend::replaceFile(src, dst, error), confsend::CopyFailure::kNone) << error;
  EXPECT_EQ(slurp(dst), "new contents\n");
  char buf[64] = "";
  EXPECT_GT(read(oldFd, buf, sizeof buf - 1), 0);
  EXPECT_STREQ(buf, "old contents\n") << "a reader of the old file keeps it whole";
  close(oldFd);
  struct stat st;
  ASSERT_EQ(stat(dst.c_str(), &st), 0);
  // The mode expected is the source's 0640, not the old target's.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A source that fails while being read leaves the old file and no debris.
  std::string badSrc = dir_ + "/sub";
  ASSERT_EQ(mkdir(badSrc.c_str(), 0755), 0);
  EXPECT_EQ(confsend::replaceFile(badSrc, dst, error), confsend::CopyFailure::kRead);
  EXPECT_EQ(slurp(dst), "new contents\n");
  EXPECT_EQ(listDir(dir_), (std::vector<std::string>{"copy", "sub", "swconf_h.csv"}));
}

TEST_F(ConfsendFiles, MoveFileAcrossFileSystemsKeepsTheTargetOnFailure) {
  struct statfs a, b;
  // Comparing f_type tells whether /dev/shm is a different kind of file system from the working
  // directory; if they match, the test is skipped.
  if (statfs("/dev/shm", &a) != 0 || statfs(dir_.c_str(), &b) != 0 || a.f_type == b.f_type)
    GTEST_SKIP() << "needs /dev/shm on another file system";
  char tmpl[] = "/dev/shm/confsend-XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "moved\n", 6), 6);
  close(fd);
  std::string dst = file("target", "old\n");
  std::string error;
  // A move into a missing directory must fail and keep the source.
  EXPECT_FALSE(confsend::moveFile(tmpl, dir_ + "/no/such/dir/target", error));
  EXPECT_TRUE(exists(tmpl)) << "the source stays after a failure";
  ASSERT_TRUE(confsend::moveFile(tmpl, dst, error)) << error;
  EXPECT_EQ(slurp(dst), "moved\n");
  EXPECT_FALSE(exists(tmpl));
  EXPECT_EQ(listDir(dir_), std::vector<std::string>{"target"});
}

TEST_F(ConfsendFiles, TempDirIsPrivateAndUnique) {
  confsend::TempDir a, b;
  std::string error;
  ASSERT_TRUE(a.create(dir_ + "/quarntmpXXXXXX", error)) << error;
  ASSERT_TRUE(b.create(dir_ + "/quarntmpXXXXXX", error)) << error;
  EXPECT_NE(a.path(), b.path());
  for (const auto* d : {&a, &b}) {
    struct stat st;
    ASSERT_EQ(lstat(d->path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(d->path().rfind(dir_ + "/quarntmp", 0), 0u);
    // "/quarntmp" is 9 characters and mkstemp adds 6, so each path is 15 longer than dir_.
    EXPECT_EQ(d->path().size(), dir_.size() + 15);
  }
  confsend::TempDir bad;
  // The parent directory is missing, so create fails and the object reports nothing created.
  EXPECT_FALSE(bad.create(dir_ + "/missing/quarntmpXXXXXX", error));
  EXPECT_FALSE(bad.created());
}

TEST_F(ConfsendFiles, CodeCheckRelabelsOnlyAllAsciiFiles) {
  const std::string longName(300, 'n');
  struct Row {
    const char* what;
    std::string before;
    std::string after;
  } rows[] = {
      {"all ASCII", header("t") + kPkgs + kEof,
       "\"LX-HD\",\"quarn\",\"3.4.1\",\"1\",\"t\",\"1.0\",\"ASCII\",\"host-a\"\n" + kPkgs + kEof},
      {"code set beyond byte 256", "\"LX-HD\",\"" + longName + "\",\"EUC\",\"h\"\n" + kEof,
       "\"LX-HD\",\"" + longName + "\",\"ASCII\",\"h\"\n" + kEof},
      {"one byte above 127 in a package", header("t") + "\"LX-F1\",\"\xA5\xAC\",,,\n" + kEof,
       header("t") + "\"LX-F1\",\"\xA5\xAC\",,,\n" + kEof},
      {"no quoted EUC in the first line", "\"LX-HD\",EUC,\"x\"\n\"EUC\"\n",
       "\"LX-HD\",EUC,\"x\"\n\"EUC\"\n"},
      {"no line end", "\"EUC\"", "\"ASCII\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string path = file("swconf_h.new", row.before);
    // A known mode, so the check after the rewrite shows the original mode was kept.
    chmod(path.c_str(), 0644);
    CCodeCheck check;
    EXPECT_EQ(check.CheckAndConv(path), 0);
    EXPECT_EQ(slurp(path), row.after);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // An empty private /tmp shows the temporary file did not stay behind, on success or otherwise.
    EXPECT_EQ(listDir(root() + "/tmp"), std::vector<std::string>{});
  }
  auto route = logMessages("route.log");
  EXPECT_TRUE(contains(route, "CCodeCheck::CheckAndConv start"));
  EXPECT_TRUE(contains(route, "CCodeCheck::CheckAndConv EUC=YES"));
  EXPECT_TRUE(contains(route, "CCodeCheck::CheckAndConv EUC=NO"));

  CCodeCheck check;
  EXPECT_EQ(check.CheckAndConv(dir_ + "/missing.new"), -11);
  EXPECT_TRUE(contains(logMessages("err.log"),
                       "ERR_NEWFILEREAD: newfile open error (CCodeCheck::CheckAndConv)"));
  // A FIFO is refused at once, not waited on; a link is not followed.
  ASSERT_EQ(mkfifo((dir_ + "/fifo.new").c_str(), 0600), 0);
  EXPECT_EQ(check.CheckAndConv(dir_ + "/fifo.new"), -11);
  spit(dir_ + "/target", "\"LX-HD\",\"EUC\"\n");
  ASSERT_EQ(symlink((dir_ + "/target").c_str(), (dir_ + "/link.new").c_str()), 0);
  EXPECT_EQ(check.CheckAndConv(dir_ + "/link.new"), -11);
  EXPECT_EQ(slurp(dir_ + "/target"), "\"LX-HD\",\"EUC\"\n");
}

TEST_F(ConfsendFiles, CodeCheckWithoutTemporaryFileLeavesTheFile) {
  const std::string tmp = root() + "/tmp", away = root() + "/tmp.away";
  std::string path = file("swconf_h.new", header("t") + kEof);
  // With the private /tmp renamed away, mkostemp cannot create its file; it is renamed back before
  // any assertion so a failure cannot leave later tests without /tmp.
  ASSERT_EQ(rename(tmp.c_str(), away.c_str()), 0);
  CCodeCheck check;
  int rc = check.CheckAndConv(path);
  ASSERT_EQ(rename(away.c_str(), tmp.c_str()), 0);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(slurp(path), header("t") + kEof);
}

// The transmission loop against the stand-in agent, with waits recorded.
class ConfsendAgent : public ConfsendFiles {
 protected:
  // Each test starts with an empty spool and an empty agent settings file.
  void SetUp() override {
    ConfsendFiles::SetUp();
    removeTree(root() + "/spool");
    spit(root() + "/kvacom.conf", "");
  }
  // TearDown runs even when an assertion ended the test early.
  void TearDown() override { KVA_StopComm(); }
  std::vector<std::string> journal() const { return lines(slurp(root() + "/spool/journal.log")); }
  std::vector<std::string> inbox() const { return listDir(root() + "/spool/inbox"); }
};

TEST_F(ConfsendAgent, TransmissionLoopResults) {
  std::vector<std::string> busy9(
      9, "ERR_RMUSING: sendData busy (code=-400) (CSendInfo::CommSendInfo)");
  struct Row {
    const char* what;
    std::string settings;
    int files;
    int rc;
    std::vector<unsigned> waits;
    std::vector<std::string> delivered;
    std::vector<std::string> errLines;
  } rows[] = {
      {"delivered", "", 1, 0, {}, {"0001-a.csv"}, {}},
      {"busy twice, then free",
       "data: busy x2\n",
       1,
       0,
       {5, 5},
       {"0001-a.csv"},
       {"ERR_RMUSING: sendData busy (code=-400) (CSendInfo::CommSendInfo)"}},
      {"busy ten times",
       "data: busy x10\n",
       1,
       -25,
       std::vector<unsigned>(9, 5),
       {},
       {"ERR_RMSEND: sendData send file error (code=-400 retry=10) (CSendInfo::CommSendInfo)"}},
      {"time-out goes on with the next file",
       "data: timeout\n",
       2,
       127,
       {},
       {"0001-b.csv"},
       {"ERR_RMTIMEOUT: sendData send file error (code=24) (CSendInfo::CommSendInfo)"}},
      {"transfer error stops",
       "data: error -14 1 -2\n",
       2,
       -25,
       {},
       {},
       {"ERR_RMSEND: sendData send file error (code=-14) (CSendInfo::CommSendInfo)"}},
      {"notification error",
       "notify: fail -3\n",
       1,
       -24,
       {},
       {},
       {"sendNotify notify error (code='-3', msg='') "}},
      {"start refused",
       "start: fail -9\n",
       1,
       -23,
       {},
       {},
       {"CRMSenderBase::RM_StartComm() error(code=-9) (CSendInfo::CommSendInfo)"}},
      {"maintenance",
       "status = maintenance\n",
       1,
       1,
       {},
       {},
       {"ERR_RMSEND: Cancel sending because connection status is not operating. (status=65536)"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    removeTree(root() + "/spool");
    spit(root() + "/kvacom.conf", row.settings);
    // Both files are always made; row.files decides whether one or both are passed.
    const std::string a = file("a.csv", "alpha\n"), b = file("b.csv", "beta\n");
    const char* paths[] = {a.c_str(), b.c_str()};
    CQrnRmgLib rmg;
    CSendInfo sender(rmg);
    std::vector<unsigned> waits;
    // The sleeper records the seconds asked for instead of sleeping, so ten busy replies mean nine
    // 5-second waits between attempts.
    sender.setSleeper([&](unsigned s) { waits.push_back(s); });
    EXPECT_EQ(sender.CommSendInfo(paths, row.files, nullptr, 0), row.rc);
    EXPECT_EQ(waits, row.waits);
    EXPECT_EQ(inbox(), row.delivered);
    for (const auto& d : row.delivered)
      EXPECT_EQ(slurp(root() + "/spool/inbox/" + d), slurp(dir_ + "/" + d.substr(5)));
    auto err = logMessages("err.log");
    for (const auto& l : row.errLines) EXPECT_TRUE(contains(err, l)) << l;
    auto j = journal();
    ASSERT_FALSE(j.empty());
    const bool started = contains(j, "START result=0");
    // If a start succeeded, the journal's last line must begin with "STOP"; otherwise rfind of the
    // line against itself gives 0, so nothing is checked.
    EXPECT_EQ(j.back().rfind(started ? "STOP" : j.back(), 0), 0u) << "a period opened is closed";
  }
}

TEST_F(ConfsendAgent, IncidentModeAnnouncesEachPart) {
  const std::string a = file("a.txt", "1"), b = file("b.txt", "2");
  const char* paths[] = {a.c_str(), b.c_str()};
  CQrnRmgLib rmg;
  CSendInfo sender(rmg);
  EXPECT_EQ(sender.SendInfo(paths, 2, "1-2", 1, "7", "h"), 0);
  auto j = journal();
  EXPECT_TRUE(
      contains(j,
               "NOTIFY op=0x40017 arg=0 count=0 result=0 type=0 code=0 "
               "text=\"INCNO=\\\"1-2\\\",HOSTNAME=\\\"h\\\",PART=\\\"2\\\",TOTAL=\\\"2\\\"\""))
      << slurp(root() + "/spool/journal.log");
  EXPECT_TRUE(contains(j, "DATA op=0x4010b arg=0 count=1 result=0 type=0 code=0"));
  EXPECT_EQ(inbox(), (std::vector<std::string>{"0001-a.txt", "0002-b.txt"}));
  auto route = logMessages("route.log");
  // With two parts, the loop's count line reads 2/2.
  EXPECT_TRUE(contains(route, "SendInfo Main Loop (Cnt/Total = 2/2)"));
  EXPECT_TRUE(contains(route, "SendInfo OK. (code='0')"));
}

// A wrapper that reports a centre code, or fails in one of its ways.
class CentreRmg : public CQrnRmgLib {
 public:
  explicit CentreRmg(int mode) : m_mode(mode) {}
  // Modes 1 to 3 each throw a different exception; any other mode reports centre code 1.
  int getCenterCode() override {
    switch (m_mode) {
      case 1:
        throw FailGetStatusRmsLibException(-3);
      case 2:
        throw UnsupportCenterCodeException(9);
      case 3:
        throw FailRM_SetEnvException(-4);
      default:
        return 1;
    }
  }

 private:
  int m_mode;
};

class CentreDriver : public CQuarncs {
 public:
  explicit CentreDriver(int mode) : m_mode(mode) {}

 protected:
  // Makes run() use CentreRmg in place of the standard wrapper.
  std::unique_ptr<CQrnRmgLib> makeRmgLib() override { return std::make_unique<CentreRmg>(m_mode); }

 private:
  int m_mode;
};

TEST_F(ConfsendAgent, DriverCentreCodeStep) {
  std::string host;
  // The host name is needed because the driver's file names carry it.
  ASSERT_EQ(GetHostName(host, "test"), 0);
  const std::string newName = "swconf_" + host + ".new";
  struct Row {
    const char* what;
    int mode;
    bool haveNew;
    int rc;
    std::string errLine;
    std::string endLine;
  } rows[] = {
      {"centre code: converted and sent", 0, true, 0, "",
       "***** quarncs end ok (send file=\"" + dir_ + "/swconf_" + host + ".csv\")"},
      {"centre code, no new file", 0, false, 1,
       "ERR_NEWFILEREAD: newfile open error (CCodeCheck::CheckAndConv)",
       "***** quarncs end (error code=-11)"},
      {"status failure", 1, true, 1, "GetStatusRmsLib() error", "***** quarncs end (error code=1)"},
      {"unknown centre", 2, true, 1, "getCenterCode() unknown center code",
       "***** quarncs end (error code=1)"},
      {"environment failure", 3, true, 1, "RM_SetEnv() error", "***** quarncs end (error code=1)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    removeTree(root() + "/spool");
    ::unlink((dir_ + "/" + newName).c_str());
    ::unlink((dir_ + "/swconf_" + host + ".csv").c_str());
    if (row.haveNew) file(newName, header("t") + kEof);
    CentreDriver driver(row.mode);
    std::string prog = "quarncs", d = dir_;
    // argv needs non-const char*, so the arguments are mutable strings that live until run
    // returns.
    char* argv[] = {&prog[0], &d[0], nullptr};
    EXPECT_EQ(driver.run(2, argv), row.rc);
    if (!row.errLine.empty()) {
      EXPECT_TRUE(contains(logMessages("err.log"), row.errLine)) << row.errLine;
    }
    EXPECT_EQ(logMessages("route.log").back(), row.endLine);
    // Exactly one file reaches the inbox, and only on success.
    EXPECT_EQ(inbox().size(), row.rc == 0 ? 1u : 0u);
    if (row.rc == 0) {
      EXPECT_EQ(slurp(root() + "/spool/inbox/" + inbox()[0]),
                "\"LX-HD\",\"quarn\",\"3.4.1\",\"1\",\"t\",\"1.0\",\"ASCII\",\"host-a\"\n" + kEof);
    }
  }
}

TEST_F(ConfsendAgent, ForcedRunRefusesASentCopyItCannotRemove) {
  std::string host;
  ASSERT_EQ(GetHostName(host, "test"), 0);
  file("swconf_" + host + ".new", header("t") + kEof);
  // A directory where the sent copy should be cannot be removed, so the forced run ends with -6,
  // sends nothing and leaves /tmp empty.
  ASSERT_EQ(mkdir((dir_ + "/swconf_" + host + ".csv").c_str(), 0755), 0);
  CQuarncs driver;
  std::string prog = "quarncs", f = "-f", d = dir_;
  char* argv[] = {&prog[0], &f[0], &d[0], nullptr};
  EXPECT_EQ(driver.run(3, argv), -6);
  EXPECT_EQ(logMessages("route.log").back(), "***** quarncs end (error code=-6)");
  EXPECT_TRUE(inbox().empty());
  EXPECT_EQ(listDir(root() + "/tmp"), std::vector<std::string>{});
}

}  // namespace
