// In-process tests of quarnics' pieces: the event text field writer, the
// notify texts, the log-line choice, the message file reader, the command
// line and the refresh command. Each test process has a private root
// (test_root.cpp) with the log in ROOT/var/log/velta/quarn/log/quarn.log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "log.h"
#include "sendeventbase.h"
#include "sendeventsingle.h"
#include "test_root.h"

namespace {

using commontest::freshDir;
using commontest::writeFile;

// Log path inside the test's private root. commontest::at maps it to the real file, and SetUp
// empties that file so each check sees only the current case's lines.
const std::string kLog = "/var/log/velta/quarn/log/quarn.log";

class EventSend : public ::testing::Test {
 protected:
  // Table-driven tests call SetUp again for each row. The log is emptied and logging
  // re-initialised per row, so logged() cannot match a line left by an earlier row.
  void SetUp() override {
    writeFile(commontest::at(kLog), "");
    // The form is set before init, so the log opens in quarnics' form, whose 26-character line
    // head logTexts strips.
    gLog.setForm(CLog::kQuarnics);
    gLog.init("eventsend_unit_test");
  }
  // Log texts without time and process id.
  static std::vector<std::string> logTexts() {
    std::vector<std::string> out;
    // The first 26 characters of each line are the head. A shorter line is kept whole rather than
    // cut, so it can still be matched.
    for (const std::string& l : commontest::readLines(commontest::at(kLog)))
      out.push_back(l.size() >= 26 ? l.substr(26) : l);
    return out;
  }
  // Matches a whole line text exactly, not a substring, so expected texts must include trailing
  // blanks and the method name in parentheses.
  static bool logged(const std::string& text) {
    auto t = logTexts();
    return std::find(t.begin(), t.end(), text) != t.end();
  }
};

// ---- convStr ---------------------------------------------------------------

// Appends `value` with convStr to a text of `prefill` characters; returns
// what was appended.
std::string appended(size_t prefill, const std::string& value, bool comma, size_t dstSize = 897) {
  // The buffer starts all NUL, so the prefill of 'x' forms a NUL-terminated text of that length,
  // and convStr appends at its end. 2048 bytes leaves room for any dstSize used here.
  std::vector<char> buf(2048, '\0');
  std::fill(buf.begin(), buf.begin() + static_cast<long>(prefill), 'x');
  CSendEventBase::convStr(buf.data(), dstSize, value.c_str(), comma);
  std::string all(buf.data());
  // The prefilled text must come back untouched; only what follows it is returned.
  EXPECT_EQ(all.substr(0, prefill), std::string(prefill, 'x'));
  return all.substr(prefill);
}

// The rows pin down the bound. With dstSize 897 the text may grow to 896 characters, so the room
// is 896 minus prefill. At prefill 891 the room is 5, exactly "\"abc\"" with no comma. At 892 it
// is 4, and nothing is written, not even the comma. At 890 (room 6) "abcdefgh" is cut to
// "\"abcd\"" and the cut is logged. A dstSize of 895 writes nothing, while 896 is still used.
TEST_F(EventSend, ConvStrWritesQuotedFieldsWithinTheBound) {
  // Each row gives a value appended after prefill characters, whether a comma is wanted, the size
  // handed to convStr, the expected appended text, and whether the string convert error line must
  // appear.
  struct Row {
    const char* name;
    size_t prefill;
    std::string value;
    bool comma;
    size_t dstSize;
    std::string want;
    bool cutLogged;
  } rows[] = {
      {"plain value and comma", 0, "abc", true, 897, "\"abc\",", false},
      {"last field, no comma", 10, "abc", false, 897, "\"abc\"", false},
      {"empty value gives only the comma", 0, "", true, 897, ",", false},
      {"empty value, no comma: nothing", 0, "", false, 897, "", false},
      {"quotes doubled", 0, "say \"hi\"", true, 897, "\"say \"\"hi\"\"\",", false},
      {"buffer below 896: nothing", 0, "abc", true, 895, "", false},
      {"buffer of 896 still used", 0, "abc", true, 896, "\"abc\",", false},
      {"fewer than 5 left: not even the comma", 892, "a", true, 897, "", false},
      {"exactly 5 left", 891, "abc", true, 897, "\"abc\"", false},
      {"value fills the room exactly", 886, "12345678", false, 897, "\"12345678\"", false},
      {"cut at the bound", 890, "abcdefgh", true, 897, "\"abcd\"", true},
      {"bound after a doubled pair", 890, "ab\"d", true, 897, "\"ab\"\"\"", true},
      {"bound inside a doubled pair", 890, "abc\"d", true, 897, "\"abc\",", true},
      {"long value from an empty text", 0, std::string(2000, 'v'), true, 897,
       "\"" + std::string(894, 'v') + "\"", true},
  };
  // In "bound inside a doubled pair" the room of 6 cannot take the opening quote, "abc", both
  // halves of the pair and the closing quote (7 characters). So the value stops before the pair,
  // and the comma still fits: 1+3+1+1 = 6. In "bound after a doubled pair" the pair fits whole and
  // the comma is dropped.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // SetUp empties the log, so the cut check below reflects this row alone.
    SetUp();
    EXPECT_EQ(appended(r.prefill, r.value, r.comma, r.dstSize), r.want);
    // The error line is expected exactly for the rows whose value did not fit whole.
    EXPECT_EQ(logged("string convert error (CSendEventBase::convStr)"), r.cutLogged);
  }
}

