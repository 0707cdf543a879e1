// qvclean removes what its delete list names inside the permitted places and
// nothing else. Every case runs the real program against a sandbox root; the
// few patterns that name the real file system as a whole ("/", "/*") run in
// check mode only, so that even a faulty build could not remove anything
// outside the sandbox.
#include "qvclean.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "easytest.h"

namespace {

using easytest::EasyBox;
using quarntest::writeAll;

// Entries of the hostile tree, below the sandbox root ("/" + "x" = a file,
// "d/" = a directory, "l>target" = a symbolic link).
const char* const kTree[] = {
    "/tmp/x",
    "/tmp/d/",
    "/tmp/d/inner",
    "/tmp/g/",
    "/tmp/g/a",
    "/tmp/g/[ab]",
    "/tmp/g/*",
    "/tmp/n/",
    "/tmp/n/line1\nline2",
    "/tmp/out>/etc",
    "/tmp/outfile>/etc/x",
    "/tmp/inlink>/tmp/d",
    "/tmp/p/",
    "/tmp/p/.h",
    "/tmp/p/f",
    "/etc/x",
    "/etc/keep/",
    "/etc/keep/y",
    "/var/log/a",
    "/var/log/b/",
    "/var/log/b/c",
    "/var/tmp/v",
    "/home/u/work/",
    "/home/u/work/a",
    "/home/u/workshop/",
    "/home/u/workshop/a",
};

// Strips the link target after ">" and the trailing "/" of a directory entry, keeping a lone "/":
// "/tmp/out>/etc" gives "/tmp/out", "/tmp/d/" gives "/tmp/d".
std::string nameOf(const std::string& e) {
  std::string n = e.substr(0, e.find('>'));
  if (n.size() > 1 && n.back() == '/') n.pop_back();
  return n;
}

// Makes each kTree entry below the sandbox in table order, so every directory entry comes before
// what lies in it. Link targets are sandbox paths too: "/tmp/out" points at the sandbox's /etc,
// never the real one.
void buildTree(const EasyBox& b) {
  for (const char* raw : kTree) {
    std::string e = raw;
    size_t gt = e.find('>');
    if (gt != std::string::npos) {
      std::string link = b.sb.path(e.substr(0, gt));
      // ASSERT_EQ in a void helper only returns from buildTree; the calling test carries on with a
      // partial tree.
      ASSERT_EQ(symlink(b.sb.path(e.substr(gt + 1)).c_str(), link.c_str()), 0) << link;
    } else if (e.back() == '/') {
      b.sb.mkdirs(e);
    } else {
      b.sb.writeFile(e, "data");
    }
  }
}

// The kTree names that still exist. lstat is used so a link counts as itself, whether its target
// is there or not.
std::set<std::string> present(const EasyBox& b) {
  std::set<std::string> s;
  for (const char* e : kTree) {
    struct stat st;
    if (lstat(b.sb.path(nameOf(e)).c_str(), &st) == 0) s.insert(nameOf(e));
  }
  return s;
}

struct Row {
  const char* name;
  std::vector<std::string> lines;     // delete list; "@" stands for the sandbox root
  std::vector<std::string> operands;  // permitted directories ("@" likewise)
  std::vector<std::string> removed;   // entries of kTree that must be gone
  bool check = false;                 // run with -c
};

std::string expand(const EasyBox& b, const std::string& s) {
  return s.rfind("@", 0) == 0 ? b.sb.root() + s.substr(1) : s;
}

TEST(Qvclean, HostileCasesRemoveNothingTheyShouldNot) {
  // Every kTree entry below /tmp, but not /tmp itself: what a row naming /tmp as a whole must take
  // while the directory stays.
  const std::vector<std::string> allTmp = {"/tmp/x",   "/tmp/d",       "/tmp/d/inner",
                                           "/tmp/g",   "/tmp/g/a",     "/tmp/g/[ab]",
                                           "/tmp/g/*", "/tmp/n",       "/tmp/n/line1\nline2",
                                           "/tmp/out", "/tmp/outfile", "/tmp/inlink",
                                           "/tmp/p",   "/tmp/p/.h",    "/tmp/p/f"};
  const Row rows[] = {
      {"the root of the file system", {"/"}, {}, {}, true},
      {"everything at the top", {"/*"}, {}, {}, true},
      {"the sandbox's root", {"@"}, {}, {}},
      {"a file in /tmp", {"@/tmp/x"}, {}, {"/tmp/x"}},
      {"/tmp/ itself keeps the directory", {"@/tmp/"}, {}, allTmp},
      {"/tmp without its slash", {"@/tmp"}, {}, allTmp},
      {"/tmp/../etc/x", {"@/tmp/../etc/x", "@/tmp/../etc", "@/tmp/./../etc/keep/y"}, {}, {}},
      // A link is an entry to remove, never followed.
      {"a link in /tmp to a directory outside goes, its target stays",
       {"@/tmp/out/", "@/tmp/out", "@/tmp/out/x"},
       {},
       {"/tmp/out"}},
      {"through a link to a directory outside",
       {"@/tmp/out/x", "@/tmp/out/*", "@/tmp/out/keep/"},
       {},
       {}},
      {"a link in /tmp to a file outside goes, its target stays",
       {"@/tmp/outfile"},
       {},
       {"/tmp/outfile"}},
      {"a link in /tmp to a directory in /tmp is not followed",
       {"@/tmp/inlink"},
       {},
       {"/tmp/inlink"}},
      {"a pattern ending in /.* takes neither . nor ..", {"@/tmp/p/.*"}, {}, {"/tmp/p/.h"}},
      {"a pattern with /.* inside takes neither . nor ..",
       {"@/tmp/p/.*/f", "@/tmp/p/./.*"},
       {},
       {"/tmp/p/.h"}},
      {"/var/log and /var/log/x", {"@/var/log", "@/var/log/a", "@/var/log/"}, {}, {}},
      {"deep below /var", {"@/var/log/b/c"}, {}, {"/var/log/b/c"}},
      {"/var/log/x is walked, only what is deep goes", {"@/var/log/b"}, {}, {"/var/log/b/c"}},
      {"/var/tmp", {"@/var/tmp/*"}, {}, {"/var/tmp/v"}},
      {"permits do not widen /var", {"@/var/log/a"}, {"@/var/log"}, {}},
      {"glob characters match, never widen", {"@/tmp/g/[ab]"}, {}, {"/tmp/g/a"}},
      {"a newline name is one name", {"@/tmp/n/line1", "@/tmp/n/line2"}, {}, {}},
      {"a permitted directory and what lies below",
       {"@/home/u/work*"},
       {"@/home/u/work"},
       {"/home/u/work", "/home/u/work/a"}},
      {"a permitted directory given with a slash",
       {"@/home/u/work*"},
       {"@/home/u/work/"},
       {"/home/u/work", "/home/u/work/a"}},
      {"nothing permitted: /home stays", {"@/home/u/work"}, {}, {}},
      {"a relative permit is resolved",
       {"@/home/u/work/a", "@/home/u/workshop/a"},
       {"../home/u/work"},
       {"/home/u/work/a"}},
      {"permitting / is ignored", {"@/etc/x", "@/home/u/work/a"}, {"/"}, {}},
      {"permitting the sandbox root is ignored", {"@/etc/x"}, {"@"}, {}},
      {"comments and blank lines are skipped", {"# @/tmp/x", "", "   "}, {}, {}},
      {"check mode removes nothing", {"@/tmp/"}, {}, {}, true},
  };
  // A new EasyBox per row means one row's removals never change the tree the next row sees.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EasyBox b;
    buildTree(b);
    auto before = present(b);
    std::string list;
    // Every list line ends in "\n". The newline row therefore lists the halves "line1" and
    // "line2", neither of which names the real entry "line1\nline2".
    for (const auto& l : row.lines) list += expand(b, l) + "\n";
    writeAll(b.work() + "/delete.list", list);
    // Operands after the options are the permitted directories the row hands the program.
    std::vector<std::string> argv = {"qvclean", "-s"};
    if (row.check) argv.push_back("-c");
    for (const auto& o : row.operands) argv.push_back(expand(b, o));
    auto r = b.run(argv);
    // A refused or unmatched line still yields status 0; refusals show only in what is left on
    // disk.
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> want = before;
    // want starts as the tree before the run, minus the row's removals. A missing extra entry or a
    // surviving listed one fails the comparison.
    for (const auto& g : row.removed) want.erase(g);
    EXPECT_EQ(present(b), want);
    if (row.check && row.lines[0][0] == '/') {
      EXPECT_EQ(r.err, "") << "check mode listed something it may not remove";
    } else if (row.check) {
      EXPECT_NE(r.err, "") << "check mode lists what it would remove";
    }
  }
}

