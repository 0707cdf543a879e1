// qvcollect: the list reader as a unit, and the real program in a sandbox.
#include "qvcollect.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "easytest.h"

namespace {

using easytest::EasyBox;
using easytest::fields;
using quarntest::readAll;
using quarntest::splitLines;
using quarntest::writeAll;

// Each row gives a raw line, its expected kind (1 for a path or pattern, 0 for a comment or empty
// line) and the text left in out; for example "//var///log//x\r\n" loses its line end and gives
// "/var/log/x".
TEST(QvcollectList, ParseLine) {
  struct Row {
    const char* raw;
    int kind;
    const char* out;
  } rows[] = {
      {"  /etc/hosts  \n", 1, "/etc/hosts"},
      {"//var///log//x\r\n", 1, "/var/log/x"},
      {"/etc/\n", 1, "/etc/"},
      {"# a comment  \n", 0, "# a comment"},
      {"   \n", 0, ""},
      {"\t#x\n", 0, "#x"},
      {"/a b/c'd\"e\n", 1, "/a b/c'd\"e"},
  };
  // SCOPED_TRACE tags each failure with its raw line, because every row fails on the same source
  // line.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.raw);
    // QVC_LINE_SIZE holds the longest part qvcReadList passes on: 8191 characters plus the
    // terminator.
    char out[QVC_LINE_SIZE];
    EXPECT_EQ(qvcParseLine(r.raw, out, sizeof out), r.kind);
    EXPECT_STREQ(out, r.out);
  }
}

// A "." or ".." match is dropped only where the pattern had a wildcard in that component: "/d/.*"
// giving "/d/." or "/d/.." is dropped, while "/d/.*" giving "/d/.x" and the literal "/d/../x" are
// kept.
TEST(QvcollectList, DotMatchesOfPatternsAreDropped) {
  struct Row {
    const char* pattern;
    const char* match;
    int keep;
  } rows[] = {
      {"/d/.*", "/d/.", 0},    {"/d/.*", "/d/..", 0},     {"/d/.*", "/d/.x", 1},
      {"/d/./x", "/d/./x", 1}, {"/d/../x", "/d/../x", 1}, {"/d/*/f", "/d/../f", 0},
      {"/d/x", "/d/x", 1},     {"/d/.?", "/d/..", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.pattern) + " -> " + r.match);
    EXPECT_EQ(qvcKeepMatch(r.pattern, r.match), r.keep);
  }
}

// Worked case: in "/a/../../../b" the first ".." removes "a" and the rest find nothing above the
// top, so only "b" remains; "/" and "/.." both give "", the output directory itself.
TEST(QvcollectList, DestinationNeverClimbsOut) {
  struct Row {
    const char* src;
    const char* rel;
  } rows[] = {
      {"/etc/hosts", "etc/hosts"}, {"/etc/", "etc"}, {"//a//./b", "a/b"}, {"/a/../../../b", "b"},
      {"../../x/y", "x/y"},        {"/", ""},        {"a/b/../c", "a/c"}, {"/..", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.src);
    char out[QVC_PATH_SIZE];
    // Any non-negative length counts as success; the text is checked on the next line.
    EXPECT_GE(qvcDestRelative(r.src, out, sizeof out), 0);
    EXPECT_STREQ(out, r.rel);
  }
}

// Stands in for globbing: it wraps the pattern in angle brackets so the test sees exactly what
// reached expansion, marks the item expanded and returns qvcListAdd's 0 or -1.
int stubExpand(void*, const char* pattern, QvcList* out) {
  return qvcListAdd(out, (std::string("<") + pattern + ">").c_str(), 0, 1);
}

// The text has no final newline, so "#tail" checks that a last unterminated line is still read;
// the empty line becomes a comment item with empty text, and "  /b//c " reaches the expander
// trimmed and collapsed.
TEST(QvcollectList, CommentsStayInPlace) {
  std::string text = "# head\n/a\n\n  /b//c \n#tail";
  // fmemopen gives a FILE over the string, so the reader runs without the file system; the size
  // leaves out the terminator.
  FILE* f = fmemopen(&text[0], text.size(), "r");
  ASSERT_NE(f, nullptr);
  QvcList l;
  qvcListInit(&l);
  ASSERT_EQ(qvcReadList(f, &l, stubExpand, nullptr), 0);
  fclose(f);
  std::vector<std::string> got;
  for (QvcItem* it = l.head; it; it = it->next)
    got.push_back((it->comment ? "C:" : "P:") + std::string(it->path));
  // Freed only after got holds std::string copies of every text.
  qvcListFree(&l);
  EXPECT_EQ(got, (std::vector<std::string>{"C:# head", "P:</a>", "C:", "P:</b/c>", "C:#tail"}));
}