// Whatever the room and wherever the quotes fall, the text stays within 896
// characters and every field still reads as a quoted value with its inner
// quotes doubled.
TEST_F(EventSend, ConvStrNeverLeavesASingleQuote) {
  // The regex accepts an optional quoted field, whose inside is any non-quote character or a
  // doubled quote, then an optional comma. An empty string also matches, as when no room is left;
  // a lone quote inside fails it.
  const std::regex field("(\"([^\"]|\"\")*\")?,?");
  const std::vector<std::string> values = {"\"",         "\"\"\"\"\"\"\"",     "a\"b\"c\"d\"e",
                                           "\"\"x\"\"y", std::string(30, '"'), "ab\"\"\"cd"};
  // Prefill runs from 860 to 897, taking the room from 36 characters down to none. With values
  // made of runs of quotes, the bound falls at every position inside and between pairs.
  for (size_t prefill = 860; prefill <= 897; ++prefill) {
    for (const std::string& v : values) {
      for (bool comma : {true, false}) {
        std::vector<char> buf(2048, '\0');
        // The fill is capped at 896 because that is already a full text for dstSize 897; prefill
        // 897 repeats the full case.
        std::fill(buf.begin(), buf.begin() + static_cast<long>(std::min<size_t>(prefill, 896)),
                  'x');
        // before is taken from the real text length, which differs from prefill only at 897.
        size_t before = strlen(buf.data());
        CSendEventBase::convStr(buf.data(), 897, v.c_str(), comma);
        std::string all(buf.data());
        // The whole text, prefill included, must never exceed 896 characters, whatever was
        // appended.
        ASSERT_LE(all.size(), 896u) << prefill << " " << v;
        std::string add = all.substr(before);
        EXPECT_TRUE(std::regex_match(add, field))
            << "prefill " << prefill << " value " << v << ": " << add;
      }
    }
  }
}

// ---- notify texts ------------------------------------------------------------

TEST_F(EventSend, IncidentTextNamesPartAndTotal) {
  // The incident text quotes IncidentNumber and HostName, then the part and total passed in, as
  // KEY="value" fields joined by commas.
  CSendEventBase s;
  s.setParam("IncidentNumber", "1234-ABC");
  s.setParam("HostName", "host-a");
  EXPECT_EQ(s.buildIncidentText(2, 3),
            "INCNO=\"1234-ABC\",HOSTNAME=\"host-a\",PART=\"2\",TOTAL=\"3\"");
  // A 3000-character number overflows the text; the result stops at 2047 characters instead of
  // growing with the value.
  s.setParam("IncidentNumber", std::string(3000, '9'));
  EXPECT_EQ(s.buildIncidentText(1, 1).size(), 2047u);
}

