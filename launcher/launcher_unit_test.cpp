// Unit tests of the launcher's library: the payload format against a small
// independent writer and reader, untrusted payloads, the scrambling against
// a byte-by-byte model, the encrypted result file, passwords, messages,
// extension tables, version lines and unpacking.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crypt.h"
#include "error.h"
#include "modfile.h"
#include "msgdef.h"
#include "qvlaunch.h"
#include "testutil.h"

namespace {

using namespace qvtest;

Payload* openString(const TempDir& d, const std::string& bytes, int* code) {
  put(d.file("p.bin"), bytes);
  return QVModOpen(d.file("p.bin").c_str(), code);
}

// Covers a "./" name, an empty item, every byte value after a NUL, and a 1023-byte name (the
// longest that leaves room for the NUL in the 1024-byte field). The names must read back exactly
// as stored.
TEST(PayloadFormat, OpensWhatAnIndependentWriterMade) {
  TempDir d;
  std::string bin(1, '\0');
  for (int i = 0; i < 256; ++i) bin += char(i);
  std::vector<Rec> recs = {{"./run_pre", 4, "#!/bin/sh\nexit 0\n"},
                           {"outline_c.txt", 1, "/one\n/two\n"},
                           {"QV_GUSER.env", 3, ""},
                           {"tool", 104, bin},
                           {std::string(1023, 'n'), 13, "keep"}};
  int code = 1;
  Payload* p = openString(d,
                          refPayload("\x7f"
                                     "ELF image bytes",
                                     recs),
                          &code);
  ASSERT_NE(p, nullptr) << code;
  ASSERT_EQ(p->count, int(recs.size()));
  for (size_t i = 0; i < recs.size(); ++i) {
    SCOPED_TRACE("item " + std::to_string(i));
    EXPECT_EQ(p->items[i].name, recs[i].name);
    EXPECT_EQ(uint32_t(p->items[i].type), recs[i].type);
    EXPECT_EQ(std::string(p->items[i].data, p->items[i].len), recs[i].data);
    // Every item's data is followed by a NUL, so text items can be used directly as C strings.
    EXPECT_EQ(p->items[i].data[p->items[i].len], '\0');
  }
  QVModClose(&p);
  // QVModClose also resets the caller's pointer to null.
  EXPECT_EQ(p, nullptr);
}

// A count of zero opens as an empty payload rather than an error.
TEST(PayloadFormat, ZeroCountIsAnEmptyList) {
  TempDir d;
  int code = 1;
  Payload* p = openString(d, refPayload("image", {}), &code);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->count, 0);
  QVModClose(&p);
}

TEST(PayloadFormat, WriterOutputReadsBackIndependently) {
  TempDir d;
  int fd = open(d.file("w.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "IMG", 3), 3);
  // Item 1 is written first (item 0 is last in the file).
  ASSERT_EQ(QVModWriteRecord(fd, "second", 13, "bb", 2), 0);
  ASSERT_EQ(QVModWriteRecord(fd, "./first", 4, "a", 1), 0);
  ASSERT_EQ(QVModWriteCount(fd, 2), 0);
  close(fd);
  std::string f = get(d.file("w.bin"));
  EXPECT_EQ(f.substr(0, 3), "IMG");
  auto recs = refRead(f);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].name, "./first");
  EXPECT_EQ(recs[0].type, 4u);
  EXPECT_EQ(recs[0].data, "a");
  EXPECT_EQ(recs[1].name, "second");
  EXPECT_EQ(recs[1].type, 13u);
  EXPECT_EQ(recs[1].data, "bb");
  // The test expects a 1024-character name, which leaves no room for its NUL, to be refused with
  // QV_ERR_READ.
  EXPECT_EQ(QVModWriteRecord(fd, std::string(1024, 'x').c_str(), 3, "", 0), QV_ERR_READ);
}

