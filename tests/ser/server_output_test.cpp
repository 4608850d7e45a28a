// The real TesseraServer when whatever reads its standard output goes away.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server_client.h"

using namespace server_test;

// The pipe into the reader of standard output closes: console commands still run (the log
// shows the failed writes), clients are still served, "quit" ends with 0 and a complete guard
// file, and the next start is clean.
TEST(ServerOutput, ClosedStandardOutputDoesNotEndTheServer) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "closed standard output");
  Folder folder("stdout");
  folder.write("tessera.config.tessera", CONFIG);
  {
    RunningServer server(folder);
    server.expectStarted();
    server.mProcess.closeOutput();
    server.mProcess.send("print port");
    server.mProcess.send("help");
    for (int i = 0; i < 200 && folder.read("tessera.log.tessera").find("Failed to write to standard output.") ==
                                   std::string::npos;
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(std::string::npos, folder.read("tessera.log.tessera").find("Failed to write to standard output."));
    {
      Client client(server.mPort);
      EchoEvent echo;
      echo.mData.assign(5, 'x');
      client.send(1, ECHO_REQUEST, requestBody(echo));
      Frame reply;
      ASSERT_TRUE(client.read(reply, 20000));
      EXPECT_EQ(static_cast<unsigned int>(ECHO_RESPONSE), reply.mHeader.mNumber);
    }
    server.mProcess.send("print port");
    EXPECT_EQ(0, server.quit());
    std::vector<long> const lines = guardLines(folder);
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ(server.mPort, lines[2]);
    EXPECT_EQ(0, lines[3]);
    EXPECT_EQ(0, lines[4]);
    // The log went on after the failed writes.
    EXPECT_NE(std::string::npos, folder.read("tessera.log.tessera").find("Wrote end status to guard file."));
  }
  RunningServer again(folder);
  again.expectStarted();
  EXPECT_EQ(0, again.quit());
}
