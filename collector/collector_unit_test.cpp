// Unit tests of the collector's pure parts: record encoding, katakana
// widening, parsing of the command line, fuser output, key=value files and
// package listings, the message table and the error output.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "error_code.h"
#include "info.h"
#include "log_write.h"
#include "process_count.h"
#include "receiver.h"
#include "swgather.h"
#include "system_out.h"

namespace {

// Builds a string from byte values, each narrowed to char, so rows can spell out non-ASCII byte
// sequences without escape strings.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

// Renders each byte as two uppercase hex digits and a blank, so a failed comparison of binary
// strings shows the bytes. buf holds the three characters plus the terminator.
std::string hex(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

// A temporary file removed at the end of the test.
class TempFile {
 public:
  // mkstemp replaces the X's with a unique suffix and opens the file. A failed open or short write
  // is only recorded, and the object is still built with whatever name is left.
  explicit TempFile(const std::string& content) {
    char name[] = "/tmp/quarn-unit-XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    path_ = name;
    EXPECT_EQ(static_cast<ssize_t>(content.size()), write(fd, content.data(), content.size()));
    close(fd);
  }
  // Unlinks on destruction, so a TempFile made inside a row loop is gone before the next row.
  ~TempFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Receiver that keeps the records; fails every write after `failAfter` ones.
class CaptureReceiver : public quarnOutputReciever {
 public:
  int open() override { return 0; }
  int close() override { return 0; }
  // Stores each text until failAfter records are held, then answers -10 to every later write
  // without storing it.
  int write(const char* text, const char*) override {
    if (lines.size() >= failAfter) return -10;
    lines.push_back(text);
    return 0;
  }
  std::vector<std::string> lines;
  // The largest size_t, so writes never fail unless a test lowers it.
  size_t failAfter = static_cast<size_t>(-1);
};

// Each field is wrapped in quotes and each quote inside it is doubled, while an empty field is
// written as nothing between commas. So {"", ""} gives only "," and 12" disk becomes "12"" disk".
// A comma inside a field is simply quoted.
TEST(EncodeRecord, QuotesDoublesAndLeavesEmptyFieldsBare) {
  struct Row {
    std::vector<std::string> fields;
    std::string want;
  } rows[] = {
      {{"LX-F1", "bash", "3.2", "24", "Example Vendor"},
       "\"LX-F1\",\"bash\",\"3.2\",\"24\",\"Example Vendor\""},
      {{"LX-F1", "disk", "", "1", "12\" disk"}, "\"LX-F1\",\"disk\",,\"1\",\"12\"\" disk\""},
      {{"LX-HD", "quarn", "", "", "t"}, "\"LX-HD\",\"quarn\",,,\"t\""},
      {{"\"EOF\""}, "\"\"\"EOF\"\"\""},
      {{"", ""}, ","},
      {{"a,b"}, "\"a,b\""},
  };
  // The expected text is streamed as the failure message to identify the row.
  for (const Row& r : rows) EXPECT_EQ(r.want, encodeRecord(r.fields)) << r.want;
}

// A 0x8E prefix byte followed by one byte in range is widened to a two-byte form. A voiced or
// semi-voiced mark that follows merges into the letter only where the letter takes it; otherwise
// both are widened separately. Other multi-byte characters, a lone prefix and an out-of-range
// second byte pass through unchanged.
TEST(WidenHalfWidthKatakana, Table) {
  struct Row {
    const char* what;
    std::string in;
    std::string want;
  } rows[] = {
      {"ka + voiced mark -> ga, two bytes shorter", bytes({0x8E, 0xB6, 0x8E, 0xDE}),
       bytes({0xA5, 0xAC})},
      {"u + voiced mark -> vu", bytes({0x8E, 0xB3, 0x8E, 0xDE}), bytes({0xA5, 0xF4})},
      {"ha + semi-voiced mark -> pa", bytes({0x8E, 0xCA, 0x8E, 0xDF}), bytes({0xA5, 0xD1})},
      {"ho + voiced mark -> bo", bytes({0x8E, 0xCE, 0x8E, 0xDE}), bytes({0xA5, 0xDC})},
      {"a takes no mark: both widened", bytes({0x8E, 0xB1, 0x8E, 0xDE}),
       bytes({0xA5, 0xA2, 0xA1, 0xAB})},
      {"ka takes no semi-voiced mark", bytes({0x8E, 0xB6, 0x8E, 0xDF}),
       bytes({0xA5, 0xAB, 0xA1, 0xAC})},
      {"first and last letters", bytes({0x8E, 0xA1, 0x8E, 0xDD}), bytes({0xA1, 0xA3, 0xA5, 0xF3})},
      {"wo and long vowel", bytes({0x8E, 0xA6, 0x8E, 0xB0}), bytes({0xA5, 0xF2, 0xA1, 0xBC})},
      {"ascii around", "x" + bytes({0x8E, 0xB1}) + "-1", "x" + bytes({0xA5, 0xA2}) + "-1"},
      {"two-byte kanji kept", bytes({0xB4, 0xC1, 0x8E, 0xB1}), bytes({0xB4, 0xC1, 0xA5, 0xA2})},
      {"three-byte character kept whole", bytes({0x8F, 0xB0, 0x8E, 0x8E, 0xB1}),
       bytes({0x8F, 0xB0, 0x8E, 0xA5, 0xA2})},
      {"lone prefix at end kept", "ab" + bytes({0x8E}), "ab" + bytes({0x8E})},
      {"prefix with a byte out of range kept", bytes({0x8E, 0xE0}), bytes({0x8E, 0xE0})},
      {"plain ascii", "bash-completion", "bash-completion"},
      {"empty", "", ""},
  };
  for (const Row& r : rows) {
    // The call rewrites its argument in place, so each row works on a copy.
    std::string s = r.in;
    widenHalfWidthKatakana(s);
    EXPECT_EQ(hex(r.want), hex(s)) << r.what;
  }
}

// With no arguments the tool writes to stdout with an empty output directory. -s or -S turns on
// silent mode, with "./" as the directory unless a path follows. Any other first argument, even
// "-x", becomes the directory. check looks at the raw argument count: {"/a","","/c","/d"} gives -1
// although paramString drops the empty one.
TEST(CmdLineParams, ParsesTheCommandLine) {
  struct Row {
    std::vector<const char*> args;  // without argv[0]
    std::string paramString;
    bool silent, stdoutMode;
    std::string outputDir;
    int check;
  } rows[] = {
      {{}, "", false, true, "", 0},
      {{"-s"}, " -s", true, false, "./", 0},
      {{"-S", "/tmp"}, " -S /tmp", true, false, "/tmp", 0},
      {{"-s", "/tmp"}, " -s /tmp", true, false, "/tmp", 0},
      {{"-x"}, " -x", false, false, "-x", 0},
      {{"/a", "/b"}, " /a /b", false, false, "/a", 0},
      {{"", "/a"}, " /a", false, false, "/a", 0},
      {{"/a", "/b", "/c"}, " /a /b /c", false, false, "/a", 0},
      {{"/a", "/b", "/c", "/d"}, " /a /b /c /d", false, false, "/a", -1},
      {{"/a", "", "/c", "/d"}, " /a /c /d", false, false, "/a", -1},
  };
  for (const Row& r : rows) {
    // argv[0] is prepended because parse takes a full argc/argv pair.
    std::vector<const char*> argv = {"prog"};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    CmdLineParamsRC p;
    p.parse(static_cast<int>(argv.size()), argv.data());
    // paramString hides empty arguments, so the trace also shows how many were passed.
    SCOPED_TRACE("args:" + r.paramString + " (" + std::to_string(r.args.size()) + ")");
    EXPECT_EQ(r.paramString, p.paramString());
    EXPECT_EQ(r.silent, p.silent());
    EXPECT_EQ(r.stdoutMode, p.stdoutMode());
    EXPECT_EQ(r.outputDir, p.outputDir());
    EXPECT_EQ(r.check, p.check());
  }
}

// Only the first line is counted: "  12\n  99" gives 1. A line of blanks gives 0.
TEST(ProcessCount, CountsFuserProcessIds) {
  struct Row {
    std::string line;
    int want;
  } rows[] = {
      {"", 0},           {"  5801", 1},     {"  5801  5802\n", 2},
      {" 1 2 3 4 5", 5}, {"  12\n  99", 1}, {"   \n", 0},
  };
  for (const Row& r : rows)
    EXPECT_EQ(r.want, CPrcsCnt::countFuserLine(r.line)) << "[" << r.line << "]";
}

// countFromProc returns 0 and overwrites count. /proc/self/exe names this test binary, so at least
// this process matches. The fresh file runs in no process, and keeping it open with fopen still
// gives 0, so the scan matches executables, not open files.
TEST(ProcessCount, ProcScanFindsThisProcessByItsExecutable) {
  int count = -1;
  ASSERT_EQ(0, CPrcsCnt::countFromProc("/proc/self/exe", count));
  EXPECT_GE(count, 1);
  TempFile f("x");
  ASSERT_EQ(0, CPrcsCnt::countFromProc(f.path(), count));
  EXPECT_EQ(0, count);
  FILE* held = fopen(f.path().c_str(), "r");
  ASSERT_NE(nullptr, held);
  ASSERT_EQ(0, CPrcsCnt::countFromProc(f.path(), count));
  EXPECT_EQ(0, count) << "holding a file open is not running it";
  fclose(held);
}

// The part after the last dot of the final path component becomes "bak". A name without a dot gets
// ".bak" appended, and a dot in a directory such as "/x.d" is ignored.
TEST(LogBackupName, CutsAtTheLastDotOfTheFileName) {
  struct Row {
    std::string in, want;
  } rows[] = {
      {"/var/log/velta/quarn/log/route.log", "/var/log/velta/quarn/log/route.bak"},
      {"/x/err.log", "/x/err.bak"},
      {"/x/a.b.log", "/x/a.b.bak"},
      {"/x.d/noext", "/x.d/noext.bak"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.want, logBackupName(r.in)) << r.in;
}

// The line is a 20-character time field (slash at 4, blank at 19), then "PID=%5d ", then the
// message and a newline. The message is 20 characters, plus the newline that makes 21. A pid
// longer than five digits widens the field, so the expected width is formatted the same way.
TEST(LogLine, HasTimeStampAndPid) {
  std::string line = formatLogLine("***** quarncc end ok");
  char want[32];
  snprintf(want, sizeof want, "PID=%5d ", static_cast<int>(getpid()));
  ASSERT_EQ(20u + strlen(want) + 21u, line.size()) << line;
  EXPECT_EQ('/', line[4]);
  EXPECT_EQ(' ', line[19]);
  EXPECT_EQ(want, line.substr(20, strlen(want)));
  EXPECT_EQ("***** quarncc end ok\n", line.substr(20 + strlen(want)));
}

TEST(GetParam, ReadsKeyValueFiles) {
  struct Row {
    const char* what;
    std::string file, key, want;
  } rows[] = {
      {"plain", "FORMAT_VER=1.0\n", "FORMAT_VER", "1.0"},
      {"blanks after = skipped", "FORMAT_VER= \t2.5\n", "FORMAT_VER", "2.5"},
      {"comment ignored", "#FORMAT_VER=9\nFORMAT_VER=1\n", "FORMAT_VER", "1"},
      {"last match wins", "FORMAT_VER=1\nFORMAT_VER=2\n", "FORMAT_VER", "2"},
      {"longer key with same start matches", "FORMAT_VERSION=2\n", "FORMAT_VER", "2"},
      {"missing key is empty", "OTHER=1\n", "FORMAT_VER", ""},
      {"line without = ends the search", "FORMAT_VER\nFORMAT_VER=3\n", "FORMAT_VER", ""},
      {"no newline at end", "FORMAT_VER=4", "FORMAT_VER", "4"},
  };
  for (const Row& r : rows) {
    TempFile f(r.file);
    // Preset to "junk" to show that a missing key clears the value.
    std::string v = "junk";
    // Answers 0 even when the key is absent. Keys match by prefix, so FORMAT_VERSION matches
    // FORMAT_VER, and a line without '=' stops the search before a later match.
    EXPECT_EQ(0, CBaseInfo::GetParam(f.path(), r.key, v, 257)) << r.what;
    EXPECT_EQ(r.want, v) << r.what;
  }
  std::string v;
  // An unopenable file gives -7.
  EXPECT_EQ(-7, CBaseInfo::GetParam("/nonexistent/quarn.conf", "FORMAT_VER", v, 257));
}

TEST(AplInfo, StreamsOneRecordPerPackage) {
  std::string longVendor(2000, 'v');
  std::string listing =
      "NAME=bash\nVERSION=5.1\nRELEASE=4\nVENDOR=Dist Vendor Inc.\n"
      "NAME=" +
      bytes({0x8E, 0xB6, 0x8E, 0xDE}) +
      "x\nVERSION=1\nRELEASE=012345678901234567890\nVENDOR=(none) (none)\n"
      "NAME=long\nVERSION=2\nRELEASE=1\nVENDOR=" +
      longVendor +
      "\n"
      "NAME=keep\nVENDOR=v\nJUNK\nRELEASE=9\n"
      "NAME=partial\nVERSION=3\n";
  // fmemopen reads the string through a FILE. The cast only satisfies its non-const parameter,
  // since mode "r" does not write.
  FILE* in = fmemopen(const_cast<char*>(listing.data()), listing.size(), "r");
  ASSERT_NE(nullptr, in);
  CaptureReceiver rec;
  CAplInfo apl;
  apl.setReceiver(&rec);
  // readPackages returns the number of records written. The trailing "partial" block, which has no
  // RELEASE or VENDOR, yields no record, so the count is 4.
  EXPECT_EQ(4u, apl.readPackages(in));
  fclose(in);
  // Every record starts with an empty first field. The release is cut to 16 characters, so
  // "012345678901234567890" becomes "0123456789012345". The name's half-width letters are widened.
  std::vector<std::string> want = {
      ",\"bash\",\"5.1\",\"4\",\"Dist Vendor Inc.\"",
      ",\"" + bytes({0xA5, 0xAC}) + "x\",\"1\",\"0123456789012345\",\"(none) (none)\"",
      // An over-long line counts as one line; the vendor keeps 256 bytes.
      ",\"long\",\"2\",\"1\",\"" + std::string(256, 'v') + "\"",
      // Keys missing from a block keep the previous package's values; a
      // line without a key continues the field before it.
      ",\"keep\",\"2\",\"9\",\"v JUNK\"",
  };
  // Checked first so the loop below never indexes past the captured lines.
  ASSERT_EQ(want.size(), rec.lines.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(want[i], rec.lines[i]) << "record " << i;
}

// A field holding line breaks (a vendor text of two lines) stays in its own
// package: each line break becomes a blank, and later packages keep their
// own fields.
TEST(AplInfo, FieldsWithLineBreaksDoNotShiftLaterPackages) {
  struct Row {
    const char* what;
    std::string listing;
    std::vector<std::string> want;
  } rows[] = {
      {"two-line vendor",
       "NAME=a\nVERSION=1\nRELEASE=1\nVENDOR=Velta Linux\nExample Corp.\n"
       "NAME=b\nVERSION=2\nRELEASE=2\nVENDOR=Second\n"
       "NAME=c\nVERSION=3\nRELEASE=3\nVENDOR=Third\n",
       {",\"a\",\"1\",\"1\",\"Velta Linux Example Corp.\"", ",\"b\",\"2\",\"2\",\"Second\"",
        ",\"c\",\"3\",\"3\",\"Third\""}},
      {"three-line vendor of the last package",
       "NAME=a\nVERSION=1\nRELEASE=1\nVENDOR=x\nNAME=b\nVERSION=2\nRELEASE=2\nVENDOR="
       "one\ntwo\nthree\n",
       {",\"a\",\"1\",\"1\",\"x\"", ",\"b\",\"2\",\"2\",\"one two three\""}},
      {"continuation cut at the field's width",
       "NAME=a\nVERSION=1\nRELEASE=1\nVENDOR=" + std::string(250, 'v') + "\n" +
           std::string(20, 'w') + "\n",
       {",\"a\",\"1\",\"1\",\"" + std::string(250, 'v') + " " + std::string(5, 'w') + "\""}},
      {"lines before the first name are ignored",
       "stray\nNAME=a\nVERSION=1\nRELEASE=1\nVENDOR=v\n",
       {",\"a\",\"1\",\"1\",\"v\""}},
  };
  // In the cut row, 250 'v' plus a blank plus 5 'w' fill exactly the 256 bytes a vendor keeps.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FILE* in = fmemopen(const_cast<char*>(row.listing.data()), row.listing.size(), "r");
    ASSERT_NE(nullptr, in);
    CaptureReceiver rec;
    CAplInfo apl;
    apl.setReceiver(&rec);
    EXPECT_EQ(row.want.size(), apl.readPackages(in));
    fclose(in);
    EXPECT_EQ(row.want, rec.lines);
  }
}

// Every seventh vendor is 700 bytes, well over the 256 kept, so over-long lines cross chunk
// boundaries. The incomplete "tail" block is dropped, leaving 300 records.
TEST(AplInfo, PipeGivesTheSameRecordsAsAFileWhateverTheChunks) {
  std::string listing;
  for (int i = 0; i < 300; ++i) {
    listing += "NAME=p" + std::to_string(i) + "\nVERSION=1." + std::to_string(i) +
               "\nRELEASE=1\nVENDOR=" + std::string(i % 7 == 0 ? 700 : 10, 'v') + "\n";
  }
  listing += "NAME=tail\nVERSION=9";  // incomplete last block, no final newline
  FILE* in = fmemopen(const_cast<char*>(listing.data()), listing.size(), "r");
  CaptureReceiver fromFile;
  CAplInfo a;
  a.setReceiver(&fromFile);
  a.readPackages(in);
  fclose(in);
  ASSERT_EQ(300u, fromFile.lines.size());

  // Chunk sizes of 1, 7, 4096 and the whole listing check that reading from a pipe does not depend
  // on how the writes split the data.
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, listing.size()}) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      for (size_t at = 0; at < listing.size(); at += chunk) {
        // _exit skips the child's atexit handlers and stdio flushing, so buffers copied from the
        // parent are not written twice.
        if (write(fds[1], listing.data() + at, std::min(chunk, listing.size() - at)) < 0) _exit(1);
      }
      _exit(0);
    }
    // The parent must close its write end; otherwise the reader never sees end of file and blocks.
    close(fds[1]);
    CaptureReceiver fromPipe;
    CAplInfo b;
    b.setReceiver(&fromPipe);
    b.readPackagesFromPipe(fds[0]);
    close(fds[0]);
    int st = 0;
    // Reaps the child after the reader has drained the pipe.
    waitpid(child, &st, 0);
    EXPECT_EQ(fromFile.lines, fromPipe.lines) << "chunk " << chunk;
  }
}

