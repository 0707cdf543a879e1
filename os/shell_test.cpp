/*
 * The first test checks shellQuote's exact output for a few shapes of input. The second runs a set
 * of awkward words through a real shell and confirms each one arrives unchanged.
 */
#include "os/shell.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

namespace {

using quarn::os::shellQuote;

TEST(OsShell, QuotesEachShape) {
  EXPECT_EQ("''", shellQuote(""));
  EXPECT_EQ("'plain'", shellQuote("plain"));
  EXPECT_EQ("'it'\\''s'", shellQuote("it's"));
  EXPECT_EQ("''\\'''\\'''", shellQuote("''"));
  EXPECT_EQ("'-rf /'", shellQuote("-rf /"));
}

// Whatever the text, the shell gets back exactly that one word.
TEST(OsShell, TheShellReadsBackTheSameWord) {
  const std::string words[] = {
      "a b",       "$(touch /tmp/never)", "`id`", "x;y|z&w", "*?[a]~", "'\"\\", "line\nend",
      "tab\there", "\xe3\x81\x82 ' \xa4", "!",    "${HOME}", "-n",
  };
  for (const std::string& w : words) {
    // The word is passed twice, and printf repeats its format for each argument, so "a b" must
    // print "a b|a b|". A word that was split apart or expanded would change the count or the
    // text.
    std::string cmd = "printf '%s|' " + shellQuote(w) + " " + shellQuote(w);
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    std::string got;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) got.append(buf, n);
    EXPECT_EQ(0, pclose(p));
    EXPECT_EQ(w + "|" + w + "|", got) << "word " << w;
  }
}

}  // namespace
