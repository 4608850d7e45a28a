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

// Nobody reads the pipe of standard output: 300 help texts fill it long before "quit" comes.
// The console gives up on output that does not move, so "quit" is read and the stop, which
// writes "Main end.", ends the process with a complete guard file.
TEST(ServerOutput, FullStandardOutputDoesNotHoldUpQuit) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "full standard output");
  Folder folder("fullout");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  server.mProcess.holdOutput();
  for (int i = 0; i < 300; ++i) server.mProcess.send("help");
  server.mProcess.send("quit");
  EXPECT_EQ(0, server.mProcess.wait(40000));
  std::vector<long> const lines = guardLines(folder);
  ASSERT_EQ(5u, lines.size());
  EXPECT_EQ(0, lines[3]);
  EXPECT_EQ(0, lines[4]);
  EXPECT_NE(std::string::npos, folder.read("tessera.log.tessera").find("console output is dropped"));
}

namespace {

void closeStandardOutput() { ::close(1); }
void closeStandardError() { ::close(2); }

// Where the descriptor of the process leads, or "" when it is not open.
std::string descriptorTarget(pid_t aPid, int aDescriptor) {
  char target[4096];
  std::string const link = "/proc/" + std::to_string(aPid) + "/fd/" + std::to_string(aDescriptor);
  ssize_t const length = ::readlink(link.c_str(), target, sizeof(target) - 1);
  return length <= 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

}  // namespace

// A server started with standard output or error closed finds /dev/null there, not its log
// file, so that console text never lands in the log.
TEST(ServerOutput, ClosedStandardDescriptorsAtStartLeadToDevNull) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "closed standard descriptors");
  struct Case {
    int mDescriptor;
    ServerProcess::ChildSetup mSetup;
  };
  for (Case const& c : {Case{1, closeStandardOutput}, Case{2, closeStandardError}}) {
    SCOPED_TRACE("descriptor " + std::to_string(c.mDescriptor));
    Folder folder("closedfd");
    folder.write("tessera.config.tessera", CONFIG);
    RunningServer server(folder, c.mSetup);
    // Started once the guard file holds the port; the prompt may go nowhere.
    for (int i = 0; i < 1000 && guardLines(folder).size() < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<long> const lines = guardLines(folder);
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("/dev/null", descriptorTarget(server.mProcess.pid(), c.mDescriptor));
    Client client(static_cast<unsigned short>(lines[2]));
    EchoEvent echo;
    echo.mData.assign(5, 'x');
    client.send(1, ECHO_REQUEST, requestBody(echo));
    Frame reply;
    EXPECT_TRUE(client.read(reply, 20000));
    server.mProcess.send("help");
    server.mProcess.send("quit");
    EXPECT_EQ(0, server.mProcess.wait());
    std::string const log = folder.read("tessera.log.tessera");
    EXPECT_EQ(std::string::npos, log.find("Waiting for input?"));
    EXPECT_EQ(std::string::npos, log.find("Prints this text."));
  }
}
