// The masking scanner: rules, map and the streaming pass (see scan.h).
#include "scan.h"

#include <arpa/inet.h>
#include <string.h>

namespace {

// Indexed by kind, so the order must follow the MK_ numbering; these names form the first field of
// each map line and are read back by maskKindByName.
const char* const kKindNames[MK_COUNT] = {"ipv4", "ipv6",  "mac",     "host",  "domain",
                                          "user", "email", "keyword", "secret"};

// Byte classes.
enum : unsigned char { C_ALNUM = 1, C_WORD = 2, C_NAME = 4, C_HEX = 8, C_LOCAL = 16, C_MARK = 32 };
// Byte class table, built once at start-up in kCls. C_WORD bytes (letters, digits and "._:@+%-")
// form the words the scanner cuts text into; C_NAME covers host name bytes, C_LOCAL the local part
// of an e-mail address, C_HEX hex digits. A word with no C_MARK byte is made of letters and "_"
// only.
struct Classes {
  unsigned char t[256];
  Classes() {
    memset(t, 0, sizeof t);
    for (int c = 0; c < 256; ++c) {
      bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (alnum) t[c] |= C_ALNUM | C_WORD | C_NAME | C_LOCAL;
      if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) t[c] |= C_HEX;
    }
    for (const char* p = "._:@+%-"; *p; ++p) t[static_cast<unsigned char>(*p)] |= C_WORD;
    for (const char* p = "._-"; *p; ++p) t[static_cast<unsigned char>(*p)] |= C_NAME;
    for (const char* p = "._%+-"; *p; ++p) t[static_cast<unsigned char>(*p)] |= C_LOCAL;
    // Bytes without which a word can only be a plain name.
    for (const char* p = "0123456789.:@+%-"; *p; ++p) t[static_cast<unsigned char>(*p)] |= C_MARK;
  }
};
const Classes kCls;

inline bool is(unsigned char c, unsigned char cls) { return (kCls.t[c] & cls) != 0; }
inline bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// ASCII only: any other byte, such as part of a UTF-8 sequence, is returned unchanged.
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lowerStr(const char* p, size_t n) {
  std::string s(p, n);
  for (auto& c : s) c = lower(c);
  return s;
}
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// States of the key and value detector in work(): after a key word, before its value, at the
// value's first byte, and inside the value; S_NORMAL is plain scanning. The state lives in the
// stream, so it carries across fed pieces.
enum State { S_NORMAL, S_AFTER_KEY, S_BEFORE_VALUE, S_VALUE_START, S_VALUE };

// ---------------------------------------------------------------- the map

void addEntry(MaskMap* m, int kind, const std::string& orig, const std::string& mask) {
  // Records a new pair: index maps kind and original to its position in entries, and usedMasks
  // holds the mask prefixed by a digit for its kind, so the same mask text may exist under two
  // kinds but is looked up per kind.
  m->index[kind][orig] = m->entries.size();
  m->entries.push_back({kind, orig, mask});
  m->usedMasks.insert(std::string(1, static_cast<char>('0' + kind)) + mask);
}

bool maskUsed(const MaskMap* m, int kind, const std::string& mask) {
  return m->usedMasks.count(std::string(1, static_cast<char>('0' + kind)) + mask) != 0;
}

// IPv4 text to a number; false unless four decimal parts of 0..255.
bool parse4(const std::string& s, uint32_t* out) {
  uint32_t v = 0;
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    if (i >= s.size() || !isDigit(s[i])) return false;
    uint32_t n = 0;
    int digits = 0;
    while (i < s.size() && isDigit(s[i])) {
      n = n * 10 + static_cast<uint32_t>(s[i] - '0');
      if (++digits > 3) return false;
      ++i;
    }
    if (n > 255) return false;
    v = (v << 8) | n;
    ++parts;
    if (parts < 4) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
  }
  if (i != s.size()) return false;
  *out = v;
  return true;
}

std::string text4(uint32_t v) {
  char b[32];
  snprintf(b, sizeof b, "%u.%u.%u.%u", (v >> 24) & 255u, (v >> 16) & 255u, (v >> 8) & 255u,
           v & 255u);
  return b;
}

// Kept as they are: loopback, unspecified, broadcast, and net masks.
bool keep4(uint32_t v) {
  if ((v >> 24) == 127 || v == 0 || v == 0xffffffffu) return true;
  if ((v >> 24) == 255) {
    uint32_t inv = ~v;
    return (inv & (inv + 1)) == 0;  // contiguous ones: a net mask
  }
  return false;
}

// Turns the k-th fresh network into a 24-bit prefix: the first byte is 10 plus k's high bits,
// skipping 127 so that no mask is a loopback address, and the low 16 bits of k give the next two
// bytes. k = 1 gives 10.0.1, k = 65536 gives 11.0.0.
uint32_t net4Of(uint32_t k) {
  uint32_t a = 10 + (k >> 16);
  if (a >= 127) ++a;
  return (a << 16) | (k & 0xffffu);
}

std::string mask4(MaskMap* m, uint32_t v) {
  uint32_t net = v >> 8;
  auto it = m->net4.find(net);
  uint32_t mnet;
  if (it != m->net4.end()) {
    mnet = it->second;
  } else {
    do {
      mnet = net4Of(m->nextNet4++);
    } while (m->usedNet4.count(mnet) != 0);
    m->net4[net] = mnet;
    m->usedNet4.insert(mnet);
  }
  return text4((mnet << 8) | (v & 255u));
}

// Empty text when inet_ntop fails.
std::string text6(const unsigned char* b) {
  char t[INET6_ADDRSTRLEN];
  if (inet_ntop(AF_INET6, b, t, sizeof t) == nullptr) return "";
  return t;
}

