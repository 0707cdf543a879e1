/*
 * Checks parseSettings against every accepted line form, the exact "line N: ..." text of each
 * refusal, and the defaults and hash produced by empty text.
 */
#include "settings.h"

#include <gtest/gtest.h>

namespace {

using kvacom::Call;
using kvacom::Settings;

size_t scriptLen(const Settings& s, Call c) { return s.script[static_cast<int>(c)].size(); }

TEST(Settings, AcceptsEveryFormAndExpandsRepeats) {
  Settings s;
  std::string err;
  // The text mixes a comment line, a blank line, leading blanks, a CRLF ending, a hex status and a
  // negative id, so trimming and line counting are exercised together.
  ASSERT_TRUE(kvacom::parseSettings(
      "# comment\n\n  status = 0x30000 \r\nid=-1\nspool = /var/tmp/sp\n"
      "start: ok\nstop: fail 3\nstatus: fail -1 stopped\nid: fail 9 12 x2\n"
      "notify: error -79 1 -26\ndata: busy x3\ndata: timeout\ndata: fail -7\n",
      s, err))
      << err;
  EXPECT_EQ(s.status, 0x30000);
  EXPECT_EQ(s.id, -1);
  EXPECT_EQ(s.spool, "/var/tmp/sp");
  EXPECT_EQ(scriptLen(s, Call::kStart), 1u);
  // "id: fail 9 12 x2" expands to two identical entries.
  EXPECT_EQ(scriptLen(s, Call::kId), 2u);
  // Three busy copies, then timeout, then fail give five data entries in file order.
  ASSERT_EQ(scriptLen(s, Call::kData), 5u);
  const auto& data = s.script[static_cast<int>(Call::kData)];
  // Index 2 is the last busy copy and index 3 the timeout, which pins those results at -400 and
  // 24.
  EXPECT_EQ(data[2].result, -400);
  EXPECT_EQ(data[3].result, 24);
  EXPECT_EQ(data[4].result, -7);
  const auto& st = s.script[static_cast<int>(Call::kStatus)][0];
  EXPECT_TRUE(st.hasValue);
  // "stopped", given as the value of a status fail, is stored as 0x20000 with hasValue set.
  EXPECT_EQ(st.value, 0x20000);
  const auto& n = s.script[static_cast<int>(Call::kNotify)][0];
  EXPECT_EQ(n.result, -79);
  EXPECT_EQ(n.errType, 1);
  EXPECT_EQ(n.errCode, -26);
}

TEST(Settings, RefusesBadLinesNamingTheLine) {
  struct Row {
    const char* text;
    const char* error;
  } rows[] = {
      {"status = running\n", "line 1: bad status \"running\""},
      {"\nid = 12abc\n", "line 2: bad id \"12abc\""},
      {"colour = red\n", "line 1: unknown setting \"colour\""},
      {"spool = relative\n", "line 1: spool must be an absolute directory"},
      {"just words\n", "line 1: expected \"key = value\" or \"call: action\""},
      {"send: ok\n", "line 1: unknown call \"send\""},
      {"data:\n", "line 1: missing action"},
      {"start: busy\n", "line 1: unknown action \"busy\" for start"},
      {"data: explode\n", "line 1: unknown action \"explode\" for data"},
      {"data: busy 3\n", "line 1: \"busy\" takes no arguments"},
      {"data: error -1 2\n", "line 1: \"error\" needs library code, type and code"},
      {"data: error 0 2 3\n", "line 1: \"error\" needs a library code other than 0"},
      {"start: fail 0\n", "line 1: \"fail\" needs a code other than 0"},
      {"start: fail -1 5\n", "line 1: \"fail\" needs a code"},
      {"data: busy x0\n", "line 1: bad repeat count \"x0\""},
      {"data: busy x99999999999\n", "line 1: bad repeat count \"x99999999999\""},
      {"data: busy x60000\ndata: busy x60000\n", "line 2: script too long"},
      {"id = 4294967296\n", "line 1: bad id \"4294967296\""},
  };
  // Each row is parsed into a fresh Settings. The "\nid = 12abc" row checks that a blank first
  // line still counts. "start: fail -1 5" fails because only status and id accept a value after
  // the code.
  for (const auto& row : rows) {
    Settings s;
    std::string err;
    EXPECT_FALSE(kvacom::parseSettings(row.text, s, err)) << row.text;
    EXPECT_EQ(err, row.error) << row.text;
  }
}

TEST(Settings, EmptyTextGivesDefaultsAndContentChangesTheHash) {
  Settings a, b;
  std::string err;
  ASSERT_TRUE(kvacom::parseSettings("", a, err));
  // 32 is 0x20, the operating default in Settings.
  EXPECT_EQ(a.status, 32);
  EXPECT_NE(a.id, 0);
  ASSERT_TRUE(kvacom::parseSettings("data: busy\n", b, err));
  // A one-line script changes the text and therefore the hash.
  EXPECT_NE(a.scriptHash, b.scriptHash);
}

}  // namespace
