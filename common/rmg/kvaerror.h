// Decoding of the agent's error reports.
//
// IExtKvaError keeps what the agent reported about the last exchange: the
// agent library's error code, the sending side that failed (1 SMTP, 2 HTTP,
// 0 none) with that side's own code, and a mail server message. It turns them
// into an operator text (toString: the Japanese advice of the error table, in
// EUC-JP, and the codes) and a one-line text for logs (toString1line), and
// writes/reads the record as four lines on a stream.
//
// The texts returned as `const char*` stay valid until the next toString or
// toString1line on the same object. Not thread-safe; one object per thread.
#ifndef QUARN_COMMON_RMG_KVAERROR_H
#define QUARN_COMMON_RMG_KVAERROR_H

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

/// One row of the error text table.
struct EXTERR {
  const char* type;  ///< "HTTP" or "SMTP"
  int rmCode;        ///< agent library error code
  int fxCode;        ///< sending-side error code
  int kind;          ///< 0 text only; 1 add the SMTP server's message; 2 the POP3 server's
  const char* text;  ///< EUC-JP advice, may be null
};

class IExtKvaError {
 public:
  /// Size of the mail server message field, terminator included.
  static constexpr size_t kMessageSize = 256;
  /// The error text table: kTableRows rows, then a row whose codes are 9999.
  static const EXTERR kTable[];
  static const size_t kTableRows;
  /// EUC-JP headings put before the mail server's message.
  static const char* const kSmtpMessageHeader;
  static const char* const kPop3MessageHeader;

  IExtKvaError();
  virtual ~IExtKvaError();

  /// One agent exchange; the connection wrapper provides it.
  virtual int Communicate(unsigned long kind, int a, int b, void* data) = 0;
  /// Writes `code` on a line, then the serialised form of `e`, then an empty
  /// line, to standard output.
  virtual void reportResult(int code, IExtKvaError& e);
  virtual const char* getLastSmtpMsg() const;
  virtual int getLastFXErrType() const;
  /// "SMTP" for type 1, "HTTP" for type 2, "" otherwise.
  virtual const char* getLastFXErrTypeStr() const;
  virtual int getLastFXErrCode() const;
  virtual int getLastRMErrCode() const;
  /// Operator text of the last error: lookup() of the type and codes, or ""
  /// when the error type is 0.
  virtual const char* toString();
  /// "(TYPE) RL:n,Ferrox:n,Mailsvr:\"message\"", or "" when the type is 0.
  virtual const char* toString1line();
  /// The row's text and, for kinds 1 and 2, a heading and the mail server
  /// message; every line ends in a newline.
  virtual std::string formatExtRMError(const EXTERR& row);
  /// "(TYPE) ", the matching row's text (see kvaerror.cpp), "RL:n,Ferrox:n\n".
  virtual std::string lookup(const char* type, int rmCode, int fxCode);
  /// Sets library code, error type, error code and message from the first
  /// four elements; missing elements leave their fields unchanged.
  virtual void setData(const std::vector<std::string>& list);

  friend std::ostream& operator<<(std::ostream& out, const IExtKvaError& e);
  friend std::istream& operator>>(std::istream& in, IExtKvaError& e);

 protected:
  /// Zeroes the three codes and the message (before each exchange).
  void clearError();
  /// Records an exchange's outcome.
  void setError(int rmCode, int fxType, int fxCode);
  void setMessage(const std::string& msg);

 private:
  int m_rmErrCode = 0;
  int m_fxErrType = 0;
  int m_fxErrCode = 0;
  char m_smtpMsg[kMessageSize] = {};
  std::string m_text;
};

/// Four lines: library code, error type, error code (decimal), message.
/// Writing stops at the first failed write.
std::ostream& operator<<(std::ostream& out, const IExtKvaError& e);
/// Reads up to four lines (each cut to 4096 characters) while the stream is
/// good: three numbers (anything else counts as 0) and the message (cut to
/// 255 bytes).
std::istream& operator>>(std::istream& in, IExtKvaError& e);

#endif  // QUARN_COMMON_RMG_KVAERROR_H
