/*
 * Tests the time texts and random strings. TzTest pins TZ through setenv and tzset, and TearDown
 * unsets it, so each date depends only on its row's zone. The random tests check that equal seeds
 * give equal text, that characters stay in the charset, and how lengths 0 and 1 are handled.
 */
#include "libcommon/timefn.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <set>
#include <string>

namespace {

class TzTest : public testing::Test {
 protected:
  void setTz(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

TEST_F(TzTest, Rfc2822Dates) {
  struct Row {
    const char* tz;
    time_t t;
    const char* text;
  } rows[] = {
      {"UTC0", 0, "Thu , 01 Jan 1970 00:00:00 -0000"},
      {"JST-9", 0, "Thu , 01 Jan 1970 09:00:00 +0900"},
      {"EST5", 86400 * 3, "Sat , 03 Jan 1970 19:00:00 -0500"},
      {"IST-5:30", 1700000000, "Wed , 15 Nov 2023 03:43:20 +0530"},
  };
  for (const Row& r : rows) {
    setTz(r.tz);
    char buf[64];
    // The return is the full length when the text fits.
    EXPECT_EQ(static_cast<int>(strlen(r.text)), makeDateLocal_rfc2822(r.t, buf, sizeof buf))
        << r.tz;
    EXPECT_STREQ(r.text, buf) << r.tz;
    // Size 4 must leave the first three characters and no write at index 4.
    char small[6] = "#####";
    makeDateLocal_rfc2822(r.t, small, 4);
    EXPECT_STREQ(std::string(r.text).substr(0, 3).c_str(), small);
    EXPECT_EQ('#', small[4]);
  }
}

TEST_F(TzTest, TimeStrAndPrefix) {
  setTz("UTC0");
  char buf[32];
  // 1700000000 seconds after the epoch in UTC.
  EXPECT_STREQ("2023/11/14 22:13:20", getTimeStr(buf, sizeof buf, 1700000000));
  EXPECT_STREQ("2023/11", getTimeStr(buf, 8, 1700000000));
  getTimeStr(buf, sizeof buf, 0);  // now
  EXPECT_EQ(19u, strlen(buf));
  EXPECT_EQ('/', buf[4]);

  char keep[32] = "given";
  EXPECT_STREQ("given", makePrefix(keep, sizeof keep, 0));
  makePrefix(keep, sizeof keep, 1);
  // The stamp is 14 digits, a dot and the pid zero-padded to 5 digits, so 20 characters when the
  // pid has at most 5 digits.
  EXPECT_EQ(20u, strlen(keep));
  EXPECT_EQ('.', keep[14]);
  char empty[32] = "";
  makePrefix(empty, sizeof empty, 0);
  EXPECT_EQ(20u, strlen(empty));
}

TEST(Random, StringsFromCharset) {
  unsigned int a = 42, b = 42;
  char x[33], y[33];
  randStringBasic(x, sizeof x, &a);
  randStringBasic(y, sizeof y, &b);
  EXPECT_STREQ(x, y);  // same seed, same text
  EXPECT_EQ(32u, strlen(x));
  EXPECT_EQ(strspn(x, RAND_CHARSET_BASIC), strlen(x));
  EXPECT_EQ(63u, strlen(RAND_CHARSET_BASIC));

  char ab[200];
  randString("ab", 2, ab, sizeof ab, nullptr);
  std::set<char> seen(ab, ab + strlen(ab));
  EXPECT_EQ((std::set<char>{'a', 'b'}), seen);

  char one[1] = {'#'};
  // Length 1 leaves room only for the terminator.
  randStringBasic(one, 1, nullptr);
  EXPECT_EQ('\0', one[0]);
  char none = '#';
  randStringBasic(&none, 0, nullptr);
  EXPECT_EQ('#', none);

  unsigned int s = 0;
  randSeed(&s);
  EXPECT_NE(0u, s);
  int64_t now = getNow_msec();
  // The millisecond clock must agree with time() to within 2 seconds.
  EXPECT_LE(llabs(now - static_cast<int64_t>(time(nullptr)) * 1000), 2000);
}

}  // namespace
