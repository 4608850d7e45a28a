// The real TesseraServer started with the failing-call layer preloaded (failing_calls.h), armed by
// TESSERA_FAILING_CALL, and, when a start file is named, counting calls only once the test has
// created that file. Needs TESSERA_SERVER_PROGRAM and FAILING_CALLS_PRELOAD.
#ifndef TESTS_SER_SERVER_FAILING_SERVER_H
#define TESTS_SER_SERVER_FAILING_SERVER_H

#include <stdlib.h>

#include <fstream>
#include <memory>
#include <string>

#include "server_process.h"

namespace server_test {

// A server whose arFailing call fails (the form of TESSERA_FAILING_CALL); an empty arFailing
// starts it without the layer.
inline std::unique_ptr<RunningServer> startFailing(Folder const& arFolder, std::string const& arFailing,
                                                   std::string const& arStartFile = std::string()) {
  if (arFailing.empty()) return std::unique_ptr<RunningServer>(new RunningServer(arFolder));
  // The child takes the environment as it is at the fork.
  ::setenv("LD_PRELOAD", FAILING_CALLS_PRELOAD, 1);
  ::setenv("TESSERA_FAILING_CALL", arFailing.c_str(), 1);
  if (!arStartFile.empty()) ::setenv("TESSERA_FAILING_CALL_FROM", arStartFile.c_str(), 1);
  std::unique_ptr<RunningServer> server(new RunningServer(arFolder));
  ::unsetenv("LD_PRELOAD");
  ::unsetenv("TESSERA_FAILING_CALL");
  ::unsetenv("TESSERA_FAILING_CALL_FROM");
  return server;
}

// From now on the calls of the server started with arStartFile count.
inline void startFailing(std::string const& arStartFile) { std::ofstream(arStartFile.c_str()) << "start\n"; }

}  // namespace server_test

#endif
