// The installed qvmask in a sandbox: a directory in place, archives with
// hostile entries, a single file, the map's privacy and refusals, repeat runs,
// planted links and FIFOs, and the Japanese messages.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sandbox.h"

namespace {

using quarntest::readAll;
using quarntest::RunResult;
using quarntest::Sandbox;

// The map path the tests expect qvmask to use inside the sandbox; the refusal cases below plant
// directories, files and links at this path and its directory.
const char kMap[] = "/var/log/velta/quarn/mask/map";

// What a server holds that must not leave it.
const char* const kSecrets[] = {"web01",      "corp.example.com",  "192.168.10.", "10-20-30-41",
                                "2001:db8:5", "52:54:00:12:34:56", "alice",       "hunter2",
                                "s3cr3t",     "jane@corp"};

// A sandbox holding the installed qvmask, a fully qualified host name and /etc/hosts and
// /etc/passwd entries. No test passes web01, the example.com domain or alice on the command line,
// yet each test expects them masked, so these are the server identity the tool has to find by
// itself.
class MaskBox {
 public:
  MaskBox() {
    sb.installProgram("qvmask");
    sb.setHostName("web01.corp.example.com");
    sb.writeFile("/etc/hosts",
                 "127.0.0.1 localhost\n192.168.10.5 web01.corp.example.com web01 www-int\n"
                 "192.168.10.6 other.example.net other\n");
    sb.writeFile("/etc/passwd",
                 "root:x:0:0:root:/root:/bin/sh\nbin:x:2:2:bin:/bin:/usr/sbin/nologin\n"
                 "alice:x:1000:1000:Alice:/home/alice:/bin/bash\n"
                 "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n");
    sb.mkdirs("/work");
  }
  // Turns a path as seen inside the sandbox into the real path, for arguments and for direct
  // checks with chown, stat and the like.
  std::string p(const std::string& fixed) const { return sb.path(fixed); }
  // Puts the program name first, as argv[0], before handing the list to the sandbox.
  RunResult run(std::vector<std::string> args) const {
    args.insert(args.begin(), "qvmask");
    return sb.run(args);
  }
  // A collected tree: logs, a command output, a configuration, a binary file,
  // names that carry the host name and an address.
  void writeTree(const std::string& dir) const {
    // Together these files hold each kind of value in kSecrets: the host in short, full and
    // dashed-address forms, addresses of one /24, a user, an e-mail address, a MAC address and an
    // IPv6 address.
    sb.writeFile(
        dir + "/var/log/messages",
        "Dec 13 web01 sshd[1]: Accepted password for alice from 192.168.10.10 port 22\n"
        "Dec 13 web01 dhclient: DHCPACK of 192.168.10.1 from ip-10-20-30-41.corp.example.com\n"
        "mail from jane@corp.example.com\n");
    sb.writeFile(
        dir + "/ip_addr.txt",
        "2: eth0: link/ether 52:54:00:12:34:56 brd ff:ff:ff:ff:ff:ff\n"
        "    inet 192.168.10.1/24 brd 192.168.10.255 scope global eth0\n"
        "    inet6 2001:db8:5::1234:5678/64 scope global\n    inet 127.0.0.1/8 scope host lo\n");
    // Mode 0640 is compared after the run, to see that rewriting keeps it; the file has both the
    // colon and the equals form of a password assignment.
    sb.writeFile(dir + "/etc/app.conf", "DB_PASSWORD: s3cr3t\npassword=hunter2\nhost=web01\n",
                 0640);
    // Host name and address appear only in the file name, so only name masking can remove them.
    sb.writeFile(dir + "/web01-192.168.10.1.log", "plain\n");
    sb.writeFile(dir + "/home/alice/notes", "nothing here\n");
    // The literal is split after "\x7f" so that the hex escape does not swallow the following 'E'.
    // The explicit length 24 keeps the bytes after the embedded NULs, which a plain C-string
    // constructor would drop.
    std::string bin(
        "\x7f"
        "ELF\0\0web01 192.168.10.1",
        24);
    sb.writeFile(dir + "/bin/tool", bin, 0755);
  }
  Sandbox sb;
};

// Sorted list of every path, then the contents of every regular file in that sorted order, so one
// string covers both names and contents and two trees masked alike compare equal.
std::string allFiles(const std::string& dir) {
  std::string out;
  std::string cmd = "cd '" + dir + "' && find . | sort && find . -type f | sort | xargs cat";
  FILE* f = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// Fails once for each fragment of kSecrets found in the text; prefixes such as "192.168.10." catch
// any address of that network. With binaryLeft, the 24-byte binary file is cut out first, starting
// at its ELF magic, since it is expected to keep its bytes.
void expectNoSecrets(const std::string& text, const std::string& where, bool binaryLeft = true) {
  std::string t = text;
  if (binaryLeft) {
    // The binary file is left as it is, by design.
    size_t pos = t.find(
        "\x7f"
        "ELF");
    if (pos != std::string::npos) t.erase(pos, 24);
  }
  for (const char* s : kSecrets)
    EXPECT_EQ(t.find(s), std::string::npos) << where << ": " << s << "\n" << t.substr(0, 2000);
}

// Uses lstat, so a link reports itself rather than its target; a missing path gives 0, which fails
// any mode comparison instead of crashing.
mode_t modeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST(Qvmask, MasksADirectoryInPlaceAndKeepsTheMapOnTheServer) {
  MaskBox box;
  box.writeTree("/work/out");
  std::string conf = box.p("/work/out/etc/app.conf");
  // The owner (65534), mode and modification time of a file that will be rewritten are set to
  // known values here and compared after the run.
  ASSERT_EQ(chown(conf.c_str(), 65534, 65534), 0);
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, conf.c_str(), times, 0), 0);
  RunResult r = box.run({"-s", box.p("/work/out")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");  // -s: the report goes to mask.txt only

  std::string tree = allFiles(box.p("/work/out"));
  expectNoSecrets(tree, "tree");
  EXPECT_NE(tree.find("DB_PASSWORD: ********"), std::string::npos) << tree;
  // Loopback addresses and the broadcast MAC address must survive unchanged.
  EXPECT_NE(tree.find("127.0.0.1/8"), std::string::npos);
  EXPECT_NE(tree.find("ff:ff:ff:ff:ff:ff"), std::string::npos);
  // The binary file is byte for byte what it was, and listed.
  EXPECT_EQ(box.sb.readFile("/work/out/bin/tool"), std::string("\x7f"
                                                               "ELF\0\0web01 192.168.10.1",
                                                               24));
  // The report lands beside the masked directory, in /work, not inside the tree that is sent away.
  std::string report = box.sb.readFile("/work/mask.txt");
  EXPECT_NE(report.find("/bin/tool"), std::string::npos) << report;
  EXPECT_NE(report.find("ipv4"), std::string::npos);
  EXPECT_EQ(modeOf(box.p("/work/mask.txt")) & 0777, 0600u);
  // Owner, mode and times of a rewritten file.
  struct stat st;
  ASSERT_EQ(stat(conf.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  // The map: private, in a private directory, not in the tree.
  EXPECT_EQ(modeOf(box.p("/var/log/velta/quarn/mask")) & 0777, 0700u);
  EXPECT_EQ(modeOf(box.p(kMap)) & 0777, 0600u);
  std::string map = box.sb.readFile(kMap);
  // Each map line is kind, original and mask separated by tabs. Secret values are never recorded,
  // and no map line may turn up in the masked tree.
  EXPECT_NE(map.find("ipv4\t192.168.10.10\t"), std::string::npos) << map;
  EXPECT_EQ(map.find("hunter2"), std::string::npos);
  EXPECT_EQ(tree.find("ipv4\t"), std::string::npos);
}

TEST(Qvmask, MakesTheMapsFolderOnAServerWithoutTheSuite) {
  MaskBox box;
  // With the whole /var/log/velta tree gone, qvmask has to create each missing directory: the
  // parent readable by others, the map directory and the map private.
  ASSERT_EQ(system(("rm -rf '" + box.p("/var/log/velta") + "'").c_str()), 0);
  box.sb.writeFile("/work/t/x", "192.168.10.1\n");
  RunResult r = box.run({"-s", box.p("/work/t")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(modeOf(box.p("/var/log/velta/quarn")) & 0777, 0755u);
  EXPECT_EQ(modeOf(box.p("/var/log/velta/quarn/mask")) & 0777, 0700u);
  EXPECT_EQ(modeOf(box.p(kMap)) & 0777, 0600u);
}

TEST(Qvmask, RunsAreRepeatableWithTheMap) {
  MaskBox box;
  box.writeTree("/work/a");
  box.writeTree("/work/b");
  ASSERT_EQ(box.run({"-s", box.p("/work/a")}).status, 0);
  std::string map1 = box.sb.readFile(kMap);
  ASSERT_EQ(box.run({"-s", box.p("/work/b")}).status, 0);
  // Two identical trees masked in two runs must come out identical, since the second run reads the
  // map the first one saved; because nothing new is seen, the map file stays byte for byte the
  // same.
  EXPECT_EQ(allFiles(box.p("/work/a")), allFiles(box.p("/work/b")));
  EXPECT_EQ(box.sb.readFile(kMap), map1);  // nothing new to record
  // A near address of the first run's network, in a later run.
  box.sb.writeFile("/work/c/x", "192.168.10.100 192.168.10.10\n");
  ASSERT_EQ(box.run({"-s", box.p("/work/c")}).status, 0);
  std::string c = box.sb.readFile("/work/c/x");
  // Compares the first masked address with the second one, without its trailing newline; the two
  // share a masked network, so only their kept last parts can tell them apart, and they must still
  // differ.
  EXPECT_NE(c.substr(0, c.find(' ')), c.substr(c.find(' ') + 1, c.size() - c.find(' ') - 2)) << c;
}

struct Entry {
  std::string name;
  int type;          // AE_IFREG, AE_IFLNK, AE_IFCHR, AE_IFIFO
  std::string data;  // contents or link target
};

// Writes a gzip-compressed pax archive with each entry at mode 0644 and owned by user name alice,
// so that owner names in the output are checked too. Only regular entries get a size and data. An
// ASSERT failure in this void helper ends only the helper.
void writeTar(const std::string& path, const std::vector<Entry>& entries) {
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    struct archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    archive_entry_set_filetype(en, e.type);
    archive_entry_set_perm(en, 0644);
    archive_entry_set_uname(en, "alice");
    if (e.type == AE_IFLNK) archive_entry_set_symlink(en, e.data.c_str());
    if (e.type == AE_IFREG) archive_entry_set_size(en, static_cast<la_int64_t>(e.data.size()));
    archive_write_header(a, en);
    if (e.type == AE_IFREG) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// Maps each entry name to its contents, or to "-> target" for a symbolic link, and appends every
// owner name to *unames when given. An archive that cannot be opened yields an empty map.
std::map<std::string, std::string> readTar(const std::string& path, std::string* unames = nullptr) {
  std::map<std::string, std::string> out;
  struct archive* a = archive_read_new();
  archive_read_support_filter_all(a);
  archive_read_support_format_all(a);
  if (archive_read_open_filename(a, path.c_str(), 10240) != ARCHIVE_OK) {
    archive_read_free(a);
    return out;
  }
  struct archive_entry* e;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    std::string data;
    char buf[4096];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0)
      data.append(buf, static_cast<size_t>(n));
    if (archive_entry_symlink(e)) data = std::string("-> ") + archive_entry_symlink(e);
    out[archive_entry_pathname(e)] = data;
    if (unames && archive_entry_uname(e)) *unames += archive_entry_uname(e);
  }
  archive_read_free(a);
  return out;
}

TEST(Qvmask, AnArchiveGivesAMaskedArchiveAndHostileEntriesStayOut) {
  MaskBox box;
  std::string in = box.p("/work/result.tar.gz");
  std::string big;
  // 20000 lines, each with an address and the host name, so that a long entry is masked too and
  // its line count can be checked.
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + " from 192.168.10.7 web01\n";
  // Besides three normal entries and a link inside the tree, the list holds a name climbing out of
  // the tree, an absolute name, two links pointing out of it, a character device and a FIFO; all
  // six must be left out.
  writeTar(in, {{"result/", AE_IFDIR, ""},
                {"result/messages", AE_IFREG, "sshd: alice from 192.168.10.10\npassword=hunter2\n"},
                {"result/web01.txt", AE_IFREG, big},
                {"result/link", AE_IFLNK, "messages"},
                {"../escape", AE_IFREG, "x"},
                {"/etc/evil", AE_IFREG, "x"},
                {"result/out", AE_IFLNK, "../../etc/shadow"},
                {"result/abs", AE_IFLNK, "/etc/shadow"},
                {"result/dev", AE_IFCHR, ""},
                {"result/fifo", AE_IFIFO, ""}});
  std::string before = readAll(in);
  RunResult r = box.run({in});
  EXPECT_EQ(r.status, 1) << r.err;  // some entries are left out
  EXPECT_EQ(readAll(in), before);   // the archive itself is untouched
  std::string unames;
  auto out = readTar(box.p("/work/result-masked.tar.gz"), &unames);
  std::vector<std::string> names;
  for (const auto& kv : out) names.push_back(kv.first);
  // Only result/, result/messages, result/web01.txt and result/link remain.
  ASSERT_EQ(names.size(), 4u) << testing::PrintToString(names);
  std::string all;
  for (const auto& kv : out) all += kv.first + "\n" + kv.second;
  expectNoSecrets(all + unames, "archive");
  EXPECT_NE(out.count("result/messages"), 0u);
  EXPECT_EQ(out["result/link"], "-> messages");
  // Each kept name adds one newline and the contents add 2 + 20000, so this shows that no line of
  // the big entry was lost or added.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 20000 + 2 + 4);
  // Each entry left out is named on the terminal and in the report.
  std::string report = box.sb.readFile("/work/mask.txt");
  for (const char* left :
       {"../escape", "/etc/evil", "result/out", "result/abs", "result/dev", "result/fifo"}) {
    EXPECT_NE(report.find(left), std::string::npos) << left << "\n" << report;
    EXPECT_NE(r.err.find(left), std::string::npos) << left;
  }
  EXPECT_NE(r.out.find("masked values:"), std::string::npos);  // the report on the terminal
  // The hostile names must not have been written into the sandbox either.
  EXPECT_FALSE(box.sb.exists("/etc/evil"));
  EXPECT_FALSE(box.sb.exists("/escape"));
}

TEST(Qvmask, ASingleFileGivesAMaskedCopy) {
  MaskBox box;
  box.sb.writeFile("/work/app.log", "web01 192.168.10.1 alice\n");
  // This first try fails because /work/sent does not exist.
  RunResult r = box.run({"-s", "-o", box.p("/work/sent/app.log"), box.p("/work/app.log")});
  ASSERT_NE(r.status, 0);  // the output's directory does not exist
  box.sb.mkdirs("/work/sent");
  r = box.run({"-s", "-o", box.p("/work/sent/app.log"), box.p("/work/app.log")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box.sb.readFile("/work/app.log"), "web01 192.168.10.1 alice\n");
  expectNoSecrets(box.sb.readFile("/work/sent/app.log"), "copy");
  // Without -o the copy is named app-masked.log beside the input; it equals the -o copy, since
  // both runs use the same map.
  r = box.run({"-s", box.p("/work/app.log")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box.sb.readFile("/work/app-masked.log"), box.sb.readFile("/work/sent/app.log"));
}

TEST(Qvmask, DomainsAndKeywordsOfTheOperator) {
  MaskBox box;
  box.sb.writeFile("/work/d/x", "db.partner.test ldap.acme.local acme Apollo\n");
  box.sb.writeFile("/work/keywords", "apollo\n\n# comment\n");
  // Two -d domains, one given with a leading dot, and a keyword file with a blank line and a
  // comment line. The keyword is lower case while the text has "Apollo", so keywords must match in
  // any case.
  RunResult r = box.run({"-s", "-d", "partner.test", "-d", ".acme.local", "-k",
                         box.p("/work/keywords"), box.p("/work/d")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string x = box.sb.readFile("/work/d/x");
  for (const char* gone : {"partner", "acme.local", "Apollo"})
    EXPECT_EQ(x.find(gone), std::string::npos) << x;
  EXPECT_NE(x.find(".test "), std::string::npos) << x;  // the structure is kept
  EXPECT_NE(x.find(".local "), std::string::npos) << x;
}

TEST(Qvmask, RefusesAMapOthersCouldReadOrPlant) {
  // Each case leaves the map directory or map file in a state others could read or use to redirect
  // the write; every case must end with exit 3 (QVMASK_MAP), the target unchanged and
  // /tmp/elsewhere still empty.
  struct Case {
    const char* what;
    std::function<void(MaskBox&)> setup;
  } const cases[] = {
      {"directory open to others",
       [](MaskBox& b) {
         b.sb.mkdirs("/var/log/velta/quarn/mask");
         chmod(b.p("/var/log/velta/quarn/mask").c_str(), 0755);
       }},
      {"map readable by others",
       [](MaskBox& b) {
         b.sb.mkdirs("/var/log/velta/quarn/mask");
         chmod(b.p("/var/log/velta/quarn/mask").c_str(), 0700);
         b.sb.writeFile(kMap, "", 0644);
       }},
      {"map owned by another user",
       [](MaskBox& b) {
         b.sb.mkdirs("/var/log/velta/quarn/mask");
         chmod(b.p("/var/log/velta/quarn/mask").c_str(), 0700);
         b.sb.writeFile(kMap, "", 0600);
         chown(b.p(kMap).c_str(), 65534, 65534);
       }},
      {"map is a link",
       [](MaskBox& b) {
         b.sb.mkdirs("/var/log/velta/quarn/mask");
         chmod(b.p("/var/log/velta/quarn/mask").c_str(), 0700);
         b.sb.writeFile("/tmp/elsewhere", "", 0600);
         symlink(b.p("/tmp/elsewhere").c_str(), b.p(kMap).c_str());
       }},
      {"map directory is a link",
       [](MaskBox& b) {
         b.sb.mkdirs("/tmp/planted");
         chmod(b.p("/tmp/planted").c_str(), 0700);
         symlink(b.p("/tmp/planted").c_str(), b.p("/var/log/velta/quarn/mask").c_str());
       }},
  };
  for (const auto& c : cases) {
    MaskBox box;
    c.setup(box);
    box.sb.writeFile("/work/t/x", "192.168.10.1\n");
    RunResult r = box.run({"-s", box.p("/work/t")});
    EXPECT_EQ(r.status, 3) << c.what << ": " << r.err;
    EXPECT_EQ(box.sb.readFile("/work/t/x"), "192.168.10.1\n") << c.what;
    EXPECT_EQ(readAll(box.p("/tmp/elsewhere")), "") << c.what;
  }
  // A map inside the target would leave with it.
  MaskBox box;
  box.sb.mkdirs("/work/t/keep");
  chmod(box.p("/work/t/keep").c_str(), 0700);
  box.sb.writeFile("/work/t/x", "192.168.10.1\n");
  // The -M map would lie inside the target, in a private directory; the run is refused and no map
  // file is made.
  RunResult r = box.run({"-s", "-M", box.p("/work/t/keep/map"), box.p("/work/t")});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_FALSE(box.sb.exists("/work/t/keep/map"));
}

TEST(Qvmask, PlantedLinksAndFifosAreNeverFollowed) {
  MaskBox box;
  box.sb.writeFile("/secret/outside.log", "web01 192.168.10.1\n");
  box.sb.writeFile("/work/t/in.log", "web01\n");
  ASSERT_EQ(symlink(box.p("/secret/outside.log").c_str(), box.p("/work/t/link.log").c_str()), 0);
  ASSERT_EQ(mkfifo(box.p("/work/t/fifo").c_str(), 0666), 0);
  // A hostile local user keeps the FIFO's writing end unopened: a reader
  // would wait for ever.
  RunResult r = box.run({"-s", box.p("/work/t")});
  // The run must finish with success; the link and the FIFO keep their types, the linked file
  // outside the tree is untouched, and the regular file beside them is masked.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box.sb.readFile("/secret/outside.log"), "web01 192.168.10.1\n");
  EXPECT_TRUE(S_ISLNK(modeOf(box.p("/work/t/link.log"))));
  EXPECT_TRUE(S_ISFIFO(modeOf(box.p("/work/t/fifo"))));
  EXPECT_EQ(box.sb.readFile("/work/t/in.log").find("web01"), std::string::npos);
}

TEST(Qvmask, SpeaksJapanese) {
  MaskBox box;
  // The built message catalogs are copied to /work/locale and qvmask is started from /work through
  // a shell, with LANG set to Japanese; a missing target must give exit 4 (QVMASK_TARGET) and the
  // Japanese text of that message.
  std::string src = quarntest::buildDir() + "/bin/locale";
  std::string cmd = "cp -R '" + src + "' '" + box.p("/work") + "/locale'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  box.sb.setEnv("LANG", "ja_JP.UTF-8");
  RunResult r = box.sb.run({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", box.p("/work"),
                            box.p("/opt/velta/quarn/bin/qvmask"), box.p("/work/none")});
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.err.find("を読み込めません"), std::string::npos) << r.err;
}

}  // namespace
