// A program linked against the agent, run in a sandbox with the stand-in
// agent installed there: what it sends arrives in the sandbox's inbox.
#include <gtest/gtest.h>

#include "sandbox.h"

namespace {

using quarntest::Sandbox;

TEST(AgentInSandbox, ProgramReachesTheSandboxAgent) {
  Sandbox sb;
  sb.installProgram("rmg_probe");
  sb.installAgent();
  sb.writeFile("/opt/KDRWkva/etc/kvacom.conf", "id = 31337\ndata: error -52 2 300\n");
  sb.writeFile("/data/a.txt", "alpha\n");
  sb.writeFile("/data/b.bin", std::string("\0\1\2", 3));
  auto r = sb.run({"rmg_probe", sb.path("/data/a.txt"), sb.path("/data/b.bin")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "installed=1 operate=1 status=32 id=31337\n" + sb.path("/data/a.txt") +
                       "=-52 (HTTP) RL:-52,Ferrox:300,Mailsvr:\"\"\n" + sb.path("/data/b.bin") +
                       "=0 \n");
  EXPECT_EQ(sb.readFile("/opt/KDRWkva/spool/inbox/0001-b.bin"), std::string("\0\1\2", 3));
  EXPECT_FALSE(sb.exists("/opt/KDRWkva/spool/inbox/0002-a.txt"));
  auto journal = quarntest::splitLines(sb.readFile("/opt/KDRWkva/spool/journal.log"));
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.front(), "STATUS result=0 status=32");
  EXPECT_EQ(journal.back(), "STOP result=0") << "the destructor closed the period";
}

}  // namespace