TEST_F(EventSend, EventTextFieldsInOrder) {
  // freshDir gives an empty directory per name, so files from other tests cannot change which log
  // file is found.
  const std::string dir = freshDir("evtext");
  // The file's first line is a comment, so the second line, whose quotes must be doubled, is the
  // one expected in the text.
  writeFile(dir + "/node.syslog.txt", "# header\nkernel: disk \"sda\" failed\nsecond line\n");
  CSendEventBase s;
  const char* const params[][2] = {{"Time", "2026/12/12 10:00:00 +0900"},
                                   {"Label", "VELTA Sendlog"},
                                   {"HostName", "host-a(PartitionNo=3)"},
                                   {"OSType", "Linux"},
                                   {"OSName", "velta-release"},
                                   {"OSVersion", "9-1"},
                                   {"PkgName", "WTP"},
                                   {"MsgType", "E"},
                                   {"MsgID", ""},
                                   {"SendType", "err"},
                                   {"EventID", "0000"},
                                   {"PartitionName", "host-a"}};
  for (const auto& p : params) s.setParam(p[0], p[1]);
  // Fields come in a fixed order: Time, an empty field, Label, HostName, OSType, OSName,
  // OSVersion, PkgName, MsgType, then MsgID. MsgID is empty here, so it gives only its comma.
  // SendType, EventID and PartitionName are set but do not appear.
  const std::string head =
      "\"2026/12/12 10:00:00 +0900\",,\"VELTA "
      "Sendlog\",\"host-a(PartitionNo=3)\",\"Linux\",\"velta-release\","
      "\"9-1\",\"WTP\",\"E\",,";
  // With no log file in the list, the last field is the fixed text "Software Log".
  EXPECT_EQ(s.buildEventText({dir + "/a.txt"}), head + "\"Software Log\"");
  // a.txt is not a log file, so the search goes on to node.syslog.txt. Its first non-comment line
  // appears with the inner quotes doubled.
  EXPECT_EQ(s.buildEventText({dir + "/a.txt", dir + "/node.syslog.txt"}),
            head + "\"kernel: disk \"\"sda\"\" failed\"");
  s.setParam("MsgID", "QRN00001E");
  // The listed log file cannot be opened, so the last field is an empty value without a comma.
  // That adds nothing, and the text ends with the comma after MsgID.
  EXPECT_EQ(s.buildEventText({dir + "/missing.apllog.txt"}),
            "\"2026/12/12 10:00:00 +0900\",,\"VELTA "
            "Sendlog\",\"host-a(PartitionNo=3)\",\"Linux\",\"velta-release\","
            "\"9-1\",\"WTP\",\"E\",\"QRN00001E\",");
}

