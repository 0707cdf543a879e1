// prepare: the two kinds of pattern, the product question, the lists it
// writes, the progress totals and its exit codes, with small fake patterns.
#include "prepare.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "easytest.h"

namespace {

using easytest::EasyBox;
using quarntest::listDir;
using quarntest::readAll;
using quarntest::splitLines;

// The table covers both endings of each kind in mixed case. A name that has an extension after
// "mainte", is only "mainte", or ends in "_iil" without "mainte" is expected to be unknown.
TEST(PrepareUnit, KindFromTheName) {
  struct Row {
    const char* name;
    int kind;
  } rows[] = {
      {"01_db_mainte_iil", PREPARE_DEFINITION}, {"01_db_MAINTE_IIL_T", PREPARE_DEFINITION},
      {"01_db_mainte", PREPARE_MAINTENANCE},    {"01_db_Mainte_t", PREPARE_MAINTENANCE},
      {"01_db_mainte.sh", PREPARE_UNKNOWN},     {"mainte", PREPARE_UNKNOWN},
      {"01_db_iil", PREPARE_UNKNOWN},
  };
  for (const auto& r : rows) EXPECT_EQ(prepareKind(r.name), r.kind) << r.name;
}

// The rows trace the splitting. Trailing ",TYPE=SMALL" and ",DEL=YES" parts are peeled off only
// while each trailing part is one of them. So "/a,DEL=YES,x" stays a whole path, because "x" is
// not an attribute. In "/a,DEL=YES,DEL=YES" only one DEL is taken. A comma that is not before an
// attribute stays in the path.
TEST(PrepareUnit, FileLines) {
  struct Row {
    const char* line;
    int isFile;
    const char* path;
    int small, del;
  } rows[] = {
      {"FILE=/a/b", 1, "/a/b", 0, 0},
      {"FILE=/a/b,TYPE=SMALL", 1, "/a/b", 1, 0},
      {"FILE=/a/b,DEL=YES", 1, "/a/b", 0, 1},
      {"file= /a/b , del=yes , type=small ", 1, "/a/b", 1, 1},
      {"FILE=/a,b", 1, "/a,b", 0, 0},
      {"FILE=/a,DEL=YES,x", 1, "/a,DEL=YES,x", 0, 0},
      {"FILE=/a,DEL=YES,DEL=YES", 1, "/a,DEL=YES", 0, 1},
      {"FILE=", 1, "", 0, 0},
      {"FILE=,DEL=YES", 1, "", 0, 1},
      {"NOTE=FILE=/a", 0, "", 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    char path[256];
    // Starting both flags at -1 makes a row that expects 0 prove the function wrote them, even for
    // the "NOTE=" line that is not a FILE= line.
    int small = -1, del = -1;
    EXPECT_EQ(prepareFileLine(r.line, path, sizeof path, &small, &del), r.isFile);
    EXPECT_STREQ(path, r.path);
    EXPECT_EQ(small, r.small);
    EXPECT_EQ(del, r.del);
  }
}

// A pattern script: answers "-m" with `answer` and exit code `mcode`, and
// runs `body` otherwise (after noting that it ran).
void pattern(const EasyBox& b, const std::string& name, const std::string& answer, int mcode,
             const std::string& body) {
  // The ran.NAME marker is appended only after the "-m" branch has exited, so finding it shows
  // that prepare ran the pattern's body and did not just ask for its product.
  std::string s = "#!/bin/sh\nif [ \"$1\" = -m ]; then\n  printf '%s\\n' '" + answer +
                  "'\n  exit " + std::to_string(mcode) + "\nfi\necho ran >> \"" + b.work() +
                  "/ran." + name + "\"\n" + body + "\n";
  b.sb.writeFile("/work/" + name, s, 0755);
}

// The marker is checked at its sandbox path "/work/ran.NAME", the same file the script appends to
// through b.work().
bool ran(const EasyBox& b, const std::string& name) { return b.sb.exists("/work/ran." + name); }

// Lines that are not FILE= lines are kept as "# " comments. Each FILE= line is copied as a
// comment, followed by its trimmed path. Only the DEL=YES paths reach the delete list. With no
// QVversion_c.txt the log gets the QV1120W warning.
TEST(Prepare, DefinitionScriptNamesFilesToGather) {
  EasyBox b;
  pattern(b, "10_demo_mainte_iil", "Demo Product 1.0", 0,
          "echo looking\n"
          "echo 'FILE=/var/log/small,TYPE=SMALL'\n"
          "echo 'FILE=/var/log/big , DEL=YES'\n"
          "echo 'file=/var/log/both,type=small,del=yes'\n"
          "echo oops >&2\n"
          "f=$(readlink /proc/$$/fd/2); stat -c '%a' \"$f\" > errfile.txt; basename \"$f\" >> "
          "errfile.txt\n");
  b.sb.setEnv("QV_VER", "7.1");
  auto r = b.run({"prepare", "10_demo_mainte_iil"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[ Demo Product 1.0 ]\n"), std::string::npos) << r.err;
  EXPECT_EQ(readAll(b.work() + "/collect.list"),
            "# QV_VER=7.1\n#\n# from 10_demo_mainte_iil\n# [ Demo Product 1.0 ]\n# looking\n"
            "\n# FILE=/var/log/small,TYPE=SMALL\n/var/log/small\n"
            "\n# FILE=/var/log/big , DEL=YES\n/var/log/big\n"
            "\n# file=/var/log/both,type=small,del=yes\n/var/log/both\n");
  EXPECT_EQ(readAll(b.work() + "/delete.list"),
            "# from 10_demo_mainte_iil\n/var/log/big\n/var/log/both\n");
  std::string log = readAll(b.work() + "/qv.log");
  EXPECT_NE(log.find("QV1120W: update-version info(QVversion_c.txt) not exist."),
            std::string::npos);
  // Standard error text is expected in the log right after a prefix that ends in ')'.
  EXPECT_NE(log.find(")oops\n"), std::string::npos) << "standard error goes to the log\n" << log;
  EXPECT_NE(log.find("QV1103I: exits=0,status=0"), std::string::npos) << log;
  // The sandbox /tmp must be empty afterwards, so the private error file is removed once its text
  // has gone into the log.
  EXPECT_EQ(listDir(b.sb.path("/tmp")), std::vector<std::string>{}) << "temporary file left";
  // The script's standard error went to a private file of the sandbox's /tmp.
  auto err = splitLines(readAll(b.work() + "/errfile.txt"));
  // The script recorded the mode and name of the file behind its own descriptor 2. Mode 600 and a
  // 16-character name starting "mainte_iil" (10 characters plus 6 made by mkstemp) show where
  // standard error went.
  ASSERT_EQ(err.size(), 2u);
  EXPECT_EQ(err[0], "600");
  EXPECT_EQ(err[1].rfind("mainte_iil", 0), 0u) << err[1];
  EXPECT_EQ(err[1].size(), 16u) << err[1];
}

TEST(Prepare, MaintenanceScriptGathersIntoItsOwnDirectory) {
  EasyBox b;
  pattern(b, "20_sys_mainte", "System", 0,
          "echo 10\necho gathering\necho 5\n"
          "printf '/data/one\\n/data/two\\n' > \"$1/sys_huge.list\"\n"
          "echo err-text >&2\necho 0\n");
  // Each line of an existing QVversion_c.txt is expected in the log as its own QV1119I message.
  b.sb.writeFile("/work/QVversion_c.txt", "V1\nV2\n");
  // In a terminal, as an operator sees the line being redrawn.
  auto t = easytest::runPty({b.bin("prepare"), "20_sys_mainte"}, b.sb.environment(), b.work());
  ASSERT_EQ(t.status, 0) << t.out;
  // A pseudo-terminal merges the program's output into t.out. Wrapping it as r.err lets the
  // percent parsing below read it as the other tests do.
  struct {
    std::string err;
  } r{t.out};
  auto lines = splitLines(readAll(b.work() + "/collect.list"));
  ASSERT_EQ(lines.size(), 8u) << readAll(b.work() + "/collect.list");
  EXPECT_EQ(lines[3], "# [ System ]");
  EXPECT_EQ(lines[4], "# gathering");
  std::string dir = lines[5];
  EXPECT_EQ(dir.rfind(b.work() + "/20_sys_mainte.", 0), 0u) << dir;
  EXPECT_EQ(lines[6], "/data/one");
  EXPECT_EQ(lines[7], "/data/two");
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(readAll(b.work() + "/delete.list"), "# from 20_sys_mainte\n" + dir + "\n");
  std::string log = readAll(b.work() + "/qv.log");
  for (const char* want : {"QV1119I: V1\n", "QV1119I: V2\n", ")err-text\n", "QV1102I: exits=0"}) {
    EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
  }
  // The script's numbers 10, 5, 0 of a maximum 10 show 10 %, 50 %, 100 %.
  auto draws = easytest::redraws(r.err);
  std::vector<std::string> pcts;
  for (const auto& d : draws) {
    size_t p = d.find('%');
    // substr(p - 3, 4) takes the three zero-padded digits before '%' plus the sign. Repeats in a
    // row are dropped, because the line is also redrawn when only the seconds change.
    if (p != std::string::npos && (pcts.empty() || pcts.back() != d.substr(p - 3, 4))) {
      pcts.push_back(d.substr(p - 3, 4));
    }
  }
  EXPECT_EQ(pcts, (std::vector<std::string>{"010%", "050%", "100%"})) << r.err;
  EXPECT_EQ(listDir(b.sb.path("/tmp")), std::vector<std::string>{});
}

// With "-s" standard error stays empty. With "-d" the script's directory is created inside
// tmpd/sub (made 0700), where it is the only entry. It is then not named in the delete list, which
// holds only its header.
TEST(Prepare, WithATempParentTheDirectoryIsNotListed) {
  EasyBox b;
  pattern(b, "20_sys_mainte_t", "System", 0, "echo 1; echo 0");
  auto r = b.run({"prepare", "-s", "-d", "tmpd/sub", "20_sys_mainte_t"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readAll(b.work() + "/delete.list"), "# from 20_sys_mainte_t\n");
  struct stat st;
  ASSERT_EQ(stat((b.work() + "/tmpd/sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(listDir(b.work() + "/tmpd/sub").size(), 1u);
}

TEST(Prepare, DefinitionProgressTotal) {
  EasyBox b;
  // Five lines in the file: a total of ten; three lines of output.
  b.sb.writeFile("/work/30_x_mainte_iil",
                 "#!/bin/sh\n[ \"$1\" = -m ] && { echo X; exit 0; }\necho a; echo b\necho c\n",
                 0755);
  auto r = easytest::runPty({b.bin("prepare"), "30_x_mainte_iil"}, b.sb.environment(), b.work());
  ASSERT_EQ(r.status, 0);
  std::vector<std::string> pcts;
  for (const auto& d : easytest::redraws(r.out)) {
    size_t p = d.find('%');
    // Repeats are not dropped here, so exactly four draws with a percent are expected: 10 %, 20 %
    // and 30 % for the three output lines, then 100 % at the end.
    if (p != std::string::npos) pcts.push_back(d.substr(p - 3, 4));
  }
  EXPECT_EQ(pcts, (std::vector<std::string>{"010%", "020%", "030%", "100%"})) << r.out;
}

// Exit 0 with an empty answer counts as not installed, exit 1 as a version mismatch, and another
// code such as 5 as not installed. With "-n" the pattern runs anyway and no warning is logged. Its
// header then shows the pattern's name instead of the answer, because the answer was not accepted.
TEST(Prepare, ProductQuestion) {
  struct Row {
    const char* name;
    int mcode;
    const char* answer;
    bool anyway;
    bool runs;
    const char* note;  // collect list line for a product that was not found
    const char* log;
  } rows[] = {
      {"found", 0, "P", false, true, nullptr, nullptr},
      {"empty answer", 0, "", false, false, "# %2d/%2d [ not installed ]",
       "QV1114W: pattern %s said 'not installed'."},
      {"not installed", 5, "P", false, false, "# %2d/%2d [ not installed ]",
       "QV1114W: pattern %s said 'not installed'."},
      {"version does not match", 1, "P", false, false, "# %2d/%2d [ version does not match ]",
       "QV1115W: pattern %s said 'version does not match'"},
      {"not installed, -n", 5, "P", true, true, "# %2d/%2d [ not installed ]", nullptr},
      {"version does not match, -n", 1, "", true, true, "# %2d/%2d [ version does not match ]",
       nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EasyBox b;
    pattern(b, "40_p_mainte_iil", row.answer, row.mcode, "echo FILE=/x");
    std::vector<std::string> argv = {"prepare", "-s"};
    if (row.anyway) argv.push_back("-n");
    argv.push_back("40_p_mainte_iil");
    auto r = b.run(argv);
    EXPECT_EQ(ran(b, "40_p_mainte_iil"), row.runs);
    // Exit code 2 follows from the single pattern being skipped, so no product was installed.
    EXPECT_EQ(r.status, row.runs ? 0 : 2);
    std::string collect = readAll(b.work() + "/collect.list");
    if (row.note) {
      char want[256];
      // Filled with 1 and 1, the "%2d/%2d" note reads "#  1/ 1 [ ... ]".
      snprintf(want, sizeof want, row.note, 1, 1);
      EXPECT_NE(collect.find(std::string(want) + "\n"), std::string::npos) << collect;
    }
    if (row.runs) {
      EXPECT_NE(collect.find(row.mcode == 0 ? "# [ P ]\n" : "# [ 40_p_mainte_iil ]\n"),
                std::string::npos)
          << collect;
      EXPECT_NE(collect.find("\n/x\n"), std::string::npos) << collect;
    }
    if (row.log) {
      char want[512];
      // The warning names the pattern by its full path in the working directory.
      snprintf(want, sizeof want, row.log, (b.work() + "/40_p_mainte_iil").c_str());
      EXPECT_NE(readAll(b.work() + "/qv.log").find(want), std::string::npos);
    }
  }
}

// All three patterns are skipped, one of each ending, so the run ends with exit 2 and the message
// on standard error. The last note in the collect list is numbered 3/3.
TEST(Prepare, NoProductInstalled) {
  EasyBox b;
  for (const char* n : {"01_a_mainte", "02_b_mainte_iil", "03_c_mainte_t"})
    pattern(b, n, "", 9, "");
  auto r = b.run({"prepare", "01_a_mainte", "02_b_mainte_iil", "03_c_mainte_t"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Products are not installed.\n"), std::string::npos) << r.err;
  std::string collect = readAll(b.work() + "/collect.list");
  EXPECT_NE(collect.find("#  3/ 3 [ not installed ]\n"), std::string::npos) << collect;
}

// The progress lines on standard error count only the patterns that ran, "( 1)" and "( 2)". The
// collect list numbers every pattern by its position out of the total.
TEST(Prepare, SeveralPatternsAreNumbered) {
  EasyBox b;
  pattern(b, "01_a_mainte_iil", "A", 0, "");
  pattern(b, "02_b_mainte_iil", "", 9, "");
  pattern(b, "03_c_mainte_iil", "C", 0, "");
  auto r = b.run({"prepare", "01_a_mainte_iil", "02_b_mainte_iil", "03_c_mainte_iil"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("( 1) [ A ]\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("( 2) [ C ]\n"), std::string::npos) << r.err;
  std::string collect = readAll(b.work() + "/collect.list");
  EXPECT_NE(collect.find("#  1/ 3 [ A ]\n"), std::string::npos) << collect;
  EXPECT_NE(collect.find("#  2/ 3 [ not installed ]\n"), std::string::npos) << collect;
  EXPECT_NE(collect.find("#  3/ 3 [ C ]\n"), std::string::npos) << collect;
}

// With "-c" no body runs and the exit code is 3. Standard output lists a short key and the answer
// for each installed product. "01_dbx.v2_mainte_iil" and "02_dbx_mainte" both give "dbx", which
// appears once. The not-installed pattern is absent.
TEST(Prepare, InstallationCheckAndAnswers) {
  EasyBox b;
  pattern(b, "01_dbx.v2_mainte_iil", "Database X", 0, "");
  pattern(b, "02_dbx_mainte", "Database X", 0, "");
  pattern(b, "03_web_mainte", "Web Server", 0, "");
  pattern(b, "04_no_mainte", "", 3, "");
  auto c = b.run({"prepare", "-s", "-c", "-a", "answers.txt", "01_dbx.v2_mainte_iil",
                  "02_dbx_mainte", "03_web_mainte", "04_no_mainte"});
  EXPECT_EQ(c.status, 3);
  EXPECT_EQ(c.out, "dbx\tDatabase X\nweb_mainte\tWeb Server\n");
  for (const char* n : {"01_dbx.v2_mainte_iil", "02_dbx_mainte", "03_web_mainte"}) {
    EXPECT_FALSE(ran(b, n)) << n;
  }
  EXPECT_NE(readAll(b.work() + "/qv.log").find("QV1121I: only installation check"),
            std::string::npos);
  // Without "-c", "-a" records each pattern's full name and its answer, including an empty answer
  // for the pattern that is not installed.
  auto a = b.run({"prepare", "-s", "-a", "answers.txt", "03_web_mainte", "04_no_mainte"});
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(readAll(b.work() + "/answers.txt"), "03_web_mainte\tWeb Server\n04_no_mainte\t\n");
}

// A missing pattern list, a failing pattern, a non-executable file and an unknown kind all still
// exit 0 and report only in the log. A list that cannot be opened gives 64 and an option error
// gives 65.
TEST(Prepare, ExitCodes) {
  EasyBox b;
  pattern(b, "01_a_mainte_iil", "A", 0, "exit 4");
  b.sb.writeFile("/work/02_b_mainte", "#!/bin/sh\necho hi\n", 0644);  // not executable
  b.sb.writeFile("/work/03_c_other", "#!/bin/sh\necho hi\n", 0755);   // unknown kind
  // err: nullptr = nothing on standard error, else a text it must hold.
  struct Row {
    std::vector<std::string> args;
    int status;
    const char* err;
    const char* log;
  } rows[] = {
      {{"-s"}, 0, nullptr, "QV1107E: One or more gather patterns must be specified."},
      {{"-s", "01_a_mainte_iil"}, 0, nullptr, "QV1103I: exits=4,status=0"},
      {{"-s", "02_b_mainte"}, 0, nullptr, "QV1105E: pattern "},
      {{"-s", "03_c_other"}, 0, nullptr, "QV1115E: pattern "},
      {{"-s", "-i", "no/such/dir/list", "01_a_mainte_iil"},
       64,
       nullptr,
       "QV1109E: *** failed to open"},
      {{"-s", "-e", "no/such/dir/list", "01_a_mainte_iil"},
       64,
       nullptr,
       "QV1110E: *** failed to open"},
      {{"-Q"}, 65, "usage : ", nullptr},
      {{"-i"}, 65, "*** require parameter -- i", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.back());
    std::vector<std::string> argv = {"prepare"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    // The log is removed before each row, so the search sees only that row's messages.
    unlink((b.work() + "/qv.log").c_str());
    auto r = b.run(argv);
    EXPECT_EQ(r.status, row.status);
    if (row.err == nullptr) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
    }
    if (row.log) {
      EXPECT_NE(readAll(b.work() + "/qv.log").find(row.log), std::string::npos);
    }
  }
}

// prepare works in a directory others may write: nothing they plant at the
// names of its files is written through, read as root's, or holds the run.
TEST(Prepare, NamesPlantedInTheWorkingDirectory) {
  // The directory is made world-writable with the sticky bit. Names planted there are owned by uid
  // 65534. The delete list is expected to be replaced, the collect list refused with 64, and the
  // answers and version files neither followed nor read.
  struct Row {
    const char* name;
    const char* file;  // planted at this name of the working directory
    char kind;         // 'l' link to root's file, 'p' FIFO, 'o' another user's file
    int status;        // prepare's exit code
  } rows[] = {
      {"delete list: a link is replaced, not written through", "delete.list", 'l', 0},
      {"delete list: a FIFO is replaced", "delete.list", 'p', 0},
      {"delete list: another user's file is replaced", "delete.list", 'o', 0},
      {"collect list: a link is refused", "collect.list", 'l', 64},
      {"collect list: a FIFO is refused", "collect.list", 'p', 64},
      {"collect list: another user's file is refused", "collect.list", 'o', 64},
      {"answers: a link is not written through", "answers.txt", 'l', 0},
      {"version info: a link is not read", "QVversion_c.txt", 'l', 0},
      {"version info: a FIFO does not hold the run", "QVversion_c.txt", 'p', 0},
      {"version info: another user's file is not read", "QVversion_c.txt", 'o', 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EasyBox b;
    pattern(b, "01_a_mainte_iil", "A", 0, "echo FILE=/x/y,DEL=YES");
    ASSERT_EQ(chmod(b.work().c_str(), 01777), 0);
    b.sb.writeFile("/etc/secret", "root's secret\n", 0600);
    std::string at = b.work() + "/" + row.file;
    if (row.kind == 'l') {
      ASSERT_EQ(symlink(b.sb.path("/etc/secret").c_str(), at.c_str()), 0);
      ASSERT_EQ(lchown(at.c_str(), 65534, 65534), 0);
    } else if (row.kind == 'p') {
      ASSERT_EQ(mkfifo(at.c_str(), 0666), 0);
      ASSERT_EQ(chown(at.c_str(), 65534, 65534), 0);
    } else {
      ASSERT_TRUE(quarntest::writeAll(at, "planted\n"));
      ASSERT_EQ(chown(at.c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(easytest::runBounded(b, {"prepare", "-s", "-a", "answers.txt", "01_a_mainte_iil"}),
              row.status);
    EXPECT_EQ(b.sb.readFile("/etc/secret"), "root's secret\n");
    EXPECT_EQ(readAll(b.work() + "/qv.log").find("secret"), std::string::npos);
    struct stat st;
    // The replaced delete list must be a regular file owned by uid 0 that holds none of the
    // planted text.
    if (strcmp(row.file, "delete.list") == 0) {
      ASSERT_EQ(lstat(at.c_str(), &st), 0);
      ASSERT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_uid, 0u);
      EXPECT_EQ(readAll(at).find("planted"), std::string::npos);
    }
    if (row.status == 0) {
      EXPECT_NE(readAll(b.work() + "/collect.list").find("\n/x/y\n"), std::string::npos);
      EXPECT_NE(readAll(b.work() + "/delete.list").find("\n/x/y\n"), std::string::npos);
    }
  }
}

// An existing collect list of the caller is appended to, as before.
TEST(Prepare, OwnCollectListIsAppendedTo) {
  // Here the existing collect list was written by the test itself, not planted by uid 65534, so it
  // is expected to be kept and appended to rather than refused.
  EasyBox b;
  pattern(b, "01_a_mainte_iil", "A", 0, "echo FILE=/x/y");
  ASSERT_TRUE(quarntest::writeAll(b.work() + "/collect.list", "# earlier\n"));
  ASSERT_EQ(b.run({"prepare", "-s", "01_a_mainte_iil"}).status, 0);
  std::string list = readAll(b.work() + "/collect.list");
  EXPECT_EQ(list.rfind("# earlier\n", 0), 0u) << list;
  EXPECT_NE(list.find("\n/x/y\n"), std::string::npos) << list;
}

}  // namespace
