// quarncs_memory [MB] [RUNS]: the peak memory of the real quarncs comparing
// and sending a configuration file of MB megabytes (default 300) against a
// sent copy of the same size, in a private sandbox with the stand-in agent.
// Cases: the files differ near the end, and a few bytes before the end of
// the first block the comparison reads (where a difference once made it
// read both files whole). The cases take turns, RUNS times each (default 9);
// prints the median, smallest and largest peak resident size of each case.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sandbox.h"

namespace {

const char kExport[] = "/var/log/velta/quarn/export";

// Writes the header, package lines up to `bytes`, with byte `diffAt` of the
// package lines replaced when `diffAt` is not npos, and the end marker.
void writeConfig(const std::string& path, size_t bytes, size_t diffAt) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "\"LX-HD\",\"quarn\",\"3.4.1\",\"1\",\"2031/04/05 "
         "06:07:08\",\"1.0\",\"EUC\",\"bench-host\"\n";
  std::string chunk;
  for (int i = 0; chunk.size() < (1u << 20); ++i) {
    chunk += "\"LX-F1\",\"package-" + std::to_string(i) +
             "-lib\",\"1.2.3\",\"4.el9\",\"Velta Linux Velta Inc.\"\n";
  }
  size_t written = 0;
  while (written < bytes) {
    std::string piece = chunk;
    if (diffAt != std::string::npos && diffAt >= written && diffAt < written + piece.size()) {
      piece[diffAt - written] = '#';
    }
    out << piece;
    written += piece.size();
  }
  out << "\"EOF\"\n";
}

// Runs quarncs on the export directory; returns its peak resident size in
// kilobytes, or -1 when it failed.
long runQuarncs(const quarntest::Sandbox& sb) {
  std::vector<std::string> env = sb.environment();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::string prog = sb.path("/opt/velta/quarn/bin/quarncs");
  std::string dir = sb.path(kExport);
  char* argv[] = {&prog[0], &dir[0], nullptr};
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execve(prog.c_str(), argv, envp.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) != pid) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "quarncs ended with status %d\n", status);
    return -1;
  }
  return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 300;
  const size_t bytes = mb * 1000 * 1000;
  quarntest::Sandbox sb;
  sb.installProgram("quarncs");
  sb.installAgent();
  sb.writeFile("/opt/velta/quarn/etc/quarn.conf", "FORMAT_VER=1.0\n");
  sb.setHostName("bench-host");
  sb.mkdirs(kExport);
  const std::string newPath = sb.path(std::string(kExport) + "/swconf_bench-host.new");
  const std::string csvPath = sb.path(std::string(kExport) + "/swconf_bench-host.csv");
  writeConfig(newPath, bytes, std::string::npos);
  struct Case {
    const char* what;
    size_t diffAt;
  } cases[] = {
      {"differ near the end", bytes - 1000},
      {"differ just before the first block ends", 65536 - 200},
  };
  const int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  if (runs < 1) return 2;
  std::vector<long> peaks[2];
  for (int r = 0; r < runs; ++r) {
    for (int i = 0; i < 2; ++i) {
      writeConfig(csvPath, bytes, cases[i].diffAt);
      std::system(("rm -rf '" + sb.path("/opt/KDRWkva/spool") + "'").c_str());
      long kb = runQuarncs(sb);
      if (kb < 0) return 1;
      peaks[i].push_back(kb);
    }
  }
  std::printf("quarncs, two %zu MB files, %d runs of each case taking turns:\n", mb, runs);
  std::printf("%-52s %8s %8s %8s\n", "peak resident size", "median", "min", "max");
  for (int i = 0; i < 2; ++i) {
    std::vector<long>& v = peaks[i];
    std::sort(v.begin(), v.end());
    double med = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2.0;
    std::string name = std::string("files that ") + cases[i].what;
    std::printf("  %-50s %8.1f %8.1f %8.1f MB\n", name.c_str(), med / 1024.0, v.front() / 1024.0,
                v.back() / 1024.0);
  }
  return 0;
}
