// Fuzz target: the collect-list reader and the destination of each path.
// Expansion is a stand-in that answers with the pattern and a few "matches"
// (with "." and ".." components), so the file system is never touched.
// Checked: comments keep their text, paths are trimmed with "/" runs
// collapsed, and no destination climbs out of the output directory.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "qvcollect.h"

namespace {

int fakeExpand(void*, const char* pattern, QvcList* out) {
  std::string p = pattern;
  const std::string matches[] = {p, p + "/.", p + "/..", p + "/x/../.."};
  for (const auto& m : matches) {
    if (!qvcKeepMatch(pattern, m.c_str())) continue;
    if (qvcListAdd(out, m.c_str(), 0, 1) != 0) return -1;
  }
  return 0;
}

void checkDestination(const char* path) {
  char rel[QVC_PATH_SIZE];
  if (qvcDestRelative(path, rel, sizeof rel) < 0) return;
  std::string r = rel;
  if (!r.empty() && (r[0] == '/' || r.back() == '/')) abort();
  if (r.find("//") != std::string::npos) abort();
  size_t pos = 0;
  while (pos <= r.size() && !r.empty()) {
    size_t end = r.find('/', pos);
    std::string comp = r.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (comp == ".." || comp == "." || comp.empty()) abort();
    if (end == std::string::npos) break;
    pos = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  FILE* f = fmemopen(text.empty() ? nullptr : &text[0], text.size(), "r");
  if (f == nullptr) return 0;
  QvcList list;
  qvcListInit(&list);
  if (qvcReadList(f, &list, fakeExpand, nullptr) == 0) {
    for (QvcItem* it = list.head; it; it = it->next) {
      std::string s = it->path;
      if (it->comment) {
        if (!s.empty() && s[0] != '#') abort();
        continue;
      }
      if (s.empty() || strchr(" \t\n", s[0]) != nullptr) abort();
      checkDestination(it->path);
    }
  }
  qvcListFree(&list);
  fclose(f);
  return 0;
}