TEST(AplInfo, FailedWriteStopsTheList) {
  std::string listing;
  for (int i = 0; i < 5; ++i)
    listing += "NAME=p" + std::to_string(i) + "\nVERSION=1\nRELEASE=1\nVENDOR=v\n";
  FILE* in = fmemopen(const_cast<char*>(listing.data()), listing.size(), "r");
  CaptureReceiver rec;
  // The third write answers -10, so readPackages stops and counts only the two records that were
  // stored.
  rec.failAfter = 2;
  CAplInfo apl;
  apl.setReceiver(&rec);
  EXPECT_EQ(2u, apl.readPackages(in));
  fclose(in);
  EXPECT_EQ(2u, rec.lines.size());
}

TEST(ResourceRC, MessagesByCodeAndName) {
  ResourceRC r;
  // A code and its name give the same text. NOERR, an unknown code such as -41 and an unknown name
  // all give an empty string.
  EXPECT_EQ("Memory error", r.message(MEMORY));
  EXPECT_EQ("Memory error", r.message("MEMORY"));
  EXPECT_EQ("Can not stat running information of another process ", r.message(PROCESS));
  EXPECT_EQ("VELTA timeout", r.message(127));
  EXPECT_EQ("", r.message(NOERR));
  EXPECT_EQ("", r.message(-41));
  EXPECT_EQ("", r.message("NOSUCH"));
  EXPECT_EQ("PIPEREAD", r.name(-14));
  // Each group lists codes that share one message text.
  for (auto same : {std::vector<int>{-2, -3}, {-9, -11, -12}, {-13, -14}, {-31, -34}}) {
    for (int c : same) EXPECT_EQ(r.message(same[0]), r.message(c)) << c;
  }
  int n = 0;
  // Entries are counted up to the kErrorCodeTableEnd sentinel; adding or removing an entry changes
  // the expected 42.
  for (const ErrorCodeEntry* e = kErrorCodeTable; e->code != kErrorCodeTableEnd; ++e) ++n;
  EXPECT_EQ(42, n);
}

