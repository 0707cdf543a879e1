// The scanner: every form that must be masked, the relations the masks keep,
// the map across runs, and the streaming pass (pieces, long lines, encodings).
#include "scan.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The rules shared by the tests: one full host name (whose domain is added to the domains), two
// short names, one more domain, three users (one with a dot, so it goes to userPhrases) and one
// keyword.
struct Rules {
  MaskRules r;
  Rules() {
    maskAddHostName(&r, "web01.corp.example.com");
    maskAddHostName(&r, "web01");
    maskAddHostName(&r, "www-int");
    maskAddDomain(&r, "example.org");
    maskAddUser(&r, "alice");
    maskAddUser(&r, "bob");
    maskAddUser(&r, "john.doe");
    maskAddKeyword(&r, "ProjectZeus");
  }
};

// The static Rules are built once and shared by every call. Without a map each call gets a fresh
// local one, so its masks restart; passing the same map makes masks agree across calls.
std::string mask(const std::string& in, MaskMap* m = nullptr) {
  static Rules rules;
  MaskMap local;
  return maskText(&rules.r, m ? m : &local, in);
}

// Feeds `in` in pieces of `piece` bytes.
std::string maskPieces(const MaskRules* r, MaskMap* m, const std::string& in, size_t piece) {
  MaskStream s;
  maskStreamInit(&s, r, m);
  std::string out;
  // The last piece may be shorter: with 10 bytes and pieces of 3, the feeds are 3, 3, 3 and 1
  // bytes.
  for (size_t i = 0; i < in.size(); i += piece) {
    maskStreamFeed(&s, in.data() + i, std::min(piece, in.size() - i), &out);
  }
  // Needed: the stream may still hold an unfinished word in pending, and only End writes it out.
  maskStreamEnd(&s, &out);
  return out;
}

// Each case must lose its `gone` text. The output must also differ from the input, so a case whose
// `gone` text is not in its input still fails.
TEST(MaskScan, EveryListedFormIsMasked) {
  struct Case {
    const char* what;
    const char* in;
    const char* gone;  // must not be left in the output
  } const cases[] = {
      {"short host name", "Dec 13 web01 sshd[1]: start", "web01"},
      {"full host name", "host web01.corp.example.com up", "web01"},
      {"full name, upper case", "WEB01.CORP.EXAMPLE.COM", "EXAMPLE"},
      {"another /etc/hosts name", "alias www-int ok", "www-int"},
      {"host under the server's domain", "db7.corp.example.com:5432", "db7"},
      {"the domain itself", "search corp.example.com", "example"},
      {"host under a given domain", "mail.example.org.", "example"},
      {"dashed address (ip-)", "node ip-10-20-30-41.ec2.internal", "10-20-30-41"},
      {"dashed address (dhcp-)", "dhcp-192-168-0-66 joined", "192-168-0-66"},
      {"IPv4", "from 192.168.10.1 port 22", "192.168.10.1"},
      {"IPv4 with a port", "connect 8.8.4.4:53", "8.8.4.4"},
      {"IPv4 CIDR", "inet 100.0.0.1/24 brd 100.0.0.255", "100.0.0.1"},
      {"IPv4 after '='", "src=172.16.5.4 dst=172.16.5.9", "172.16.5"},
      {"IPv6", "inet6 2001:db8:1:2:3:4:5:6/64 scope global", "2001:db8"},
      {"IPv6 compressed", "from 2001:db8::42 port", "2001:db8"},
      {"IPv6 link-local interface part", "fe80::5054:ff:fe12:3456%eth0", "5054:ff:fe12"},
      {"IPv6 after a colon", "addr:2001:db8:a::1", "2001:db8"},
      {"IPv4-mapped IPv6", "::ffff:192.0.2.128", "192.0.2.128"},
      {"MAC", "link/ether 52:54:00:12:34:56 brd", "52:54:00:12:34:56"},
      {"MAC with dashes, upper", "HWaddr 52-54-00-AB-CD-EF", "AB-CD-EF"},
      {"user name as a word", "Accepted password for alice from", "alice"},
      {"user in a home path", "/home/alice/.bash_history", "alice"},
      {"user name in passwd form", "bob:x:1001:1001::/home/bob:/bin/sh", "bob"},
      {"user name with a dot", "owner john.doe", "john.doe"},
      {"e-mail", "mail to Jane.Roe+x@mail.acme.co.jp now", "Jane.Roe"},
      {"password=", "password=hunter2 next", "hunter2"},
      {"DB_PASSWORD:", "DB_PASSWORD: s3cr3t", "s3cr3t"},
      {"passwd quoted", "passwd = \"a b c\"", "a b c"},
      {"JSON token", "{\"token\":\"abc.def/ghi==\"}", "abc.def"},
      {"api key", "api_key=AKIA1234", "AKIA1234"},
      {"secret in a URL query", "GET /x?client_secret=zzz&y=1", "zzz"},
      {"address in a file name", "web-192.168.10.1.log", "192.168.10.1"},
      {"host name in a dashed name", "backup-web01-2026.tar", "web01"},
      {"keyword, any case", "project projectzeus launched", "projectzeus"},
  };
  for (const auto& c : cases) {
    std::string out = mask(c.in);
    // The input and output are printed so a failing case shows what was left.
    EXPECT_EQ(out.find(c.gone), std::string::npos) << c.what << ": " << c.in << " -> " << out;
    EXPECT_NE(out, c.in) << c.what;
  }
}

