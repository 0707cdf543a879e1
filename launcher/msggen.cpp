// Build-time helper: turns the Japanese message texts (UTF-8, one message a
// line, "\n" standing for a line break inside a message) into a C array of
// string literals in the requested encoding, every byte written as an escape
// so that no Shift-JIS trail byte can end up as a backslash or a quote.
//
//   qvmsggen INPUT ENCODING NAME OUTPUT
#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

static bool convert(iconv_t cd, const std::string& in, std::string* out) {
  std::vector<char> buf(in.size() * 4 + 16);
  char* ip = const_cast<char*>(in.data());
  size_t il = in.size();
  char* op = buf.data();
  size_t ol = buf.size();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &ip, &il, &op, &ol) == (size_t)-1) return false;
  if (iconv(cd, nullptr, nullptr, &op, &ol) == (size_t)-1) return false;
  out->assign(buf.data(), op - buf.data());
  return true;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s INPUT ENCODING NAME OUTPUT\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    fprintf(stderr, "%s: cannot open %s\n", argv[0], argv[1]);
    return 1;
  }
  iconv_t cd = iconv_open(argv[2], "UTF-8");
  if (cd == (iconv_t)-1) {
    fprintf(stderr, "%s: no conversion to %s\n", argv[0], argv[2]);
    return 1;
  }
  std::ostringstream os;
  os << "/* Generated from " << argv[1] << " (" << argv[2] << "); do not edit. */\n";
  os << "static const char *const " << argv[3] << "[] = {\n";
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    std::string text;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'n') {
        text += '\n';
        ++i;
      } else {
        text += line[i];
      }
    }
    std::string conv;
    if (!convert(cd, text, &conv)) {
      fprintf(stderr, "%s: line %d cannot be converted to %s\n", argv[0], n + 1, argv[2]);
      return 1;
    }
    os << "  \"";
    for (unsigned char c : conv) {
      char b[8];
      snprintf(b, sizeof b, "\\x%02x", c);
      os << b;
    }
    os << "\",\n";
    ++n;
  }
  os << "};\n";
  iconv_close(cd);
  std::string tmp = std::string(argv[4]) + ".tmp";
  {
    std::ofstream out(tmp);
    out << os.str();
    if (!out) return 1;
  }
  if (rename(tmp.c_str(), argv[4]) != 0) {
    fprintf(stderr, "%s: %s\n", argv[0], strerror(errno));
    return 1;
  }
  return 0;
}