TEST(SystemOut, PrintsLongTextsWholeAndNothingWhenSilenced) {
  FILE* f = tmpfile();
  ASSERT_NE(nullptr, f);
  SystemOut out(f);
  std::string big(3000, 'x');
  // 3000 characters must come out whole, not cut at a fixed buffer size.
  out.printf("%s%s (code=%d)\n", "*** Error: ", big.c_str(), -4);
  // set(1) suppresses both printf and writeLine until set(0). writeLine adds the newline itself.
  out.set(1);
  out.printf("hidden %d\n", 1);
  out.writeLine("hidden");
  out.set(0);
  out.writeLine("shown");
  // The stream is rewound to read back what was written into the temporary file.
  rewind(f);
  std::string got;
  char buf[1024];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) got.append(buf, n);
  fclose(f);
  EXPECT_EQ("*** Error: " + big + " (code=-4)\nshown\n", got);
}

}  // namespace

TEST(ResourceRC, AnswersThroughTheSharedMessageTableInterface) {
  ResourceRC table;
  // The same table is queried through its QuarnCommon::Resource base reference.
  QuarnCommon::Resource& r = table;
  EXPECT_STREQ("Memory error", r.getTextOrg(MEMORY));
  EXPECT_STREQ("Memory error", r.getTextOrg("MEMORY"));
  EXPECT_STREQ("Memory error", r.getText(MEMORY));  // no catalogue bound in this process
  EXPECT_STREQ("", r.getText(NOERR));
  // A null name gives an empty string rather than failing.
  EXPECT_STREQ("", r.getTextOrg(static_cast<const char*>(nullptr)));
}
