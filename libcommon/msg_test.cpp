/*
 * Tests the message catalogue: which table LANG selects and how it is converted, lookup by exact
 * id, the output of the display functions, the bounds of msgGetV, the fallback to unconverted
 * text, and aborts on null tables. The fixture sets or clears LANG before msgInit and restores the
 * C locale afterwards, since msgInit may change it.
 */
#include "libcommon/msg.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "testutil.h"

namespace {

// "日本語" in the three encodings.
#define NIHONGO_EUC "\xc6\xfc\xcb\xdc\xb8\xec"
#define NIHONGO_SJIS "\x93\xfa\x96\x7b\x8c\xea"
#define NIHONGO_UTF8 "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"

// The "SND00001X" decoy appears only in the English table; it checks that lookup needs the exact
// id.
const char* const kEnglish[] = {
    "SND00001E\tNot super-user.",
    "SND00002W\tvalue %d of %s",
    "SND00109I\tFile send successfully.",
    "SND00001X\tdecoy",
    nullptr,
};
const char* const kJapanese[] = {
    "SND00001E\t" NIHONGO_EUC,
    "SND00002W\t%d " NIHONGO_EUC " %s",
    "SND00109I\t" NIHONGO_EUC "!",
    nullptr,
};

class MsgTest : public testing::Test {
 protected:
  // msgInit may call setlocale, so the locale is reset to keep later tests independent.
  void TearDown() override {
    msgFree();
    unsetenv("LANG");
    setlocale(LC_ALL, "C");
  }
  void init(const char* lang) {
    if (lang) {
      setenv("LANG", lang, 1);
    } else {
      unsetenv("LANG");
    }
    ASSERT_EQ(0, msgInit(kEnglish, kJapanese));
  }
};

TEST_F(MsgTest, CatalogueChosenByLang) {
  struct Row {
    const char* lang;
    const char* text;
  } rows[] = {
      {nullptr, "Not super-user."},
      {"C", "Not super-user."},
      {"en_US.UTF-8", "Not super-user."},
      {"ja_JP.eucJP", NIHONGO_EUC},
      {"ja_JP", NIHONGO_EUC},
      {"ja_JP.ujis", NIHONGO_EUC},
      {"japanese", NIHONGO_EUC},
      {"japanese.euc", NIHONGO_EUC},
      {"ja_JP.SJIS", NIHONGO_SJIS},
      {"japanese.sjis", NIHONGO_SJIS},
      {"ja_JP.utf8", NIHONGO_UTF8},
      {"ja_JP.UTF-8", NIHONGO_UTF8},
      // Matched without regard to case, but the locale itself must exist.
      {"JA_JP.EUCJP", "Not super-user."},
      // "ja" is in the table but is no locale here: English.
      {"ja", "Not super-user."},
      {"ja_JP.PCK", "Not super-user."},
  };
  for (const Row& r : rows) {
    init(r.lang);
    EXPECT_STREQ(r.text, msgGet("SND00001E")) << (r.lang ? r.lang : "(unset)");
    // The English table loads 4 entries and the Japanese one 3, because only English has the
    // decoy.
    EXPECT_EQ(3 + (msgGet("SND00001X")[0] != '\0'), msgCount()) << (r.lang ? r.lang : "(unset)");
  }
}

TEST_F(MsgTest, LookupNeedsTheTabAfterTheIdentifier) {
  init("C");
  int index = 99;
  // The id is a prefix of two entries, but no tab follows it, so nothing matches and index becomes
  // negative.
  EXPECT_STREQ("", msgFind("SND00001", &index));
  EXPECT_LT(index, 0);
  EXPECT_STREQ("decoy", msgFind("SND00001X", &index));
  // The index is the entry's position in the loaded table.
  EXPECT_EQ(3, index);
  EXPECT_STREQ("File send successfully.", msgFind("SND00109I", &index));
  EXPECT_EQ(2, index);
  EXPECT_STREQ("", msgFind(nullptr, &index));
  EXPECT_STREQ("", msgGet("NOPE"));
}

TEST_F(MsgTest, DisplayFormsInEachLocale) {
  struct Row {
    const char* lang;
    const char* warning;
    const char* info;
  } rows[] = {
      {"C", "SND00002W : value 5 of x\n", "File send successfully.\n"},
      {"ja_JP.eucJP", "SND00002W : 5 " NIHONGO_EUC " x\n", NIHONGO_EUC "!\n"},
      {"ja_JP.SJIS", "SND00002W : 5 " NIHONGO_SJIS " x\n", NIHONGO_SJIS "!\n"},
      {"ja_JP.UTF-8", "SND00002W : 5 " NIHONGO_UTF8 " x\n", NIHONGO_UTF8 "!\n"},
  };
  for (const Row& r : rows) {
    init(r.lang);
    testing::internal::CaptureStdout();
    // "SND00002W" ends in 'W' and is prefixed with "SND00002W : "; "SND00109I" is printed bare.
    EXPECT_EQ(0, msgDsp("SND00002W", 5, "x"));
    EXPECT_EQ(0, msgDsp("SND00109I"));
    // A zero condition prints nothing yet returns 0.
    EXPECT_EQ(0, msgDspC(0, "SND00109I"));
    EXPECT_EQ(std::string(r.warning) + r.info, testing::internal::GetCapturedStdout()) << r.lang;
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, msgDspE("SND00002W", 5, "x"));
    EXPECT_EQ(0, msgDspEC(0, "SND00002W", 5, "x"));
    EXPECT_EQ(0, msgDspEC(1, "SND00109I"));
    EXPECT_EQ(std::string(r.warning) + r.info, testing::internal::GetCapturedStderr()) << r.lang;
  }
}

