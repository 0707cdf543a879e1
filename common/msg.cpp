/*
 * Looks up message texts by id through a ResourceBridge held by CDspMsg. ResourceCO indexes the
 * compiled g_msgTable by number and by id and passes each found text through gettext;
 * ResourceBridgeImpGettext wraps it after binding the "quarn" domain, while ResourceBridgeImpFile
 * parses id, tab, text lines from a message file. CDspMsg::init installs the gettext bridge; until
 * a bridge is set, texts come untranslated from one compiled table shared by the process. The
 * display and string calls format the found text printf-style, put the id first when it ends in W
 * or E, and the string forms cut the result at 1023 characters.
 */
#include "msg.h"

#include <libintl.h>
#include <locale.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "os/format.h"
#include "paths.h"

CDspMsg gMsg;

namespace {

constexpr const char kDomain[] = "quarn";
constexpr size_t kLinePiece = 511;  // a 512-byte line buffer
// A message file's id must be exactly this long, so the tab sits at index 9.
constexpr size_t kIdLength = 9;
// Longest text allowed after the tab.
constexpr size_t kMaxText = 256;
constexpr size_t kMaxString = 1023;

// Only ids whose last character is 'W' or 'E' are shown beside their text; a null or empty id
// never is.
bool showsId(const char* id) {
  if (id == nullptr || *id == '\0') return false;
  char last = id[strlen(id) - 1];
  return last == 'W' || last == 'E';
}

// English texts when no bridge has been loaded.
ResourceCO& compiledTable() {
  static ResourceCO table;
  return table;
}

std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

}  // namespace

// ---- ResourceCO ----------------------------------------------------------------

ResourceCO::ResourceCO() {
  // The table ends at the entry whose number is kMsgTableEnd. A repeated number or id overwrites
  // the earlier entry in the maps.
  for (const MSG_TABLE* e = g_msgTable; e->no != kMsgTableEnd; ++e) {
    m_entries.push_back(e);
    m_byNumber[e->no] = e->text;
    if (e->id != nullptr) m_byId[e->id] = e->text;
  }
}

const char* ResourceCO::getTextOrg(int number) {
  auto it = m_byNumber.find(number);
  // An unknown number, or an entry with a null text, gives "".
  return it == m_byNumber.end() || it->second == nullptr ? "" : it->second;
}

const char* ResourceCO::getTextOrg(const char* id) {
  if (id == nullptr) return "";
  auto it = m_byId.find(id);
  return it == m_byId.end() || it->second == nullptr ? "" : it->second;
}

// gettext("") would give the catalogue's header, so empty texts stay empty.
const char* ResourceCO::getText(int number) {
  const char* org = getTextOrg(number);
  return *org ? gettext(org) : org;
}

const char* ResourceCO::getText(const char* id) {
  const char* org = getTextOrg(id);
  return *org ? gettext(org) : org;
}

// ---- ResourceBridgeImpGettext ----------------------------------------------------

int ResourceBridgeImpGettext::load(const char*, std::string) {
  // Both arguments are ignored. A failed allocation leaves m_resource empty, so every getText then
  // gives "".
  m_resource.reset(new (std::nothrow) ResourceCO());
  if (!m_resource) return -1;
  // The locale comes from the environment before the domain is bound, so gettext can choose a
  // catalogue.
  setlocale(LC_ALL, "");
  bindtextdomain(kDomain, quarn::paths::sysPath(quarn::paths::kSystemLocaleDir).c_str());
  textdomain(kDomain);
  return 0;
}

const char* ResourceBridgeImpGettext::getText(int number) {
  return m_resource ? m_resource->getText(number) : "";
}

const char* ResourceBridgeImpGettext::getText(const char* id) {
  return m_resource ? m_resource->getText(id) : "";
}

const char* ResourceBridgeImpGettext::getTextOrg(const char* id) {
  return m_resource ? m_resource->getTextOrg(id) : "";
}

// ---- ResourceBridgeImpFile -------------------------------------------------------

int ResourceBridgeImpFile::parse(const std::string& data, std::string* error) {
  size_t pos = 0;
  int count = 0;
  while (pos < data.size()) {
    // One read of the line buffer: up to 511 bytes, or through a line feed.
    size_t end = pos;
    // A line over 511 bytes is split: a 600-byte line is read as a 511-byte piece and an 89-byte
    // piece, each parsed as a line of its own.
    while (end < data.size() && end - pos < kLinePiece) {
      if (data[end++] == '\n') break;
    }
    std::string line = data.substr(pos, end - pos);
    pos = end;
    auto nul = line.find('\0');  // a NUL byte ends the text, as in C
    if (nul != std::string::npos) line.resize(nul);
    auto hash = line.find('#');
    // A '#' anywhere starts a comment, so a text cannot contain one.
    if (hash != std::string::npos) line.erase(hash);
    line = trimmed(line);
    if (line.empty()) continue;
    // Counts only non-empty lines, and the error message reports this count.
    ++count;
    auto tab = line.find('\t');
    // For "ABC12345E\tDisk full" the tab is at 9 and the text is 9 bytes, so it passes; an id of 8
    // or 10 characters fails the whole file.
    if (tab == std::string::npos || tab != kIdLength || line.size() - tab - 1 > kMaxText) {
      if (error) {
        char buf[64];
        snprintf(buf, sizeof buf, "message file format error(Line = %d)\n", count);
        *error = buf;
      }
      return -1;
    }
    std::string text;
    for (size_t i = tab + 1; i < line.size(); ++i) {
      // The two characters "\n" become a blank followed by a newline.
      if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'n') {
        text += " \n";
        ++i;
      } else {
        text += line[i];
      }
    }
    // A repeated id keeps the last text read.
    m_texts[line.substr(0, tab)] = text;
  }
  return 0;
}

