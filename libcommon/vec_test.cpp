/*
 * Tests the string vector against its rules: split clears earlier items and keeps empty inner
 * parts, out-of-range access returns "" or -1, removal shifts later items down, and join stays
 * within its size. The death test checks that impossible arguments abort with the "vec_char"
 * report.
 */
#include "libcommon/vec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"

namespace {

// Copies the items through the public accessors only.
static std::vector<std::string> items(const Vc& v) {
  std::vector<std::string> out;
  for (int i = 0; i < vcSize(&v); ++i) out.emplace_back(vcGet(&v, i));
  return out;
}

TEST(VcSplit, PartsBetweenSeparators) {
  struct Row {
    const char* text;
    const char* sep;
    std::vector<std::string> parts;
  } rows[] = {
      {"a,,b", ",", {"a", "", "b"}},
      {"a,", ",", {"a"}},
      {"", ",", {}},
      {",a", ",", {"", "a"}},
      {",", ",", {""}},
      {",,", ",", {"", ""}},
      {"abc", ",", {"abc"}},
      {"a::b::", "::", {"a", "b"}},
      {"a:::b", "::", {"a", ":b"}},
      {"\xc6\xfc,\xe6\x97\xa5", ",", {"\xc6\xfc", "\xe6\x97\xa5"}},
  };
  for (const Row& r : rows) {
    Vc v;
    vcInit(&v);
    // A stale item checks that split replaces the earlier contents.
    vcAdd(&v, "stale");
    EXPECT_EQ(static_cast<int>(r.parts.size()), vcSplit(&v, r.text, r.sep)) << r.text;
    EXPECT_EQ(r.parts, items(v)) << r.text;
    vcFree(&v);
  }
}

TEST(Vc, AddRemoveFindJoin) {
  Vc v;
  ASSERT_EQ(0, vcInit(&v));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(0, vcAdd(&v, std::to_string(i).c_str()));
  EXPECT_EQ(100, vcSize(&v));
  // For "10", len counts the characters and size adds the terminator.
  EXPECT_EQ(2, v.items[10]->len);
  EXPECT_EQ(3, v.items[10]->size);
  EXPECT_EQ(0, vcRemove(&v, 0));
  // After one removal there are 99 items, so index 99 is out of range.
  EXPECT_EQ(-1, vcRemove(&v, 99));
  EXPECT_EQ(-1, vcRemove(&v, -1));
  EXPECT_STREQ("1", vcGet(&v, 0));
  EXPECT_STREQ("", vcGet(&v, 99));
  EXPECT_STREQ("", vcGet(&v, -1));
  EXPECT_EQ(4, vcFind(&v, "5"));
  EXPECT_EQ(-1, vcFind(&v, "0"));
  EXPECT_EQ(-1, vcFind_index(&v, "5", 5));
  EXPECT_EQ(1, vcAddIfNotExist(&v, "7"));
  EXPECT_EQ(0, vcAddIfNotExist(&v, "new"));
  EXPECT_EQ(100, vcSize(&v));
  vcFree(&v);
  EXPECT_EQ(0, vcSize(&v));
  EXPECT_EQ(-1, vcInit(nullptr));
  EXPECT_EQ(-1, vcSize(nullptr));
}

TEST(Vc, JoinIsBounded) {
  Vc v;
  vcInit(&v);
  vcSplit(&v, "ab,cd,ef", ",");
  const std::string full = "ab--cd--ef";
  for (size_t size :
       {size_t(1), size_t(2), size_t(3), size_t(5), full.size(), full.size() + 1, size_t(64)}) {
    std::vector<char> buf(size + 4, '#');
    // The expected length is capped at size-1, so size 1 gives an empty join and size 5 gives
    // "ab--".
    EXPECT_EQ(static_cast<int>(std::min(size - 1, full.size())), vcJoin(&v, "--", buf.data(), size))
        << size;
    EXPECT_EQ(full.substr(0, size - 1), buf.data()) << size;
    for (size_t i = size; i < buf.size(); ++i) ASSERT_EQ('#', buf[i]) << size;
  }
  char one = '#';
  // Size 0 returns 0 and writes nothing.
  EXPECT_EQ(0, vcJoin(&v, "--", &one, 0));
  EXPECT_EQ('#', one);
  vcFree(&v);
}

extern "C" int lcCApiSmoke(void);

TEST(CApi, HeadersWorkFromC) { EXPECT_EQ(1, lcCApiSmoke()); }

TEST(VcDeathTest, ImpossibleArgumentsAbort) {
  Vc v;
  vcInit(&v);
  EXPECT_DEATH(vcSplit(&v, "a", ""), lctest::assertionReport("vec_char"));
  // The report must also quote the failed condition.
  EXPECT_DEATH(vcAdd(&v, nullptr), lctest::assertionReport("vec_char") + "text != NULL\\)");
  EXPECT_DEATH(vcGet(nullptr, 0), lctest::assertionReport("vec_char"));
}

}  // namespace
