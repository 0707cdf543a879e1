/*
 * Checks Sandbox::run end to end: a script written into the package's bin is found by its bare
 * name and sees the faked host name and the exported root, and its status, output, error output,
 * standard input and death by signal come back as RunResult reports them.
 */
#include "sandbox.h"

#include <gtest/gtest.h>

namespace {

using quarntest::Sandbox;

TEST(Sandbox, RunsWithFakeCommandsFirstAndTheRootExported) {
  Sandbox sb;
  sb.setHostName("host with 'quote' $x");
  sb.writeFile("/opt/velta/quarn/bin/show",
               "#!/bin/sh\nuname -n\necho \"$QUARN_TEST_ROOT\"\necho err >&2\nexit 3\n", 0755);
  auto r = sb.run({"show"});
  EXPECT_EQ(r.status, 3);
  // The host name is given with quotes and a dollar sign and must come back exactly as given.
  EXPECT_EQ(r.out, "host with 'quote' $x\n" + sb.root() + "\n");
  EXPECT_EQ(r.err, "err\n");
}

TEST(Sandbox, FeedsStandardInputAndReportsSignals) {
  Sandbox sb;
  sb.writeFile("/opt/velta/quarn/bin/catkill", "#!/bin/sh\ncat\nkill -9 $$\n", 0755);
  auto r = sb.run({"catkill"}, "hello\n");
  EXPECT_EQ(r.out, "hello\n");
  // SIGKILL is 9, so the status is 137.
  EXPECT_EQ(r.status, 128 + 9);
}

}  // namespace
