/*
 * Unit tests for the bounded text helpers: copy and concatenation, trimming, line-end handling,
 * unfolding, shell escaping, quote removal, substrings, templates, formatting, comparison, hex
 * dumps, binary search and media-type lookup. Every bounded call writes into a Guarded buffer, and
 * afterwards its trailing guard bytes are checked, so any write past the given size fails the
 * test. sizesAround walks each result through empty, minimal, one-short, exact and roomy buffers.
 * The shell-escape tests also run the escaped text through a real shell via procGetOutput, and one
 * test switches LC_CTYPE to a Shift JIS locale and then resets it to "C". The death tests expect
 * null arguments to abort with the assertion report of the named unit.
 */
#include "libcommon/text.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "libcommon/proc.h"
#include "testutil.h"

namespace {

// A buffer of `size` bytes followed by guard bytes that must stay untouched.
class Guarded {
 public:
  // Allocates size+16 bytes, all '#', and copies at most size-1 bytes of initial followed by a
  // terminator. For example, Guarded(4, "hello") holds "hel\0" and then 16 guard bytes. With size
  // 0 nothing is written, so every byte is a guard.
  explicit Guarded(size_t size, const char* initial = "") : size_(size), bytes_(size + 16, '#') {
    if (size > 0) {
      size_t n = std::min(strlen(initial), size - 1);
      memcpy(bytes_.data(), initial, n);
      bytes_[n] = '\0';
    }
  }
  char* data() { return bytes_.data(); }
  size_t size() const { return size_; }
  // Size 0 yields an empty string instead of reading the guard bytes, which have no terminator.
  std::string str() const { return size_ ? std::string(bytes_.data()) : std::string(); }
  // Checks only the bytes from size_ onward; the caller's size bytes may hold anything.
  bool intact() const {
    for (size_t i = size_; i < bytes_.size(); ++i) {
      if (bytes_[i] != '#') return false;
    }
    return true;
  }