// Untrusted payloads: each must be refused with a clear code.
TEST(PayloadFormat, RefusesMalformedPayloads) {
  // Layout from the end of a one-record file: count (4 bytes), the 4 bytes before it, name field
  // (1024), big-endian length (4), then the data. For good (3 + 5 data bytes): data at 3, length
  // at 8, name at 12, count at 1040, 1044 bytes in all.
  auto withName = [](const std::string& n) {
    Rec r{"x", 3, "data"};
    std::string f = refPayload("IMG", {r});
    std::string field = n;
    field.resize(1024, '\0');
    f.replace(f.size() - 4 - 4 - 1024, 1024, field);
    return f;
  };
  std::string good = refPayload("IMG", {{"a", 3, "hello"}});
  std::string noNul = withName(std::string(1024, 'A'));
  std::string lenTooBig = good;
  // A length of 1000 in the 1044-byte file puts the data start before offset 0, so the reader must
  // refuse it instead of seeking backwards past the start.
  lenTooBig.replace(good.size() - 4 - 4 - 1024 - 4, 4, be32(1000));
  std::string lenHuge = good;
  lenHuge.replace(good.size() - 4 - 4 - 1024 - 4, 4, be32(0xffffffffu));
  std::string countHuge = good;
  // A count of 0x7fffffff would need far more 1036-byte record headers than the file holds.
  countHuge.replace(good.size() - 4, 4, be32(0x7fffffffu));
  std::string countTwo = good;
  countTwo.replace(good.size() - 4, 4, be32(2));  // second record would start before the file
  struct Case {
    const char* what;
    std::string bytes;
    // Structural and bounds faults are expected as QV_ERR_SEEK, and name faults as QV_ERR_READ.
    // The truncated case keeps 600 bytes, fewer than one record's 1036 fixed bytes.
    int code;
  } cases[] = {
      {"empty file", "", QV_ERR_SEEK},
      {"three bytes", "abc", QV_ERR_SEEK},
      {"count larger than the file", countHuge, QV_ERR_SEEK},
      {"second record before the start", countTwo, QV_ERR_SEEK},
      {"length reaching before the start", lenTooBig, QV_ERR_SEEK},
      {"length 4 GB", lenHuge, QV_ERR_SEEK},
      {"record truncated", good.substr(good.size() - 600), QV_ERR_SEEK},
      {"name without NUL", noNul, QV_ERR_READ},
      {"name ..", withName(".."), QV_ERR_READ},
      {"name ./..", withName("./.."), QV_ERR_READ},
      {"name .", withName("."), QV_ERR_READ},
      {"empty name", withName(""), QV_ERR_READ},
      {"name ./", withName("./"), QV_ERR_READ},
      {"absolute name", withName("/etc/passwd"), QV_ERR_READ},
      {"slash inside", withName("a/b"), QV_ERR_READ},
      {"parent inside", withName("./../x"), QV_ERR_READ},
      {"double dot slash", withName("../x"), QV_ERR_READ},
  };
  TempDir d;
  // Both the full reader and QVModOpenIndex, which may leave items in the file, must refuse every
  // case with the same code.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int code = 0;
    Payload* p = openString(d, c.bytes, &code);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(code, c.code);
    QVModClose(&p);
    code = 0;
    p = QVModOpenIndex(d.file("p.bin").c_str(), 0, &code);
    EXPECT_EQ(p, nullptr) << "the same checks when items stay in the file";
    EXPECT_EQ(code, c.code);
    QVModClose(&p);
  }
  int code = 0;
  EXPECT_EQ(QVModOpen(d.file("missing").c_str(), &code), nullptr);
  EXPECT_EQ(code, QV_ERR_OPEN);
}

// In these rows the units digit is FileType, a tens digit 1 sets keep (13, 113), and a hundreds
// digit 1 sets the exec permit (104, 113).
TEST(PayloadFormat, TypeDigitsAndCollectDefinitions) {
  struct {
    int32_t type;
    int units, keep, exec;
  } rows[] = {{4, 4, 0, 0}, {104, 4, 0, 1}, {13, 3, 1, 0}, {113, 3, 1, 1}, {5, 5, 0, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.type);
    EXPECT_EQ(FileType(r.type), r.units);
    EXPECT_EQ(IsNotDeleteFlag(r.type), r.keep);
    EXPECT_EQ(IsExecPermitFlag(r.type), r.exec);
  }
  // Accepted names end in "_mainte" or "_mainte_iil", optionally followed by "_t". A further
  // extension, a missing underscore prefix or a shortened word is refused.
  for (const char* yes : {"WTPany_mainte", "WTPany_mainte_iil", "x_mainte_t", "x_mainte_iil_t"})
    EXPECT_TRUE(QVDepIsIIL(yes)) << yes;
  for (const char* no : {"WTPany_mainte_iil.txt", "mainte", "x_maint", "run_pre"})
    EXPECT_FALSE(QVDepIsIIL(no)) << no;
}