// Kept: the unspecified address, ::1, and IPv4-mapped addresses whose IPv4 part keep4 keeps.
bool keep6(const unsigned char* b) {
  static const unsigned char zero[16] = {};
  if (memcmp(b, zero, 15) == 0 && (b[15] == 0 || b[15] == 1)) return true;
  // IPv4-mapped forms of kept IPv4 addresses.
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (memcmp(b, mapped, 12) == 0) {
    uint32_t v = (uint32_t(b[12]) << 24) | (uint32_t(b[13]) << 16) | (uint32_t(b[14]) << 8) | b[15];
    return keep4(v);
  }
  return false;
}

// The upper 64 bits become fd00:0:kkkk:kkkk, with k counting fresh prefixes, except a link-local
// fe80::/64 prefix, which stays. With fresh counters, 2001:db8:5::1234:5678 gets the prefix
// fd00:0:0:0, and its interface part, not small, becomes 0x10000, giving fd00::1:0.
std::string mask6(MaskMap* m, const unsigned char* b) {
  unsigned char out[16];
  static const unsigned char linkLocal[8] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0};
  std::string prefix(reinterpret_cast<const char*>(b), 8);
  if (memcmp(b, linkLocal, 8) == 0) {
    memcpy(out, b, 8);
  } else {
    auto it = m->net6.find(prefix);
    std::string mp;
    if (it != m->net6.end()) {
      mp = it->second;
    } else {
      do {
        uint32_t k = m->nextNet6++;
        unsigned char p[8] = {0xfd,
                              0,
                              0,
                              0,
                              static_cast<unsigned char>(k >> 24),
                              static_cast<unsigned char>(k >> 16),
                              static_cast<unsigned char>(k >> 8),
                              static_cast<unsigned char>(k)};
        mp.assign(reinterpret_cast<const char*>(p), 8);
      } while (m->usedNet6.count(mp) != 0);
      m->net6[prefix] = mp;
      m->usedNet6.insert(mp);
    }
    memcpy(out, mp.data(), 8);
  }
  // A small interface part (::1, ::a) says nothing and is kept; any other
  // (which may carry a MAC address) becomes a fresh number of at least 0x10000.
  static const unsigned char zero6[6] = {};
  // Small means the first six bytes of the interface part are zero; only then are its last two
  // bytes copied unchanged.
  if (memcmp(b + 8, zero6, 6) == 0) {
    memcpy(out + 8, b + 8, 8);
    return text6(out);
  }
  std::string t;
  do {
    uint64_t k = 0x10000u + m->next[MK_IPV6]++;
    for (int i = 0; i < 8; ++i) out[15 - i] = static_cast<unsigned char>(k >> (8 * i));
    t = text6(out);
  } while (maskUsed(m, MK_IPV6, t));
  return t;
}

// Appends the next number of this kind to the stem, then the tail, skipping any text already used
// as a mask of this kind, for instance by loaded lines. The counter is incremented first, so a
// counter at zero gives "host1".
std::string counted(MaskMap* m, int kind, const char* stem, const std::string& tail) {
  std::string t;
  do {
    t = stem + std::to_string(++m->next[kind]) + tail;
  } while (maskUsed(m, kind, t));
  return t;
}

// The longest registered domain that `name` is or lies under, or "".
const std::string* domainOf(const MaskRules* r, const std::string& name) {
  // Matches only whole labels: "example.com" covers "db.example.com" but not "myexample.com".
  // Returns nullptr when no domain matches.
  const std::string* best = nullptr;
  for (const auto& d : r->domains) {
    if (name.size() < d.size()) continue;
    if (name.size() == d.size() ? name == d
                                : (name[name.size() - d.size() - 1] == '.' && endsWith(name, d))) {
      if (best == nullptr || d.size() > best->size()) best = &d;
    }
  }
  return best;
}

std::string dashedMask(MaskMap* m, const MaskRules* r, const std::string& label, bool* changed);

// The part of a name nobody owns: one label ("com", "jp"), or a short
// second-level label under a country ("co.jp", "com.au", "ac.uk").
bool publicSuffix(const std::string& name) {
  // A name of three or more labels is never public, nor is a two-label name unless its last label
  // is exactly two bytes and its first is in kSecond: "co.jp" and "com.au" are public,
  // "example.com" and "example.jp" are not.
  size_t dot = name.find('.');
  if (dot == std::string::npos) return true;
  if (name.find('.', dot + 1) != std::string::npos) return false;
  static const char* const kSecond[] = {"co", "ne", "or",  "ac",  "go",  "ad",  "ed",
                                        "gr", "lg", "com", "net", "org", "gov", "edu"};
  std::string first = name.substr(0, dot);
  if (name.size() - dot - 1 != 2) return false;
  for (const char* s : kSecond)
    if (first == s) return true;
  return false;
}

}  // namespace

// Any kind outside 0..MK_COUNT-1 gives "?".
const char* maskKindName(int kind) { return kind >= 0 && kind < MK_COUNT ? kKindNames[kind] : "?"; }

// Exact, case-sensitive match; -1 for an unknown name, which maskMapLoad rejects.
int maskKindByName(const char* name) {
  for (int k = 0; k < MK_COUNT; ++k)
    if (strcmp(name, kKindNames[k]) == 0) return k;
  return -1;
}

// Lower-cased, stripped of leading and trailing dots and kept without duplicates, so "-d
// .acme.local" and "acme.local" register one domain; an argument of dots only adds nothing.
void maskAddDomain(MaskRules* r, const std::string& domain) {
  std::string d = lowerStr(domain.data(), domain.size());
  while (!d.empty() && d[0] == '.') d.erase(0, 1);
  while (!d.empty() && d.back() == '.') d.pop_back();
  if (d.empty()) return;
  for (const auto& x : r->domains)
    if (x == d) return;
  r->domains.push_back(d);
}