 private:
  size_t size_;
  std::vector<char> bytes_;
};

// Sizes around the length of a result: 0, 1, one short, exact, roomy.
static std::vector<size_t> sizesAround(size_t len) {
  // A result of length len needs len+1 bytes, so len itself is the one-short case and len+1 the
  // exact fit. For len 5 this gives {0, 1, 5, 6, 7, 45}; for len 0 the third entry becomes 1.
  return {0, 1, len > 0 ? len : 1, len + 1, len + 2, len + 40};
}

TEST(StrlcpyCat, BoundsAndResults) {
  const char* texts[] = {"", "a", "hello", "\xe6\x97\xa5\xe6\x9c\xac", "\xc6\xfc\xcb\xdc"};
  for (const char* t : texts) {
    size_t len = strlen(t);
    for (size_t size : sizesAround(len)) {
      Guarded g(size);
      ssize_t r = strlcpy(g.data(), t, size);
      // Size 0 returns -1. Any other size returns the full source length even when the copy is
      // cut, so truncation shows as r >= size.
      EXPECT_EQ(size == 0 ? -1 : static_cast<ssize_t>(len), r) << t << " size " << size;
      if (size > 0) {
        // The expected copy is a plain byte prefix, so the multibyte texts may be cut in the
        // middle of a character.
        EXPECT_EQ(std::string(t).substr(0, size - 1), g.str()) << size;
      }
      EXPECT_TRUE(g.intact()) << t << " size " << size;

      // Starting from "xy", size 1 gives "" and size 2 gives "x", so the concatenation is also
      // tested against a destination that already fills the buffer.
      Guarded h(size, "xy");
      std::string before = h.str();
      r = strlcat(h.data(), t, size);
      if (size == 0) {
        EXPECT_EQ(-1, r);
      } else {
        // The result is the existing length plus the source length, whatever fits. For example,
        // "xy" plus "hello" at size 3 returns 7 while the buffer still holds "xy".
        EXPECT_EQ(static_cast<ssize_t>(before.size() + len), r) << size;
        EXPECT_EQ((before + t).substr(0, size - 1), h.str()) << size;
      }
      EXPECT_TRUE(h.intact()) << t << " size " << size;
    }
  }
  // An unterminated destination is not read past its size.
  char raw[4] = {'a', 'b', 'c', 'd'};
  // With no terminator inside size, the existing length counts as the whole size, so the result is
  // 4 + 2 and no byte is written.
  EXPECT_EQ(4 + 2, strlcat(raw, "xy", sizeof raw));
  EXPECT_EQ(0, memcmp(raw, "abcd", 4));
}

TEST(Trim, CopiesWithoutOuterBlanks) {
  struct Row {
    const char* src;
    size_t size;
    const char* out;
  } rows[] = {
      {"  a b \t\r\n", 64, "a b"},
      {"abc", 4, "abc"},
      {"abc", 3, "ab"},
      {"  abc", 2, "a"},
      {"   ", 64, ""},
      {"\xa1\xa1x\xa1\xa1", 64, "\xa1\xa1x\xa1\xa1"},
      {"\xe3\x80\x80", 64, "\xe3\x80\x80"},
  };
  for (const Row& r : rows) {
    // The buffer starts as "old", so a trim that writes nothing would show up as a mismatch.
    Guarded g(r.size, "old");
    trim(r.src, g.data(), r.size);
    EXPECT_EQ(r.out, g.str()) << r.src;
    EXPECT_TRUE(g.intact());
    char s[64];
    strlcpy(s, r.src, sizeof s);
    trimDirect(s);
  }
  Guarded untouched(8, "old");
  // An empty source returns 0 and leaves the destination as it was, while the all-blank row "   "
  // writes an empty string.
  EXPECT_EQ(0, trim("", untouched.data(), 8));
  EXPECT_EQ("old", untouched.str());
  Guarded zero(0);
  // Size 0 must not write even a terminator.
  trim("abc", zero.data(), 0);
  EXPECT_TRUE(zero.intact());
  char s[] = " \t x y \n";
  // Trims in place and returns the new length: " \t x y \n" becomes "x y", length 3.
  EXPECT_EQ(3, trimDirect(s));
  EXPECT_STREQ("x y", s);
}

TEST(LineEnds, EraseAndConvert) {
  struct Row {
    const char* in;
    int count;
    const char* out;
    int anyCount;
    const char* anyOut;
  } rows[] = {
      {"a\n", 1, "a", 1, "a"},
      {"a\r\n", 2, "a", 2, "a"},
      {"a\r", 1, "a", 1, "a"},
      {"a", 0, "a", 0, "a"},
      {"", 0, "", 0, ""},
      {"a\n\n", 1, "a\n", 2, "a"},
      {"a\r\n\r\n", 2, "a\r\n", 4, "a"},
      {"\n", 1, "", 1, ""},
  };
  for (const Row& r : rows) {
    std::string a = r.in, b = r.in;
    // eraseLastCRLF removes only one final line end and counts a CR LF pair as 2, so "a\r\n\r\n"
    // gives 2 and "a\r\n". The _any variant strips every trailing CR and LF, giving 4 and "a".
    EXPECT_EQ(r.count, eraseLastCRLF(&a[0])) << r.in;
    EXPECT_STREQ(r.out, a.c_str());
    EXPECT_EQ(r.anyCount, eraseLastCRLF_any(&b[0])) << r.in;
    EXPECT_STREQ(r.anyOut, b.c_str());
  }
  char c1[] = "x\r\n";
  // Returns 1 when a final CR LF became LF, and 0 when the text already ended in a bare LF.
  EXPECT_EQ(1, lastCRLF2LF(c1));
  EXPECT_STREQ("x\n", c1);
  char c2[] = "x\n";
  EXPECT_EQ(0, lastCRLF2LF(c2));
}

TEST(LineEnds, CopyConversionsNeverSplitAPair) {
  struct Row {
    bool toCrlf;
    const char* src;
    size_t size;
    const char* out;
    size_t consumed;
  } rows[] = {
      {true, "a\nb", 64, "a\r\nb", 3},  {true, "a\r\nb", 64, "a\r\nb", 4},
      {true, "a\nb", 3, "a", 1},        {true, "a\nb", 4, "a\r\n", 2},
      {true, "\n", 1, "", 0},           {false, "a\r\nb\r", 64, "a\nb\r", 5},
      {false, "a\r\nb", 2, "a", 1},     {false, "a\r\nb", 3, "a\n", 3},
      {false, "\r\r\n", 64, "\r\n", 3},
  };
  for (const Row& r : rows) {
    Guarded g(r.size);
    // Both calls return the number of source bytes consumed and stop before a line end whose
    // converted form would not fit together with the terminator. With "a\nb" at size 3, "a" fits
    // but "\r\n" needs two more bytes, so only 1 byte is consumed. In crlf2lf a CR LF pair counts
    // as 2 consumed bytes, and a lone CR is copied as is, so "\r\r\n" becomes "\r\n".
    size_t used = r.toCrlf ? lf2crlf(r.src, g.data(), r.size) : crlf2lf(r.src, g.data(), r.size);
    EXPECT_EQ(r.consumed, used) << r.src << " size " << r.size;
    EXPECT_EQ(r.out, g.str()) << r.src << " size " << r.size;
    EXPECT_TRUE(g.intact());
  }
  Guarded z(0);
  // Size 0 consumes nothing and writes nothing.
  EXPECT_EQ(0u, lf2crlf("a\n", z.data(), 0));
  EXPECT_EQ(0u, crlf2lf("a\n", z.data(), 0));
  EXPECT_TRUE(z.intact());
}

TEST(Unfold, FoldedLinesBecomeOne) {
  struct Row {
    const char* src;
    size_t size;
    const char* out;
  } rows[] = {
      {"Subject: a\n  b\n\tc", 64, "Subject: a b c"},
      {"a\nb", 64, "a b"},
      {"a\n\n  b", 64, "a b"},
      {"a\n", 64, "a "},
      {"abc\n d", 4, "abc"},
      {"", 8, ""},
  };
  for (const Row& r : rows) {
    Guarded g(r.size);
    // Each newline, together with the blanks and empty lines after it, becomes one space; the
    // return is the output length. So "a\n\n  b" gives "a b", and a trailing "a\n" gives "a ".
    EXPECT_EQ(static_cast<int>(strlen(r.out)), unfold(r.src, g.data(), r.size)) << r.src;
    EXPECT_EQ(r.out, g.str());
    EXPECT_TRUE(g.intact());
  }
}

TEST(ShellEsc, EscapesEachSpecialByteOnce) {
  struct Row {
    const char* src;
    const char* out;
  } rows[] = {
      {"a b$c", "a\\ b\\$c"},
      {"plain/path-1.txt", "plain/path-1.txt"},
      {"\"'\t()|<>&#^`{}$\\;", "\\\"\\'\\\t\\(\\)\\|\\<\\>\\&\\#\\^\\`\\{\\}\\$\\\\\\;"},
      {"*?[]~!", "\\*\\?\\[\\]\\~\\!"},
      {"a\nb", "a'\n'b"},
  };
  for (const Row& r : rows) {
    char buf[128];
    // Every special byte gets exactly one backslash. A newline is wrapped in single quotes
    // instead, because a backslash before a newline is a line continuation in the shell.
    shellEsc(r.src, buf, sizeof buf);
    EXPECT_STREQ(r.out, buf) << r.src;
  }
}

TEST(ShellEsc, StopsWithoutSplittingEscapesOrCharacters) {
  struct Row {
    const char* name;
    const char* src;
    size_t size;
    const char* out;
  } rows[] = {
      {"escape does not fit", "ab$", 4, "ab"},
      {"escape fits exactly", "ab$", 5, "ab\\$"},
      {"size one", "$", 1, ""},
      {"quoted newline needs three", "a\nb", 4, "a"},
      {"utf-8 char does not fit", "a\xe6\x97\xa5", 4, "a"},
      {"utf-8 char fits exactly", "a\xe6\x97\xa5", 5, "a\xe6\x97\xa5"},
      {"euc-jp char does not fit", "a\xc6\xfc\xcb\xdc", 5, "a\xc6\xfc"},
      {"euc-jp after kanji row e0-ef", "\xe3\xa4\xa4\xa2", 4, "\xe3\xa4"},
      {"euc-jp 3-byte char", "\x8f\xb0\xa1x", 3, ""},
      {"euc-jp half-width kana", "\x8e\xb1$", 4, "\x8e\xb1"},
  };
  for (const Row& r : rows) {
    Guarded g(r.size);
    // Returns the length written and never ends with half an escape or a partial multibyte
    // character. With "ab$" at size 4, "\\$" plus the terminator needs 3 bytes but only 2 remain
    // after "ab", so the output stops at "ab". The quoted newline needs 3 bytes, so "a\nb" at size
    // 4 keeps only "a".
    EXPECT_EQ(static_cast<int>(strlen(r.out)), shellEsc(r.src, g.data(), r.size)) << r.name;
    EXPECT_EQ(r.out, g.str()) << r.name;
    EXPECT_TRUE(g.intact()) << r.name;
  }
  Guarded z(0);
  // Size 0 returns 0 and touches no byte.
  EXPECT_EQ(0, shellEsc("abc", z.data(), 0));
  EXPECT_TRUE(z.intact());
}

TEST(ShellEsc, ShiftJisSecondByteIsEscapedWithinItsCharacter) {
  // The locale must exist, or the test returns here. The "C" reset at the end runs only if this
  // assertion passes.
  ASSERT_NE(nullptr, setlocale(LC_CTYPE, "ja_JP.SJIS"));
  struct Row {
    const char* src;
    size_t size;
    const char* out;
  } rows[] = {
      // "表" is 0x95 0x5c: the shell would read its second byte as a backslash.
      {"\x95\x5cx", 64, "\x95\\\x5cx"},
      {"\x95\x5cx", 4, "\x95\\\x5c"},
      {"\x95\x5cx", 3, ""},
      {"a\x82\xa0", 3, "a"},
      {"a\x82\xa0", 4, "a\x82\xa0"},
  };
  for (const Row& r : rows) {
    Guarded g(r.size);
    // The backslash is inserted inside the two-byte character, so each unit here is three bytes.
    // At size 3 that unit and the terminator need 4 bytes, so nothing is written.
    shellEsc(r.src, g.data(), r.size);
    EXPECT_EQ(r.out, g.str()) << r.size;
    EXPECT_TRUE(g.intact());
  }
  setlocale(LC_CTYPE, "C");
}

TEST(ShellEsc, ShellReadsEscapedTextBackLiterally) {
  const char* texts[] = {
      "a b$c",
      "it's \"quoted\"",
      "$(touch /nonexistent-quarn)",
      "`id`;exit 9",
      "*",
      "?[a-z]~",
      "line1\nline2",
      "tab\there",
      "\xe6\x97\xa5\xe6\x9c\xac \xe8\xaa\x9e",
      "\xc6\xfc\xcb\xdc $HOME",
      "back\\slash",
      "{a,b}",
      "-n",
      "\x95\x5c\x83\x5c|",
  };
  for (const char* t : texts) {
    char esc[512];
    shellEsc(t, esc, sizeof esc);
    // The escaped text is one argument to printf with a fixed '%s' format. Any expansion, glob,
    // command substitution or option parsing left unescaped would change the printed bytes.
    std::string cmd = std::string("printf '%s' ") + esc;
    char* out = nullptr;
    size_t size = 0;
    EXPECT_EQ(0, procGetOutput(cmd.c_str(), &out, &size)) << t;
    // The output is compared by length, not up to its first zero byte.
    EXPECT_EQ(std::string(t), out ? std::string(out, size) : std::string()) << t;
    free(out);
  }
}

TEST(Text, QuoteSubstrNumeric) {
  char buf[32];
  struct Q {
    const char* in;
    const char* out;
  } quotes[] = {{"\"abc\"", "abc"}, {"\"abc", "abc"}, {"abc\"", "abc"},
                {"\"", ""},         {"\"\"\"", "\""}, {"", ""}};
  // At most one leading and one trailing double quote is removed, so three quotes leave one.
  for (const Q& q : quotes) EXPECT_STREQ(q.out, removeQuote(q.in, buf)) << q.in;

  struct S {
    int from, to;
    size_t size;
    const char* out;
  } subs[] = {{1, 3, 32, "bcd"}, {0, 0, 32, "a"}, {4, 99, 32, "ef"}, {3, 1, 32, ""},
              {9, 12, 32, ""},   {1, 3, 3, "bc"}, {-2, 1, 32, "ab"}, {0, 5, 1, ""}};
  for (const S& s : subs) {
    Guarded g(s.size);
    // from and to are inclusive indexes: 1..3 gives "bcd". A negative from is treated as 0, a to
    // past the end is cut to the end, and from > to or from past the end gives "". The result is
    // also cut to size-1 bytes: 1..3 at size 3 gives "bc".
    substr("abcdef", g.data(), s.size, s.from, s.to);
    EXPECT_EQ(s.out, g.str()) << s.from << ".." << s.to << " size " << s.size;
    EXPECT_TRUE(g.intact());
  }
  struct N {
    const char* s;
    int v;
  } nums[] = {{"0", 1},  {"0123", 1},        {"", 0}, {"12a", 0}, {"-1", 0},
              {" 1", 0}, {"\xef\xbc\x91", 0}};
  // Only a non-empty run of ASCII digits counts; a sign, a leading space or a multibyte digit is
  // rejected.
  for (const N& n : nums) EXPECT_EQ(n.v, isNumeric(n.s)) << n.s;
}

TEST(ReplaceTemplate, PlaceholdersAndBounds) {
  // Name/value pairs, ended by nullptr.
  const char* const table[] = {"host", "srv1", "n", "42", "empty", "", nullptr};
  struct Row {
    const char* templ;
    size_t size;
    const char* out;
    int count;
  } rows[] = {
      {"%host%:%n%", 64, "srv1:42", 2},
      {"100%% of %n%", 64, "100% of 42", 1},
      {"%unknown%x", 64, "x", 1},
      {"%empty%", 64, "", 1},
      {"tail %host", 64, "tail %host", 0},
      {"%", 64, "%", 0},
      {"%%%", 64, "%%", 0},
      {"%host%%host%", 64, "srv1srv1", 2},
      {"ab%host%", 5, "absr", 1},
      {"%host%", 5, "srv1", 1},
      {"%host%", 1, "", 1},
      {"\xc6\xfc%n%\xe6\x97\xa5", 64,
       "\xc6\xfc"
       "42\xe6\x97\xa5",
       1},
  };
  for (const Row& r : rows) {
    Guarded g(r.size);
    // Each %name% is replaced by its value, and an unknown name by nothing; both count toward the
    // result. "%%" becomes a single "%" and is not counted, and a '%' with no closing '%' stays
    // literal, so "%%%" gives "%%". A value that does not fit is cut byte by byte and still
    // counted: "ab%host%" at size 5 gives "absr" and 1.
    EXPECT_EQ(r.count, replaceTemplate(r.templ, table, g.data(), r.size)) << r.templ;
    EXPECT_EQ(r.out, g.str()) << r.templ << " size " << r.size;
    EXPECT_TRUE(g.intact());
  }
  Guarded z(0);
  EXPECT_EQ(0, replaceTemplate("%host%", table, z.data(), 0));
  EXPECT_TRUE(z.intact());
}

TEST(Text, FormatGrowsAsNeeded) {
  for (size_t len : {size_t(0), size_t(1024), size_t(1025), size_t(5000), size_t(100000)}) {
    std::string s(len, 'f');
    // The result is heap memory that the caller frees. The lengths fall on both sides of 1024 and
    // well beyond it.
    char* out = format("<%s>", s.c_str());
    ASSERT_NE(nullptr, out);
    EXPECT_EQ("<" + s + ">", out);
    free(out);
  }
}

TEST(Text, CompareDumpSearchMedia) {
  struct C {
    const char* a;
    const char* b;
    int r;
  } cmps[] = {
      {"abc", "abd", -1}, {"ab", "abc", -1}, {"abc", "ab", 1}, {"", "", 0}, {"\xff", "a", 1}};
  // Bytes compare as unsigned, so "\xff" sorts after "a", and a proper prefix sorts first. The
  // results are exactly -1, 0 or 1.
  for (const C& c : cmps) EXPECT_EQ(c.r, memCompare(c.a, strlen(c.a), c.b, strlen(c.b))) << c.a;

  lctest::TempDir dir;
  std::string file = dir.file("dump");
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(nullptr, f);
  dumpHex_std("0123456789ABCDEF\x01z", 18, f, 3);
  fclose(f);
  // Each line is an 8-digit hex offset and a space, then " xx" for each byte, padded to column 60,
  // then a space and the text, with '.' for a byte that cannot be printed. The first line's hex
  // part is 9 + 16*3 = 57 characters, so 3 spaces pad it; the second is 9 + 2*3 = 15, so 45 spaces
  // pad it.
  std::string want = std::string("00000000 30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46 ") +
                     std::string(60 - 57, ' ') + " 0123456789ABCDEF\n" + "00000010 01 7a " +
                     std::string(60 - 15, ' ') + " .z\n";
  EXPECT_EQ(want, lctest::readFile(file));

  int arr[] = {1, 3, 5, 7};
  auto cmp = [](void*, const void* e, const void* k) {
    return *static_cast<const int*>(e) - *static_cast<const int*>(k);
  };
  int found = -1;
  for (int key : {1, 3, 5, 7}) {
    // The return is the element index, so key 5 gives (5-1)/2 = 2, and the flag is 1 on a hit.
    EXPECT_EQ((key - 1) / 2, binarySearch(nullptr, arr, &key, 4, sizeof(int), cmp, &found));
    EXPECT_EQ(1, found);
  }
  int missing = 4;
  binarySearch(nullptr, arr, &missing, 4, sizeof(int), cmp, &found);
  // For a missing key and for an empty array the flag is 0.
  EXPECT_EQ(0, found);
  binarySearch(nullptr, arr, &missing, 0, sizeof(int), cmp, &found);
  EXPECT_EQ(0, found);

  struct M {
    const char* name;
    int id;
  } media[] = {
      {"image/gif", 772}, {"IMAGE/JPEG", 771}, {"image/png", 773}, {"multipart/mixed", 262},
      {"text/html", 513}, {"Text/Plain", 514}, {"text/xml", 0},    {"", 0}};
  // Names match regardless of case; an unknown or empty name gives 0.
  for (const M& m : media) EXPECT_EQ(m.id, getMediaTypeID(m.name)) << m.name;
  M exts[] = {{"gif", 772},  {"htm", 513}, {"HTML", 513}, {"jpg", 771},
              {"jpeg", 771}, {"png", 773}, {"txt", 514},  {"doc", 0}};
  // Extensions also match regardless of case, and an unknown one gives 0.
  for (const M& m : exts) EXPECT_EQ(m.id, getMediaTypeIDByExt(m.name)) << m.name;
}

TEST(TextDeathTest, NullPointersAbort) {
  char buf[4];
  EXPECT_DEATH(strlcpy(buf, nullptr, 4), lctest::assertionReport("strlcpy"));
  // The bounded concatenation uses the short report.
  EXPECT_DEATH(strlcat(nullptr, "a", 4), "\\*\\*\\* assertion failed\n\\*\\*\\* strlcat:[0-9]+\n");
  EXPECT_DEATH(trim(nullptr, buf, 4), lctest::assertionReport("trim"));
  // The report for shellEsc names the unit "libcommon" rather than the function.
  EXPECT_DEATH(shellEsc(nullptr, buf, 4), lctest::assertionReport("libcommon"));
  EXPECT_DEATH(isNumeric(nullptr), lctest::assertionReport("isNumeric"));
  EXPECT_DEATH(substr(nullptr, buf, 4, 0, 1), lctest::assertionReport("substr"));
}

}  // namespace