TEST_F(EventSend, SyslogLineChoice) {
  const std::string dir = freshDir("syslog");
  // Two comment lines, one ending in CRLF, come before the first real line, whose CR must not be
  // kept.
  writeFile(dir + "/a.syslog.txt", "#c1\n#c2\r\nfirst real\r\nsecond\n");
  writeFile(dir + "/b.apllog.txt", "app line\n");
  writeFile(dir + "/comments.syslog.txt", "# only\n# comments\n");
  // After the comment comes an empty line. It counts as the first line, so the result is "" rather
  // than "later".
  writeFile(dir + "/empty-first.syslog.txt", "#c\n\nlater\n");
  // A comment of over 3000 characters must be skipped as a whole, so that the result is "real".
  writeFile(dir + "/long-comment.syslog.txt", "#" + std::string(3000, 'c') + "tail\nreal\n");
  // A single 1500-character line; only its first 1022 characters are kept.
  writeFile(dir + "/long.syslog.txt", std::string(1500, 'L') + "\n");
  const std::string fifo = dir + "/fifo.syslog.txt";
  // A FIFO named like a log file. Opening it for reading would wait for a writer, so the row
  // expects an open error and no read.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // "first matching path wins": the first listed path holding a log name is used. "name anywhere
  // in the path": b.apllog.txt.gz matches too; it does not exist, so the result is empty and an
  // open error is logged.
  struct Row {
    const char* name;
    std::vector<std::string> files;
    std::string want;
    bool openError;
  } rows[] = {
      {"no log file listed", {dir + "/x.txt", dir + "/syslog.txt"}, "Software Log", false},
      {"first non-comment line", {dir + "/x.txt", dir + "/a.syslog.txt"}, "first real", false},
      {"application log", {dir + "/b.apllog.txt"}, "app line", false},
      {"first matching path wins",
       {dir + "/b.apllog.txt", dir + "/a.syslog.txt"},
       "app line",
       false},
      {"name anywhere in the path", {dir + "/b.apllog.txt.gz"}, "", true},
      {"only comments", {dir + "/comments.syslog.txt"}, "", false},
      {"an empty line is a line", {dir + "/empty-first.syslog.txt"}, "", false},
      {"a long comment stays one comment", {dir + "/long-comment.syslog.txt"}, "real", false},
      {"cut to 1022 characters", {dir + "/long.syslog.txt"}, std::string(1022, 'L'), false},
      {"missing file", {dir + "/gone.syslog.txt"}, "", true},
      {"a FIFO is not read", {fifo}, "", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetUp();
    // out starts as "stale", and every row expects it replaced, with "" when nothing is found or
    // the file cannot be opened.
    std::string out = "stale";
    CSendEventBase::getSyslogLine(r.files, out);
    EXPECT_EQ(out, r.want);
    bool err = false;
    // Any log line beginning with the open-error prefix counts; the file name after it is not
    // checked.
    for (const std::string& t : logTexts())
      err = err || t.rfind("syslogfile open error.FILE=", 0) == 0;
    EXPECT_EQ(err, r.openError);
  }
}

// ---- message files -------------------------------------------------------------

const char kEventFile[] =
    "EventID=0000\nTime=2026/12/12 10:00:00 +0900\nLabel=VELTA "
    "Sendlog\nOSType=Linux\nOSName=velta-release\n"
    "OSVersion=9-1\nPkgName=WTP\nMsgType=E\nMsgID=\nSendType=err\nHostName=host-a(PartitionNo=3)\n"
    "PartitionName=host-a\n";
const char kIncidentFile[] =
    "IncidentNumber=1234-ABC\nCollectionTime=2026/12/12 "
    "10:00:00\nHostName=host-a\nPartitionName=host-a\n";

// Removes the first occurrence of LINE followed by a line end. A text without it comes back
// unchanged.
std::string without(const std::string& text, const std::string& line) {
  std::string out = text;
  size_t pos = out.find(line + "\n");
  if (pos != std::string::npos) out.erase(pos, line.size() + 1);
  return out;
}

TEST_F(EventSend, MessageFilesThatAreRead) {
  // type is the event type the parse sets: 2 for an incident file, 3 for an event file whose
  // SendType is exactly "err", and 4 for any other SendType. The comparison is case-sensitive, so
  // "ERR" gives 4.
  struct Row {
    const char* name;
    bool event;
    std::string content;
    const char* key;
    std::string value;
    int type;
  } rows[] = {
      {"event file as rep_send writes it", true, kEventFile, "HostName", "host-a(PartitionNo=3)",
       3},
      {"incident file as rep_send writes it", false, kIncidentFile, "IncidentNumber", "1234-ABC",
       2},
      {"SendType other than err", true, without(kEventFile, "SendType=err") + "SendType=warn\n",
       "SendType", "warn", 4},
      {"SendType ERR in capitals", true, without(kEventFile, "SendType=err") + "SendType=ERR\n",
       "SendType", "ERR", 4},
      {"no MsgID line at all", true, without(kEventFile, "MsgID="), "MsgID", "", 3},
      {"a key given twice keeps the later value", true, std::string(kEventFile) + "Label=Again\n",
       "Label", "Again", 3},
      {"value holding = and blanks", true,
       without(kEventFile, "Label=VELTA Sendlog") + "Label= a=b \n", "Label", " a=b ", 3},
      {"CRLF line ends", false,
       std::regex_replace(std::string(kIncidentFile), std::regex("\n"), "\r\n"), "HostName",
       "host-a", 2},
      {"comments and blank lines", false,
       std::string("# made by hand\n\n") + kIncidentFile + "\n#end", "HostName", "host-a", 2},
      {"last line without line end", false,
       "HostName=h\nPartitionName=p\nCollectionTime=t\nIncidentNumber=9", "IncidentNumber", "9", 2},
      {"a comment longer than 1024 bytes stays a comment", false,
       "#" + std::string(1100, 'c') + "Colour=red\n" + kIncidentFile, "HostName", "host-a", 2},
      {"a value longer than 1024 bytes is read whole", false,
       without(kIncidentFile, "CollectionTime=2026/12/12 10:00:00") +
           "CollectionTime=" + std::string(1500, 't') + "HostName=x\n",
       "CollectionTime", std::string(1500, 't') + "HostName=x", 2},
      {"a line of exactly 4095 bytes is read whole", false,
       without(kIncidentFile, "CollectionTime=2026/12/12 10:00:00") +
           "CollectionTime=" + std::string(4080, 't') + "\n",
       "CollectionTime", std::string(4080, 't'), 2},
      {"a comment of any length is skipped", false,
       "#" + std::string(100000, 'c') + "\n" + kIncidentFile, "HostName", "host-a", 2},
  };
  // In the 1024-byte rows, "HostName=x" sits on the same line as the long value. It must end up
  // inside CollectionTime's value, not be stored as HostName. In the 4095-byte row the key and "="
  // take 15 bytes and the value 4080.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetUp();
    const std::string path = freshDir("msg") + "/msg";
    writeFile(path, r.content);
    CSendEventBase s;
    // parseQuarnEventMsg checks against the event keywords and parseQuarnMsg against the incident
    // keywords; both return 0 on success.
    int rc = r.event ? s.parseQuarnEventMsg(path.c_str()) : s.parseQuarnMsg(path.c_str());
    // On failure the log texts are printed to show which refusal fired.
    EXPECT_EQ(rc, 0) << ::testing::PrintToString(logTexts());
    EXPECT_EQ(s.getParam(r.key), r.value);
    EXPECT_EQ(s.getEventType(), r.type);
    // Every stored parameter must be a keyword of the kind of file read.
    for (const auto& kv : s.params()) {
      const auto& known =
          r.event ? CSendEventBase::eventKeywords() : CSendEventBase::incidentKeywords();
      EXPECT_NE(std::find(known.begin(), known.end(), kv.first), known.end()) << kv.first;
    }
  }
}