// A short name goes into shortNames and sets bit min(length, 63) of shortLenMask for a quick
// reject by length. For a dotted name only its registrable domain is added:
// "web01.corp.example.com" climbs from "corp.example.com" while what follows the first dot is not
// public, ending at "example.com"; "a.b.co.jp" stops at "b.co.jp". Names starting "localhost" or
// "ip6-" are ignored.
void maskAddHostName(MaskRules* r, const std::string& name) {
  std::string n = lowerStr(name.data(), name.size());
  while (!n.empty() && n.back() == '.') n.pop_back();
  if (n.empty() || n.compare(0, 9, "localhost") == 0 || n.compare(0, 4, "ip6-") == 0) return;
  size_t dot = n.find('.');
  if (dot == std::string::npos) {
    r->shortNames.insert(n);
    r->shortLenMask |= size_t(1) << (n.size() < 63 ? n.size() : 63);
    return;
  }
  // The domain the name lies under, as far up as a company registers it
  // ("corp.example.com" -> "example.com").
  std::string d = n.substr(dot + 1);
  for (;;) {
    size_t next = d.find('.');
    if (next == std::string::npos || publicSuffix(d.substr(next + 1))) break;
    d.erase(0, next + 1);
  }
  // A name right under a public suffix, such as "host.com", leaves d as "com", which is not
  // registered.
  if (!publicSuffix(d)) maskAddDomain(r, d);
}

// Names with "." or "-" go to userPhrases and are matched as exact, case-sensitive text by
// tryPhrase; the others go into users, with a length bit like short names.
void maskAddUser(MaskRules* r, const std::string& user) {
  if (user.empty()) return;
  if (user.find_first_of(".-") != std::string::npos) {
    r->userPhrases.push_back(user);
    return;
  }
  r->users.insert(user);
  r->userLenMask |= size_t(1) << (user.size() < 63 ? user.size() : 63);
}

// Stored lower-case; tryPhrase compares them against folded text.
void maskAddKeyword(MaskRules* r, const std::string& keyword) {
  if (keyword.empty()) return;
  r->keywords.push_back(lowerStr(keyword.data(), keyword.size()));
}

// Each line is "kind TAB original TAB mask". A line is rejected and counted in *bad when it has
// another number of tabs, an unknown or secret kind, an empty field, an original already loaded
// for its kind or a mask already used. IPv4 lines must also keep the last byte and agree with the
// /24 mapping built so far: a known network must map to the same masked network, and a new one
// must not take a masked network already used. IPv6 lines get the same check on their 64-bit
// prefixes, unless the prefix is unchanged.
void maskMapLoad(MaskMap* m, const std::string& text, int* bad) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.empty()) continue;
    size_t t1 = line.find('\t');
    size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    int kind = -1;
    if (t2 != std::string::npos && line.find('\t', t2 + 1) == std::string::npos)
      kind = maskKindByName(line.substr(0, t1).c_str());
    std::string orig = t2 == std::string::npos ? "" : line.substr(t1 + 1, t2 - t1 - 1);
    std::string mask = t2 == std::string::npos ? "" : line.substr(t2 + 1);
    if (kind < 0 || kind == MK_SECRET || orig.empty() || mask.empty() ||
        m->index[kind].count(orig) != 0 || maskUsed(m, kind, mask)) {
      if (bad) ++*bad;
      continue;
    }
    if (kind == MK_IPV4) {
      uint32_t o, k;
      if (!parse4(orig, &o) || !parse4(mask, &k) || (o & 255u) != (k & 255u)) {
        if (bad) ++*bad;
        continue;
      }
      auto it = m->net4.find(o >> 8);
      if (it != m->net4.end() ? it->second != (k >> 8) : m->usedNet4.count(k >> 8) != 0) {
        if (bad) ++*bad;
        continue;
      }
      m->net4[o >> 8] = k >> 8;
      m->usedNet4.insert(k >> 8);
    } else if (kind == MK_IPV6) {
      unsigned char o[16], k[16];
      if (inet_pton(AF_INET6, orig.c_str(), o) != 1 || inet_pton(AF_INET6, mask.c_str(), k) != 1) {
        if (bad) ++*bad;
        continue;
      }
      std::string op(reinterpret_cast<char*>(o), 8), kp(reinterpret_cast<char*>(k), 8);
      if (op != kp) {
        auto it = m->net6.find(op);
        if (it != m->net6.end() ? it->second != kp : m->usedNet6.count(kp) != 0) {
          if (bad) ++*bad;
          continue;
        }
        m->net6[op] = kp;
        m->usedNet6.insert(kp);
      }
    }
    addEntry(m, kind, orig, mask);
  }
  // Entries from position loaded on are the ones added after this load.
  m->loaded = m->entries.size();
}

// Writes entries in the order they were added, in the form maskMapLoad reads, so a saved map loads
// back to the same pairs.
std::string maskMapText(const MaskMap* m) {
  std::string s;
  for (const auto& e : m->entries) {
    s += kKindNames[e.kind];
    s += '\t';
    s += e.original;
    s += '\t';
    s += e.mask;
    s += '\n';
  }
  return s;
}

