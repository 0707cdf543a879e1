/*
 * Checks the message module from the outside, building each CDspMsg itself rather than using gMsg.
 * The compiled table is walked against kTableOrder, and display output goes through a temporary
 * file so it can be compared byte for byte. The catalogue parser gets well-formed and malformed
 * text, and load is driven through the LANG environment variable, which one test sets and then
 * unsets again. The shipped catalogues are compared with the compiled table. LocaleTest runs
 * quarn_msgprobe in a sandbox under several locales to see the compiled gettext catalogue as a
 * program of the package sees it.
 */
#include "msg.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "paths.h"
#include "sandbox.h"
#include "test_root.h"

using commontest::at;
using commontest::freshDir;
using commontest::readFile;
using commontest::writeFile;

namespace {

// The identifiers of the message table in table order.
const char kTableOrder[] =
    "QRN30010E QRN30104E QRN30105E QRN30106E QRN30107E QRN30108E QRN30109E QRN30110E QRN30112E "
    "QRN30113E QRN30198E QRN30199E QRN30229E QRN30230I QRN30231E QRN30232E QRN30233I QRN30234E "
    "QRN30235E QRN30236E QRN30237I QRN30238E QRN30239I QRN30240I QRN30241E QRN30242I QRN30243I "
    "QRN30244I QRN30245I QRN30246E QRN30247E QRN30248E QRN30249E QRN30250E QRN30298E QRN30299E "
    "QRN30303E QRN30399E QRN30011I QRN30012I QRN30013E QRN30014E QRN30015I QRN30016I QRN30017I "
    "QRN30099E QRN30407E QRN30408E QRN30410E QRN30413I QRN30414I QRN30415I QRN30416I QRN30498E "
    "QRN30499E QRN30501E QRN30502E QRN30654E QRN30655E QRN30656E QRN30657E QRN30658I QRN30659E "
    "QRN30660I QRN30661I QRN30662I QRN30663E QRN30664E QRN30665E QRN30666E QRN30667E QRN30668I "
    "QRN30669I QRN30670I QRN30671E QRN30672E QRN30673E QRN30675I QRN30676E QRN30678E QRN30683I "
    "QRN30684E QRN30685E QRN30686I QRN30698E QRN30699E QRN10000I QRN10001I QRN10002I QRN10003I "
    "QRN10004I QRN10005I QRN10006I QRN10007W QRN10008W QRN10009W QRN10010E QRN10011E QRN10012I "
    "QRN10100E QRN10101E QRN10102E QRN10103E QRN10104E QRN10105E QRN10106E QRN10107E QRN10200I "
    "QRN10201I QRN10202I QRN10203I QRN10204W QRN10300I QRN10301I QRN10302I QRN10303I QRN10304I "
    "QRN10305I QRN10400I QRN10401I QRN10402I QRN10403I QRN10404I QRN10405I QRN10500I QRN10501I "
    "QRN10502I QRN10600I QRN10601I QRN10602I QRN10700I QRN10701I QRN10702I QRN10703I QRN10704I "
    "QRN10705I QRN10706I QRN10707I QRN10708I QRN10709E QRN10710E QRN10800I QRN10801I QRN10802I "
    "QRN10803I QRN10804I QRN10805I QRN10810I QRN10811I QRN10812I QRN10813I QRN10814I QRN10815I "
    "QRN10816I QRN10817I QRN10818I QRN10819I QRN10820I QRN10821I QRN10822I QRN10823I QRN10824I "
    "QRN10825I QRN10826I QRN10900I QRN10901I QRN10902I QRN10903I QRN10904E QRN10905E QRN10906E "
    "QRN10907E QRN10908E QRN10909I QRN10911I QRN10912I QRN10913I QRN11000I QRN11001I QRN11002I "
    "QRN11003I QRN11004I QRN11005I QRN11006I QRN11009I QRN11010I QRN11011I QRN11012I QRN11013I "
    "QRN11014I QRN11015I QRN11016I QRN11017E QRN11018E QRN11100I QRN11101I QRN11102I QRN11103I "
    "QRN11104I QRN11105I QRN11200I QRN11201I QRN11202I QRN11203I QRN11204I QRN11205I QRN11206W "
    "QRN11207E QRN11300I QRN11301I QRN11302I QRN11303I QRN11304E QRN11400I QRN11401I QRN11402I "
    "QRN11403I QRN11404I QRN11405I QRN11406I QRN11407I QRN11408I QRN11409I QRN11410I QRN11411I "
    "QRN11412I QRN11413I QRN11414I QRN11415I QRN11416I QRN11417I QRN11418E QRN11419E QRN11420I "
    "QRN11421I QRN11422I QRN11423E QRN11424E QRN11425W QRN11426I QRN11427I QRN11429W QRN11430W "
    "QRN11600E QRN11601E QRN11900E QRN11901E QRN11902E QRN11903E QRN11904E QRN11905E QRN11906I "
    "QRN11907I QRN11908I QRN12000I QRN12001I QRN12002I QRN12003I QRN12004I QRN12005I QRN12006I "
    "QRN12007I QRN12008I QRN12009I QRN12010I QRN12011E QRN12012E QRN12100L QRN12101L QRN12102L "
    "QRN10708E QRN11105W QRN10711I QRN13000I QRN13001I";

// Converts through iconv with an output buffer of twice the input plus 16 bytes. That is enough
// because EUC-JP takes no more bytes per character than UTF-8 for the texts used here.
std::string toEucJp(const std::string& utf8) {
  iconv_t cd = iconv_open("EUC-JP", "UTF-8");
  std::string out(utf8.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size(), outLeft = out.size();
  char* o = &out[0];
  iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  // Trims to the bytes written. For example, a 6-byte input gets a 28-byte buffer; if iconv writes
  // 4 bytes, outLeft is 24 and the result is 4 bytes long.
  out.resize(out.size() - outLeft);
  return out;
}

// Captures what a CDspMsg writes.
class Output {
 public:
  // While the Output exists, everything the display object writes goes to an anonymous temporary
  // file instead of standard output.
  explicit Output(CDspMsg& msg) : m_msg(msg) {
    m_file = tmpfile();
    msg.setOutput(m_file);
  }
  ~Output() {
    // The output is detached before the file is closed, so the display object never keeps a closed
    // FILE.
    m_msg.setOutput(nullptr);
    fclose(m_file);
  }
  // Flushes first because the stream buffers writes, then reads everything written so far and
  // leaves the position at the start of the file again.
  std::string text() {
    fflush(m_file);
    rewind(m_file);
    std::string all;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, m_file)) > 0) all.append(buf, n);
    rewind(m_file);
    return all;
  }

 private:
  CDspMsg& m_msg;
  FILE* m_file;
};