TEST(Qvclean, CheckModeListsWhatItWouldRemove) {
  EasyBox b;
  buildTree(b);
  writeAll(b.work() + "/delete.list", b.sb.path("/tmp/d") + "\n" + b.sb.path("/tmp/x") + "\n");
  auto r = b.run({"qvclean", "-s", "-c"});
  ASSERT_EQ(r.status, 0);
  // Removals are listed in list order, a directory's contents before the directory itself.
  // "unlink:" has no space after the colon and "rmdir: " has one, so the expected text keeps both
  // forms.
  EXPECT_EQ(r.err, "unlink:" + b.sb.path("/tmp/d/inner") + "\nrmdir: " + b.sb.path("/tmp/d") +
                       "\nunlink:" + b.sb.path("/tmp/x") + "\n");
  EXPECT_TRUE(b.sb.exists("/tmp/d/inner"));
  EXPECT_TRUE(b.sb.exists("/tmp/x"));
  // Running without -c actually removes the entries, and with -v it must report exactly the lines
  // check mode printed.
  auto v = b.run({"qvclean", "-s", "-v"});
  EXPECT_EQ(v.err, r.err) << "-v reports the same removals";
  EXPECT_FALSE(b.sb.exists("/tmp/d"));
  EXPECT_FALSE(b.sb.exists("/tmp/x"));
}