// Loopback, unspecified, broadcast and netmask addresses, version strings and five-part dotted
// numbers, times, secret keywords with no value or inside longer words, names that only contain a
// user or host name, and a domain not in the rules all come out unchanged.
TEST(MaskScan, WhatStaysAsItIs) {
  const char* const kept[] = {
      "lo 127.0.0.1 and ::1, any 0.0.0.0 and ::",
      "broadcast 255.255.255.255 netmask 255.255.255.0",
      "version 1.2.3 and 10.1.2.3.4 and v1.2.3.4",
      "time 12:34:56 and std::string and 2026-12-13",
      "key without value: \n",
      "monkey=1 keyboard: us",
      "Failed password for invalid user from",
      "mac 00:00:00:00:00:00 ff:ff:ff:ff:ff:ff",
      "web010 and xweb01 and web01x and carol",
      "example.net and sub.example.net",
  };
  for (const char* k : kept) EXPECT_EQ(mask(k), k);
}

// A secret keeps its key, separator and quotes; only the value becomes the fixed mask, and the map
// text never holds the value.
TEST(MaskScan, SecretsGetTheFixedMaskAndNeverEnterTheMap) {
  MaskMap m;
  EXPECT_EQ(mask("password=hunter2 user=x", &m), "password=" MASK_SECRET " user=x");
  EXPECT_EQ(mask("DB_PASSWORD: 'two words'\nnext", &m), "DB_PASSWORD: '" MASK_SECRET "'\nnext");
  EXPECT_EQ(mask("token : abc;", &m), "token : " MASK_SECRET ";");
  EXPECT_EQ(maskMapText(&m).find("hunter2"), std::string::npos);
  EXPECT_EQ(maskMapText(&m).find("two words"), std::string::npos);
}

TEST(MaskScan, OneValueOneMaskEverywhere) {
  MaskMap m;
  // The interface listing and a log line: the same address, the same mask.
  std::string a = mask("inet 100.0.0.1/24 brd 100.0.0.255 scope global eth0", &m);
  std::string b = mask("Dec 13 sshd: connection from 100.0.0.1 port 4", &m);
  // The mask of the address sits between "inet " (5 bytes) and the '/', so this takes the masked
  // address of the interface line.
  std::string ma = a.substr(5, a.find('/') - 5);
  // Spaces on both sides keep a longer address that merely starts with the mask from passing.
  EXPECT_NE(b.find(" " + ma + " "), std::string::npos) << a << " | " << b;
  // Host names in any case, in a name and in the text.
  EXPECT_EQ(mask("web01", &m), mask("WEB01", &m));
  std::string full = mask("web01.corp.example.com", &m);
  EXPECT_EQ(mask("WEB01.corp.EXAMPLE.com", &m), full);
}