// Reads a catalogue from the source tree's locale directory; QUARN_COMMON_SOURCE_DIR comes from
// the build.
std::string shippedCatalogue(const char* name) {
  return readFile(std::string(QUARN_COMMON_SOURCE_DIR) + "/locale/" + name);
}

}  // namespace

// Each entry must carry the next identifier of kTableOrder, and its number must equal its array
// index. The walk stops at the kMsgTableEnd sentinel, which must come after exactly 275 entries
// with no identifiers left over.
TEST(MessageTable, HoldsEveryEntryInOrderWithTheKnownTexts) {
  std::istringstream order(kTableOrder);
  std::string id;
  int n = 0;
  for (const MSG_TABLE* e = g_msgTable; e->no != kMsgTableEnd; ++e, ++n) {
    ASSERT_TRUE(order >> id) << "extra entry " << e->no;
    EXPECT_EQ(e->no, n);
    ASSERT_NE(e->id, nullptr);
    EXPECT_EQ(e->id, id) << "entry " << n;
    ASSERT_NE(e->text, nullptr);
    EXPECT_GT(strlen(e->text), 0u) << id;
  }
  EXPECT_EQ(n, 275);
  EXPECT_FALSE(order >> id);

  struct Known {
    const char* id;
    const char* text;
  } known[] = {
      {"QRN30010E", "Too many investigation-groups to archive."},
      {"QRN30013E", "tar command exited and indicated error status=%d"},
      {"QRN30230I", "[SN=%s]Executing. COMMAND=%s,PARAM=%s"},
      {"QRN30501E", "Failed to initialize 'message resource'."},
      {"QRN30663E", "Please run quarn by Administrator(root)"},
      {"QRN30684E",
       "The available size of file system\nholding the save area is under %dM bytes.\n"
       "Allocate enough available space."},
      {"QRN10000I", "q:quit b:previous menu t:top menu"},
      {"QRN10007W",
       "The size of collected information in save area exceeds the upper limit.\n"
       "Please remove some needless information files saved in save area."},
      {"QRN10100E", "Failed to load the quarn conf file(%s)"},
      {"QRN10102E", "%s(Line=%d)"},
      {"QRN10305I", "The incident code should have 13 digits. Please try again to input them."},
      {"QRN11418E",
       "Some error occured in sending.\nPlease check the network environment such mail sever."},
      {"QRN12100L", "waiting for sysgrab or savecore exit.(min=%d)"},
      {"QRN13000I", "Sent"},
      {"QRN13001I", "Not sent"},
  };
  // ResourceCO builds its own index from the same table, so its count and its look-ups are checked
  // separately from the raw array walk.
  ResourceCO table;
  EXPECT_EQ(table.entryCount(), 275u);
  for (const Known& k : known) EXPECT_STREQ(table.getTextOrg(k.id), k.text) << k.id;
  // Number 274 is the last entry (QRN13001I). Number 275, one past the end, yields "" instead of
  // reading the sentinel.
  EXPECT_STREQ(table.getTextOrg(274), "Not sent");
  EXPECT_STREQ(table.getTextOrg(275), "");
  EXPECT_STREQ(table.getTextOrg("QRN99999E"), "");
  // An unknown identifier must not reach gettext with an empty key, because gettext("") returns
  // the catalogue header.
  EXPECT_STREQ(table.getText("QRN99999E"), "") << "never the catalogue header";
  EXPECT_STREQ(table.getTextOrg(static_cast<const char*>(nullptr)), "");
}

