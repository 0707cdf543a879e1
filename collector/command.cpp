#include "command.h"

#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "log_write.h"

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

CommandPipe::CommandPipe(const std::string& command) {
  fflush(nullptr);  // a child must not inherit unwritten buffers
  m_fp = popen(command.c_str(), "re");
}

CommandPipe::~CommandPipe() { close(); }

int CommandPipe::close() {
  if (m_fp == nullptr) return -1;
  int st = pclose(m_fp);
  m_fp = nullptr;
  if (st == -1 || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

std::string shellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

bool readLine(FILE* fp, std::string& line, size_t size) {
  line.clear();
  if (size < 2) return false;
  std::vector<char> buf(size);
  if (fgets(buf.data(), static_cast<int>(size), fp) == nullptr) return false;
  line.assign(buf.data());
  return true;
}

void utilEraseLastCRLF(std::string& text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
}

int System(const char* command, std::string* firstLine) {
  if (command == nullptr) return -1;
  CommandPipe pipe(command);
  if (pipe.get() == nullptr) return -1;
  std::string line;
  bool first = true;
  while (readLine(pipe.get(), line, 1024)) {
    if (first && firstLine != nullptr) {
      *firstLine = line;
      utilEraseLastCRLF(*firstLine);
    }
    first = false;
  }
  return pipe.close();
}

int GetCommandLine(const std::string& command, std::string& out, size_t size, const char* where) {
  out.clear();
  const std::string cmd = command + " 2>/dev/null";
  CommandPipe pipe(cmd);
  if (pipe.get() == nullptr) {
    gLogWrite.ErrLogWrite("ERR_PIPE: pipe error \"cmd=%s\" (%s)", cmd.c_str(), where);
    return -13;
  }
  std::string line;
  if (!readLine(pipe.get(), line, size)) {
    if (!feof(pipe.get())) {
      gLogWrite.ErrLogWrite("ERR_PIPEREAD: fget error (%s)", where);
      return -14;
    }
  }
  pipe.close();
  size_t nl = line.find('\n');
  if (nl != std::string::npos) line.erase(nl);
  out = line;
  return 0;
}

int GetHostName(std::string& host, const char* where) {
  return GetCommandLine("uname -n", host, 512, where);
}
