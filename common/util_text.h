// Text, time and environment helpers of the class-based tools: trimming,
// shell quoting, canonical path texts, number and time formats.
//
// Free functions without state; a null argument is logged to gLog and
// reported by the result; nothing throws.
#ifndef QUARN_COMMON_UTIL_TEXT_H
#define QUARN_COMMON_UTIL_TEXT_H

#include <string>
#include <vector>

using StringList = std::vector<std::string>;

// ---- small functions ------------------------------------------------------------

inline const char* C(const char* s) { return s; }
inline const char* C(const std::string& s) { return s.c_str(); }

/// Removes one trailing "\n", then one trailing "\r". 0, or -1 for null.
int eraseLastCRLF(char* s);
/// Removes white space at both ends, in place. Returns s.
char* trim(char* s);
void trim(std::string& s);
/// Lower-cases in place. Returns s.
char* toLowerStr(char* s);
/// True for "1", "YES", "ON", "TRUE" in any letter case.
bool conv2Bool(const char* s);
/// The variable's value, or "".
std::string getEnvValue(const char* name);
/// Local time as "YYYYMMDDhhmmss" into `out` (returned too).
const char* getTimeStr(std::string& out, long t);
/// Local time as "YYYY/MM/DD hh:mm:ss".
std::string getTimeStr(long t);
/// Puts a backslash before every character the shell treats specially
/// (quotes, blanks, ( ) | < > & # ^ ` { } $ \ ; ~), and also before * ? [ ]
/// when `escapeWildcards` is not 0. A line feed becomes a quoted line feed.
std::string shellEsc(const char* s, int escapeWildcards = 1);
/// Textual canonical form: absolute (behind the working directory), empty
/// names and "." dropped, ".." removes the name before it. No links resolved.
std::string getCanonicalPath(const std::string& path);
/// `value` with "," between groups of three digits; returns out.c_str().
const char* commas(long long value, std::string& out);

#endif  // QUARN_COMMON_UTIL_TEXT_H
