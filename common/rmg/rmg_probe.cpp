// rmg_probe: a test program linked against the agent as the senders are. It
// asks the status, opens a period, announces and transfers each file given,
// closes the period, and prints what the wrapper saw:
//   rmg_probe FILE...
// Exit status 0 when every exchange succeeded, 1 otherwise.
#include <cstdio>

#include "rmglib.h"

int main(int argc, char** argv) {
  CQrnRmgLib rmg;
  const int installed = rmg.isVeltaInstalled() ? 1 : 0;
  const int operate = rmg.isOperate() ? 1 : 0;
  std::printf("installed=%d operate=%d status=%d ", installed, operate, rmg.getLastStatus());
  std::printf("id=%s\n", rmg.getMachineID());
  try {
    rmg.startCom();
  } catch (const CQrnRmgLib::FailRM_StartCommException& e) {
    std::printf("start=%d\n", e.code());
    return 1;
  }
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    int rc = rmg.sendNotify(0x40016, nullptr, nullptr);
    if (rc == 0) rc = rmg.sendData(0x4010A, &argv[i], 1, nullptr);
    std::printf("%s=%d %s\n", argv[i], rc, rmg.toString1line());
    failures += rc != 0;
  }
  return failures == 0 ? 0 : 1;  // the destructor closes the period
}