TEST_F(EventSend, MessageFilesThatAreRefused) {
  const std::string dir = freshDir("refused");
  struct Row {
    const char* name;
    bool event;
    std::string content;  // "<missing>": no file; "<dir>": a directory
    std::string logLine;  // "%p" stands for the path
  } rows[] = {
      {"missing file", true, "<missing>", "%p not found.(CSendEventBase::parseMsgCommon)"},
      {"a directory", false, "<dir>", "%p not found.(CSendEventBase::parseMsgCommon)"},
      {"only comments and blanks: first keyword missing", true, "# x\n\n#y\n",
       "%p parameter error.(CSendEventBase::parseQuarnMsg)"},
      {"incident file without its number", false, without(kIncidentFile, "IncidentNumber=1234-ABC"),
       "%p parameter error.(CSendEventBase::parseQuarnMsg)"},
      {"event file without Label", true, without(kEventFile, "Label=VELTA Sendlog"),
       "%p parameter error.(CSendEventBase::parseQuarnMsg)"},
      {"empty Label", true, without(kEventFile, "Label=VELTA Sendlog") + "Label=\n",
       "Label value error.(CSendEventBase::parseMsgCommon)"},
      {"wrong keyword", false, std::string(kIncidentFile) + "Colour=red\n",
       "Colour Keyword error.(CSendEventBase::parseMsgCommon)"},
      {"keyword of the other file", false, std::string(kIncidentFile) + "Label=x\n",
       "Label Keyword error.(CSendEventBase::parseMsgCommon)"},
      {"keys are case-sensitive", false, std::string(kIncidentFile) + "hostname=x\n",
       "hostname Keyword error.(CSendEventBase::parseMsgCommon)"},
      {"blank before =", true, std::string(kEventFile) + "Time =x\n",
       "Time  Keyword error.(CSendEventBase::parseMsgCommon)"},
      {"line without =", false, std::string(kIncidentFile) + "garbage\n",
       "garbage format error.(CSendEventBase::parseMsgCommon)"},
      {"indented comment is no comment", true, std::string("  # note\n") + kEventFile,
       "  # note format error.(CSendEventBase::parseMsgCommon)"},
      {"NUL byte in a line", false, std::string(kIncidentFile) + std::string("HostName=a\0b\n", 13),
       "line 5 of %p holds a NUL byte.(CSendEventBase::parseMsgCommon)"},
      {"a line longer than 4095 bytes", false,
       std::string(kIncidentFile) + "HostName=" + std::string(4087, 'h') + "\n",
       "line 5 of %p is longer than 4095 bytes.(CSendEventBase::parseMsgCommon)"},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetUp();
    // Each row gets its own path m1, m2, …, so a directory made by one row never meets another
    // row's file.
    const std::string path = dir + "/m" + std::to_string(++n);
    if (r.content == "<dir>")
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    else if (r.content != "<missing>")
      writeFile(path, r.content);
    CSendEventBase s;
    int rc = r.event ? s.parseQuarnEventMsg(path.c_str()) : s.parseQuarnMsg(path.c_str());
    // Every refusal returns 68.
    EXPECT_EQ(rc, 68);
    // A refused event file leaves the event type at 0, while the incident parse reports 2 even
    // when it refuses the file.
    EXPECT_EQ(s.getEventType(), r.event ? 0 : 2);
    // %p in the expected line becomes this row's path.
    std::string want = std::regex_replace(r.logLine, std::regex("%p"), path);
    EXPECT_TRUE(logged(want)) << want << "\n" << ::testing::PrintToString(logTexts());
  }
}

