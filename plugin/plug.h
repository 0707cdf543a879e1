// CQuarnPlug: what the two entry points of libquarnplug do.
//
// getSInfo runs the collector quarncc on the export directory and hands back
// the path of the file it wrote; sendSOrder starts the sending script
// scsend_lib.sh in the background for the orders that ask for it. The
// protected operations are the library's only contacts with the outside
// (the collector, "uname -n", the sending script, the agent's status).
//
// No state is kept between calls. One object per call; several calls may run
// in different threads at once (see quarnplug.h for the results).
#ifndef QUARN_PLUGIN_PLUG_H
#define QUARN_PLUGIN_PLUG_H

#include <string>

class CQuarnPlug {
 public:
  virtual ~CQuarnPlug();

  /// RMG_GetSInfo; never throws.
  int getSInfo(char* first, char* path, char* third);
  /// RMG_SendSOrder; never throws.
  int sendSOrder(const void* request, int order);

 protected:
  /// Runs quarncc on the export directory and waits for it (with a limit):
  /// 0 done, 23 it refused because another collector or a sender runs, -1
  /// any other failure.
  virtual int runCollector();
  /// The first line of "uname -n" without its line end: 0, or -622 when the
  /// command cannot be run or its output cannot be read.
  virtual int readHostName(std::string& host);
  /// Starts the sending script in the background: 0, or -1.
  virtual int startScript();
  /// Whether the agent reports the connection as operating; throws an int
  /// when the connection wrapper fails.
  virtual bool isOperate();
};

#endif  // QUARN_PLUGIN_PLUG_H