// Only W and E identifiers get a line of their own. An unknown E identifier still prints that
// line, followed by an empty text line ("QRN99999E\n\n"). The std::string overload forwards to the
// char pointer form.
TEST(DspMsg, ShowsIdentifierLinesForWarningsAndErrorsOnly) {
  CDspMsg msg;
  Output out(msg);
  msg.dspMsg("QRN10101E");
  msg.dspMsg("QRN30011I", "x");
  msg.dspMsg("QRN10007W");
  msg.dspMsg("QRN99999E");
  msg.dspMsg(std::string("QRN13000I"));
  EXPECT_EQ(out.text(),
            "QRN10101E\nSome error detected in Environment Definition File.\n"
            "Collecting:x\n"
            "QRN10007W\nThe size of collected information in save area exceeds the upper "
            "limit.\nPlease remove some needless information files saved in save area.\n"
            "QRN99999E\n\n"
            "Sent\n");
}

// dspMsgBySwitch prints nothing when quiet is true, so the output holds only the first call, and
// that output has no identifier line even for an E message.
TEST(DspMsg, DescriptionsSwitchesAndStrings) {
  CDspMsg msg;
  Output out(msg);
  msg.dspMsgBySwitch(false, "QRN10100E", "/etc/x");
  msg.dspMsgBySwitch(true, "QRN10100E", "/etc/x");
  EXPECT_EQ(out.text(), "Failed to load the quarn conf file(/etc/x)\n");

  std::string s;
  msg.getStr(s, "QRN10102E", "/opt/velta/quarn/etc/quarn.conf", 5);
  EXPECT_EQ(s, "QRN10102E : /opt/velta/quarn/etc/quarn.conf(Line=5)");
  msg.getStr(s, "QRN30011I", "y");
  EXPECT_EQ(s, "Collecting:y");
  std::string big(5000, 'b');
  msg.getStr(s, "QRN30011I", big.c_str());
  EXPECT_EQ(s.size(), 1023u);
  msg.getStr(s, "QRN10100E", big.c_str());
  EXPECT_EQ(s.size(), strlen("QRN10100E : ") + 1023u);
}