// ---------------------------------------------------------------- program

struct Tree {
  std::string src;   // source directory
  std::string out;   // output directory
  std::string list;  // collect list
};

// The source sits in the sandbox with a "sub" child already made; the output directory is not
// created, so qvcollect must make it.
Tree makeTree(const EasyBox& b) {
  Tree t{b.sb.path("/data/src"), b.work() + "/out", b.work() + "/collect.list"};
  b.sb.mkdirs("/data/src/sub");
  return t;
}

// Access time is set 100 seconds before modification time, e.g. 1500000000 gives 1499999900, so a
// test can tell the two apart; links are not followed.
void setTimes(const std::string& p, time_t sec, long nsec) {
  struct timespec ts[2] = {{sec - 100, nsec}, {sec, nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Keeps only per-item lines: it skips empty lines, list comments starting with "#" and the header
// line starting "code\t"; rfind at 0 is a prefix test.
std::vector<std::vector<std::string>> itemLines(const std::string& result) {
  std::vector<std::vector<std::string>> v;
  for (const auto& l : splitLines(result)) {
    if (l.empty() || l[0] == '#' || l.rfind("code\t", 0) == 0) continue;
    v.push_back(fields(l));
  }
  return v;
}

TEST(Qvcollect, KeepsContentModeOwnerAndTimesOfEveryKind) {
  // Owners 1234 and 5678 can only be given with chown by the super-user.
  if (geteuid() != 0) GTEST_SKIP() << "needs the super-user (owners)";
  EasyBox b;
  Tree t = makeTree(b);
  struct File {
    std::string name;
    std::string content;
    mode_t mode;
    bool fifo;
  } files[] = {
      {"plain", "hello\n", 0644, false},
      {"setuid", "#!/bin/sh\n", 04755, false},
      {"setgid", "x", 02750, false},
      {"empty", "", 0600, false},
      {"with blank", "b", 0644, false},
      {"new\nline", "n", 0644, false},
      {"quote'and\"double", "q", 0644, false},
      {"bytes\xff\xfe", "nb", 0644, false},
      {"pipe", "", 0620, true},
  };
  for (const File& f : files) {
    std::string p = t.src + "/sub/" + f.name;
    if (f.fifo) {
      // A FIFO gets no content, since opening it to write would block.
      ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
    } else {
      ASSERT_TRUE(writeAll(p, f.content));
    }
    // chown comes before chmod because chown can clear set-id bits, and the chmod after it puts
    // 04755 and 02750 back.
    ASSERT_EQ(chown(p.c_str(), 1234, 5678), 0);
    ASSERT_EQ(chmod(p.c_str(), f.mode), 0);
    // Times are set after every other change, so writing, chown and chmod cannot move them.
    setTimes(p, 1500000000, 123456789);
  }
  // Sticky, world-writable directory with its own owner and time, to check that directory metadata
  // is kept as well.
  ASSERT_EQ(chmod((t.src + "/sub").c_str(), 01777), 0);
  ASSERT_EQ(chown((t.src + "/sub").c_str(), 4321, 8765), 0);
  setTimes(t.src + "/sub", 1400000000, 5);
  // The list mixes comments, an empty line, a directory with a trailing slash that is walked, and
  // a pattern that matches nothing.
  writeAll(t.list, "# first comment\n\n" + t.src + "/\n" + t.src + "/nothing*here\n# last\n");

  auto r = b.run({"qvcollect", "-s", "-i", t.list, "-d", t.out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "silent";

  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    // The destination is the output directory followed by the full source path, because the
    // source's leading "/" is dropped below it.
    std::string s = t.src + "/sub/" + f.name, d = t.out + s;
    struct stat ss, ds;
    ASSERT_EQ(lstat(s.c_str(), &ss), 0);
    ASSERT_EQ(lstat(d.c_str(), &ds), 0);
    // Comparing all of st_mode includes the file-type bits, so the pipe must arrive as a FIFO, not
    // a regular file.
    EXPECT_EQ(ds.st_mode, ss.st_mode) << std::oct << ds.st_mode << " vs " << ss.st_mode;
    EXPECT_EQ(ds.st_uid, 1234u);
    EXPECT_EQ(ds.st_gid, 5678u);
    EXPECT_EQ(ds.st_mtim.tv_sec, ss.st_mtim.tv_sec);
    EXPECT_EQ(ds.st_mtim.tv_nsec, ss.st_mtim.tv_nsec);
    // The copy must carry the access time the source had before it was read, and the source's own
    // access time must be restored.
    EXPECT_EQ(ds.st_atim.tv_sec, 1500000000 - 100) << "access time as before the copy read it";
    EXPECT_EQ(ss.st_atim.tv_sec, 1500000000 - 100) << "the source's access time is left alone";
    if (!f.fifo) {
      EXPECT_EQ(readAll(d), f.content);
    }
  }
  struct stat sd;
  ASSERT_EQ(stat((t.out + t.src + "/sub").c_str(), &sd), 0);
  EXPECT_EQ(sd.st_mode & 07777, 01777u);
  EXPECT_EQ(sd.st_uid, 4321u);
  EXPECT_EQ(sd.st_mtim.tv_sec, 1400000000);

  std::string result = readAll(t.out + "/result.txt");
  auto lines = splitLines(result);
  // The header, then the list's comments and empty line, in list order; "# last" ends the file.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0],
            "code\tresult\tfilename\torg_size\tsize\tdate\terror\torg_owner\torg_group\torg_mode");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "# first comment");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines.back(), "# last");
  // One line per item: the two directories, nine files, the pattern.
  auto items = itemLines(result);
  ASSERT_EQ(items.size(), 12u) << result;
  // Every item line, NG ones too, has all ten header columns.
  for (const auto& f : items) EXPECT_EQ(f.size(), 10u) << f[2];
  // On a missing name it records a failure and returns ten empty fields, so the indexing below
  // stays in range.
  auto find = [&](const std::string& name) -> std::vector<std::string> {
    for (const auto& f : items) {
      if (f[2] == name) return f;
    }
    ADD_FAILURE() << "no line for " << name << "\n" << result;
    return std::vector<std::string>(10);
  };
  // The newline in a name is written as backslash and "n", which keeps one line per item; the
  // pattern that matched nothing gets code 2 (ENOENT), NG and empty owner columns.
  struct Want {
    std::string name, code, res, org, size, err, owner, group, mode;
  } wants[] = {
      {t.src + "/sub/setuid", "0", "OK", "10", "10", "", "(1234)", "(5678)", "-rwsr-xr-x"},
      {t.src + "/sub/setgid", "0", "OK", "1", "1", "", "(1234)", "(5678)", "-rwxr-s---"},
      {t.src + "/sub/empty", "0", "OK", "0", "0", "", "(1234)", "(5678)", "-rw-------"},
      {t.src + "/sub/pipe", "0", "OK", "0", "0", "", "(1234)", "(5678)", "prw--w----"},
      {t.src + "/sub/new\\nline", "0", "OK", "1", "1", "", "(1234)", "(5678)", "-rw-r--r--"},
      {t.src + "/sub/bytes\xff\xfe", "0", "OK", "2", "2", "", "(1234)", "(5678)", "-rw-r--r--"},
      {t.src + "/nothing*here", "2", "NG", "0", "0", "No such file or directory", "", "", ""},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.name);
    auto f = find(w.name);
    EXPECT_EQ(f[0], w.code);
    EXPECT_EQ(f[1], w.res);
    EXPECT_EQ(f[3], w.org);
    EXPECT_EQ(f[4], w.size);
    EXPECT_EQ(f[6], w.err);
    EXPECT_EQ(f[7], w.owner);
    EXPECT_EQ(f[8], w.group);
    EXPECT_EQ(f[9], w.mode);
  }
  // Directory items are named with a trailing "/"; "t" in the mode shows the sticky bit.
  auto dir = find(t.src + "/sub/");
  EXPECT_EQ(dir[1], "OK");
  EXPECT_EQ(dir[9], "drwxrwxrwt");
}