// An unset LANG or "C" gives "_c.", and so does an unknown or extended encoding such as "UTF-8x";
// otherwise the encoding part chooses the suffix.
TEST(PayloadFormat, LocaleSuffix) {
  struct {
    const char* lang;
    const char* suffix;
  } rows[] = {{nullptr, "_c."},         {"C", "_c."},
              {"ja_JP.eucJP", "_euc."}, {"ja_JP.UTF-8", "_utf8."},
              {"ja_JP.utf8", "_utf8."}, {"ja_JP.SJIS", "_sjis."},
              {"en_US.UTF-8x", "_c."},  {"xx_YY", "_c."}};
  for (const auto& r : rows)
    EXPECT_STREQ(getLocaleSuffix(r.lang), r.suffix) << (r.lang ? r.lang : "(unset)");
}

// ---- scrambling ----

std::string modelScramble(const std::string& in, const std::string& password, uint64_t offset = 0) {
  // A byte-at-a-time reference of the scrambling. The key is the password plus its decimal length,
  // so "abcdef" gives "abcdef6" (L = 7); the byte at offset 9 uses key[2] rotated left by 1.
  std::string key = password + std::to_string(password.size());
  std::string out = in;
  for (size_t i = 0; i < in.size(); ++i) {
    uint64_t e = offset + i;
    unsigned char k = uint8_t(key[e % key.size()]);
    unsigned r = e % 8;
    k = uint8_t(r ? (k << r) | (k >> (8 - r)) : k);
    out[i] = char(uint8_t(in[i]) ^ k);
  }
  return out;
}

// Offset of the first differing byte (or the shorter length), -1 when equal;
// keeps failure reports of large buffers short.
long firstDifference(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return long(i);
  return a.size() == b.size() ? -1 : long(n);
}

// A fixed seed makes each data set, and so any failure, repeatable.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(g());
  return s;
}

// Key lengths are 7, 12, 34 and 20, giving periods lcm(L, 8) of 56, 24, 136 and 40. Together with
// offsets off the word and period boundaries and sizes from 0 past 65536, this exercises unaligned
// starts, wraps and tails.
TEST(Crypt, BufferMatchesTheByteModelAtAnyOffset) {
  const std::string passwords[] = {"abcdef", "Password12", std::string(32, 'Z'),
                                   "a1b2c3d4e5f6g7h8i9"};
  for (const std::string& pwd : passwords) {
    QVKeyStream ks;
    ASSERT_EQ(QVKeyStreamInit(&ks, pwd.c_str()), 0);
    for (uint64_t off : {0ull, 1ull, 7ull, 4095ull, 123457ull}) {
      for (size_t n : {0ul, 1ul, 9ul, 200ul, 70000ul}) {
        SCOPED_TRACE(pwd + " off=" + std::to_string(off) + " n=" + std::to_string(n));
        std::string data = randomBytes(n, unsigned(off + n));
        std::string buf = data;
        QVCryptBuffer(&ks, reinterpret_cast<unsigned char*>(&buf[0]), n, off);
        EXPECT_EQ(firstDifference(buf, modelScramble(data, pwd, off)), -1);
      }
    }
    QVKeyStreamFree(&ks);
  }
}

