// Records the session layer writes on its data path and for failures that can happen there.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "../com/log_capture_test_util.h"
#include "session_loopback_util.h"
#include "ses/session_queue_room.h"

using namespace tessera_session;
using namespace session_test;

namespace {

std::chrono::seconds const LIMIT(60);

class SessionLogTextsTest : public LogCaptureTest {
protected:
  SessionLogTextsTest() : LogCaptureTest("session_log_texts") {}

  // True once the log holds the text.
  bool logged(std::string const& arText) {
    return TestServer::eventually([&] { return logText().find(arText) != std::string::npos; });
  }
};

}  // namespace

TEST_F(SessionLogTextsTest, FrameReaderTracesLengths) {
  Watchdog watchdog(LIMIT, "FrameReaderTracesLengths");
  TestServer server;
  Client client(server.mPort);
  Bytes const frame = frameBytes(0, 1, ECHO_REQUEST, echoRequest(Bytes(10, 1)));
  client.sendBytes(frame);
  client.expectFrame();
  EXPECT_TRUE(logged(". Lenght of incoming packet is " + std::to_string(frame.size()) + "."));
  EXPECT_TRUE(logged(". Length of collected input message is " + std::to_string(frame.size()) + "."));
}

// A header whose size is refused cannot be cut any further: the record names the session and the
// reason, and the connection is closed.
TEST_F(SessionLogTextsTest, RefusedFrameIsLoggedAndClosesTheConnection) {
  Watchdog watchdog(LIMIT, "RefusedFrameIsLoggedAndClosesTheConnection");
  TestServer server;
  Client client(server.mPort);
  MessageHeader const header{0, 1, ECHO_REQUEST, 0, 0x8000001};
  Bytes bytes(MessageHeader::SIZE);
  header.write(reinterpret_cast<char*>(bytes.data()));
  client.sendBytes(bytes);
  EXPECT_TRUE(client.waitClosed(10000));
  EXPECT_TRUE(logged(". Exception while handling input: Frame refused: payload size=134217729"));
  std::string const ending = " above the limit " + std::to_string(QueueRoom::HIGH) + ".\n";
  EXPECT_TRUE(logged(". Exception while receiving data: Frame refused: payload size=134217729"));
  EXPECT_TRUE(logged("Exception while handling input: Frame refused: payload size=134217729 inflate size=0" + ending))
      << logText();
  EXPECT_EQ(std::string::npos, logText().find("..\n")) << logText();
}

// A walk whose callback throws for one session goes on with the next.
TEST_F(SessionLogTextsTest, FailingWalkCallbackIsLoggedAndTheWalkGoesOn) {
  Watchdog watchdog(LIMIT, "FailingWalkCallbackIsLoggedAndTheWalkGoesOn");
  TestServer server;
  Client first(server.mPort);
  openSession(first, 1);
  Client second(server.mPort);
  openSession(second, 1);
  int calls = 0;
  EXPECT_FALSE(server.manager().loopSessions(
      [](Connection&, void* apCalls) -> bool {
        if (++*static_cast<int*>(apCalls) == 1) throw std::runtime_error("walk");
        return false;
      },
      &calls));
  EXPECT_EQ(2, calls);
  EXPECT_TRUE(logged("SessionManagerImpl::LoopSession: Callback failed."));
}
