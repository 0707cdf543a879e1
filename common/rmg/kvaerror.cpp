/*
 * Keeps and formats the agent's last error record. clearError, setError and setMessage fill the
 * three codes and the message. toString and toString1line build a text in m_text and return its
 * buffer. lookup scans the static table and calls formatExtRMError for each matching row. The
 * stream operators write the record as four lines, and read it back through setData.
 */
#include "kvaerror.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

constexpr size_t kMaxLine = 4096;

// atoi without its undefined behaviour on out-of-range text: leading blanks
// and a sign are accepted, anything that is not a number gives 0, and values
// beyond the range of int are clamped.
int toInt(const std::string& s) {
  errno = 0;
  // strtoll stops at the first non-digit: "12abc" gives 12 and "abc" gives 0. Values out of long
  // long range come back saturated and are then clamped to int.
  long long v = std::strtoll(s.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

IExtKvaError::IExtKvaError() = default;
IExtKvaError::~IExtKvaError() = default;

void IExtKvaError::clearError() {
  m_rmErrCode = 0;
  m_fxErrType = 0;
  m_fxErrCode = 0;
  std::memset(m_smtpMsg, 0, sizeof m_smtpMsg);
}

void IExtKvaError::setError(int rmCode, int fxType, int fxCode) {
  m_rmErrCode = rmCode;
  m_fxErrType = fxType;
  m_fxErrCode = fxCode;
}

void IExtKvaError::setMessage(const std::string& msg) {
  std::memset(m_smtpMsg, 0, sizeof m_smtpMsg);
  // Copies at most 255 bytes. The memset before it keeps the field terminated and clears what is
  // left of an earlier, longer message.
  std::memcpy(m_smtpMsg, msg.data(), std::min(msg.size(), sizeof m_smtpMsg - 1));
}

const char* IExtKvaError::getLastSmtpMsg() const { return m_smtpMsg; }
int IExtKvaError::getLastFXErrType() const { return m_fxErrType; }
int IExtKvaError::getLastFXErrCode() const { return m_fxErrCode; }
int IExtKvaError::getLastRMErrCode() const { return m_rmErrCode; }

const char* IExtKvaError::getLastFXErrTypeStr() const {
  switch (m_fxErrType) {
    case 1:
      return "SMTP";
    case 2:
      return "HTTP";
    default:
      return "";
  }
}

const char* IExtKvaError::toString() {
  // The text lives in the object, so the pointer it returns stays valid only until the next call
  // that clears m_text.
  m_text.clear();
  if (getLastFXErrType() != 0)
    m_text = lookup(getLastFXErrTypeStr(), getLastRMErrCode(), getLastFXErrCode());
  return m_text.c_str();
}

const char* IExtKvaError::toString1line() {
  m_text.clear();
  if (getLastFXErrType() != 0) {
    // Example: type 2, codes -52 and 300, message "x" give "(HTTP)
    // RL:-52,Ferrox:300,Mailsvr:\"x\"".
    m_text =
        std::string("(") + getLastFXErrTypeStr() + ") RL:" + std::to_string(getLastRMErrCode()) +
        ",Ferrox:" + std::to_string(getLastFXErrCode()) + ",Mailsvr:\"" + getLastSmtpMsg() + "\"";
  }
  return m_text.c_str();
}

std::string IExtKvaError::formatExtRMError(const EXTERR& row) {
  std::string out;
  if (row.text != nullptr && row.text[0] != '\0') out += std::string(row.text) + "\n";
  // Kind 1 adds the SMTP heading and kind 2 the POP3 heading. Both then add the same stored
  // message.
  if (row.kind == 1 || row.kind == 2) {
    out += std::string(row.kind == 1 ? kSmtpMessageHeader : kPop3MessageHeader) + "\n";
    out += std::string(getLastSmtpMsg()) + "\n";
  }
  return out;
}

// The text of the row with these exact keys; for an HTTP library code -52
// with any sending-side code above 258 the agent's generic server-failure
// row (library code -52, sending-side code 259) is used instead.
std::string IExtKvaError::lookup(const char* type, int rmCode, int fxCode) {
  const std::string t = type ? type : "";
  std::string out = "(" + t + ") ";
  // Example: HTTP, -52, 300 adds the text of the generic row (-52, 259) and then
  // "RL:-52,Ferrox:300\n". Stopping at kTableRows keeps the 9999 row out of every scan.
  if (t == "HTTP" && rmCode == -52 && fxCode > 258) {
    for (size_t i = 0; i < kTableRows; ++i) {
      const EXTERR& row = kTable[i];
      if (row.rmCode == -52 && row.fxCode == 259 && row.text != nullptr)
        out += std::string(row.text) + "\n";
    }
  } else {
    // Every matching row is added, not only the first.
    for (size_t i = 0; i < kTableRows; ++i) {
      const EXTERR& row = kTable[i];
      if (row.rmCode == rmCode && row.fxCode == fxCode && t == row.type)
        out += formatExtRMError(row);
    }
  }
  // The code line is added even when no row matched.
  return out + "RL:" + std::to_string(rmCode) + ",Ferrox:" + std::to_string(fxCode) + "\n";
}

void IExtKvaError::setData(const std::vector<std::string>& list) {
  if (list.size() > 0) m_rmErrCode = toInt(list[0]);
  if (list.size() > 1) m_fxErrType = toInt(list[1]);
  if (list.size() > 2) m_fxErrCode = toInt(list[2]);
  if (list.size() > 3) setMessage(list[3]);
}

void IExtKvaError::reportResult(int code, IExtKvaError& e) {
  // operator<< ends the record with its own newline, so this extra '\n' leaves an empty line after
  // it.
  std::cout << code << '\n' << e << '\n';
  std::cout.flush();
}

std::ostream& operator<<(std::ostream& out, const IExtKvaError& e) {
  if (!(out << e.getLastRMErrCode() << '\n')) return out;
  if (!(out << e.getLastFXErrType() << '\n')) return out;
  if (!(out << e.getLastFXErrCode() << '\n')) return out;
  out << e.getLastSmtpMsg() << '\n';
  return out;
}

std::istream& operator>>(std::istream& in, IExtKvaError& e) {
  std::vector<std::string> lines;
  std::string line;
  // Stops after four lines, or earlier at end of input. setData then leaves the fields of the
  // missing lines unchanged.
  while (lines.size() < 4 && in.good() && std::getline(in, line)) {
    if (line.size() > kMaxLine) line.resize(kMaxLine);
    lines.push_back(line);
  }
  e.setData(lines);
  return in;
}
