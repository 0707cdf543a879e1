/*
 * Checks that vformat gives the same text from one va_list used twice, an empty string for a null
 * format, and exact text around the stack buffer's size.
 */
#include "os/format.h"

#include <gtest/gtest.h>
#include <stdarg.h>

#include <string>

namespace {

// Formats twice from the same arguments: the second must see them unused.
std::string twice(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string first = quarn::os::vformat(format, args);
  std::string second = quarn::os::vformat(format, args);
  va_end(args);
  EXPECT_EQ(first, second);
  return first;
}

TEST(OsFormat, AnyLengthFromTheSameArgumentsAndNothingForANullFormat) {
  EXPECT_EQ("a=1 b=x", twice("a=%d b=%s", 1, "x"));
  EXPECT_EQ("", twice(""));
  EXPECT_EQ("", twice(nullptr));
  // With the brackets, 510 gives 512 characters, the first length that takes vformat's second
  // buffer.
  for (size_t len : {510u, 511u, 512u, 513u, 70000u}) {
    std::string word(len, 'w');
    EXPECT_EQ("[" + word + "]", twice("[%s]", word.c_str())) << len;
  }
}

}  // namespace
