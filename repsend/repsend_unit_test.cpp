// Unit tests of rep_send's parsers and texts: size values, rep_send.conf,
// incident numbers, command-line options, shortened names, the size and time
// columns, the UTC offset and the guard of the temporary-directory removal.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "repsend.h"

namespace {

// Plain digits count as kilobytes, a kb suffix in any case also means kilobytes, and MB in any
// case multiplies by 1024, so "3MB" is 3072. Whitespace, a sign, a decimal point, GB, a bare M, an
// empty text, a missing number and a value too large to hold all give -1.
TEST(ConvSizeString, Values) {
  struct Row {
    const char* text;
    long kb;
  } rows[] = {
      {"0", 0},       {"2048", 2048}, {"100kb", 100},
      {"100KB", 100}, {"100Kb", 100}, {"3MB", 3072},
      {"1mb", 1024},  {"1mB", 1024},  {"", -1},
      {"10GB", -1},   {"MB", -1},     {" 3MB", -1},
      {"3 MB", -1},   {"3MBx", -1},   {"-1", -1},
      {"1.5MB", -1},  {"3M", -1},     {"99999999999999999999", -1},
  };
  for (const Row& r : rows) EXPECT_EQ(convSizeString(r.text), r.kb) << "row \"" << r.text << "\"";
}

// Absent keys leave the caller's defaults (2048 and 5120) untouched. Spaces around a whole line
// and a last line without a newline are accepted.
TEST(ConfText, Accepted) {
  struct Row {
    const char* text;
    long size, total;
  } rows[] = {
      {"", 2048, 5120},
      {"# comment\n\n   \n", 2048, 5120},
      {"MaxSendSize=100\n", 100, 5120},
      {"MaxSendTotal=1mb\n", 2048, 1024},
      {"  MaxSendSize=3MB  \nMaxSendTotal=9MB", 3072, 9216},
  };
  for (const Row& r : rows) {
    long size = 2048, total = 5120;
    EXPECT_EQ(parseConfText(r.text, strlen(r.text), &size, &total), 0) << r.text;
    EXPECT_EQ(size, r.size) << r.text;
    EXPECT_EQ(total, r.total) << r.text;
  }
}

// Every refused text must return 64. The cases are spaces around '=', a lowercase key, an unknown
// key, a stray line, a 300-character line, an embedded NUL, an empty value and negative or
// over-range values.
TEST(ConfText, Refused) {
  const std::string longLine = "# " + std::string(300, 'x') + "\n";
  const std::vector<std::string> rows = {
      "MaxSendSize=\n",
      "MaxSendSize=10GB\n",
      "MaxSendSize = 10\n",
      "maxsendsize=10\n",
      "Other=1\n",
      "MaxSendSize=10\nx\n",
      longLine,
      std::string("Max\0Size=1\n", 11),
      "MaxSendTotal=-5\n",
  };
  for (const std::string& r : rows) {
    long size = 2048, total = 5120;
    // r.size() passes the full length, so the row with the embedded NUL reaches the parser whole
    // instead of being cut at the NUL.
    EXPECT_EQ(parseConfText(r.data(), r.size(), &size, &total), 64) << "row \"" << r << "\"";
  }
}

// Accepted numbers are 1 to 13 characters of letters, digits and hyphens, including a lone "-".
// Thirteen characters pass and fourteen fail. A space, underscore, semicolon, dot, non-ASCII
// bytes, an empty string or a null pointer give -1.
TEST(IncidentNumber, Form) {
  struct Row {
    const char* no;
    int ok;
  } rows[] = {
      {"A-1", 0},    {"1234567890123", 0},   {"abc-DEF-9", 0}, {"-", 0},
      {"", -1},      {"12345678901234", -1}, {"AB 12", -1},    {"AB_12", -1},
      {"AB;rm", -1}, {"\xa4\xa2", -1},       {"A.1", -1},
  };
  for (const Row& r : rows) EXPECT_EQ(checkIncidentNo(r.no), r.ok) << "row \"" << r.no << "\"";
  EXPECT_EQ(checkIncidentNo(nullptr), -1);
}

// Only the first line counts, with CR LF handled like LF. The buffer receives the line even when
// it is rejected: "AB C" is copied but still gives -1.
TEST(IncidentNumber, FromFileText) {
  struct Row {
    const char* text;
    int ok;
    const char* no;
  } rows[] = {
      {"ABC-1\n", 0, "ABC-1"}, {"ABC-1\r\nnext\n", 0, "ABC-1"},
      {"ABC-1", 0, "ABC-1"},   {"\nABC\n", -1, ""},
      {"AB C\n", -1, "AB C"},  {"12345678901234\n", -1, "12345678901234"},
  };
  for (const Row& r : rows) {
    char buf[256];
    EXPECT_EQ(incidentFromText(r.text, buf, sizeof buf), r.ok) << r.text;
    EXPECT_STREQ(buf, r.no) << r.text;
  }
}

// The number is the text after "launcher_" in the base name, up to its first dot; a name without a
// suffix works, and an underscore in a directory is ignored. The buffer is compared only on
// success.
TEST(IncidentNumber, FromLauncherPath) {
  struct Row {
    const char* path;
    int ok;
    const char* no;
  } rows[] = {
      {"/root/launcher_ABC123.run", 0, "ABC123"},
      {"launcher_ABC-1.x.run", 0, "ABC-1"},
      {"/a_b/launcher_Q9.run", 0, "Q9"},
      {"launcher_ABC123", 0, "ABC123"},
      {"/root/launcher.run", -1, ""},
      {"launcher_.run", -1, ""},
      {"launcher_ABC 1.run", -1, ""},
      {"launcher_12345678901234.run", -1, ""},
      {"", -1, ""},
  };
  for (const Row& r : rows) {
    char buf[256] = "";
    EXPECT_EQ(incidentFromLauncher(r.path, buf, sizeof buf), r.ok) << r.path;
    if (r.ok == 0) {
      EXPECT_STREQ(buf, r.no) << r.path;
    }
  }
  EXPECT_EQ(incidentFromLauncher(nullptr, nullptr, 0), -1);
}

// Runs parseOption on words after "rep_send" with fresh defaults.
int parse(std::vector<std::string> words) {
  // Freeing and then zeroing gParam drops the state of the previous call. The program path lies in
  // a directory that does not exist, so nothing beside the program is found.
  freeParam();
  memset(&gParam, 0, sizeof gParam);
  initParam("/nonexistent-dir/rep_send");
  words.insert(words.begin(), "rep_send");
  std::vector<char*> argv;
  // argv points into the by-value copy `words`, which outlives the call; the trailing nullptr ends
  // argv as main would see it.
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  return parseOption(static_cast<int>(words.size()), argv.data());
}

// 0 is success, 65 is a bad option, and 81 is -z, -1 or -u when no qvextract exists beside the
// program. With -Z first, the -x and extra word that would otherwise give 65 are accepted.
TEST(Options, Results) {
  struct Row {
    std::vector<std::string> words;
    int result;
  } rows[] = {
      {{}, 0},
      {{"-F", "a", "-I", "X-1", "-L", "100:1mb", "-s", "-R"}, 0},
      {{"-L", "10GB"}, 65},
      {{"-L", "100:"}, 65},
      {{"-A", "x"}, 65},
      {{"-x"}, 65},
      {{"-F"}, 65},
      {{"-F", "a", "extra"}, 65},
      {{"-Z", "-x", "extra"}, 0},
      {{"-z"}, 81},  // no qvextract beside the program
      {{"-1"}, 81},
      {{"-u"}, 81},
      {{"-x", "-z"}, 81},
      {{"-s"}, 0},
  };
  for (const Row& r : rows) {
    std::string name;
    for (const std::string& w : r.words) name += w + " ";
    EXPECT_EQ(parse(r.words), r.result) << "row: " << name;
  }
}

TEST(Options, LimitsModesAndFiles) {
  // A single -L value sets both limits; "a:b" sets the per-file and total limits separately.
  // Repeating "-F a" keeps one entry, so three -F give 2 files.
  ASSERT_EQ(parse({"-L", "3MB"}), 0);
  EXPECT_EQ(gParam.maxSize, 3072);
  EXPECT_EQ(gParam.maxTotal, 3072);
  ASSERT_EQ(parse({"-L", "100:1mb"}), 0);
  EXPECT_EQ(gParam.maxSize, 100);
  EXPECT_EQ(gParam.maxTotal, 1024);
  ASSERT_EQ(parse({"-F", "a", "-F", "b", "-F", "a"}), 0);
  EXPECT_EQ(vcSize(&gParam.files), 2);

  // The resulting mode does not depend on switch order; it follows a priority of -z (101) over -1
  // (102) over -s (104) over -u (103), and 100 with none of them. silent is 1 exactly when -s is
  // given, even when -z or -1 decides the mode.
  struct Row {
    std::vector<std::string> words;
    int mode;
    int silent;
  } rows[] = {
      {{"-Z"}, 100, 0},
      {{"-Z", "-s"}, 104, 1},
      {{"-Z", "-z", "-s"}, 101, 1},
      {{"-Z", "-1", "-s"}, 102, 1},
      {{"-Z", "-s", "-1"}, 102, 1},
      {{"-Z", "-z", "-1"}, 101, 0},
      {{"-Z", "-s", "-u"}, 104, 1},
      {{"-Z", "-1", "-u"}, 102, 0},
      {{"-Z", "-u", "-s"}, 104, 1},
      {{"-Z", "-u"}, 103, 0},
      {{"-Z", "-u", "-z"}, 101, 0},
  };
  for (const Row& r : rows) {
    std::string name;
    for (const std::string& w : r.words) name += w + " ";
    EXPECT_EQ(parse(r.words), 0) << name;
    EXPECT_EQ(gParam.extractMode, r.mode) << name;
    EXPECT_EQ(gParam.silent, r.silent) << name;
  }
}

// Words are split on spaces, tabs and newlines; a null or blank text changes nothing and returns
// 0. hasCancelSwitch matches only a whole word "-C", so "-CC" does not count.
TEST(Options, EnvironmentText) {
  parse({});
  EXPECT_EQ(parseExportOption(nullptr), 0);
  EXPECT_EQ(parseExportOption(" \t\n "), 0);
  EXPECT_EQ(parseExportOption("\t-L\n 3MB   -I\tQ-1 "), 0);
  EXPECT_EQ(gParam.maxSize, 3072);
  EXPECT_STREQ(gParam.incidentNo, "Q-1");
  EXPECT_EQ(parseExportOption("-L 10GB"), 65);
  EXPECT_EQ(parseExportOption("stray"), 65);

  EXPECT_EQ(hasCancelSwitch("-C"), 1);
  EXPECT_EQ(hasCancelSwitch("  -x\t-C "), 1);
  EXPECT_EQ(hasCancelSwitch("-CC"), 0);
  EXPECT_EQ(hasCancelSwitch(""), 0);
  EXPECT_EQ(hasCancelSwitch(nullptr), 0);
}

// Only "extract.tar" followed by a dot becomes "ext.tar.", and the result is 1. A name without
// that sequence is copied unchanged with 0, including one that ends in "extract.tar".
TEST(ShortenedName, Table) {
  struct Row {
    const char* in;
    int changed;
    const char* out;
  } rows[] = {
      {"result20080101120000extract.tar.gz", 1, "result20080101120000ext.tar.gz"},
      {"result20080101120000extract.tar.", 1, "result20080101120000ext.tar."},
      {"result20080101120000.tar.gz", 0, "result20080101120000.tar.gz"},
      {"result20080101120000extract.tar", 0, "result20080101120000extract.tar"},
      {"a extract.tar.b", 1, "a ext.tar.b"},
  };
  for (const Row& r : rows) {
    char buf[256];
    EXPECT_EQ(shortenedName(r.in, buf, sizeof buf), r.changed) << r.in;
    EXPECT_STREQ(buf, r.out) << r.in;
  }
}

// These rows probe the boundaries of arcSizeText: kilobytes round up through 1024 KB, 1025 KB
// switches to MB, and the tenths carry into the whole megabytes.
TEST(ArchiveColumns, SizeText) {
  struct Row {
    long long bytes;
    const char* text;
  } rows[] = {
      {0, " 0KB "},
      {1, " 1KB "},
      {1000 * 1024LL, " 1000KB "},
      {1024 * 1024LL, " 1024KB "},
      {1024 * 1024LL + 1, " 1025KB "},
      {1025 * 1024LL, " 1.0MB "},
      {1536 * 1024LL, " 1.5MB "},
      {1536 * 1024LL + 7, " 1.6MB "},
      {2048 * 1024LL, " 2.0MB "},
      {2048 * 1024LL + 5, " 2.0MB "},           // whole megabytes: the tenths stay 0
      {(2048 + 1023) * 1024LL + 1, " 3.0MB "},  // tenths reach 10
      {(2048 + 1023) * 1024LL, " 2.9MB "},
  };
  for (const Row& r : rows) {
    char buf[64];
    arcSizeText(r.bytes, buf, sizeof buf);
    EXPECT_STREQ(buf, r.text) << "bytes " << r.bytes;
  }
}

// The fields come from fixed offsets after "result", and the padded text is exactly 21 characters.
TEST(ArchiveColumns, TimeText) {
  char buf[64];
  getArcMKTime("result20080102030405.tar.gz", buf, sizeof buf);
  EXPECT_STREQ(buf, " 2008/01/02 03:04:05 ");
  EXPECT_EQ(strlen(buf), 21u);
}

// The limits are inclusive: exactly 2048 KB passes and one byte more fails. Adding a missing file
// makes the whole list fail. Three 2000 KB files total 6000 KB, above the default 5120, and pass
// once maxTotal is 6000.
TEST(SizeCheck, InclusiveLimits) {
  char dir[] = "/tmp/repsend-unit-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  parse({});
  struct Row {
    long long bytes;
    int ok;
  } rows[] = {{2048 * 1024LL, 0}, {2048 * 1024LL + 1, -1}, {0, 0}};
  for (const Row& r : rows) {
    std::string f = std::string(dir) + "/f";
    FILE* fp = fopen(f.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fclose(fp);
    ASSERT_EQ(truncate(f.c_str(), r.bytes), 0);
    Vc v;
    vcInit(&v);
    vcAdd(&v, f.c_str());
    EXPECT_EQ(checkSendSize(&v), r.ok) << "bytes " << r.bytes;
    vcAdd(&v, "/nonexistent/file");
    EXPECT_EQ(checkSendSize(&v), -1) << "missing file";
    vcFree(&v);
    unlink(f.c_str());
  }
  // Total: three files of 2000 KB pass one by one but not together.
  Vc v;
  vcInit(&v);
  for (int i = 0; i < 3; ++i) {
    std::string f = std::string(dir) + "/t" + std::to_string(i);
    FILE* fp = fopen(f.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fclose(fp);
    ASSERT_EQ(truncate(f.c_str(), 2000 * 1024LL), 0);
    vcAdd(&v, f.c_str());
  }
  EXPECT_EQ(checkSendSize(&v), -1);
  gParam.maxTotal = 6000;
  EXPECT_EQ(checkSendSize(&v), 0);
  for (int i = 0; i < 3; ++i) unlink(vcGet(&v, i));
  vcFree(&v);
  rmdir(dir);
}

// POSIX TZ strings count west as positive, so "JST-9" must yield +9 hours east (32400 s) and the
// tail "+0900". The event text must be 24 characters, with ±HHMM from offset 19 and '-' at offset
// 10.
TEST(UtcOffset, Zones) {
  struct Row {
    const char* tz;
    long offset;
    const char* tail;
  } rows[] = {
      {"UTC0", 0, "+0000"},
      {"JST-9", 9 * 3600, "+0900"},
      {"NST3:30", -(3 * 3600 + 1800), "-0330"},
      {"XST0:30", -1800, "-0030"},
      {"YST-13:45", 13 * 3600 + 45 * 60, "+1345"},
      {"ZST11", -11 * 3600, "-1100"},
  };
  // TZ is saved and restored afterwards, with tzset, so later tests see the original zone.
  const char* old = getenv("TZ");
  std::string saved = old ? old : "";
  // 2008-12-31 23:30:00 UTC: the local date differs from UTC's in most rows.
  const time_t t = 1230766200;
  for (const Row& r : rows) {
    setenv("TZ", r.tz, 1);
    tzset();
    EXPECT_EQ(getUTCOffset(t), r.offset) << r.tz;
    char buf[64];
    eventTimeText(t, buf, sizeof buf);
    std::string s = buf;
    EXPECT_EQ(s.size(), 24u) << s;
    EXPECT_EQ(s.substr(19), r.tail) << r.tz << ": " << s;
    EXPECT_EQ(s[10], '-') << s;
  }
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(RemoveTmpDir, RefusesAnythingButTheRecordedDirectory) {
  parse({});
  char dir[] = "/tmp/rep_send.unitXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string link = std::string(dir) + "-link";
  ASSERT_EQ(symlink(dir, link.c_str()), 0);
  const char* refused[] = {nullptr, "", "/etc", "/tmp", "/tmp/", "/tmpx/a", "/tmp/../etc"};
  strlcpy(gParam.tmpDir, dir, sizeof gParam.tmpDir);
  // Each refused path, including null, "/tmp", a prefix look-alike and "..", must return -1 while
  // the real directory is recorded.
  for (const char* p : refused) EXPECT_EQ(removeTmpDir(p), -1) << (p ? p : "NULL");
  // A link, and the directory while another is recorded.
  strlcpy(gParam.tmpDir, link.c_str(), sizeof gParam.tmpDir);
  // A symlink is refused even when it is the recorded path, and the real directory is refused
  // while another path is recorded. Only the recorded real directory is removed.
  EXPECT_EQ(removeTmpDir(link.c_str()), -1);
  EXPECT_EQ(removeTmpDir(dir), -1);
  struct stat st;
  EXPECT_EQ(stat(dir, &st), 0) << "removed although refused";
  unlink(link.c_str());
  strlcpy(gParam.tmpDir, dir, sizeof gParam.tmpDir);
  EXPECT_EQ(removeTmpDir(dir), 0);
  EXPECT_NE(stat(dir, &st), 0);
  // The record is cleared so later tests cannot act on a directory that is gone.
  gParam.tmpDir[0] = '\0';
}

}  // namespace
