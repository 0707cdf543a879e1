// Message resources: operator messages by identifier.
//
// An identifier ("QRN" + five digits + I/W/E/L) names one entry of the
// compiled message table (MSG_TABLE, 275 entries). CDspMsg shows the entry's
// text on standard output, translated at run time through the gettext domain
// "quarn" (ResourceBridgeImpGettext over ResourceCO); warnings and errors show
// their identifier on a line of their own first. ResourceBridgeImpFile loads
// texts from a tab-separated catalogue file ("quarn_msg.C" / "quarn_msg.ja")
// instead. The program has one display object, gMsg; it owns its bridge, the
// gettext bridge owns its resource, and the resource points into the static
// table. Not thread-safe.
#ifndef QUARN_COMMON_MSG_H
#define QUARN_COMMON_MSG_H

#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "resource.h"

/// One entry of the compiled message table.
struct MSG_TABLE {
  int no;            ///< entry number, 0..274 in array order
  const char* id;    ///< identifier, may be null
  const char* text;  ///< English text (the catalogue key of the domain "quarn")
};

/// The table, ended by an entry numbered kMsgTableEnd.
extern const MSG_TABLE g_msgTable[];
constexpr int kMsgTableEnd = 99999999;

/// Table look-up by number / identifier.
class ResourceCO : public QuarnCommon::Resource {
 public:
  ResourceCO();
  /// Translated text (gettext of the current domain); "" when unknown.
  const char* getText(int number) override;
  const char* getText(const char* id) override;
  /// English text; "" when unknown.
  const char* getTextOrg(int number) override;
  const char* getTextOrg(const char* id) override;
  size_t entryCount() const { return m_entries.size(); }

 private:
  std::vector<const MSG_TABLE*> m_entries;
  std::map<int, const char*> m_byNumber;
  std::map<std::string, const char*> m_byId;
};

/// Loading strategy of the display object.
class ResourceBridge {
 public:
  virtual ~ResourceBridge() = default;
  /// 0 on success, -1 on failure.
  virtual int load(const char* language, std::string path) = 0;
  virtual const char* getText(int number) = 0;
  virtual const char* getText(const char* id) = 0;
  virtual const char* getTextOrg(const char* id) = 0;
};

/// Texts of the compiled table through gettext, domain "quarn" bound to
/// "/usr/share/locale". load() sets the locale from the environment.
class ResourceBridgeImpGettext : public ResourceBridge {
 public:
  int load(const char* language, std::string path) override;
  const char* getText(int number) override;
  const char* getText(const char* id) override;
  const char* getTextOrg(const char* id) override;

 private:
  std::unique_ptr<QuarnCommon::Resource> m_resource;
};

/// Texts from a catalogue file: "ID<TAB>text" lines, "#" comments.
class ResourceBridgeImpFile : public ResourceBridge {
 public:
  /// Loads `path`, or (empty path) the catalogue chosen by `language` or LANG:
  /// "ja..." selects quarn_msg.ja, anything else quarn_msg.C. Errors are
  /// written to standard error; what was loaded before a bad line stays.
  int load(const char* language, std::string path) override;
  const char* getText(int number) override;
  const char* getText(const char* id) override;
  const char* getTextOrg(const char* id) override;

  /// Parses catalogue text (as read from a file) into the map. 0, or -1 at
  /// the first bad line with `error` set to the message for standard error.
  int parse(const std::string& data, std::string* error);
  const std::map<std::string, std::string>& texts() const { return m_texts; }

 private:
  std::map<std::string, std::string> m_texts;
};

class CDspMsg {
 public:
  CDspMsg();
  virtual ~CDspMsg();
  CDspMsg(const CDspMsg&) = delete;
  CDspMsg& operator=(const CDspMsg&) = delete;

  /// Creates the gettext bridge and loads it (the arguments are not passed
  /// on). 0, or -1 when no bridge could be made.
  int init(const char* language = nullptr, const char* path = nullptr);
  /// Replaces the bridge (for example by a loaded ResourceBridgeImpFile).
  void setBridge(std::unique_ptr<ResourceBridge> bridge);
  ResourceBridge* bridge() const { return m_bridge.get(); }
  /// Where display output goes (default: standard output).
  void setOutput(FILE* out) { m_out = out; }

  /// Shows the message: for W and E the identifier on a line first, then the
  /// text formatted with the arguments and a line end.
  void dspMsg(const char* id, ...);
  template <typename S, typename... Args,
            typename = std::enable_if_t<std::is_same<S, std::string>::value>>
  void dspMsg(const S& id, Args... args) {
    dspMsg(id.c_str(), args...);
  }
  void display(const char* id, va_list args);
  /// The text and a line end, never the identifier.
  void displayDesc(const char* id, va_list args);
  /// As displayDesc unless `quiet`.
  void dspMsgBySwitch(bool quiet, const char* id, ...);
  /// "ID : " for W and E, then the formatted text, cut at 1023 characters.
  void getStr(std::string& out, const char* id, ...);
  void retString(std::string& out, const char* id, va_list args);
  /// As retString with the untranslated English text.
  void retStringOrg(std::string& out, const char* id, va_list args);

  /// Text of `id`: through the bridge, or the compiled English text when no
  /// bridge is loaded.
  const char* text(const char* id);

 private:
  std::unique_ptr<ResourceBridge> m_bridge;
  FILE* m_out;
};

/// The process-wide display object (no bridge until init()).
extern CDspMsg gMsg;

#endif  // QUARN_COMMON_MSG_H