TEST(MaskScan, AddressesKeepTheirNetworksAndStayApart) {
  MaskMap m;
  std::string a = mask("192.168.10.1", &m), b = mask("192.168.10.10", &m),
              c = mask("192.168.11.1", &m);
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(a.substr(0, a.rfind('.')), b.substr(0, b.rfind('.')));  // the same /24
  EXPECT_NE(a.substr(0, a.rfind('.')), c.substr(0, c.rfind('.')));
  struct in_addr v4;
  // inet_pton returns 1 only for a valid dotted IPv4 address, so each mask must still be a real
  // address.
  for (const auto& x : {a, b, c}) EXPECT_EQ(inet_pton(AF_INET, x.c_str(), &v4), 1) << x;
  std::string p = mask("2001:db8:1:2::1:5", &m), q = mask("2001:db8:1:2::abcd:1234", &m),
              r = mask("2001:db8:1:3::abcd:1234", &m);
  unsigned char bp[16], bq[16], br[16];
  ASSERT_EQ(inet_pton(AF_INET6, p.c_str(), bp), 1) << p;
  ASSERT_EQ(inet_pton(AF_INET6, q.c_str(), bq), 1) << q;
  ASSERT_EQ(inet_pton(AF_INET6, r.c_str(), br), 1) << r;
  // The first 8 of the 16 bytes are the /64 prefix: p and q share 2001:db8:1:2, while r differs in
  // the fourth group.
  EXPECT_EQ(memcmp(bp, bq, 8), 0);  // the same /64
  EXPECT_NE(memcmp(bq, br, 8), 0);
  EXPECT_NE(p, q);
  // The dashed form takes the mask of the address.
  std::string d = mask("ip-192-168-10-10", &m);
  std::string dotted = b;
  for (auto& ch : dotted)
    if (ch == '.') ch = '-';
  EXPECT_EQ(d, "ip-" + dotted);
}

TEST(MaskScan, AReusedMapKeepsNearAddressesApart) {
  MaskMap first;
  std::string a = mask("192.168.10.1 and 10.9.8.7", &first);
  MaskMap second;
  int bad = 0;
  // Round trip: the text of one map loaded into a new map must give no malformed lines.
  maskMapLoad(&second, maskMapText(&first), &bad);
  EXPECT_EQ(bad, 0);
  std::string b = mask("192.168.10.10", &second);
  // Values already in the loaded map must get the same masks as in the first run.
  std::string again = mask("192.168.10.1 and 10.9.8.7", &second);
  EXPECT_EQ(again, a);
  EXPECT_NE(b, a.substr(0, a.find(' ')));
  // a.rfind('.', a.find(' ')) finds the last dot of the first address in a, so both sides are
  // masked /24 prefixes and must match: the reloaded map keeps the network.
  EXPECT_EQ(b.substr(0, b.rfind('.')), a.substr(0, a.rfind('.', a.find(' '))));
  // No mask of the new run repeats one of the old run.
  std::set<std::string> masks;
  // The key is kind plus mask, so one mask for two values of a kind fails here, whether the
  // entries came from the file or from this run.
  for (const auto& e : second.entries)
    EXPECT_TRUE(masks.insert(std::to_string(e.kind) + e.mask).second) << e.mask;
}

TEST(MaskScan, HostNamesKeepTheirDomainStructure) {
  MaskMap m;
  std::string host = mask("db7.corp.example.com", &m);
  std::string dom = mask("corp.example.com", &m);
  std::string top = mask("example.com", &m);
  // db7.corp.example.com has three dots, and the mask keeps that count.
  EXPECT_EQ(std::count(host.begin(), host.end(), '.'), 3) << host;
  std::string deeper = mask("a.db7.corp.example.com", &m);
  // Each name's mask ends with the mask of its parent domain, so one suffix is masked one way at
  // every depth.
  EXPECT_EQ(deeper.substr(deeper.find('.') + 1), host);
  EXPECT_EQ(host.substr(host.find('.') + 1), dom);
  EXPECT_EQ(dom.substr(dom.find('.') + 1), top);
  // The top-level label is kept as written.
  EXPECT_EQ(top.substr(top.find('.')), ".com");
}

TEST(MaskScan, PiecesOfAnySizeGiveTheSameOutput) {
  Rules rules;
  std::string text =
      "Dec 13 web01 sshd[42]: Accepted password for alice from 192.168.10.1 port 22\n"
      "inet6 2001:db8::42/64 link/ether 52:54:00:12:34:56 password=hunter2 x\n"
      "mail bob@corp.example.com ip-10-20-30-41 DB_PASSWORD: \"p w\" end\n"
      "--1:db8::1/64\n";
  MaskMap whole;
  std::string want = maskText(&rules.r, &whole, text);
  // Each size gets a fresh map so its masks are handed out in the same order as in the whole-text
  // run. A piece of 1 byte splits every word and every address.
  for (size_t piece : {1u, 2u, 3u, 7u, 64u}) {
    MaskMap m;
    EXPECT_EQ(maskPieces(&rules.r, &m, text, piece), want) << piece;
  }
}