TEST_F(EventSend, ParametersAccumulateAndAreTraced) {
  const std::string path = freshDir("acc") + "/quarn.msg";
  writeFile(path, "IncidentNumber=1\nHostName=from-file\nPartitionName=p\nCollectionTime=t\n");
  CSendEventBase s;
  // Parameters set before the parse survive it unless the file names the same key, which then
  // takes the file's value. setParam accepts keys outside the keyword lists.
  s.setParam("Extra", "kept");
  s.setParam("HostName", "earlier");
  ASSERT_EQ(s.parseQuarnMsg(path.c_str()), 0);
  EXPECT_EQ(s.getParam("Extra"), "kept");
  EXPECT_EQ(s.getParam("HostName"), "from-file");
  // A key never set reads as "".
  EXPECT_EQ(s.getParam("Never"), "");
  // Trace lines in key order (the test root turns tracing on).
  std::vector<std::string> traced;
  // Every log line containing '=' counts as a trace line. The expected order is sorted key order,
  // with Extra among the file's keys.
  for (const std::string& t : logTexts())
    if (t.find('=') != std::string::npos) traced.push_back(t);
  EXPECT_EQ(traced,
            (std::vector<std::string>{"CollectionTime=t", "Extra=kept", "HostName=from-file",
                                      "IncidentNumber=1", "PartitionName=p"}));
}

// ---- event types the command line does not set --------------------------------------

// The stand-in agent, with a spool of this test's own.
std::vector<std::string> agentJournal(const std::string& spool) {
  // Each exchange the agent handled is one line of journal.log in its spool.
  return commontest::readLines(spool + "/journal.log");
}

TEST_F(EventSend, PlainDeliveryAndBadEventType) {
  const std::string dir = freshDir("types");
  writeFile(dir + "/kvacom.conf", "");
  // KVACOM_CONF and KVACOM_SPOOL point the agent at this test's empty configuration and spool.
  // Both are unset at the end so later tests do not inherit them.
  setenv("KVACOM_CONF", (dir + "/kvacom.conf").c_str(), 1);
  setenv("KVACOM_SPOOL", (dir + "/spool").c_str(), 1);
  writeFile(dir + "/f1", "one");
  writeFile(dir + "/f2", "two");

  CSendEventBase plain;
  // With kTypeFile each file goes alone: a NOTIFY without text, then a DATA of count 1, repeated
  // for each file.
  plain.setEventType(CSendEventBase::kTypeFile);
  plain.addSendFile(dir + "/f1");
  plain.addSendFile(dir + "/f2");
  EXPECT_EQ(plain.commonSendEvent(), 0);
  auto j = agentJournal(dir + "/spool");
  std::vector<std::string> exchanges;
  for (const std::string& l : j)
    if (l.rfind("NOTIFY", 0) == 0 || l.rfind("DATA", 0) == 0) exchanges.push_back(l);
  EXPECT_EQ(exchanges, (std::vector<std::string>{
                           "NOTIFY op=0x40016 arg=0 count=0 result=0 type=0 code=0 text=NULL",
                           "DATA op=0x4010a arg=0 count=1 result=0 type=0 code=0",
                           "NOTIFY op=0x40016 arg=0 count=0 result=0 type=0 code=0 text=NULL",
                           "DATA op=0x4010a arg=0 count=1 result=0 type=0 code=0"}));
  // The log shows the NOTIFY call with NULL text.
  EXPECT_TRUE(logged("RM_Communicate call (param=0x40016 0 0 NULL NULL  NULL)"));
  // Files arrive in the inbox numbered in delivery order, so the second file is 0002-f2.
  EXPECT_EQ(commontest::readFile(dir + "/spool/inbox/0002-f2"), "two");

  // The log and the journal are emptied, so the second case shows only its own lines.
  SetUp();
  writeFile(dir + "/spool/journal.log", "");
  CSendEventBase bad;
  // 7 is no known event type. commonSendEvent returns 68 and logs the error after the period was
  // started, so the journal shows STATUS, START and STOP and no exchange.
  bad.setEventType(7);
  bad.addSendFile(dir + "/f1");
  EXPECT_EQ(bad.commonSendEvent(), 68);
  EXPECT_TRUE(logged("EventType param error."));
  // The period opened is closed again; nothing is exchanged.
  EXPECT_EQ(
      agentJournal(dir + "/spool"),
      (std::vector<std::string>{"STATUS result=0 status=32", "START result=0", "STOP result=0"}));
  unsetenv("KVACOM_CONF");
  unsetenv("KVACOM_SPOOL");
}

