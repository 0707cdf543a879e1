/*
 * Builds the process-wide message table for the result codes from the sentinel-ended
 * kErrorCodeTable and answers look-ups by numeric code or symbolic name. The constructor copies
 * each entry before the sentinel into a vector and two maps, which own their strings. The
 * getTextOrg and rawMessage look-ups return the English key, while getText and message pass a
 * non-empty key through dgettext in the "quarn" domain. An unknown code or name yields an empty
 * text that never reaches gettext.
 */
#include "error_code.h"

#include <libintl.h>

// The last entry must keep the code kErrorCodeTableEnd, because the constructor stops only when it
// meets that code. NOERR's message is empty, so it always comes back as "".
const ErrorCodeEntry kErrorCodeTable[] = {
    {NOERR, "NOERR", ""},
    {PARAM, "PARAM", "Parameter error"},
    {MULTIPLE, "MULTIPLE", "Another process is already running"},
    {CSEXECUTE, "CSEXECUTE", "Another process is already running"},
    {MEMORY, "MEMORY", "Memory error"},
    {RENAME, "RENAME", "Error occured during renaming file"},
    {REMOVE, "REMOVE", "Error occured during removing file"},
    {GETPARAM, "GETPARAM", "Can not query parameters"},
    {FILEOPEN, "FILEOPEN", "File open error"},
    {FILEREAD, "FILEREAD", "File read error"},
    {NEWFILEMAKE, "NEWFILEMAKE", "File create error"},
    {NEWFILEREAD, "NEWFILEREAD", "File read error"},
    {CSVFILEREAD, "CSVFILEREAD", "File read error"},
    {PIPE, "PIPE", "Error occured during process comunication"},
    {PIPEREAD, "PIPEREAD", "Error occured during process comunication"},
    {OSINFO, "OSINFO", "Error occured during query os information"},
    {GROUPFILE, "GROUPFILE", "Error occured during processing group file"},
    {PASSFILE, "PASSFILE", "Error occured during processing password file"},
    {USERFILE, "USERFILE", "Error occured during processing user profile"},
    {UNIXRGSFILE, "UNIXRGSFILE", "Error occured during processing oracle configuration file"},
    {GETINFO, "GETINFO", "Can not query information from the file"},
    {CCEXECUTE, "CCEXECUTE", "quarncc execution error"},
    {RMSETENV, "RMSETENV", "Invalid configuration on sending"},
    {RMSTART, "RMSTART", "Can not start sending"},
    {RMNOTIFY, "RMNOTIFY", "Can not notify sending information"},
    {RMSEND, "RMSEND", "Can not sending sending information"},
    {RMUSING, "RMUSING", "Sending information"},
    {MACHINEID, "MACHINEID", "Can not query machine ID"},
    {EXPORTDIR, "EXPORTDIR", "There is not exist output directory"},
    {CSKEXECUTE, "CSKEXECUTE", "quarncsk process is runnning."},
    {PROCESS, "PROCESS", "Can not stat running information of another process "},
    {PARTINFO, "PARTINFO", "Can not stat partition information"},
    {MACHINENAME, "MACHINENAME", "Can not stat machine name"},
    {MERGE, "MERGE", "Error occured during merging information"},
    {PARTREAD, "PARTREAD", "Can not stat partition information"},
    {ARCHIVE, "ARCHIVE", "Error occur during processing archive"},
    {RESTOREDIR, "RESTOREDIR", "Can not make export directory"},
    {MAKETMPDIR, "MAKETMPDIR", "Can not make temporary directory"},
    {MUTEXINIT, "MUTEXINIT", "Mutex initialization error"},
    {MUTEXLOCK, "MUTEXLOCK", "Mutex error"},
    {MUTEXRELEASE, "MUTEXRELEASE", "Error occur during releasing Mutex"},
    {RMTIMEOUT, "RMTIMEOUT", "VELTA timeout"},
    {kErrorCodeTableEnd, "", ""},
};

// kErrorCodeTable is constant-initialized, so it is already filled when this object's constructor
// runs during static initialization.
ResourceRC gResource;

namespace {
// An empty key must not go to gettext: it would return the catalogue header.
std::string translate(const std::string& key) {
  if (key.empty()) return key;
  return dgettext(kQuarnTextDomain, key.c_str());
}
}  // namespace

ResourceRC::ResourceRC() {
  for (const ErrorCodeEntry* e = kErrorCodeTable; e->code != kErrorCodeTableEnd; ++e) {
    m_entries.push_back(*e);
    // Codes and names are map keys: a repeated one would keep the later entry's message, while
    // name() returns the earlier entry's name.
    m_byCode[e->code] = e->message;
    m_byName[e->name] = e->message;
  }
}

std::string ResourceRC::rawMessage(int code) const {
  auto it = m_byCode.find(code);
  return it == m_byCode.end() ? std::string() : it->second;
}

// Example: message(-13) finds "Error occured during process comunication" and returns its
// translation, or that English text when the catalogue has none.
std::string ResourceRC::message(int code) const { return translate(rawMessage(code)); }

std::string ResourceRC::rawMessage(const std::string& name) const {
  auto it = m_byName.find(name);
  return it == m_byName.end() ? std::string() : it->second;
}

std::string ResourceRC::message(const std::string& name) const {
  return translate(rawMessage(name));
}

const char* ResourceRC::getTextOrg(int code) {
  auto it = m_byCode.find(code);
  // The pointer is c_str() of a string owned by m_byCode, which is not changed after construction,
  // so it stays valid while the table lives.
  return it == m_byCode.end() ? "" : it->second.c_str();
}

const char* ResourceRC::getTextOrg(const char* name) {
  // The name is checked for null here, because building the std::string key from a null pointer is
  // undefined.
  if (name == nullptr) return "";
  auto it = m_byName.find(name);
  return it == m_byName.end() ? "" : it->second.c_str();
}

const char* ResourceRC::getText(int code) {
  const char* key = getTextOrg(code);
  // An empty key (unknown code or NOERR) is returned as is rather than handed to dgettext.
  return *key ? dgettext(kQuarnTextDomain, key) : key;
}

const char* ResourceRC::getText(const char* name) {
  const char* key = getTextOrg(name);
  return *key ? dgettext(kQuarnTextDomain, key) : key;
}

std::string ResourceRC::name(int code) const {
  // Linear scan in table order: name(-13) gives "PIPE", and name(-41) gives "" because
  // NOTSUPERUSER has no entry.
  for (const auto& e : m_entries) {
    if (e.code == code) return e.name;
  }
  return std::string();
}