TEST(MaskScan, LongLinesCostBoundedMemory) {
  Rules rules;
  MaskMap m;
  MaskStream s;
  maskStreamInit(&s, &rules.r, &m);
  std::string out;
  // 8 MB without a line end: words, then one word of 4 MB.
  std::string chunk;
  for (int i = 0; i < 1000; ++i) chunk += "from 192.168.1.7 ";
  size_t maxPending = 0;
  for (int i = 0; i < 250; ++i) {
    maskStreamFeed(&s, chunk.data(), chunk.size(), &out);
    maxPending = std::max(maxPending, s.pending.size());
    // Each piece's output must already have its addresses masked; clearing out keeps the test's
    // own memory flat.
    ASSERT_EQ(out.find("192.168.1.7"), std::string::npos);
    out.clear();
  }
  std::string word(65536, 'a');
  for (int i = 0; i < 64; ++i) {
    maskStreamFeed(&s, word.data(), word.size(), &out);
    maxPending = std::max(maxPending, s.pending.size());
    out.clear();
  }
  maskStreamEnd(&s, &out);
  // The bound is 2 * 65536 + 65536 = 196,608 bytes, far below the 4 MB word, so pending does not
  // grow with the line.
  EXPECT_LE(maxPending, size_t(2 * MASK_MAX_WORD + 65536));
}

TEST(MaskScan, JapaneseTextIsLeftByteForByte) {
  struct Enc {
    const char* name;
    std::string text;
  } const encs[] = {
      // "接続元" + address + "から" in each encoding.
      {"UTF-8", "\xe6\x8e\xa5\xe7\xb6\x9a\xe5\x85\x83 192.168.10.1 \xe3\x81\x8b\xe3\x82\x89"},
      {"EUC-JP", "\xc0\xdc\xc2\xb3\xb8\xb5 192.168.10.1 \xa4\xab\xa4\xe9"},
      {"Shift-JIS", "\x90\xda\x91\xb1\x8c\xb3 192.168.10.1 \x82\xa9\x82\xe7"},
      // An address right after Japanese text, without a blank.
      {"UTF-8, no blank",
       "\xe3\x81\x8b\xe3\x82\x89"
       "192.168.10.1\xe3\x81\x8b"},
      // Shift-JIS with ASCII trail bytes ("ソ" 0x83 0x5c, "ア" 0x83 0x41).
      {"Shift-JIS trail bytes", "\x83\x5c\x83\x41 alice \x83\x5c"},
  };
  for (const auto& e : encs) {
    MaskMap m;
    std::string out = mask(e.text, &m);
    EXPECT_EQ(out.find("192.168.10.1"), std::string::npos) << e.name;
    EXPECT_EQ(out.find("alice"), std::string::npos) << e.name;
    // Every byte of 0x80 and above is where it was, counted from either end
    // of the replaced part.
    size_t head = 0;
    while (head < e.text.size() && head < out.size() && e.text[head] == out[head]) ++head;
    size_t tail = 0;
    // The bounds keep the suffix from overlapping the prefix when the lengths differ.
    while (tail < e.text.size() - head && tail < out.size() - head &&
           e.text[e.text.size() - 1 - tail] == out[out.size() - 1 - tail])
      ++tail;
    // Only ASCII bytes may lie in the replaced part, so no byte of 0x80 and above was changed or
    // moved.
    for (size_t i = head; i < e.text.size() - tail; ++i)
      EXPECT_LT(static_cast<unsigned char>(e.text[i]), 0x80) << e.name << " byte " << i;
  }
}

TEST(MaskScan, MalformedMapLinesAreDropped) {
  MaskMap m;
  int bad = 0;
  maskMapLoad(&m,
              "ipv4\t192.168.1.1\t10.0.1.1\n"
              "nonsense\n"
              "ipv4\t192.168.1.2\t10.0.1.1\n"  // a mask given twice
              "ipv4\t192.168.1.3\t10.0.9.3\n"  // one network, two masked ones
              "secret\tpw\t********\n"
              "host\tweb01\thost1\textra\n",
              &bad);
  EXPECT_EQ(bad, 5);
  // Only the first line survives, since each rejected line must leave no entry behind.
  EXPECT_EQ(m.entries.size(), 1u);
}

}  // namespace