TEST(Crypt, FileRoundTripAndWrongPassword) {
  TempDir d;
  for (size_t n : {0ul, 1ul, 4095ul, 4096ul, 4097ul, (1ul << 20) + 13}) {
    SCOPED_TRACE(n);
    std::string orig = randomBytes(n, unsigned(n));
    std::string f = d.file("a.tar.gz");
    put(f, orig);
    ASSERT_EQ(QVCryptFile(f.c_str(), "secret99", QV_CRYPT_ENCRYPT), 0);
    std::string enc = get(f);
    // Encrypting adds exactly the 33-byte trailer, scrambled together with the data from offset 0.
    ASSERT_EQ(enc.size(), n + 33);
    EXPECT_EQ(
        firstDifference(enc, modelScramble(orig + std::string(QV_CRYPT_TRAILER, 33), "secret99")),
        -1);
    // The wrong password differs only in its last character, yet decryption must return
    // QV_ERR_PASSWORD without changing a byte.
    EXPECT_EQ(QVCryptFile(f.c_str(), "secret98", QV_CRYPT_DECRYPT), QV_ERR_PASSWORD);
    EXPECT_EQ(firstDifference(get(f), enc), -1) << "a wrong password leaves the file as it was";
    ASSERT_EQ(QVCryptFile(f.c_str(), "secret99", QV_CRYPT_DECRYPT), 0);
    EXPECT_EQ(firstDifference(get(f), orig), -1);
  }
  EXPECT_EQ(QVCryptFile(d.file("none").c_str(), "secret99", QV_CRYPT_ENCRYPT), QV_ERR_OPEN);
  put(d.file("short"), "abc");
  // A file shorter than the trailer is reported as a wrong password, not as a read error.
  EXPECT_EQ(QVCryptFile(d.file("short").c_str(), "secret99", QV_CRYPT_DECRYPT), QV_ERR_PASSWORD);
}

// The record comes after the unchanged decryptor image. A missing decryptor gives
// QV_CRYPTFILE_OPEN (-6), and a missing archive gives QV_CRYPTFILE_READ (-8).
TEST(Crypt, MakeCryptFileAppendsOneRecord) {
  TempDir d;
  put(d.file("decrypt"), "DECRYPTOR-IMAGE");
  put(d.file("arc"), "scrambled-bytes");
  ASSERT_EQ(MakeCryptFile(d.file("decrypt").c_str(), d.file("arc").c_str(),
                          "result20240101000000decrypt.tar.gz"),
            0);
  std::string f = get(d.file("decrypt"));
  EXPECT_EQ(f.substr(0, 15), "DECRYPTOR-IMAGE");
  auto recs = refRead(f);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].name, "result20240101000000decrypt.tar.gz");
  EXPECT_EQ(recs[0].type, 3u);
  EXPECT_EQ(recs[0].data, "scrambled-bytes");
  EXPECT_EQ(MakeCryptFile(d.file("nodecryptor").c_str(), d.file("arc").c_str(), "x"), -6);
  EXPECT_EQ(MakeCryptFile(d.file("decrypt").c_str(), d.file("noarc").c_str(), "x"), -8);
}

// ---- passwords ----

TEST(Password, Rules) {
  // Valid passwords have 6 to 32 ASCII letters or digits. Five characters, empty, a hyphen, a
  // space, a non-ASCII letter or 33 characters are refused.
  const std::string max(32, '9');
  struct {
    const char* pwd;
    int ok;
  } rows[] = {{"abc12", 0},     {"abc123", 1}, {"ABCdef", 1},
              {max.c_str(), 1}, {"", 0},       {"abc-123", 0},
              {"abc 123", 0},   {"abcdé1", 0}, {"a23456789012345678901234567890123", 0}};
  for (const auto& r : rows) EXPECT_EQ(IsValidPwd(r.pwd, 0), r.ok) << "'" << r.pwd << "'";
}

