// quarnics_memory [MB] [RUNS]: the peak memory of the real quarnics sending an
// event whose log file (*.syslog.txt) is one line of MB megabytes (default
// 200), against the same run with a log line of a few bytes, in a private
// sandbox with the stand-in agent. The two cases alternate, RUNS times each
// (default 9); the median, minimum and maximum peak resident size of each are
// printed with the load average. The peak must not grow with the line.
//
// The long line is a hole in a sparse file (no disk), and the agent refuses
// the transfer, so nothing copies the file: what is measured is quarnics
// reading its log line.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sandbox.h"

namespace {

const char kEvent[] =
    "EventID=0000\nTime=2026/12/12 10:00:00 +0900\nLabel=VELTA "
    "Sendlog\nOSType=Linux\nOSName=velta-release\n"
    "OSVersion=9-1\nPkgName=WTP\nMsgType=E\nMsgID=\nSendType=err\nHostName=bench-"
    "host\nPartitionName=bench-host\n";

// Runs quarnics on the list; returns its peak resident size in kilobytes, or
// -1 when it could not be run.
long runQuarnics(const quarntest::Sandbox& sb, const std::string& list, const std::string& event) {
  // The agent refuses every transfer: the file is never copied.
  sb.writeFile("/opt/KDRWkva/etc/kvacom.conf", "data: fail -7 x1000\n");
  std::vector<std::string> env = sb.environment();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::string prog = sb.path("/opt/velta/quarn/bin/quarnics");
  std::string l = list, opt = "-r", ev = event;
  char* argv[] = {&prog[0], &l[0], &opt[0], &ev[0], nullptr};
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execve(prog.c_str(), argv, envp.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) != pid) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
    std::fprintf(stderr, "quarnics ended with status %d\n", status);
    return -1;
  }
  return ru.ru_maxrss;
}

double median(std::vector<long> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2.0;
}

}  // namespace

int main(int argc, char** argv) {
  const long mb = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 200;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  quarntest::Sandbox sb;
  sb.installProgram("quarnics");
  sb.installAgent();
  sb.setHostName("bench-host");
  sb.mkdirs("/var/opt/VADOzuvazor/log");
  sb.writeFile("/home/ev/sendfile.info", kEvent);
  sb.writeFile("/home/ev/short/node.syslog.txt", "kernel: disk failed\n");
  sb.writeFile("/home/ev/long/node.syslog.txt", std::string(100, 'L'));
  {
    int fd = open(sb.path("/home/ev/long/node.syslog.txt").c_str(), O_WRONLY);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(mb) * 1000 * 1000) != 0 ||
        lseek(fd, 0, SEEK_END) < 0 || write(fd, "\n", 1) != 1) {
      std::perror("long line");
      return 1;
    }
    close(fd);
  }
  sb.writeFile("/home/ev/short.list", sb.path("/home/ev/short/node.syslog.txt") + "\n");
  sb.writeFile("/home/ev/long.list", sb.path("/home/ev/long/node.syslog.txt") + "\n");
  const std::string event = sb.path("/home/ev/sendfile.info");
  std::vector<long> shortKb, longKb;
  for (int i = 0; i < runs; ++i) {
    long s = runQuarnics(sb, sb.path("/home/ev/short.list"), event);
    long l = runQuarnics(sb, sb.path("/home/ev/long.list"), event);
    if (s < 0 || l < 0) return 1;
    shortKb.push_back(s);
    longKb.push_back(l);
  }
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  auto show = [&](const char* what, const std::vector<long>& kb) {
    std::printf("quarnics, %s: peak median %.1f MB, min %.1f, max %.1f (%d runs)\n", what,
                median(kb) / 1024.0, *std::min_element(kb.begin(), kb.end()) / 1024.0,
                *std::max_element(kb.begin(), kb.end()) / 1024.0, runs);
  };
  show("log line of 20 bytes", shortKb);
  std::string what = "log line of " + std::to_string(mb) + " MB";
  show(what.c_str(), longKb);
  std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  return 0;
}