// Gives the mask of a value, looking it up first so that a value always gets the same mask within
// one map, and recording a fresh one otherwise. Secrets get the fixed MASK_SECRET and are never
// recorded. Values to keep (loopback and similar addresses, unparsable addresses, public suffixes,
// null and broadcast MACs) come back unchanged.
std::string maskValue(MaskMap* m, const MaskRules* r, int kind, const std::string& value) {
  if (kind == MK_SECRET) return MASK_SECRET;
  std::string key = value;
  unsigned char a6[16];
  uint32_t a4 = 0;
  switch (kind) {
    case MK_IPV4:
      if (!parse4(value, &a4) || keep4(a4)) return value;
      // Keys are canonical: an IPv4 address in text4 form, an IPv6 address in inet_ntop form,
      // names and MACs in lower case, so different spellings of one value share a mask.
      key = text4(a4);
      break;
    case MK_IPV6:
      if (inet_pton(AF_INET6, value.c_str(), a6) != 1 || keep6(a6)) return value;
      key = text6(a6);
      break;
    case MK_MAC:
    case MK_HOST:
    case MK_DOMAIN:
    case MK_KEYWORD:
    case MK_EMAIL:
      key = lowerStr(value.data(), value.size());
      break;
    default:
      break;
  }
  if ((kind == MK_HOST || kind == MK_DOMAIN) && key.find('.') != std::string::npos) {
    // A dotted name is a domain when registered or right under a public
    // suffix, else a host: one kind, so that "corp.example.com" gets the
    // same mask as a name of its own and as the parent of "db7.corp...".
    if (publicSuffix(key)) return value;
    const std::string* d = domainOf(r, key);
    // With example.com registered, "example.com" is a domain, and "corp.example.com" is a host,
    // since it is not registered itself and "example.com" is not a public suffix.
    kind = (d != nullptr && *d == key) || publicSuffix(key.substr(key.find('.') + 1)) ? MK_DOMAIN
                                                                                      : MK_HOST;
  }
  // Dashes become colons, so both spellings share one entry.
  if (kind == MK_MAC) {
    for (auto& c : key)
      if (c == '-') c = ':';
    if (key == "00:00:00:00:00:00" || key == "ff:ff:ff:ff:ff:ff") return value;
  }
  auto it = m->index[kind].find(key);
  if (it != m->index[kind].end()) return m->entries[it->second].mask;
  std::string mask;
  switch (kind) {
    case MK_IPV4:
      mask = mask4(m, a4);
      break;
    case MK_IPV6:
      mask = mask6(m, a6);
      break;
    case MK_MAC:
      // Fresh MACs are locally administered: 02:00:00 followed by a 24-bit count.
      do {
        uint32_t k = ++m->next[MK_MAC];
        char b[32];
        snprintf(b, sizeof b, "02:00:00:%02x:%02x:%02x", (k >> 16) & 255u, (k >> 8) & 255u,
                 k & 255u);
        mask = b;
      } while (maskUsed(m, MK_MAC, mask));
      break;
    case MK_USER:
      mask = counted(m, kind, "user", "");
      break;
    case MK_KEYWORD:
      mask = counted(m, kind, "keyword", "");
      break;
    case MK_EMAIL: {
      size_t at = key.rfind('@');
      std::string domain = at == std::string::npos ? "" : key.substr(at + 1);
      std::string tail = "@" + (domainOf(r, domain) ? maskValue(m, r, MK_HOST, domain) : domain);
      mask = counted(m, kind, "mail", tail);
      break;
    }
    case MK_DOMAIN:
    case MK_HOST: {
      // A one-label name becomes "hostN" or "domainN"; a name right under a public suffix keeps
      // the suffix; a deeper name keeps its masked parent, so all hosts of a domain share the
      // domain's mask.
      size_t dot = key.find('.');
      if (dot == std::string::npos) {
        mask = counted(m, kind, kind == MK_HOST ? "host" : "domain", "");
        break;
      }
      std::string rest = key.substr(dot + 1);
      if (publicSuffix(rest)) {
        // The name a company registered: masked, its suffix ("com", "co.jp") kept.
        mask = counted(m, kind, kind == MK_HOST ? "host" : "domain", "." + rest);
        break;
      }
      std::string label = key.substr(0, dot);
      // Recursion up the name: "db7.corp.example.com" first masks "corp.example.com", which masks
      // "example.com", and each step is recorded in the map.
      std::string parent = maskValue(m, r, MK_DOMAIN, rest);
      bool dashed = false;
      // Only a host's own label may hold a dashed address; when its masked form plus the parent is
      // still free it is used, so "ip-10-20-30-41" keeps "ip-" and gets the masked address with
      // dashes. Otherwise the label becomes "hostN", or "subN" for a domain.
      std::string dm = kind == MK_HOST ? dashedMask(m, r, label, &dashed) : label;
      if (dashed && !maskUsed(m, kind, dm + "." + parent)) {
        mask = dm + "." + parent;
      } else {
        mask = counted(m, kind, kind == MK_HOST ? "host" : "sub", "." + parent);
      }
      break;
    }
    default:
      return value;
  }
  // Recorded under the possibly reclassified kind and the canonical key.
  addEntry(m, kind, key, mask);
  return mask;
}

namespace {

// "ip-10-20-30-41", "dhcp-192-168-0-66", "10-20-30-41": a label ending in
// an IPv4 address written with dashes, masked like the address.
std::string dashedMask(MaskMap* m, const MaskRules* r, const std::string& label, bool* changed) {
  *changed = false;
  size_t end = label.size();
  size_t pos = end;
  std::string parts[4];
  for (int k = 3; k >= 0; --k) {
    size_t e = pos;
    while (pos > 0 && isDigit(static_cast<unsigned char>(label[pos - 1])) && e - pos < 3) --pos;
    if (pos == e) return label;
    if (pos > 0 && isDigit(static_cast<unsigned char>(label[pos - 1]))) return label;
    parts[k] = label.substr(pos, e - pos);
    if (k > 0) {
      if (pos == 0 || label[pos - 1] != '-') return label;
      --pos;
    }
  }
  if (pos > 0 && label[pos - 1] != '-') return label;
  std::string dotted = parts[0] + "." + parts[1] + "." + parts[2] + "." + parts[3];
  uint32_t v;
  if (!parse4(dotted, &v) || keep4(v)) return label;
  std::string mk = maskValue(m, r, MK_IPV4, dotted);
  for (auto& c : mk)
    if (c == '.') c = '-';
  *changed = true;
  ++m->counts[MK_IPV4];
  return label.substr(0, pos) + mk;
}

// Case-insensitive: does p[0..n) end with the lower-case text t?
bool endsWithFold(const char* p, size_t n, const char* t, size_t tn) {
  // t must already be lower case; only p is folded.
  if (n < tn) return false;
  for (size_t i = 0; i < tn; ++i)
    if (lower(p[n - tn + i]) != t[i]) return false;
  return true;
}

// Length 3 to 64, with a quick reject on the last byte, which must be able to end one of the
// listed words. A tail matches at the end of any word ("DB_PASSWORD", "mysqlpassword"); a word of
// kWords must be the whole last part after "_", "-" or ".": "api_key" and "db.pass" are keys,
// "monkey" and "bypass" are not.
bool isKeyWord(const char* p, size_t n) {
  if (n < 3 || n > 64) return false;
  switch (lower(p[n - 1])) {
    case 'd':
    case 't':
    case 'n':
    case 'y':
    case 's':
    case 'e':
    case 'l':
      break;
    default:
      return false;
  }
  struct Text {
    const char* t;
    size_t n;
  };
  static const Text kTails[] = {
      {"password", 8}, {"passwd", 6}, {"secret", 6}, {"token", 5}, {"passphrase", 10}};
  for (const auto& t : kTails)
    if (endsWithFold(p, n, t.t, t.n)) return true;
  size_t cut = n;
  while (cut > 0 && p[cut - 1] != '_' && p[cut - 1] != '-' && p[cut - 1] != '.') --cut;
  static const Text kWords[] = {{"key", 3},    {"pass", 4},         {"pwd", 3},
                                {"apikey", 6}, {"credentials", 11}, {"credential", 10}};
  for (const auto& t : kWords)
    if (n - cut == t.n && endsWithFold(p, n, t.t, t.n)) return true;
  return false;
}

// One pass over the pending bytes of a stream. Output is written lazily: unchanged bytes from
// copied up to a match are appended in one piece only when replace runs or work() finishes.
struct Scan {
  MaskStream* s;
  const MaskRules* r;
  MaskMap* m;
  const unsigned char* b;
  size_t n;
  std::string* out;
  size_t copied;