TEST_F(MsgTest, UnknownIdentifierPrintsLoneNewline) {
  init("C");
  testing::internal::CaptureStdout();
  // A null or unknown id each print one newline and return -1.
  EXPECT_EQ(-1, msgDsp("SND99999E"));
  EXPECT_EQ(-1, msgDsp(nullptr));
  EXPECT_EQ("\n\n", testing::internal::GetCapturedStdout());
}

TEST_F(MsgTest, GetVIsBounded) {
  init("C");
  const std::string full = "SND00002W : value 12 of abc";
  // Size 1 leaves only the terminator, and full.size() drops the last character. The 8 extra '#'
  // bytes catch any write past size.
  for (size_t size :
       {size_t(1), size_t(2), size_t(11), full.size(), full.size() + 1, size_t(200)}) {
    std::vector<char> buf(size + 8, '#');
    msgGetV(buf.data(), size, "SND00002W", 12, "abc");
    EXPECT_EQ(full.substr(0, size - 1), buf.data()) << size;
    for (size_t i = size; i < buf.size(); ++i) ASSERT_EQ('#', buf[i]) << "wrote past " << size;
  }
  char buf[4] = "xy";
  EXPECT_EQ(buf, msgGetV(buf, 0, "SND00002W", 1, "a"));
  EXPECT_STREQ("xy", buf);
  EXPECT_STREQ("", msgGetV(buf, sizeof buf, "NOPE"));
  EXPECT_STREQ("", msgGetV(nullptr, 10, "SND00109I"));
  // The body is formatted into 512 bytes at most.
  std::vector<char> big(2000);
  // 12 is the length of "SND00002W : ", and the body stops at 512 bytes, well short of the
  // 2000-byte buffer.
  msgGetV(big.data(), big.size(), "SND00002W", 1, std::string(1000, 's').c_str());
  EXPECT_EQ(12u + 512u, strlen(big.data()));
}

TEST_F(MsgTest, UnconvertibleTableIsLoadedAsIs) {
  // The second entry cannot be converted from EUC-JP, so the whole table is kept unconverted
  // rather than partly converted.
  const char* const broken[] = {"A1I\tok", "B2E\t\xa4 half", nullptr};
  ASSERT_EQ(0, msgLoad(broken, "UTF-8"));
  EXPECT_EQ(2, msgCount());
  EXPECT_STREQ("\xa4 half", msgGet("B2E"));
  // An unknown codeset also leaves the EUC-JP texts as they are.
  ASSERT_EQ(0, msgLoad(kJapanese, "NO-SUCH-CODESET"));
  EXPECT_STREQ(NIHONGO_EUC, msgGet("SND00001E"));
  ASSERT_EQ(0, msgLoad(kJapanese, "UTF-8"));
  EXPECT_STREQ(NIHONGO_UTF8, msgGet("SND00001E"));
  EXPECT_EQ(0, msgFree());
  EXPECT_EQ(0, msgCount());
}

TEST(MsgDeathTest, NullTablesAbort) {
  // Either null table trips LC_ASSERT under the unit "libcommon".
  EXPECT_DEATH(msgInit(nullptr, kJapanese), lctest::assertionReport("libcommon"));
  EXPECT_DEATH(msgLoad(nullptr, nullptr), lctest::assertionReport("libcommon"));
}

}  // namespace