// The first non-empty line is taken, with CR LF removed. A final line without a line end counts. A
// missing, empty or blank-only file gives 22.
TEST(Password, FileReading) {
  TempDir d;
  struct {
    const char* what;
    const char* content;  // nullptr: no file
    int rc;
    const char* pwd;
  } rows[] = {{"missing", nullptr, 22, ""},
              {"empty", "", 22, ""},
              {"blank lines only", "\n\r\n\n", 22, ""},
              {"first non-empty line", "\n\nabc123\nzzz999\n", 0, "abc123"},
              {"CR LF", "Secret77\r\n", 0, "Secret77"},
              {"no line end", "lastline9", 0, "lastline9"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::string f = d.file(r.what);
    if (r.content) put(f, r.content);
    char buf[QV_PWD_SIZE];
    EXPECT_EQ(ReadPasswordFile(f.c_str(), buf, sizeof buf), r.rc);
    if (r.rc == 0) {
      EXPECT_STREQ(buf, r.pwd);
    }
  }
  char buf[QV_PWD_SIZE];
  EXPECT_EQ(ReadPasswordFile(nullptr, buf, sizeof buf), 21);
  EXPECT_EQ(ReadPasswordFile("", buf, sizeof buf), 21);
  // A file named but not readable as a file: a directory, a FIFO nobody
  // writes to (never waited for).
  EXPECT_EQ(ReadPasswordFile(d.path().c_str(), buf, sizeof buf), 22);
  ASSERT_EQ(mkfifo(d.file("fifo").c_str(), 0600), 0);
  EXPECT_EQ(ReadPasswordFile(d.file("fifo").c_str(), buf, sizeof buf), 22);
  // A 3000-character line is cut to 1023 characters and still returns 0, so length is judged later
  // by IsValidPwd.
  put(d.file("long"), std::string(3000, 'a') + "\n");
  EXPECT_EQ(ReadPasswordFile(d.file("long").c_str(), buf, sizeof buf), 0);
  EXPECT_EQ(strlen(buf), 1023u);
}

// ---- messages ----

std::string toUtf8(const char* text, const char* from) {
  // Converts with iconv into a buffer of four bytes per input byte plus four. A failed conversion
  // returns a marker that can never equal the expected text, so the comparison fails visibly.
  iconv_t cd = iconv_open("UTF-8", from);
  std::string in(text), out(in.size() * 4 + 4, '\0');
  char* ip = &in[0];
  size_t il = in.size();
  char* op = &out[0];
  size_t ol = out.size();
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == size_t(-1)) return "<bad " + std::string(from) + ">";
  out.resize(out.size() - ol);
  return out;
}

// For every id below QV_MSG_COUNT, all four tables must be non-empty, and the EUC-JP and Shift_JIS
// texts must convert exactly to the UTF-8 text. Only the presence of "%s" is compared, not how
// many there are.
TEST(Messages, FourTablesOfFortyNine) {
  for (int i = 0; i < QV_MSG_COUNT; ++i) {
    const char* id = msgdefIdAt(i);
    ASSERT_NE(id, nullptr);
    SCOPED_TRACE(id);
    for (int lang = 0; lang < 4; ++lang) EXPECT_STRNE(msgdefGetMsg(lang, id), "");
    const char* utf8 = msgdefGetMsg(QV_LANG_UTF8, id);
    EXPECT_EQ(toUtf8(msgdefGetMsg(QV_LANG_EUC, id), "EUC-JP"), utf8);
    EXPECT_EQ(toUtf8(msgdefGetMsg(QV_LANG_SJIS, id), "SHIFT_JIS"), utf8);
    // Format directives agree, so printf gets the same arguments in every language.
    EXPECT_EQ(std::string(msgdefGetMsg(QV_LANG_ENGLISH, id)).find("%s") == std::string::npos,
              std::string(utf8).find("%s") == std::string::npos);
  }
  EXPECT_EQ(msgdefIdAt(QV_MSG_COUNT), nullptr);
  // An unknown id yields an empty string rather than NULL.
  EXPECT_STREQ(msgdefGetMsg(QV_LANG_ENGLISH, "QV_MSG_NO_SUCH"), "");
  EXPECT_STREQ(msgdefGetMsg(QV_LANG_ENGLISH, QV_MSG_YESNO),
               "Input 'Y-key' to collect data, or 'N-key' to stop.(default=N):");
  EXPECT_STREQ(msgdefGetMsg(QV_LANG_ENGLISH, QV_MSG_INFO_IIL_COUNT),
               "The number of collect definition file(IIL)\n                ");
}

// The chosen table is global state read by getMsg.
TEST(Messages, TableChosenByLang) {
  struct {
    const char* lang;
    int table;
  } rows[] = {{nullptr, QV_LANG_ENGLISH},       {"C", QV_LANG_ENGLISH},
              {"ja_JP.eucJP", QV_LANG_EUC},     {"ja_JP.UTF-8", QV_LANG_UTF8},
              {"ja_JP.UTF8", QV_LANG_UTF8},     {"ja_JP.SJIS", QV_LANG_SJIS},
              {"en_US.UTF-8", QV_LANG_ENGLISH}, {"ja_JP.utf8", QV_LANG_ENGLISH}};
  for (const auto& r : rows) {
    EXPECT_EQ(msgdefSelectLangTable(r.lang), r.table) << (r.lang ? r.lang : "(unset)");
  }
  // Resetting to English makes the getMsg check independent of the rows above.
  msgdefSelectLangTable(nullptr);
  EXPECT_STREQ(getMsg(QV_MSG_STOP), "You stoped collecting data.");
}