TEST(DspMsg, GettextBridgeAndUntranslatedStrings) {
  CDspMsg msg;
  // init makes and loads the gettext bridge. Under the test's locale it returns the English texts;
  // number 100 is QRN10101E in table order.
  ASSERT_EQ(msg.init(), 0);
  ASSERT_NE(msg.bridge(), nullptr);
  EXPECT_STREQ(msg.bridge()->getText(100), "Some error detected in Environment Definition File.");
  EXPECT_STREQ(msg.bridge()->getTextOrg("QRN13001I"), "Not sent");
  std::string s;
  va_list none;
  // The variadic lambda exists only to build a real va_list, which retStringOrg needs as its
  // argument.
  auto call = [&](const char* id, ...) {
    va_start(none, id);
    msg.retStringOrg(s, id, none);
    va_end(none);
  };
  call("QRN10100E", "p");
  EXPECT_EQ(s, "QRN10100E : Failed to load the quarn conf file(p)");
}

class CatalogueFileTest : public ::testing::Test {
 protected:
  // error is cleared first so a stale message from an earlier call cannot pass a later check.
  int parse(const std::string& data) {
    error.clear();
    return bridge.parse(data, &error);
  }
  ResourceBridgeImpFile bridge;
  std::string error;
};

// Blanks around the line are trimmed, a literal backslash-n becomes a blank and a line end ("two
// \nlines"), and " # comment" after a text is dropped. A repeated identifier keeps its later text,
// a 256-character text is accepted, and a last line without a line end is still read.
TEST_F(CatalogueFileTest, ReadsIdentifiersTextsAndComments) {
  ASSERT_EQ(parse("# heading\n"
                  "\n"
                  "   QRN00001I\tfirst text  \n"
                  "QRN00002E\ttwo\\nlines # comment\n"
                  "QRN00001I\tlater wins\n"
                  "QRN00003W\t" +
                  std::string(256, 'w') + "\n" + "QRN00004I\tno final newline"),
            0);
  EXPECT_STREQ(bridge.getText("QRN00001I"), "later wins");
  EXPECT_STREQ(bridge.getText("QRN00002E"), "two \nlines");
  EXPECT_EQ(std::string(bridge.getText("QRN00003W")).size(), 256u);
  EXPECT_STREQ(bridge.getText("QRN00004I"), "no final newline");
  EXPECT_STREQ(bridge.getText("QRN00005I"), "");
  // The file bridge keys only by identifier, so look-up by number gives "", and so does
  // getTextOrg.
  EXPECT_STREQ(bridge.getText(1), "");
  EXPECT_STREQ(bridge.getTextOrg("QRN00001I"), "");
}

TEST_F(CatalogueFileTest, ABadLineStopsLoadingAndNamesItsLine) {
  struct Case {
    std::string data;
    int line;
    size_t kept;
  } cases[] = {
      {"QRN00001I\tok\nQRN0002I\teight\nQRN00003I\tnot read\n", 2, 1},
      {"# c\n\nQRN00001I\tok\n\n# c\nno tab here\n", 2, 1},
      {"QRN000001I\tten\n", 1, 0},
      {"QRN00001I\t" + std::string(257, 'x') + "\n", 1, 0},
      // A line longer than the 511-byte buffer is read as two lines: the
      // first (blanks trimmed) is filed, the rest has no tab.
      {"QRN00001I\tok\nQRN00002I\tshort" + std::string(600, ' ') + "rest\n", 3, 2},
      {"QRN00001I\tok\n" + std::string(100000, 'z'), 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.substr(0, 40));
    ResourceBridgeImpFile fresh;
    std::string err;
    EXPECT_EQ(fresh.parse(c.data, &err), -1);
    // The error string keeps its line end so the caller can write it to standard error as it is.
    EXPECT_EQ(err, "message file format error(Line = " + std::to_string(c.line) + ")\n");
    EXPECT_EQ(fresh.texts().size(), c.kept);
  }
}