  // The byte before i, falling back to the last byte consumed from an earlier piece, so word
  // boundaries are judged across pieces.
  unsigned char before(size_t i) const { return i > 0 ? b[i - 1] : s->prev; }
  // A kind of -1 leaves the per-kind count to the caller, as tryName counts each label itself.
  void replace(size_t from, size_t to, const std::string& with, int kind) {
    out->append(reinterpret_cast<const char*>(b) + copied, from - copied);
    out->append(with);
    copied = to;
    if (kind >= 0) ++m->counts[kind];
    ++s->replaced;
  }

  // Each try returns the end of what it replaced, or 0.
  size_t tryEmail(size_t i, size_t e) {
    size_t j = i;
    while (j < e && is(b[j], C_LOCAL)) ++j;
    if (j == i || j >= e || b[j] != '@') return 0;
    size_t d = j + 1, k = d;
    while (k < e && is(b[k], C_NAME) && b[k] != '_') ++k;
    while (k > d && (b[k - 1] == '.' || b[k - 1] == '-')) --k;
    std::string domain(reinterpret_cast<const char*>(b) + d, k - d);
    size_t dot = domain.rfind('.');
    if (dot == std::string::npos || dot == 0 || domain.size() - dot < 3) return 0;
    for (size_t x = dot + 1; x < domain.size(); ++x)
      if (!((domain[x] | 0x20) >= 'a' && (domain[x] | 0x20) <= 'z')) return 0;
    std::string email(reinterpret_cast<const char*>(b) + i, k - i);
    replace(i, k, maskValue(m, r, MK_EMAIL, email), MK_EMAIL);
    return k;
  }