TEST(Qvclean, ExitCodes) {
  EasyBox b;
  // A delete list that cannot be opened gives 64. An unknown option, or -e with no value, gives 65
  // and the usage text.
  auto missing = b.run({"qvclean", "-s", "-e", "none.list"});
  EXPECT_EQ(missing.status, 64);
  auto bad = b.run({"qvclean", "-x"});
  EXPECT_EQ(bad.status, 65);
  EXPECT_NE(bad.err.find("usage : "), std::string::npos) << bad.err;
  auto noValue = b.run({"qvclean", "-e"});
  EXPECT_EQ(noValue.status, 65);
  EXPECT_NE(noValue.err.find("*** require parameter -- e"), std::string::npos) << noValue.err;
  writeAll(b.work() + "/delete.list", "");
  // An empty list is worked through without error.
  EXPECT_EQ(b.run({"qvclean", "-s"}).status, 0);
}

// Two absolute links and a relative ".." point back into the listed directory. A walk that
// followed any of them would never end.
TEST(Qvclean, LoopingLinksAreRemovedNotWalked) {
  EasyBox b;
  b.sb.mkdirs("/tmp/loop/sub");
  b.sb.writeFile("/tmp/loop/sub/f", "x");
  // Two links back into the listed directory, one relative.
  ASSERT_EQ(symlink(b.sb.path("/tmp/loop").c_str(), b.sb.path("/tmp/loop/a").c_str()), 0);
  ASSERT_EQ(symlink(b.sb.path("/tmp/loop").c_str(), b.sb.path("/tmp/loop/sub/b").c_str()), 0);
  ASSERT_EQ(symlink("..", b.sb.path("/tmp/loop/sub/up").c_str()), 0);
  writeAll(b.work() + "/delete.list", b.sb.path("/tmp/loop") + "\n");
  // runBounded gives the status, so a run that does not end fails here instead of hanging the
  // suite.
  ASSERT_EQ(easytest::runBounded(b, {"qvclean", "-s"}), 0) << "the walk did not end";
  EXPECT_FALSE(b.sb.exists("/tmp/loop"));
}