// With an empty path, load looks in the system locale directory. An explicit language overrides
// LANG, and only a value starting with "ja" picks the Japanese file: ("C", "japanese") gives
// japanese, while ("ja", "C") gives english.
TEST_F(CatalogueFileTest, LoadChoosesTheCatalogueByLanguage) {
  std::string dir = quarn::paths::sysPath(quarn::paths::kLocaleDir);
  writeFile(dir + "/quarn_msg.C", "QRN10101E\tenglish\n");
  writeFile(dir + "/quarn_msg.ja", "QRN10101E\tjapanese\n");
  struct Case {
    const char* lang;
    const char* language;
    const char* text;
  } cases[] = {{nullptr, nullptr, "english"},        {"ja_JP.eucJP", nullptr, "japanese"},
               {"ja_JP.UTF-8", nullptr, "japanese"}, {"C", nullptr, "english"},
               {"C", "japanese", "japanese"},        {"ja", "C", "english"},
               {"fr_FR.UTF-8", nullptr, "english"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang ? c.lang : "(unset)") + "/" +
                 (c.language ? c.language : "(none)"));
    if (c.lang)
      setenv("LANG", c.lang, 1);
    else
      unsetenv("LANG");
    ResourceBridgeImpFile file;
    EXPECT_EQ(file.load(c.language, ""), 0);
    EXPECT_STREQ(file.getText("QRN10101E"), c.text);
  }
  // LANG is removed so that later tests do not inherit the last case's value.
  unsetenv("LANG");

  ResourceBridgeImpFile explicitPath;
  std::string other = freshDir("cat") + "/mine";
  writeFile(other, "QRN10101E\tmine\n");
  // An explicit path is used as it is, even with "ja" given as the language.
  EXPECT_EQ(explicitPath.load("ja", other), 0);
  EXPECT_STREQ(explicitPath.getText("QRN10101E"), "mine");

  testing::internal::CaptureStderr();
  ResourceBridgeImpFile missing;
  EXPECT_EQ(missing.load(nullptr, dir + "/none"), -1);
  writeFile(other, "QRN10101E\tkept\nbad\n");
  EXPECT_EQ(missing.load(nullptr, other), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "message file open error " + dir + "/none\nmessage file format error(Line = 2)\n");
  EXPECT_STREQ(missing.getText("QRN10101E"), "kept");
}

// Both shipped catalogues must parse cleanly and hold exactly the table's 275 identifiers. The
// Japanese file is EUC-JP encoded, as the last check shows.
TEST(ShippedCatalogues, AgreeWithTheCompiledTable) {
  ResourceBridgeImpFile english, japanese;
  std::string err;
  ASSERT_EQ(english.parse(shippedCatalogue("quarn_msg.C"), &err), 0) << err;
  ASSERT_EQ(japanese.parse(shippedCatalogue("quarn_msg.ja"), &err), 0) << err;
  EXPECT_EQ(english.texts().size(), 275u);
  EXPECT_EQ(japanese.texts().size(), 275u);
  for (const MSG_TABLE* e = g_msgTable; e->no != kMsgTableEnd; ++e) {
    std::string expected;
    // The catalogue writes a line break as an escape that the parser turns into a blank and a line
    // end, so "a\nb" in the table is expected as "a \nb".
    for (const char* p = e->text; *p; ++p) expected += *p == '\n' ? " \n" : std::string(1, *p);
    EXPECT_EQ(english.getText(e->id), expected) << e->id;
    EXPECT_GT(strlen(japanese.getText(e->id)), 0u) << e->id;
  }
  EXPECT_EQ(japanese.getText("QRN10101E"), toEucJp(u8"環境定義ファイルに誤りがあります。"));
}

// The compiled gettext catalogue as a program sees it under each locale.
class LocaleTest : public ::testing::Test {
 protected:
  // The compiled .mo file is installed only under "ja"; gettext falls back from ja_JP.* to that
  // language directory.
  void SetUp() override {
    box.installProgram("quarn_msgprobe");
    box.writeFile("/usr/share/locale/ja/LC_MESSAGES/quarn.mo", readFile(QUARN_MO_FILE));
    box.writeFile("/var/log/velta/quarn/log/.keep", "");
  }
  // The locale is chosen by LANG alone. The program name is put in front so args reads like a
  // command line.
  quarntest::RunResult run(const char* lang, std::vector<std::string> args) {
    box.setEnv("LANG", lang);
    args.insert(args.begin(), "quarn_msgprobe");
    return box.run(args);
  }
  quarntest::Sandbox box;
};