// ---- extension table, auto-run, versions, outline ----

Payload* payloadOf(const TempDir& d, const std::vector<Rec>& recs) {
  int code = 0;
  Payload* p = openString(d, refPayload("IMG", recs), &code);
  EXPECT_NE(p, nullptr) << code;
  return p;
}

// Lines are module, description and options separated by tabs. The test expects lines with two or
// four fields to be skipped, CR LF and a lone CR to end a line, and the unterminated last line not
// to be taken, leaving two records.
TEST(Extensions, TableLookupAndAutoRun) {
  TempDir d;
  std::string table =
      "./ext1.sh\tFirst extension\t-x --ext1\r\n"
      "two\tfields only\n"
      "a\tb\tc\td\n"
      "ext2.sh\tSecond\t-y\r"
      "tail\twithout\tline end";
  Payload* p = payloadOf(d, {{"ext_c.txt", 6, table}, {"QV_AUTORUN.env", 3, "nothing\next2.sh\n"}});
  ExtTable t;
  ASSERT_EQ(ParseExtFuncDefFile(p, "_c.", &t), 0);
  ASSERT_EQ(t.count, 2);
  EXPECT_STREQ(t.recs[0].module, "./ext1.sh");
  EXPECT_STREQ(t.recs[0].description, "First extension");
  EXPECT_STREQ(t.recs[1].module, "ext2.sh");
  // One options field can hold several space-separated options, and each one finds the record; an
  // unknown option gives -1.
  EXPECT_EQ(FindExtFunc(&t, "--ext1"), 0);
  EXPECT_EQ(FindExtFunc(&t, "-x"), 0);
  EXPECT_EQ(FindExtFunc(&t, "-y"), 1);
  EXPECT_EQ(FindExtFunc(&t, "-z"), -1);
  // checkAutoRun gives the index of the record whose module is named in QV_AUTORUN.env: "nothing"
  // matches none, and ext2.sh gives 1. Without that item the result is -1, as at 833.
  EXPECT_EQ(checkAutoRun(p, &t), 1);
  FreeExtTable(&t);
  QVModClose(&p);

  p = payloadOf(d, {{"ext_euc.txt", 6, "m\td\t-o\n"}});
  // A payload that has tables only for other locales gives 104.
  EXPECT_EQ(ParseExtFuncDefFile(p, "_utf8.", &t), 104);
  ASSERT_EQ(ParseExtFuncDefFile(p, "_euc.", &t), 0);
  EXPECT_EQ(t.count, 1);
  EXPECT_EQ(checkAutoRun(p, &t), -1);
  FreeExtTable(&t);
  QVModClose(&p);
}

// Captures what dispUpdateVersion prints, through open_memstream, prefixed by its return code and
// a colon.
std::string versionLines(const Payload* p, int component, int product) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  int rc = dispUpdateVersion(p, "_c.", component, product, f);
  fclose(f);
  std::string s = std::to_string(rc) + ":" + std::string(buf, len);
  free(buf);
  return s;
}

// '#' lines and blank lines are skipped. Untabbed lines are product lines and tab-led lines are
// component lines, and the two flags choose which are printed. Only a "_euc" file when "_c." is
// asked for gives 7 and prints nothing.
TEST(Versions, ProductAndComponentLines) {
  TempDir d;
  Payload* p = payloadOf(d, {{"QVversion_c.txt", 3,
                              "# comment\n\n1410\t7\tGather any path\n\t1409\t7001\tAnyPaths\n"}});
  EXPECT_EQ(versionLines(p, 0, 1), "0:1410\t7\tGather any path\n");
  EXPECT_EQ(versionLines(p, 1, 0), "0:1409\t7001\tAnyPaths\n");
  EXPECT_EQ(versionLines(p, 1, 1), "0:1410\t7\tGather any path\n\t1409\t7001\tAnyPaths\n");
  QVModClose(&p);
  p = payloadOf(d, {{"QVversion_euc.txt", 3, "x\n"}});
  EXPECT_EQ(versionLines(p, 0, 1), "7:");
  QVModClose(&p);
}