// ---- command line ---------------------------------------------------------------

TEST_F(EventSend, CommandLineForms) {
  const std::string dir = freshDir("cmd");
  const std::string list = dir + "/rep_send.list";
  const std::string longPath = "/" + std::string(1500, 'p') + "/f";
  // The list holds a path with a blank, an empty line to skip, a CRLF line that becomes "-c"
  // although it looks like an option, a 1500-character path, and shell syntax on a last line
  // without a line end. All four paths must come back exactly.
  writeFile(list, "/a b\n\n-c\r\n" + longPath + "\n/$(touch x);y");
  writeFile(dir + "/sendfile.info", kEventFile);
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int type;
    std::string incident;
  } rows[] = {
      {"-i and a number", {"-i", "1234-ABC"}, 2, "1234-ABC"},
      {"-i joined", {"-iA123"}, 2, "A123"},
      {"-i then more words", {"-i", "7", "ignored"}, 2, "7"},
      {"-r and a file", {"-r", dir + "/sendfile.info"}, 3, ""},
      {"-r joined", {"-r" + dir + "/sendfile.info"}, 3, ""},
  };
  // "-i then more words": words after the incident number are ignored and parsing still returns 0.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // argv[1] is always the list; the option and its value follow, either separate or joined.
    std::vector<std::string> words = {"quarnics", list};
    words.insert(words.end(), r.args.begin(), r.args.end());
    std::vector<char*> argv;
    // &w[0] gives the writable char* argv needs. words is not resized afterwards, so the pointers
    // stay valid.
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    CSendEventSingleSystem s;
    ASSERT_EQ(s.parseCommandLine(static_cast<int>(words.size()), argv.data()), 0);
    EXPECT_EQ(s.getEventType(), r.type);
    // -r sets no incident number, so it reads as "".
    EXPECT_EQ(s.getParam("IncidentNumber"), r.incident);
    EXPECT_EQ(s.getSendFileList(),
              (std::vector<std::string>{"/a b", "-c", longPath, "/$(touch x);y"}));
  }
}

// The refresh command hands the directory to the program as one word and
// runs nothing that its name might hold.
TEST_F(EventSend, RefreshCommandQuotesProgramAndDirectory) {
  const std::string dir = freshDir("refresh");
  const std::string prog = dir + "/my prog";
  // The script writes its argument count, then each argument, each ended by '|', to a file named
  // args beside itself. "1|ODD|" thus means exactly one argument equal to ODD.
  writeFile(prog, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"$(dirname \"$0\")/args\"\n", 0755);
  // The directory name holds a blank, $( ), both kinds of quote, backticks and '*', each of which
  // the shell would act on if unquoted.
  const std::string odd = dir + "/sw conf $(touch pwned);'x\"`touch pwned2`*";
  const std::string cmd = CSendEventSingleSystem::refreshCommand(prog, odd);
  // Working in dir means any touch the shell ran would create pwned or pwned2 there, where the
  // checks look.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  // system returns 0 only if the shell and the script both succeeded.
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  EXPECT_EQ(commontest::readFile(dir + "/args"), "1|" + odd + "|");
  EXPECT_FALSE(commontest::exists(dir + "/pwned"));
  EXPECT_FALSE(commontest::exists(dir + "/pwned2"));
}

}  // namespace