// gettext converts to the locale's codeset, so the same catalogue gives EUC-JP bytes under
// ja_JP.eucJP and UTF-8 under ja_JP.UTF-8. Unknown or other locales fall back to the English table
// text.
TEST_F(LocaleTest, JapaneseLocalesShowJapaneseTextsOthersEnglish) {
  const std::string ja = u8"QRN10101E\n環境定義ファイルに誤りがあります。\n";
  const std::string en = "QRN10101E\nSome error detected in Environment Definition File.\n";
  struct Case {
    const char* lang;
    std::string expected;
  } cases[] = {{"ja_JP.eucJP", toEucJp(ja)},
               {"ja_JP.UTF-8", ja},
               {"C", en},
               {"xx_YY.UTF-8", en},
               {"fr_FR.UTF-8", en}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    auto r = run(c.lang, {"show", "QRN10101E"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.expected);
  }
  auto arg = run("ja_JP.UTF-8", {"show", "QRN30011I", "/var/log/x"});
  EXPECT_EQ(arg.out, u8"採取中:/var/log/x\n");
}

// untranslated lists the table identifiers whose text gettext leaves unchanged. Only QRN10102E,
// made of "%s(Line=%d)", may stay. Each result text must also come back both different and
// non-empty.
TEST_F(LocaleTest, EveryTableTextAndEveryResultTextIsTranslated) {
  auto r = run("ja_JP.UTF-8", {"untranslated"});
  EXPECT_EQ(r.out, "QRN10102E\n") << "only the text made of conversions stays as it is";
  const char* resultTexts[] = {"Parameter error",
                               "Another process is already running",
                               "Memory error",
                               "Error occured during renaming file",
                               "Error occured during removing file",
                               "Can not query parameters",
                               "File open error",
                               "File read error",
                               "File create error",
                               "Error occured during process comunication",
                               "Error occured during query os information",
                               "Error occured during processing group file",
                               "Error occured during processing password file",
                               "Error occured during processing user profile",
                               "Error occured during processing oracle configuration file",
                               "Can not query information from the file",
                               "quarncc execution error",
                               "Invalid configuration on sending",
                               "Can not start sending",
                               "Can not notify sending information",
                               "Can not sending sending information",
                               "Sending information",
                               "Can not query machine ID",
                               "There is not exist output directory",
                               "quarncsk process is runnning.",
                               "Can not stat running information of another process ",
                               "Can not stat partition information",
                               "Can not stat machine name",
                               "Error occured during merging information",
                               "Error occur during processing archive",
                               "Can not make export directory",
                               "Can not make temporary directory",
                               "Mutex initialization error",
                               "Mutex error",
                               "Error occur during releasing Mutex",
                               "VELTA timeout"};
  for (const char* text : resultTexts) {
    SCOPED_TRACE(text);
    auto t = run("ja_JP.UTF-8", {"gettext", text});
    EXPECT_NE(t.out, std::string(text) + "\n");
    EXPECT_GT(t.out.size(), 1u);
  }
  EXPECT_EQ(run("ja_JP.UTF-8", {"gettext", "Memory error"}).out, u8"メモリエラー\n");
  EXPECT_EQ(run("C", {"gettext", "Memory error"}).out, "Memory error\n");
}

// The file bridge reads the installed catalogues with no codeset conversion, so ja_JP.eucJP shows
// the EUC-JP bytes straight from quarn_msg.ja.
TEST_F(LocaleTest, FileBridgeReadsTheInstalledCatalogues) {
  box.writeFile("/opt/velta/quarn/lib/locale/quarn_msg.C", shippedCatalogue("quarn_msg.C"));
  box.writeFile("/opt/velta/quarn/lib/locale/quarn_msg.ja", shippedCatalogue("quarn_msg.ja"));
  auto en = run("C", {"file"});
  EXPECT_EQ(en.out, "QRN10101E\nSome error detected in Environment Definition File.\n");
  auto ja = run("ja_JP.eucJP", {"file"});
  EXPECT_EQ(ja.out, "QRN10101E\n" + toEucJp(u8"環境定義ファイルに誤りがあります。") + "\n");
}