int ResourceBridgeImpFile::load(const char* language, std::string path) {
  if (path.empty()) {
    const char* lang = language ? language : getenv("LANG");
    // A LANG, or a given language, starting with "ja" picks quarn_msg.ja; anything else, including
    // unset, picks quarn_msg.C.
    const char* file = lang && strncmp(lang, "ja", 2) == 0 ? "quarn_msg.ja" : "quarn_msg.C";
    path = quarn::paths::sysPath(quarn::paths::kLocaleDir) + "/" + file;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fprintf(stderr, "message file open error %s\n", path.c_str());
    return -1;
  }
  std::stringstream buf;
  buf << in.rdbuf();
  std::string error;
  if (parse(buf.str(), &error) != 0) {
    fputs(error.c_str(), stderr);
    return -1;
  }
  return 0;
}

// The file bridge keys texts by id only, and holds no untranslated originals.
const char* ResourceBridgeImpFile::getText(int) { return ""; }

const char* ResourceBridgeImpFile::getText(const char* id) {
  if (id == nullptr) return "";
  auto it = m_texts.find(id);
  return it == m_texts.end() ? "" : it->second.c_str();
}

const char* ResourceBridgeImpFile::getTextOrg(const char*) { return ""; }

// ---- CDspMsg -----------------------------------------------------------------------

CDspMsg::CDspMsg() : m_out(nullptr) {}
CDspMsg::~CDspMsg() = default;

int CDspMsg::init(const char*, const char*) {
  std::unique_ptr<ResourceBridge> bridge(new (std::nothrow) ResourceBridgeImpGettext());
  if (!bridge) return -1;
  // The load result is not checked; a bridge whose load failed answers "" for every id.
  bridge->load(nullptr, std::string());
  m_bridge = std::move(bridge);
  return 0;
}

void CDspMsg::setBridge(std::unique_ptr<ResourceBridge> bridge) { m_bridge = std::move(bridge); }

const char* CDspMsg::text(const char* id) {
  if (id == nullptr) return "";
  // With no bridge, the compiled text is used untranslated.
  return m_bridge ? m_bridge->getText(id) : compiledTable().getTextOrg(id);
}

void CDspMsg::display(const char* id, va_list args) {
  FILE* out = m_out ? m_out : stdout;
  // Puts the id on its own line above the text.
  if (showsId(id)) fprintf(out, "%s\n", id);
  std::string s = quarn::os::vformat(text(id), args);
  fprintf(out, "%s\n", s.c_str());
  fflush(out);
}

void CDspMsg::displayDesc(const char* id, va_list args) {
  FILE* out = m_out ? m_out : stdout;
  std::string s = quarn::os::vformat(text(id), args);
  fprintf(out, "%s\n", s.c_str());
  fflush(out);
}

void CDspMsg::dspMsg(const char* id, ...) {
  va_list ap;
  va_start(ap, id);
  display(id, ap);
  va_end(ap);
}

void CDspMsg::dspMsgBySwitch(bool quiet, const char* id, ...) {
  if (quiet) return;
  va_list ap;
  va_start(ap, id);
  displayDesc(id, ap);
  va_end(ap);
}

void CDspMsg::getStr(std::string& out, const char* id, ...) {
  va_list ap;
  va_start(ap, id);
  retString(out, id, ap);
  va_end(ap);
}

void CDspMsg::retString(std::string& out, const char* id, va_list args) {
  // The "id : " prefix is added before the cut, so only the formatted text counts toward the 1023
  // characters.
  out = showsId(id) ? std::string(id) + " : " : std::string();
  std::string s = quarn::os::vformat(text(id), args);
  if (s.size() > kMaxString) s.resize(kMaxString);
  out += s;
}

void CDspMsg::retStringOrg(std::string& out, const char* id, va_list args) {
  out = showsId(id) ? std::string(id) + " : " : std::string();
  // Asks for the original, untranslated text: the file bridge gives "" here and the gettext bridge
  // skips gettext.
  const char* org = id == nullptr ? ""
                    : m_bridge    ? m_bridge->getTextOrg(id)
                                  : compiledTable().getTextOrg(id);
  std::string s = quarn::os::vformat(org, args);
  if (s.size() > kMaxString) s.resize(kMaxString);
  out += s;
}