// On the second run every file already exists, so exclusive creation fails with code 17 (EEXIST)
// and the first copy stays, although the source "a" has changed.
TEST(Qvcollect, SecondRunSkipsEveryFileAndKeepsTheFirstCopies) {
  EasyBox b;
  Tree t = makeTree(b);
  writeAll(t.src + "/a", "first");
  writeAll(t.src + "/sub/b", "first b");
  mkfifo((t.src + "/sub/f").c_str(), 0644);
  writeAll(t.list, t.src + "\n");
  ASSERT_EQ(b.run({"qvcollect", "-s", "-i", t.list, "-d", t.out}).status, 0);
  writeAll(t.src + "/a", "second, longer");
  auto r = b.run({"qvcollect", "-s", "-i", t.list, "-d", t.out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readAll(t.out + t.src + "/a"), "first");
  EXPECT_EQ(readAll(t.out + t.src + "/sub/b"), "first b");
  int files = 0;
  for (const auto& f : itemLines(readAll(t.out + "/result.txt"))) {
    SCOPED_TRACE(f[2]);
    if (f[2].back() == '/') {
      EXPECT_EQ(f[1], "OK");
      continue;
    }
    ++files;
    EXPECT_EQ(f[0], "17");
    EXPECT_EQ(f[1], "NG");
    EXPECT_EQ(f[6], "Already gathered before, skip.");
  }
  // Three files: "a", "sub/b" and the FIFO "sub/f".
  EXPECT_EQ(files, 3);
}

TEST(Qvcollect, ShortensLongPathsWithTheirExplanation) {
  EasyBox b;
  Tree t = makeTree(b);
  std::string longName(120, 'n');
  std::string deepDir = t.src;
  while (deepDir.size() - b.sb.root().size() <= 150) deepDir += "/dddddddddddddddddddd";
  b.sb.mkdirs(deepDir.substr(b.sb.root().size()));
  writeAll(t.src + "/" + longName, "long name");
  writeAll(deepDir + "/f", "deep");
  writeAll(t.src + "/short", "short");
  writeAll(t.list, t.src + "/" + longName + "\n" + deepDir + "/f\n" + t.src + "/short\n");
  auto r = b.run({"qvcollect", "-s", "-t", "-i", t.list, "-d", t.out});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = splitLines(readAll(t.out + "/result.txt"));
  std::vector<std::string> gathered;
  // i + 2 stays below the size so lines[i + 1] and lines[i + 2] exist; 14 is the length of "#
  // gathered as ".
  for (size_t i = 0; i + 2 < lines.size(); ++i) {
    if (lines[i + 1] == "# PATH TOO LONG TO ARCHIVE") {
      EXPECT_EQ(lines[i], "");
      ASSERT_EQ(lines[i + 2].rfind("# gathered as ", 0), 0u);
      gathered.push_back(lines[i + 2].substr(14));
    }
  }
  ASSERT_EQ(gathered.size(), 2u) << readAll(t.out + "/result.txt");
  // The long name: its directory kept, the name cut to 93 plus "." and six.
  std::string cut = t.out + t.src + "/" + longName.substr(0, 93) + ".";
  ASSERT_EQ(gathered[0].rfind(cut, 0), 0u) << gathered[0];
  // 93 characters, ".", then six more: a 100-character name.
  EXPECT_EQ(gathered[0].size(), cut.size() + 6);
  EXPECT_EQ(readAll(gathered[0]), "long name");
  // The deep file: directly in the output directory.
  EXPECT_EQ(gathered[1].rfind(t.out + "/f.", 0), 0u) << gathered[1];
  EXPECT_EQ(readAll(gathered[1]), "deep");
  EXPECT_EQ(readAll(t.out + t.src + "/short"), "short");
}

// "-t" shortens a directory part only above 140 characters, measured as the
// source shows it (a relative source has no leading "/").
TEST(Qvcollect, ShortensOnlyAbove140) {
  EasyBox b;
  Tree t = makeTree(b);
  // 100 + "/" + 39 = 140 and 100 + "/" + 40 = 141; both are relative, so they are found below the
  // work directory.
  std::string at140 = std::string(100, 'a') + "/" + std::string(39, 'b');
  std::string at141 = std::string(100, 'a') + "/" + std::string(40, 'c');
  ASSERT_EQ(at140.size(), 140u);
  for (const auto& d : {at140, at141}) {
    b.sb.mkdirs("/work/" + d);
    // The content is the directory's last letter, "b" or "c", so each copy shows which source it
    // came from.
    writeAll(b.work() + "/" + d + "/f", d.substr(d.size() - 1));
  }
  writeAll(t.list, at140 + "/f\n" + at141 + "/f\n");
  auto r = b.run({"qvcollect", "-s", "-t", "-i", t.list, "-d", t.out});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string result = readAll(t.out + "/result.txt");
  EXPECT_EQ(readAll(t.out + "/" + at140 + "/f"), "b") << result;
  auto lines = splitLines(result);
  size_t explained = 0;
  // Adding the bool counts explanation lines; only the 141-character directory may get one.
  for (const auto& l : lines) explained += l == "# PATH TOO LONG TO ARCHIVE";
  EXPECT_EQ(explained, 1u) << result;
  EXPECT_NE(result.find("# gathered as " + t.out + "/f."), std::string::npos) << result;
}

// A run killed mid-copy (here by the file size limit, SIGXFSZ) leaves no
// truncated file at the final name: the next run copies it whole instead of
// reporting "Already gathered before, skip.".
TEST(Qvcollect, KilledRunLeavesNoTruncatedCopy) {
  EasyBox b;
  Tree t = makeTree(b);
  // A letter changes every 4096 bytes, so a shifted or partly copied file cannot equal the source.
  std::string big(8 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + i / 4096 % 26);
  writeAll(t.src + "/big", big);
  writeAll(t.src + "/sub/small", std::string(200000, 's'));
  writeAll(t.list, t.src + "/sub/small\n" + t.src + "/big\n");
  // exec replaces the shell, so the status seen is qvcollect's own; core dumps are off and the
  // size limit lets the small file through but not the big one.
  auto killed = b.run({"/bin/sh", "-c", "ulimit -c 0; ulimit -f 2048; exec \"$@\"", "sh",
                       b.bin("qvcollect"), "-s", "-i", t.list, "-d", t.out});
  // A death by signal is reported as 128 plus the signal number.
  ASSERT_EQ(killed.status, 128 + SIGXFSZ) << killed.err;
  struct stat st;
  EXPECT_NE(lstat((t.out + t.src + "/big").c_str(), &st), 0)
      << "a truncated copy of " << st.st_size << " bytes was left at the final name";
  EXPECT_EQ(readAll(t.out + t.src + "/sub/small"), std::string(200000, 's'));
  // Only "sub" and "big" may exist here, so no partial file is left under any other name.
  for (const auto& n : quarntest::listDir(t.out + t.src)) {
    EXPECT_TRUE(n == "sub" || n == "big") << "left behind: " << n;
  }
  auto again = b.run({"qvcollect", "-s", "-i", t.list, "-d", t.out});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(readAll(t.out + t.src + "/big") == big);
  auto items = itemLines(readAll(t.out + "/result.txt"));
  ASSERT_EQ(items.size(), 2u);
  // Items follow list order: "small" survived the killed run, so it is skipped.
  EXPECT_EQ(items[0][6], "Already gathered before, skip.");
  EXPECT_EQ(items[1][1], "OK") << items[1][6];
}

TEST(Qvcollect, NeverWritesThroughPlantedLinksOrAboveTheOutput) {
  EasyBox b;
  Tree t = makeTree(b);
  b.sb.mkdirs("/outside");
  std::string victim = b.sb.path("/outside/victim");
  writeAll(victim, "precious");
  writeAll(t.src + "/a", "data");
  writeAll(t.src + "/sub/victim", "data");
  // A link where the copy of a directory goes, and one where a file goes.
  ASSERT_EQ(system(("mkdir -p '" + t.out + t.src + "'").c_str()), 0);
  ASSERT_EQ(symlink(b.sb.path("/outside").c_str(), (t.out + t.src + "/sub").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), (t.out + t.src + "/a").c_str()), 0);
  // A relative source that climbs with "..".
  writeAll(t.list, t.src + "/a\n" + t.src + "/sub/victim\n../data/src/sub/victim\n");
  auto r = b.run({"qvcollect", "-s", "-i", t.list, "-d", t.out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readAll(victim), "precious");
  EXPECT_EQ(quarntest::listDir(b.sb.path("/outside")), std::vector<std::string>{"victim"});
  EXPECT_FALSE(b.sb.exists("/work/data")) << "\"..\" climbed out of the output directory";
  EXPECT_EQ(readAll(t.out + "/data/src/sub/victim"), "data");
  auto items = itemLines(readAll(t.out + "/result.txt"));
  ASSERT_EQ(items.size(), 3u);
  // Both items whose destinations are planted links fail instead of writing through them.
  EXPECT_EQ(items[0][1], "NG");
  EXPECT_EQ(items[1][1], "NG");
  EXPECT_EQ(items[2][1], "OK");
}

TEST(Qvcollect, RefusedStarts) {
  EasyBox b;
  struct Row {
    const char* name;
    std::vector<std::string> args;
    const char* text;
  } rows[] = {
      {"no arguments", {}, "usage: qvollect  -i file"},
      {"one argument", {"-s"}, "usage: qvollect"},
      {"no list", {"-s", "-d", "out"}, "\ninvalid argv\n"},
      {"value missing", {"-s", "-i"}, "\ninvalid argv\n"},
      {"list missing", {"-s", "-i", "none.list", "-d", "out"}, "\nfailed to open collect list\n"},
      {"output is a file",
       {"-s", "-i", "x", "-d", "collect.list"},
       "\nfailed to create directory\n"},
      {"output is a link",
       {"-s", "-i", "collect.list", "-d", "outlink"},
       "\noutput directory refused: a symbolic link or another user's\n"},
      {"output is another user's",
       {"-s", "-i", "collect.list", "-d", "theirs"},
       "\noutput directory refused: a symbolic link or another user's\n"},
  };
  // The empty list file lets the later rows fail on the output directory alone.
  writeAll(b.work() + "/collect.list", "");
  b.sb.mkdirs("/work/real");
  // Relative link target, resolved next to the link in the work directory.
  ASSERT_EQ(symlink("real", (b.work() + "/outlink").c_str()), 0);
  b.sb.mkdirs("/work/theirs");
  ASSERT_EQ(chown((b.work() + "/theirs").c_str(), 65534, 65534), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> argv = {"qvcollect"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    auto r = b.run(argv);
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find(row.text), std::string::npos) << r.err;
  }
  // A refused start creates nothing behind the link or in the other user's directory.
  EXPECT_EQ(quarntest::listDir(b.work() + "/real"), std::vector<std::string>{});
  EXPECT_EQ(quarntest::listDir(b.work() + "/theirs"), std::vector<std::string>{});
}

// LC_ALL is emptied so LANG chooses the locale; the error output is converted from that locale's
// encoding to UTF-8 before the same argument failure as the "no list" row is searched for.
TEST(Qvcollect, JapaneseMessagesInEachEncoding) {
  EasyBox b;
  struct Row {
    const char* lang;
    const char* code;
  } rows[] = {{"ja_JP.eucJP", "EUC-JP"}, {"ja_JP.SJIS", "SHIFT_JIS"}, {"ja_JP.UTF-8", "UTF-8"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lang);
    b.sb.setEnv("LANG", row.lang);
    b.sb.setEnv("LC_ALL", "");
    auto r = b.run({"qvcollect", "-s", "-d", "out"});
    EXPECT_EQ(r.status, 64);
    writeAll(b.work() + "/err.txt", r.err);
    auto conv = b.run({"/usr/bin/iconv", "-f", row.code, "-t", "UTF-8", b.work() + "/err.txt"});
    EXPECT_EQ(conv.status, 0);
    EXPECT_NE(conv.out.find("引数が正しくありません"), std::string::npos) << conv.out;
  }
}

}  // namespace