// A hostile user swaps a directory of theirs in /tmp with a link to root's
// directory, again and again, while root cleans the directory: whatever the
// timing, nothing of root's directory may go.
TEST(Qvclean, DirectorySwappedForALinkMidRunRemovesNothingOutside) {
  EasyBox b;
  const int kFiles = 16;
  b.sb.mkdirs("/etc/keep");
  for (int i = 0; i < kFiles; ++i) b.sb.writeFile("/etc/keep/y" + std::to_string(i), "root's");
  std::string h = b.sb.path("/tmp/h");
  ASSERT_EQ(mkdir(h.c_str(), 0755), 0);
  // Handing /tmp/h to uid 65534 lets the unprivileged child create d and l in it. The chown needs
  // the test to run as root.
  ASSERT_EQ(chown(h.c_str(), 65534, 65534), 0);
  std::string list;
  for (int i = 0; i < kFiles; ++i) list += h + "/d/y" + std::to_string(i) + "\n";
  list += h + "/d/*\n";
  writeAll(b.work() + "/delete.list", list);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t attacker = fork();
  ASSERT_GE(attacker, 0);
  if (attacker == 0) {
    close(ready[0]);
    // Groups are dropped first and the uid last, since after setuid the process can no longer
    // change its groups.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    std::string d = h + "/d", l = h + "/l";
    if (mkdir(d.c_str(), 0755) != 0 || symlink(b.sb.path("/etc/keep").c_str(), l.c_str()) != 0) {
      _exit(1);
    }
    // dfd stays on the real directory whatever name it has after a swap, so the files are
    // recreated in it on every round.
    int dfd = open(d.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd < 0) _exit(1);
    // One byte on the pipe tells the parent that d, l and dfd are ready, so the runs never start
    // against a half-built setup.
    if (write(ready[1], "r", 1) != 1) _exit(1);
    close(ready[1]);
    for (;;) {
      for (int i = 0; i < kFiles; ++i) {
        int fd = openat(dfd, ("y" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd >= 0) close(fd);
      }
      // RENAME_EXCHANGE swaps the two names atomically, so h/d is a directory at one moment and a
      // link to /etc/keep at the next.
      for (int k = 0; k < 50; ++k)
        renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, l.c_str(), RENAME_EXCHANGE);
    }
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1) << "the hostile user could not set up";
  close(ready[0]);
  // At most about four seconds or 300 runs. The loop stops at once when /etc/keep has lost a file,
  // and the check after it reports how many runs that took.
  int64_t end = easytest::nowMs() + 4000;
  int runs = 0;
  while (easytest::nowMs() < end && runs < 300) {
    auto r = b.run({"qvclean", "-s"});
    EXPECT_EQ(r.status, 0) << r.err;
    ++runs;
    if (quarntest::listDir(b.sb.path("/etc/keep")).size() != static_cast<size_t>(kFiles)) break;
  }
  // The child loops forever, so it is killed and then reaped.
  kill(attacker, SIGKILL);
  waitpid(attacker, nullptr, 0);
  EXPECT_EQ(quarntest::listDir(b.sb.path("/etc/keep")).size(), static_cast<size_t>(kFiles))
      << "root's files were removed through the swapped link (after " << runs << " runs)";
}

// The delete list says what root removes: only root's (or the caller's)
// regular file that nobody else may write is taken, never a link, and a FIFO
// never holds the run.
TEST(Qvclean, RefusesADeleteListOthersControl) {
  // Each row plants a different delete list at the path the program reads. Each must be refused
  // with 64 and leave /tmp/x in place.
  struct Row {
    const char* name;
    std::function<void(const EasyBox&, const std::string&)> plant;
  } rows[] = {
      {"a link to root's list",
       [](const EasyBox& b, const std::string& list) {
         writeAll(b.sb.path("/etc/real.list"), b.sb.path("/tmp/x") + "\n");
         ASSERT_EQ(symlink(b.sb.path("/etc/real.list").c_str(), list.c_str()), 0);
       }},
      {"another user's list",
       [](const EasyBox& b, const std::string& list) {
         writeAll(list, b.sb.path("/tmp/x") + "\n");
         ASSERT_EQ(chown(list.c_str(), 65534, 65534), 0);
       }},
      {"a list others may write",
       [](const EasyBox& b, const std::string& list) {
         writeAll(list, b.sb.path("/tmp/x") + "\n");
         ASSERT_EQ(chmod(list.c_str(), 0666), 0);
       }},
      {"a list its group may write",
       [](const EasyBox& b, const std::string& list) {
         writeAll(list, b.sb.path("/tmp/x") + "\n");
         // Owned by root but writable by group 65534, so the group write bit alone must cause the
         // refusal.
         ASSERT_EQ(chown(list.c_str(), 0, 65534), 0);
         ASSERT_EQ(chmod(list.c_str(), 0664), 0);
       }},
      {"a FIFO",
       [](const EasyBox&, const std::string& list) { ASSERT_EQ(mkfifo(list.c_str(), 0644), 0); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EasyBox b;
    b.sb.writeFile("/tmp/x", "data");
    std::string list = b.work() + "/delete.list";
    row.plant(b, list);
    EXPECT_EQ(easytest::runBounded(b, {"qvclean", "-s"}), 64);
    EXPECT_TRUE(b.sb.exists("/tmp/x"));
  }
  // Root's own list, read-only for others, is taken.
  EasyBox b;
  b.sb.writeFile("/tmp/x", "data");
  writeAll(b.work() + "/delete.list", b.sb.path("/tmp/x") + "\n");
  ASSERT_EQ(chmod((b.work() + "/delete.list").c_str(), 0644), 0);
  EXPECT_EQ(b.run({"qvclean", "-s"}).status, 0);
  EXPECT_FALSE(b.sb.exists("/tmp/x"));
}

}  // namespace
