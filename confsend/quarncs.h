// The software configuration sender's driver: compares the collector's new
// file (swconf_HOST.new) in an export directory with the copy last sent
// (swconf_HOST.csv), sends it when it changed or when forced, and keeps the
// sent copy as the new ".csv" only after a successful transmission.
//
// run() returns the exit status: 0, a negative code of ErrorCode, 127 for a
// transmission time-out, or 1 (centre-code step, code conversion, or a
// connection that is not operating).
//
// The agent wrapper is made by `makeRmgLib` and the steps by `makeDiffInfo`,
// `makeCodeCheck` and `makeSendInfo`, so tests can substitute any of them.
// One run per object; not thread-safe.
#ifndef QUARN_CONFSEND_QUARNCS_H
#define QUARN_CONFSEND_QUARNCS_H

#include <memory>
#include <string>

class CQrnRmgLib;
class CDiffInfo;
class CCodeCheck;
class CSendInfo;

class CQuarncs {
 public:
  static constexpr const char* kVersion = "3.5.0-1";

  virtual ~CQuarncs() = default;
  int run(int argc, char** argv);

 protected:
  virtual std::unique_ptr<CQrnRmgLib> makeRmgLib();
  virtual std::unique_ptr<CDiffInfo> makeDiffInfo();
  virtual std::unique_ptr<CCodeCheck> makeCodeCheck();
  virtual std::unique_ptr<CSendInfo> makeSendInfo(CQrnRmgLib& rmg);

 private:
  int send(CQrnRmgLib& rmg, CSendInfo& sender, const std::string& dir, bool force, bool verbose);
  int checkCentre(CQrnRmgLib& rmg, const std::string& newPath);
  int takeForced(const std::string& newPath, const std::string& csvPath,
                 const std::string& copyPath);
  int sendAndKeep(CQrnRmgLib& rmg, CSendInfo& sender, const std::string& copyPath,
                  const std::string& csvPath, bool verbose, double start);
  int endError(int code);
  int endMarkerMissing(const std::string& newPath);
};

#endif  // QUARN_CONFSEND_QUARNCS_H
