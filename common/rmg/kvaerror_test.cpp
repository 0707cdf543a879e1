/*
 * Checks the error-record side of the wrapper through a Record that only decodes. It covers the
 * message table's shape and encoding, looking up a text by type and codes, and the full and
 * one-line texts chosen by the error type. It also covers the four-line serialised form, how odd
 * input is read, and setData and reportResult. Table output is converted from EUC-JP to UTF-8 by
 * utf8 before comparing, so the expected strings here are UTF-8 literals. Each test builds its own
 * records and shares no state with another.
 */
#include "kvaerror.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <climits>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

namespace {

// EUC-JP to UTF-8; fails the test on bytes that are not valid EUC-JP.
std::string utf8(const std::string& euc) {
  // iconv_open returns (iconv_t)-1 on failure. The check is EXPECT, not ASSERT, because gtest's
  // ASSERT macros only work in functions returning void.
  iconv_t cd = iconv_open("UTF-8", "EUC-JP");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  // iconv takes a non-const char**, so the input is first copied into a writable string.
  std::string in = euc;
  // Three output bytes per input byte, plus 16, is more room than converting EUC-JP to UTF-8
  // needs. For example, a 2-byte EUC-JP character becomes 3 UTF-8 bytes.
  std::string out(in.size() * 3 + 16, '\0');
  char* ip = &in[0];
  char* op = &out[0];
  size_t il = in.size(), ol = out.size();
  // One call converts the whole input. On return, il is what was left unconverted and ol is the
  // unused room.
  size_t rc = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  // On failure the partial output is still returned, so a bad row also fails the comparisons that
  // follow.
  EXPECT_NE(rc, static_cast<size_t>(-1)) << "not EUC-JP: " << euc;
  // ol counts the unused bytes at the end, so shrinking by it keeps only the converted text. For
  // example, 32 bytes of room with 9 unused leaves 23.
  out.resize(out.size() - ol);
  return out;
}

// A record to decode: the exchange itself is not used here.
class Record : public IExtKvaError {
 public:
  // The four strings go to setData in the order RM code, error type, sending-side code, server
  // message, which is also the order of the serialised form.
  Record(int rm, int type, int code, const std::string& msg = "") {
    setData({std::to_string(rm), std::to_string(type), std::to_string(code), msg});
  }
  // Communicate does nothing, so records can be built and decoded without an agent.
  int Communicate(unsigned long, int, int, void*) override { return 0; }
};

const char kM11[] =
    "通信処理の動作異常(HTTPサーバ異常)"
    "が発生しました。\nサポート要員に以下のエラーコードをお知らせください。\n";
const char kM19[] =
    "接続異常("
    "タイムアウト）が発生しました。\nネットワークやProxyサーバに負荷がかかっている可能性があります"
    "。\n"
    "時間をおいて再度操作を実施してください。\n問題が解決しない場合はシステム管理者にご確認ください"
    "。\n";
const char kM30[] =
    "メール（ＳＭＴＰ）サーバ上のエラーです。\n以下のメッセージを参照して、環境を見直してください。"
    "\n";
const char kM24[] =
    "メール（POP3）サーバとの間でエラーが発生しました。\nPOP3サーバ名に誤りがあるか、POP3サーバが起"
    "動していません。\n"
    "以下の原因が考えられます。\n−　POP3サーバ名が間違っている\n−　DNS運用している場合にDNSサーバが"
    "動作していない\n"
    "−　POP3サーバとの通信回線の異常\n";
const char kM25[] =
    "メール（POP3）サーバとの間でエラーが発生しました。\nPOP3サーバとの通信でタイムアウトが発生しま"
    "した。\n"
    "以下の原因が考えられます。\n−　POP3サーバとの通信回線の異常\n−　POP3サーバが起動していない。"
    "\n";

TEST(KvaErrorTable, HasItsRowsInEucJpWithUniqueKeys) {
  // Index 46 is an end marker past the 46 rows, with both codes 9999.
  ASSERT_EQ(IExtKvaError::kTableRows, 46u);
  const EXTERR& end = IExtKvaError::kTable[46];
  EXPECT_EQ(end.rmCode, 9999);
  EXPECT_EQ(end.fxCode, 9999);
  // The key is the type plus both codes; a second row with the same key makes insert return false.
  std::set<std::tuple<std::string, int, int>> keys;
  for (size_t i = 0; i < IExtKvaError::kTableRows; ++i) {
    const EXTERR& row = IExtKvaError::kTable[i];
    SCOPED_TRACE("row " + std::to_string(i + 1));
    EXPECT_TRUE(keys.insert({row.type, row.rmCode, row.fxCode}).second) << "duplicate key";
    EXPECT_TRUE(std::string(row.type) == "HTTP" || std::string(row.type) == "SMTP");
    ASSERT_NE(row.text, nullptr);
    // Each text must convert from EUC-JP without error and must not be empty.
    std::string text = utf8(row.text);
    EXPECT_FALSE(text.empty());
    // Each text must change when converted, which rejects rows stored as UTF-8 or written only in
    // ASCII.
    EXPECT_NE(std::string(row.text), text) << "stored as UTF-8, not EUC-JP";
  }
  // Spot checks of position and content.
  EXPECT_EQ(utf8(IExtKvaError::kTable[45].text) + "\n", kM11);
  EXPECT_EQ(IExtKvaError::kTable[45].fxCode, 259);
  // These are compared as pointers, so the two rows must share one text, not hold equal copies.
  EXPECT_EQ(IExtKvaError::kTable[0].text, IExtKvaError::kTable[10].text)
      << "rows 1 and 11 share their text";
  // The kind selects the heading that lookup puts before the server's message: SMTP for kind 1 and
  // POP3 for kind 2, as the next test shows.
  EXPECT_EQ(IExtKvaError::kTable[32].kind, 1);
  EXPECT_EQ(IExtKvaError::kTable[34].kind, 2);
  std::string row42 = utf8(IExtKvaError::kTable[41].text);
  EXPECT_NE(row42.find("/opt/KDRWkva/"), std::string::npos) << row42;
  EXPECT_EQ(utf8(IExtKvaError::kSmtpMessageHeader), "(SMTPサーバのエラーメッセージ)");
  EXPECT_EQ(utf8(IExtKvaError::kPop3MessageHeader), "(POP3サーバのエラーメッセージ)");
}

// lookup prints "(type) ", the matching text, then "RL:<rm>,Ferrox:<fx>" and a newline; with no
// match it prints only the prefix and the code line. HTTP with RM code -52 and a sending-side code
// of 259 or more falls back to row 46's text. At 258 or below the codes must match exactly, so 258
// finds nothing while 1 finds the exact -52 row. This fallback does not apply to SMTP.
TEST(KvaErrorLookup, FindsTheTextByTypeAndCodes) {
  struct Row {
    const char* what;
    const char* type;
    int rm, fx;
    std::string msg, expected;
  } rows[] = {
      {"exact HTTP row", "HTTP", -7, 43, "", std::string("(HTTP) ") + kM19 + "RL:-7,Ferrox:43\n"},
      {"server failure above 258", "HTTP", -52, 300, "",
       std::string("(HTTP) ") + kM11 + "RL:-52,Ferrox:300\n"},
      {"server failure at 259", "HTTP", -52, 259, "",
       std::string("(HTTP) ") + kM11 + "RL:-52,Ferrox:259\n"},
      {"258 is looked up exactly: none", "HTTP", -52, 258, "", "(HTTP) RL:-52,Ferrox:258\n"},
      {"exact -52 row", "HTTP", -52, 1, "", std::string("(HTTP) ") + kM11 + "RL:-52,Ferrox:1\n"},
      {"SMTP -52 above 258 is not special", "SMTP", -52, 300, "", "(SMTP) RL:-52,Ferrox:300\n"},
      {"type must match", "SMTP", -7, 43, "", "(SMTP) RL:-7,Ferrox:43\n"},
      {"unknown pair", "HTTP", 1, 2, "", "(HTTP) RL:1,Ferrox:2\n"},
      {"kind 1 with the server's message", "SMTP", -72, -6, "550 5.1.1 <x@y>: unknown",
       std::string("(SMTP) ") + kM30 +
           "(SMTPサーバのエラーメッセージ)\n550 5.1.1 <x@y>: unknown\nRL:-72,Ferrox:-6\n"},
      {"kind 1 with an empty message", "SMTP", -72, -6, "",
       std::string("(SMTP) ") + kM30 + "(SMTPサーバのエラーメッセージ)\n\nRL:-72,Ferrox:-6\n"},
      {"kind 2 heading", "SMTP", -79, -18, "-ERR auth",
       std::string("(SMTP) ") + kM24 +
           "(POP3サーバのエラーメッセージ)\n-ERR auth\nRL:-79,Ferrox:-18\n"},
      {"kind 0 ignores the message", "SMTP", -79, -17, "ignored",
       std::string("(SMTP) ") + kM25 + "RL:-79,Ferrox:-17\n"},
  };
  for (const Row& row : rows) {
    // The record's own codes are 0 and only its message matters, because lookup takes the type and
    // codes as arguments.
    Record r(0, 0, 0, row.msg);
    EXPECT_EQ(utf8(r.lookup(row.type, row.rm, row.fx)), row.expected) << row.what;
  }
  Record r(0, 0, 0);
  // A null type gives empty parentheses instead of failing.
  EXPECT_EQ(r.lookup(nullptr, 1, 2), "() RL:1,Ferrox:2\n");
}

// The type number picks the type string: 1 is SMTP, 2 is HTTP, anything else is empty. Type 0
// leaves both texts empty, while type 3 still gets empty parentheses and the code line.
TEST(KvaErrorText, ToStringAndOneLineFollowTheErrorType) {
  struct Row {
    int rm, type, fx;
    const char* msg;
    const char* typeStr;
    std::string full, oneLine;
  } rows[] = {
      {-7, 2, 43, "", "HTTP", std::string("(HTTP) ") + kM19 + "RL:-7,Ferrox:43\n",
       "(HTTP) RL:-7,Ferrox:43,Mailsvr:\"\""},
      {-72, 1, -6, "452 full", "SMTP",
       std::string("(SMTP) ") + kM30 +
           "(SMTPサーバのエラーメッセージ)\n452 full\nRL:-72,Ferrox:-6\n",
       "(SMTP) RL:-72,Ferrox:-6,Mailsvr:\"452 full\""},
      {-52, 2, 300, "", "HTTP", std::string("(HTTP) ") + kM11 + "RL:-52,Ferrox:300\n",
       "(HTTP) RL:-52,Ferrox:300,Mailsvr:\"\""},
      {-400, 0, 0, "", "", "", ""},
      {-1, 3, 5, "", "", "() RL:-1,Ferrox:5\n", "() RL:-1,Ferrox:5,Mailsvr:\"\""},
  };
  for (const Row& row : rows) {
    Record r(row.rm, row.type, row.fx, row.msg);
    SCOPED_TRACE("type " + std::to_string(row.type) + " rm " + std::to_string(row.rm));
    EXPECT_STREQ(r.getLastFXErrTypeStr(), row.typeStr);
    EXPECT_EQ(utf8(r.toString()), row.full);
    EXPECT_EQ(std::string(r.toString1line()), row.oneLine);
  }
}

// Writing a record must give the four newline-terminated lines, and reading them back into a
// record holding other values must overwrite every field.
TEST(KvaErrorRecord, SerialisedFormReadsBackEqual) {
  // Bytes with the high bit set must pass through unchanged in both directions.
  const std::string euc = "\xa5\xa8\xa5\xe9\xa1\xbc";  // EUC-JP bytes pass unchanged
  struct Row {
    int rm, type, fx;
    std::string msg;
  } rows[] = {
      {-52, 2, 300, ""},
      {-72, 1, -6, "550 no such user " + euc},
      {INT_MIN, INT_MAX, -1, std::string(255, 'm')},
      {0, 0, 0, "with\ttab and \"quotes\""},
  };
  for (const Row& row : rows) {
    Record out(row.rm, row.type, row.fx, row.msg);
    std::stringstream s;
    s << out;
    EXPECT_EQ(s.str(), std::to_string(row.rm) + "\n" + std::to_string(row.type) + "\n" +
                           std::to_string(row.fx) + "\n" + row.msg + "\n");
    // The record starts as 1, 1, 1, "old", so any field left unread would show.
    Record in(1, 1, 1, "old");
    s >> in;
    EXPECT_EQ(in.getLastRMErrCode(), row.rm) << row.msg;
    EXPECT_EQ(in.getLastFXErrType(), row.type) << row.msg;
    EXPECT_EQ(in.getLastFXErrCode(), row.fx) << row.msg;
    EXPECT_EQ(std::string(in.getLastSmtpMsg()), row.msg);
  }
}

// Each field comes from one line. A leading number counts and anything else gives 0, and values
// beyond int are clamped. Missing lines leave their fields alone, and lines after the fourth are
// ignored.
TEST(KvaErrorRecord, ReadsOddInputSafely) {
  struct Row {
    const char* what;
    std::string input;
    int rm, type, fx;
    std::string msg;
  } rows[] = {
      {"not numbers give 0, a number prefix counts", "abc\n12x\n \t-3\nm\n", 0, 12, -3, "m"},
      {"out of range is clamped", "99999999999\n-99999999999\n7\n\n", INT_MAX, INT_MIN, 7, ""},
      {"missing lines keep their fields", "-5\n2\n", -5, 2, 1, "old"},
      {"empty input changes nothing", "", 1, 1, 1, "old"},
      {"no final newline", "4\n5\n6\nlast", 4, 5, 6, "last"},
      {"long message is cut to 255 bytes", "1\n2\n3\n" + std::string(300, 'z') + "\n", 1, 2, 3,
       std::string(255, 'z')},
      {"a line over 4096 characters is cut, not a stop", std::string(5000, '9') + "\n2\n3\nok\n",
       INT_MAX, 2, 3, "ok"},
      {"only four lines are read", "1\n2\n3\n4\n5\n", 1, 2, 3, "4"},
  };
  for (const Row& row : rows) {
    Record r(1, 1, 1, "old");
    std::istringstream in(row.input);
    in >> r;
    EXPECT_EQ(r.getLastRMErrCode(), row.rm) << row.what;
    EXPECT_EQ(r.getLastFXErrType(), row.type) << row.what;
    EXPECT_EQ(r.getLastFXErrCode(), row.fx) << row.what;
    EXPECT_EQ(std::string(r.getLastSmtpMsg()), row.msg) << row.what;
  }
}

// setData changes only the leading fields it is given, so an empty list changes nothing.
TEST(KvaErrorRecord, SetDataAndReportResult) {
  Record r(1, 2, 3, "keep");
  r.setData({"-9"});
  EXPECT_EQ(r.getLastRMErrCode(), -9);
  EXPECT_EQ(r.getLastFXErrType(), 2);
  EXPECT_STREQ(r.getLastSmtpMsg(), "keep");
  r.setData({});
  EXPECT_EQ(r.getLastRMErrCode(), -9);

  Record e(-52, 2, 300, "srv");
  // reportResult prints its first argument, then the given record's serialised form, then an empty
  // line, all to standard output.
  testing::internal::CaptureStdout();
  r.reportResult(25, e);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "25\n-52\n2\n300\nsrv\n\n");
}

}  // namespace