// Entries split at each newline followed by '/'. The slash is dropped, each entry is printed after
// the prefix and ends with a newline, and the count is returned. Text without a leading slash is
// one entry.
TEST(Outline, EntriesSplitAtNewlineSlash) {
  struct {
    const char* text;
    int count;
    const char* shown;
  } rows[] = {{"", 0, ""},
              {"/one\n/two\n", 2, "[one]\n[two]\n"},
              {"/one\ncontinued\n/two", 2, "[one\ncontinued]\n[two]\n"},
              {"plain", 1, "[plain]\n"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    EXPECT_EQ(QVPrintOutline(r.text, f, "["), r.count);
    fclose(f);
    std::string s(buf, len);
    free(buf);
    // Close each bracket for readability of the expectation.
    std::string got;
    // Inserts "]" before each newline that ends an entry, so the expected strings show where each
    // entry stops.
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\n' && (i + 1 == s.size() || s[i + 1] == '[')) got += "]";
      got += s[i];
    }
    EXPECT_EQ(got, r.shown);
  }
}

// ---- unpacking ----

TEST(Unpack, WritesItemsKeepsFlaggedOnesAndRemovesCreatedDirectories) {
  TempDir d;
  Payload* p = payloadOf(d, {{"./run_pre", 4, "#!/bin/sh\necho ran > ran.txt\n"},
                             {"tool", 103, "x"},
                             {"keep.txt", 13, "k"},
                             {"comment.txt", 5, "c"},
                             {"plain", 3, "p"}});
  ASSERT_EQ(chdir(d.path().c_str()), 0);
  QVWork w;
  QVWorkInit(&w);
  // The doubled slash in "a//b/c" creates only a, a/b and a/b/c (ncreated 3). Inside them goes a
  // work directory named "qvcollect" plus a 14-character stamp.
  ASSERT_EQ(SaveFiles(p, &w, "a//b/c"), 0);
  std::string wd = d.path() + "/a/b/c/" + w.workdir;
  EXPECT_EQ(std::string(w.workdir), "qvcollect" + std::string(w.stamp));
  EXPECT_EQ(strlen(w.stamp), 14u);
  struct stat st;
  ASSERT_EQ(stat((wd + "/run_pre").c_str(), &st), 0);
  // The type-4 module and the type-103 tool get mode 0700, like the work directory.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((wd + "/tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((wd + "/comment.txt").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IWUSR);
  ASSERT_EQ(stat(wd.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(w.ncreated, 3);

  EXPECT_EQ(ExecuteModule(p, &w, nullptr), 1);
  EXPECT_EQ(get(wd + "/ran.txt"), "ran\n");

  // With 0, items whose tens digit marks keep survive; with 1 they are removed too.
  DeleteFiles(p, &w, 0);
  EXPECT_NE(access((wd + "/run_pre").c_str(), F_OK), 0);
  EXPECT_EQ(access((wd + "/keep.txt").c_str(), F_OK), 0) << "keep digit survives a normal end";
  DeleteFiles(p, &w, 1);
  EXPECT_NE(access((wd + "/keep.txt").c_str(), F_OK), 0);

  // The result file left by the module keeps the directories.
  QVWorkRemove(&w);
  EXPECT_EQ(access(wd.c_str(), F_OK), 0);
  unlink((wd + "/ran.txt").c_str());
  // Once ran.txt is gone, the second call removes the work directory and the three directories
  // SaveFiles created.
  QVWorkRemove(&w);
  EXPECT_NE(access((d.path() + "/a").c_str(), F_OK), 0) << "created directories removed when empty";
  QVWorkFree(&w);
  QVModClose(&p);
  ASSERT_EQ(chdir("/"), 0);
}

// Items left in the payload file are copied from it: by the kernel on one
// file system, through a buffer across file systems; byte for byte either way,
// and a payload file that shrank is an error, not a short item.
TEST(Unpack, ItemsLeftInTheFileAreCopiedByteForByte) {
  std::mt19937 g(11);
  auto bytes = [&g](size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = char(g());
    return s;
  };
  // The sizes straddle the 64 KiB limit passed at 961. The larger binaries stay in the file (data
  // null), while the 90 KiB outline text and the small items are read.
  std::vector<Rec> recs = {{"big.bin", 13, bytes(700 * 1024)},  // longer than the read window
                           {"medium.bin", 3, bytes(100 * 1024)},
                           {"outline_c.txt", 1, "/" + std::string(90 * 1024, 'o') + "\n"},
                           {"small.txt", 3, "small\n"},
                           {"empty", 3, ""},
                           {"last.bin", 3, bytes(65 * 1024)}};
  TempDir d;
  std::string places[] = {d.path(), "/dev/shm"};
  for (const auto& place : places) {
    SCOPED_TRACE(place);
    if (access(place.c_str(), W_OK) != 0) continue;
    std::string file = place + "/qvlaunch-unit-payload-" + std::to_string(getpid());
    // The 5000-byte image puts each item at an offset that is not a multiple of 4096.
    put(file, refPayload(std::string(5000, 'I'), recs));
    int code = 1;
    Payload* p = QVModOpenIndex(file.c_str(), 64 * 1024, &code);
    ASSERT_NE(p, nullptr) << code;
    EXPECT_GE(p->fd, 0);
    EXPECT_EQ(p->items[0].data, nullptr);
    EXPECT_EQ(p->items[1].data, nullptr);
    ASSERT_NE(p->items[2].data, nullptr) << "texts are always read";
    EXPECT_EQ(std::string(p->items[2].data, p->items[2].len), recs[2].data);
    ASSERT_NE(p->items[3].data, nullptr);
    EXPECT_STREQ(p->items[3].data, "small\n");
    EXPECT_EQ(p->items[5].data, nullptr);
    // One output directory per place, numbered by its index in places.
    std::string out = d.file("out" + std::to_string(&place - places));
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    ASSERT_EQ(chdir(out.c_str()), 0);
    QVWork w;
    QVWorkInit(&w);
    ASSERT_EQ(SaveFiles(p, &w, ""), 0);
    for (const auto& r : recs)
      EXPECT_TRUE(get(out + "/" + w.workdir + "/" + r.name) == r.data) << r.name;
    DeleteFiles(p, &w, 1);
    QVWorkRemove(&w);
    QVWorkFree(&w);

    // The file shrinks after it was read: the unpacking fails.
    ASSERT_EQ(truncate(file.c_str(), 6000), 0);
    QVWorkInit(&w);
    // Cleanup still runs after the failed SaveFiles, so the next place starts from an empty work
    // state.
    EXPECT_EQ(SaveFiles(p, &w, ""), QV_ERR_READ);
    DeleteFiles(p, &w, 1);
    QVWorkRemove(&w);
    QVWorkFree(&w);
    QVModClose(&p);
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(chdir("/"), 0);
    unlink(file.c_str());
  }
}

TEST(Unpack, FailingModuleStopsTheRun) {
  TempDir d;
  // Both items are type-4 modules. "first" (index 1) exits with 3, so "second" is never started
  // and ExecuteModule returns 0.
  Payload* p = payloadOf(
      d, {{"second", 4, "#!/bin/sh\ntouch second.ran\n"}, {"first", 4, "#!/bin/sh\nexit 3\n"}});
  ASSERT_EQ(chdir(d.path().c_str()), 0);
  QVWork w;
  QVWorkInit(&w);
  ASSERT_EQ(SaveFiles(p, &w, ""), 0);
  EXPECT_EQ(ExecuteModule(p, &w, nullptr), 0);
  std::string wd = d.path() + "/" + w.workdir;
  EXPECT_NE(access((wd + "/second.ran").c_str(), F_OK), 0)
      << "modules run from the highest index; the first failure ends the run";
  DeleteFiles(p, &w, 1);
  QVWorkRemove(&w);
  QVWorkFree(&w);
  QVModClose(&p);
  ASSERT_EQ(chdir("/"), 0);
}

}  // namespace