  // Exactly six hex pairs with one separator throughout, ":" or "-"; a seventh group or another
  // hex digit right after rejects the match. The mask takes the original separator and, if any
  // letter was upper case, upper-case letters. A kept MAC returns 0, leaving the position to later
  // tries.
  size_t tryMac(size_t i, size_t e) {
    if (e - i < 17) return 0;
    char sep = static_cast<char>(b[i + 2]);
    if (sep != ':' && sep != '-') return 0;
    for (int g = 0; g < 6; ++g) {
      size_t p = i + 3 * g;
      if (!is(b[p], C_HEX) || !is(b[p + 1], C_HEX)) return 0;
      if (g < 5 && b[p + 2] != sep) return 0;
    }
    size_t k = i + 17;
    if (k < e && (is(b[k], C_HEX) || (b[k] == sep && k + 1 < e && is(b[k + 1], C_HEX)))) return 0;
    std::string mac(reinterpret_cast<const char*>(b) + i, 17);
    std::string mk = maskValue(m, r, MK_MAC, mac);
    if (mk == mac) return 0;
    bool upper = false;
    for (char c : mac) upper |= (c >= 'A' && c <= 'F');
    for (auto& c : mk) {
      if (c == ':') c = sep;
      if (upper && c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    replace(i, k, mk, MK_MAC);
    return k;
  }

  // An address right after "." or followed by a digit or ".digit" is part of a longer dotted
  // number, such as the version 1.2.3.4.5, and is left. seen caches original text to mask, with an
  // empty mask for kept addresses; a kept address is still consumed, so IPv6 is not tried on it.
  size_t tryIpv4(size_t i, size_t e) {
    if (before(i) == '.' || !isDigit(b[i])) return 0;
    size_t j = i;
    for (int part = 0; part < 4; ++part) {
      size_t d = j;
      while (j < e && isDigit(b[j]) && j - d < 4) ++j;
      if (j == d || j - d > 3) return 0;
      if (part < 3) {
        if (j >= e || b[j] != '.') return 0;
        ++j;
      }
    }
    if (j < e && (isDigit(b[j]) || (b[j] == '.' && j + 1 < e && isDigit(b[j + 1])))) return 0;
    std::string a(reinterpret_cast<const char*>(b) + i, j - i);
    auto hit = m->seen.find(a);
    if (hit != m->seen.end()) {
      if (hit->second.empty()) return j;
      replace(i, j, hit->second, MK_IPV4);
      return j;
    }
    uint32_t v;
    if (!parse4(a, &v)) return 0;
    if (keep4(v)) {
      m->seen[a];  // nothing to do, and nothing more to look at inside
      return j;
    }
    std::string mk = maskValue(m, r, MK_IPV4, a);
    m->seen[a] = mk;
    replace(i, j, mk, MK_IPV4);
    return j;
  }

  // Takes up to 46 bytes of hex digits, ":" and ".", needing two colons and, below six colons, a
  // "::", so "12:34:56" is not an address. The run is then shortened: trailing single colons and
  // dots drop off, and when inet_pton fails it is cut back to its previous separator;
  // "2001:db8::1." at a sentence end parses as "2001:db8::1". A match followed by a hex digit or
  // ":" is refused.
  size_t tryIpv6(size_t i, size_t e) {
    size_t j = i, colons = 0;
    while (j < e && (is(b[j], C_HEX) || b[j] == ':' || b[j] == '.') && j - i < 46) {
      colons += b[j] == ':';
      ++j;
    }
    if (colons < 2) return 0;
    if (b[i] == ':' && (i + 1 >= e || b[i + 1] != ':')) return 0;
    // Without "::" an address has at least six colons: "12:34:56" is a time.
    if (colons < 6) {
      bool dbl = false;
      for (size_t x = i + 1; x < j && !dbl; ++x) dbl = b[x] == ':' && b[x - 1] == ':';
      if (!dbl) return 0;
    }
    while (j > i) {
      if (b[j - 1] == ':' && !(j - i >= 2 && b[j - 2] == ':')) {
        --j;
        continue;
      }
      if (b[j - 1] == '.') {
        --j;
        continue;
      }
      std::string a(reinterpret_cast<const char*>(b) + i, j - i);
      unsigned char bin[16];
      if (inet_pton(AF_INET6, a.c_str(), bin) == 1) {
        if (j < e && (is(b[j], C_HEX) || b[j] == ':')) return 0;
        if (keep6(bin)) return j;
        replace(i, j, maskValue(m, r, MK_IPV6, a), MK_IPV6);
        return j;
      }
      // A trailing ":" or a part that makes it invalid: try a shorter run
      // only when it ends in a separator.
      size_t k = j;
      while (k > i && b[k - 1] != ':' && b[k - 1] != '.') --k;
      if (k == i || k == j) return 0;
      j = k;
    }
    return 0;
  }

  // Tries each phrase in list order at i and takes the first that matches and is not followed by a
  // letter, digit or "_"; word() has already made sure i starts a word. With fold the text is
  // lower-cased before comparing, so keywords match in any case, while user phrases must match
  // exactly.
  size_t tryPhrase(size_t i, size_t e, const std::vector<std::string>& list, bool fold, int kind) {
    for (const auto& w : list) {
      if (e - i < w.size()) continue;
      bool same = true;
      for (size_t x = 0; x < w.size() && same; ++x) {
        char c = static_cast<char>(b[i + x]);
        same = (fold ? lower(c) : c) == w[x];
      }
      if (!same) continue;
      size_t k = i + w.size();
      if (k < e && (is(b[k], C_ALNUM) || b[k] == '_')) continue;
      std::string orig(reinterpret_cast<const char*>(b) + i, w.size());
      replace(i, k, maskValue(m, r, kind, orig), kind);
      return k;
    }
    return 0;
  }

  // Exact matches of a label, without building a string for the many that
  // cannot match.
  bool isShort(const char* q, size_t l) const {
    // The length bit rejects most labels at once. Above 16 names a lower-cased string is built for
    // one set lookup; otherwise each name of that length is compared folded, without building a
    // string.
    if (l == 0 || ((r->shortLenMask >> (l < 63 ? l : 63)) & 1u) == 0) return false;
    if (r->shortNames.size() > 16) return r->shortNames.count(lowerStr(q, l)) != 0;
    for (const auto& n : r->shortNames)
      if (n.size() == l && endsWithFold(q, l, n.data(), l)) return true;
    return false;
  }
  // As isShort, but case-sensitive.
  bool isUser(const char* q, size_t l) const {
    if (l == 0 || ((r->userLenMask >> (l < 63 ? l : 63)) & 1u) == 0) return false;
    if (r->users.size() > 16) return r->users.count(std::string(q, l)) != 0;
    for (const auto& n : r->users)
      if (n.size() == l && memcmp(n.data(), q, l) == 0) return true;
    return false;
  }

  // Checks only the shape of an address, four groups of one to three digits; neither ranges nor
  // what follows are checked.
  bool dottedQuad(size_t i, size_t e) const {
    for (int part = 0; part < 4; ++part) {
      size_t d = i;
      while (i < e && isDigit(b[i]) && i - d < 4) ++i;
      if (i == d || i - d > 3) return false;
      if (part < 3) {
        if (i >= e || b[i] != '.') return false;
        ++i;
      }
    }
    return true;
  }

  // A run of name bytes: host names, dashed addresses, user names.
  size_t tryName(size_t i, size_t e, size_t* skip) {
    // The run stops at a dash that starts a dotted address. A dotted run ending in a registered
    // domain is masked whole; otherwise labels are masked one by one when one may be a dashed
    // address, a short host name or a user name. Returns 0 when nothing changed, and skip then
    // tells word() where to go on.
    size_t j = i;
    size_t dash = e;  // none
    while (j < e && is(b[j], C_NAME)) {
      if (b[j] == '-') {
        // "web01-192.168.1.5": the name ends where a dotted address begins.
        if (j + 1 < e && isDigit(b[j + 1]) && dottedQuad(j + 1, e)) break;
        if (dash == e) dash = j;
      }
      ++j;
    }
    // Nothing here: the next try starts after the first dash, so that an
    // address or name after it ("web01-192.168.1.5.log", "--1:db8::1") is
    // still found.
    *skip = dash < j ? dash + 1 : (j > i ? j : i + 1);
    // Trailing dots and dashes stay outside the match, so "web01.corp.example.com." keeps its
    // final dot.
    size_t k = j;
    while (k > i && (b[k - 1] == '.' || b[k - 1] == '-')) --k;
    if (k == i) return 0;
    const char* p = reinterpret_cast<const char*>(b) + i;
    size_t len = k - i;
    bool dotted = false;
    for (size_t x = 0; x < len && !dotted; ++x) dotted = p[x] == '.';
    bool under = false;
    if (dotted) {
      for (const auto& d : r->domains) {
        if (len >= d.size() && (len == d.size() || p[len - d.size() - 1] == '.') &&
            endsWithFold(p, len, d.data(), d.size())) {
          under = true;
          break;
        }
      }
    }
    // With example.com registered, "web01.corp.example.com" is masked as one host name, and
    // "example.com" alone as a domain.
    if (under) {
      std::string lr = lowerStr(p, len);
      if (domainOf(r, lr) != nullptr) {
        size_t dot = lr.find('.');
        int kind = (dot == std::string::npos || lr == *domainOf(r, lr)) ? MK_DOMAIN : MK_HOST;
        replace(i, k, maskValue(m, r, kind, lr), kind);
        return k;
      }
    }
    // Label by label, when one of them may be a dashed address, a short host
    // name or a user name.
    bool maybe = false;
    // A cheap first pass decides whether any label is worth rebuilding.
    for (size_t a = 0; a < len && !maybe;) {
      size_t z = a;
      bool dash = false;
      while (z < len && p[z] != '.') dash |= p[z++] == '-';
      size_t l = z - a;
      maybe = (dash && z > a && isDigit(static_cast<unsigned char>(p[z - 1]))) ||
              isShort(p + a, l) || isUser(p + a, l);
      for (size_t x = a; dash && !maybe && x < z;) {
        size_t y = x;
        while (y < z && p[y] != '-') ++y;
        maybe = isShort(p + x, y - x);
        x = y + 1;
      }
      a = z + 1;
    }
    if (!maybe) return 0;
    std::string result;
    bool changed = false;
    size_t a = 0;
    while (a <= len) {
      size_t z = a;
      while (z < len && p[z] != '.') ++z;
      std::string label(p + a, z - a);
      std::string put = label;
      if (!label.empty()) {
        bool dashed = false;
        bool hasDash = label.find('-') != std::string::npos;
        if (hasDash && isDigit(static_cast<unsigned char>(label.back()))) {
          put = dashedMask(m, r, label, &dashed);
        }
        // For each label the first rule that applies wins: a dashed address, a whole short host
        // name, a whole user name, then short host names between dashes.
        if (!dashed) {
          if (!r->shortNames.empty() && r->shortNames.count(lowerStr(label.data(), label.size()))) {
            put = maskValue(m, r, MK_HOST, label);
            ++m->counts[MK_HOST];
            dashed = true;
          } else if ((r->userLenMask >> (label.size() < 63 ? label.size() : 63)) & 1u) {
            if (r->users.count(label)) {
              put = maskValue(m, r, MK_USER, label);
              ++m->counts[MK_USER];
              dashed = true;
            }
          } else if (hasDash && !r->shortNames.empty()) {
            // The server's short name as a part of a dashed label
            // ("web01-backup", "db-web01").
            std::string parts;
            size_t x = 0;
            while (x <= label.size()) {
              size_t y = label.find('-', x);
              if (y == std::string::npos) y = label.size();
              std::string part = label.substr(x, y - x);
              if (!part.empty() && r->shortNames.count(lowerStr(part.data(), part.size()))) {
                part = maskValue(m, r, MK_HOST, part);
                ++m->counts[MK_HOST];
                dashed = true;
              }
              parts += part;
              if (y < label.size()) parts += '-';
              x = y + 1;
            }
            put = parts;
          }
        }
        changed |= dashed;
      }
      result += put;
      if (z < len) result += '.';
      a = z + 1;
    }
    // A match that changed nothing is not replaced, so the bytes stay to be copied as they are.
    if (!changed) return 0;
    replace(i, k, result, -1);
    return k;
  }

  // Works through the positions of the word [i, e) before `stop`; returns
  // where it ended (at least stop, or e).
  size_t word(size_t i, size_t e, size_t stop) {
    // at is computed once over the whole word, so tryEmail is attempted only where an "@" exists.
    // Tries start only where the byte before is not a letter, digit or "_", that is at the word
    // start and after each ".", "-", ":", "@" and similar byte. The first try that replaces wins;
    // a try may run past stop to the word's end.
    bool at = false;
    for (size_t x = i; x < e && !at; ++x) at = b[x] == '@';
    while (i < e && i < stop) {
      unsigned char p = before(i);
      if (is(p, C_ALNUM) || p == '_') {
        ++i;
        continue;
      }
      unsigned char c = b[i];
      size_t k = 0;
      if (at && is(c, C_LOCAL)) k = tryEmail(i, e);
      if (k == 0 && is(c, C_HEX)) k = tryMac(i, e);
      if (k == 0 && isDigit(c)) k = tryIpv4(i, e);
      if (k == 0 && (is(c, C_HEX) || c == ':')) k = tryIpv6(i, e);
      if (k == 0 && !r->keywords.empty()) k = tryPhrase(i, e, r->keywords, true, MK_KEYWORD);
      if (k == 0 && !r->userPhrases.empty()) k = tryPhrase(i, e, r->userPhrases, false, MK_USER);
      size_t skip = i + 1;
      if (k == 0 && is(c, C_NAME)) k = tryName(i, e, &skip);
      i = k != 0 ? k : skip;
    }
    return i;
  }
};

bool noPhrases(const MaskRules* r) { return r->keywords.empty() && r->userPhrases.empty(); }

// Inside quotes a value ends only at its closing quote or the line end; unquoted, at whitespace, a
// quote or punctuation that closes a field in common formats.
bool valueEnd(unsigned char c, char quote) {
  if (quote != 0) return c == static_cast<unsigned char>(quote) || c == '\n' || c == '\r';
  switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case '"':
    case '\'':
    case ',':
    case ';':
    case '&':
    case ')':
    case ']':
    case '}':
    case '<':
    case '>':
      return true;
    default:
      return false;
  }
}

// Works through pending; `final` when no more bytes follow.
void work(MaskStream* s, std::string* out, bool final) {
  // Unless final, the trailing run of word bytes is held back, since it may go on in the next
  // piece: "host=web0" works up to "host=" and keeps "web0" pending. A pending buffer of word
  // bytes only, longer than MASK_MAX_WORD, is worked up to its last 1024 bytes, so it cannot grow
  // without bound.
  const unsigned char* b = reinterpret_cast<const unsigned char*>(s->pending.data());
  size_t n = s->pending.size();
  size_t limit;
  if (final) {
    limit = n;
  } else {
    size_t k = n;
    while (k > 0 && is(b[k - 1], C_WORD)) --k;
    if (k > 0) {
      limit = k;
    } else if (n > MASK_MAX_WORD) {
      limit = n - 1024;
    } else {
      limit = 0;
    }
  }
  Scan sc{s, s->rules, s->map, b, n, out, 0};
  size_t i = 0;
  while (i < limit) {
    unsigned char c = b[i];
    switch (s->state) {
      case S_AFTER_KEY:
        // Spaces and quotes between a key and "=" or ":" are skipped, as in "password": "x".
        if (c == ' ' || c == '\t' || c == '"' || c == '\'') {
          ++i;
        } else if (c == '=' || c == ':') {
          ++i;
          s->state = S_BEFORE_VALUE;
        } else {
          s->state = S_NORMAL;
        }
        continue;
      case S_BEFORE_VALUE:
        if (c == ' ' || c == '\t' || c == '>') {
          ++i;
        } else if (c == '"' || c == '\'') {
          // The quote is kept so that only the matching quote ends the value.
          s->quote = static_cast<char>(c);
          ++i;
          s->state = S_VALUE_START;
        } else {
          s->quote = 0;
          s->state = S_VALUE_START;
        }
        continue;
      case S_VALUE_START:
        // An empty value, such as "password=" at a line end, is left alone.
        if (valueEnd(c, s->quote)) {
          s->state = S_NORMAL;
          continue;
        }
        // One MASK_SECRET stands for the whole value however long, even when it spans several
        // pieces, since the state is kept in the stream.
        sc.replace(i, i, MASK_SECRET, MK_SECRET);
        s->state = S_VALUE;
        continue;
      case S_VALUE: {
        size_t j = i;
        while (j < limit && !valueEnd(b[j], s->quote)) ++j;
        // Setting copied past the value drops its bytes from the output; when the value runs to
        // limit, the state stays S_VALUE and the next piece goes on dropping.
        sc.copied = j;  // the value itself is never written
        i = j;
        if (j < limit) s->state = S_NORMAL;
        continue;
      }
      default:
        break;
    }
    if (!is(c, C_WORD)) {
      ++i;
      continue;
    }
    // e runs to the end of the word, even past limit, which happens only when a long word is cut.
    size_t e = i;
    unsigned char marks = 0;
    while (e < n && is(b[e], C_WORD)) marks |= kCls.t[b[e++]];
    unsigned char p = sc.before(i);
    if (!is(p, C_WORD)) {
      size_t klen = e - i;
      // A word such as "DB_PASSWORD:" carries its own colon, since ":" is a word byte; the key is
      // checked without it, and the value comes next.
      bool colon = klen > 1 && b[e - 1] == ':';
      if (isKeyWord(reinterpret_cast<const char*>(b) + i, colon ? klen - 1 : klen)) {
        i = e;
        s->state = colon ? S_BEFORE_VALUE : S_AFTER_KEY;
        continue;
      }
      // A whole plain word (letters and "_" only): it can only be a short
      // host name or a user name as a whole.
      if ((marks & C_MARK) == 0 && e < limit && noPhrases(s->rules) &&
          !sc.isShort(reinterpret_cast<const char*>(b) + i, klen) &&
          !sc.isUser(reinterpret_cast<const char*>(b) + i, klen)) {
        // e < limit makes sure the word is complete in this piece; with keyword or user phrases
        // registered, every word has to go through word().
        i = e;
        continue;
      }
    }
    // Also reached for a word continuing from the previous piece, where no key check is made.
    i = sc.word(i, e, limit);
  }
  // Flushes unchanged bytes up to where the scan stopped; bytes from i on stay pending for the
  // next call.
  if (sc.copied < i) {
    out->append(reinterpret_cast<const char*>(b) + sc.copied, i - sc.copied);
    sc.copied = i;
  }
  // prev keeps the last consumed byte for before(); pending loses exactly what was written or
  // dropped.
  if (sc.copied > 0) s->prev = b[sc.copied - 1];
  s->pending.erase(0, sc.copied);
}

}  // namespace

// prev starts as a newline, so the first byte counts as the start of a line and a word. Only
// pointers to the rules and map are stored, so both must outlive the stream.
void maskStreamInit(MaskStream* s, const MaskRules* r, MaskMap* m) {
  s->rules = r;
  s->map = m;
  s->pending.clear();
  s->state = S_NORMAL;
  s->quote = 0;
  s->prev = '\n';
  s->replaced = 0;
}

// Output for fed bytes may lag: a trailing word is written only by a later feed or by
// maskStreamEnd.
void maskStreamFeed(MaskStream* s, const char* data, size_t n, std::string* out) {
  s->pending.append(data, n);
  work(s, out, false);
}

// Works everything left, including a trailing word, then resets the state so that a value still
// open at the end does not carry over if the stream is reused.
void maskStreamEnd(MaskStream* s, std::string* out) {
  work(s, out, true);
  s->pending.clear();
  s->state = S_NORMAL;
}

// Masks a whole text in one call; it shares the map with streamed files, so a value gets the same
// mask either way.
std::string maskText(const MaskRules* r, MaskMap* m, const std::string& text) {
  MaskStream s;
  maskStreamInit(&s, r, m);
  std::string out;
  maskStreamFeed(&s, text.data(), text.size(), &out);
  maskStreamEnd(&s, &out);
  return out;
}
