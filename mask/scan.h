/* The masking scanner of qvmask (source unit "qvmask"): the rules (what is
 * masked), the map (original -> mask, kept across runs) and a streaming pass
 * over one file.
 *
 * A MaskRules record holds what identifies the server: its host names, the
 * domains whose host names are masked, the local user names and the keywords.
 * A MaskMap holds every value masked so far, one mask per value; masks are
 * handed out so that two values never share one, and addresses of one network
 * (/24 for IPv4, /64 for IPv6) keep sharing one masked network.
 *
 * A MaskStream is fed a file in pieces of any size; it works byte-wise on
 * ASCII-compatible text (bytes of 0x80 and above are never changed) and keeps
 * at most one unfinished word (bounded: a run longer than kMaskMaxWord bytes
 * is cut) between pieces, so its memory does not grow with the file or with
 * the length of a line.
 *
 * Not thread-safe: one rules/map/stream set per thread.
 */
#ifndef QUARN_MASK_SCAN_H
#define QUARN_MASK_SCAN_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

/* Kinds of masked values: the first field of a map line and the report. */
enum MaskKind {
  MK_IPV4,
  MK_IPV6,
  MK_MAC,
  MK_HOST,
  MK_DOMAIN,
  MK_USER,
  MK_EMAIL,
  MK_KEYWORD,
  MK_SECRET, /* never recorded in the map */
  MK_COUNT
};

/* Longest run of word bytes looked at as one piece. */
#define MASK_MAX_WORD 65536
/* The fixed mask of a secret value. */
#define MASK_SECRET "********"

/* Name of a kind in the map and the report ("ipv4", "host", ...). */
const char *maskKindName(int kind);
/* The kind of a name, or -1. */
int maskKindByName(const char *name);

struct MaskRules {
  std::unordered_set<std::string> shortNames; /* host names without a dot, lower case */
  std::vector<std::string> domains;           /* lower case, without a leading dot */
  std::unordered_set<std::string> users;      /* user names as written */
  std::vector<std::string> userPhrases;       /* user names with '.' or '-' */
  std::vector<std::string> keywords;          /* lower case */
  size_t userLenMask = 0;                     /* bit n set: a user name of length n (63: longer) */
  size_t shortLenMask = 0;                    /* the same for the short host names */
};

/* Adds a host name of this server (short or full; the domain of a full name
 * is added to the domains). Empty names and "localhost..." are ignored. */
void maskAddHostName(MaskRules *r, const std::string &name);
/* Adds a domain whose host names are masked. */
void maskAddDomain(MaskRules *r, const std::string &domain);
void maskAddUser(MaskRules *r, const std::string &user);
void maskAddKeyword(MaskRules *r, const std::string &keyword);

struct MaskEntry {
  int kind;
  std::string original;
  std::string mask;
};

struct MaskMap {
  std::vector<MaskEntry> entries;                          /* in the order given out */
  size_t loaded = 0;                                       /* entries read from the file */
  std::unordered_map<std::string, size_t> index[MK_COUNT]; /* original -> entry */
  std::unordered_set<std::string> usedMasks;
  std::unordered_map<uint32_t, uint32_t> net4; /* /24 -> masked /24 */
  std::unordered_set<uint32_t> usedNet4;
  std::map<std::string, std::string> net6; /* 8-byte prefix -> masked prefix */
  std::set<std::string> usedNet6;
  uint32_t nextNet4 = 1;
  uint32_t nextNet6 = 1;
  uint32_t next[MK_COUNT] = {};
  long long counts[MK_COUNT] = {}; /* values masked in this run, by kind */
  /* IPv4 addresses as written -> their mask ("" kept as they are). */
  std::unordered_map<std::string, std::string> seen;
};

/* Reads map lines (kind TAB original TAB mask) from text; malformed lines are
 * skipped and counted in *bad (may be NULL). */
void maskMapLoad(MaskMap *m, const std::string &text, int *bad);
/* The whole map as text (every entry, one line each). */
std::string maskMapText(const MaskMap *m);

/* The mask of one value of a kind (given out when new). */
std::string maskValue(MaskMap *m, const MaskRules *r, int kind, const std::string &value);

struct MaskStream {
  const MaskRules *rules = nullptr;
  MaskMap *map = nullptr;
  std::string pending;       /* bytes not yet worked through (at most one word) */
  int state = 0;             /* inside a secret value and the like */
  char quote = 0;            /* the quote that ends a quoted secret value */
  unsigned char prev = '\n'; /* the byte before pending */
  long long replaced = 0;    /* values replaced so far in this stream */
};

void maskStreamInit(MaskStream *s, const MaskRules *r, MaskMap *m);
/* Works through `n` more bytes; appends the masked text that is final to *out. */
void maskStreamFeed(MaskStream *s, const char *data, size_t n, std::string *out);
/* Ends the stream: appends the rest to *out. */
void maskStreamEnd(MaskStream *s, std::string *out);

/* Masks one whole text (a file or directory name, a link target). */
std::string maskText(const MaskRules *r, MaskMap *m, const std::string &text);

#endif /* QUARN_MASK_SCAN_H */
