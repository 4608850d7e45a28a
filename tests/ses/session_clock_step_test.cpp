// The session manager with this program's wall clock stepped back and forth: a frame that stops
// coming and a connection that sends nothing are closed after their own time, measured on the
// monotonic clock, wherever the wall clock goes meanwhile. (That a step forward closes neither at
// once is shown with the real server's 60 s, in ser/server_clock_step_test.cpp.)
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "ses/session_connection_impl.h"
#include "session_loopback_util.h"
#include "stepped_clock.h"

using namespace tessera_session;
using namespace session_test;
using stepped_clock::SECOND;

namespace {

// Sets the times after which a connection without a frame, and a frame that gets no byte, end
// their connection; restores them and the wall clock.
class ShortTimes {
public:
  explicit ShortTimes(unsigned long aMs) {
    Connection::msStallMs = aMs;
    ConnectionImpl::msFirstFrameMs = aMs;
  }
  ~ShortTimes() {
    Connection::msStallMs = Connection::STALL_MS;
    ConnectionImpl::msFirstFrameMs = ConnectionImpl::FIRST_FRAME_MS;
    stepped_clock::step(-stepped_clock::offset());
  }
};

// The session manager has the client's partial frame.
bool collecting(TestServer& arServer) {
  struct Find : SessionManager::Loop {
    bool mFound = false;
    bool visit(Connection& arSession) override {
      mFound = mFound || arSession.collectingCapacity() != 0;
      return false;
    }
  } find;
  arServer.manager().loopSessions(find);
  return find.mFound;
}

}  // namespace

TEST(SessionClockStep, SilentConnectionAndHalfFrameEndAfterTheirOwnTimeWhateverTheWallClockDoes) {
  Watchdog watchdog(std::chrono::seconds(300), "SilentConnectionAndHalfFrame");
  unsigned long const ms = 2000;
  for (std::int64_t const step : {-86400 * SECOND, -30 * SECOND, 86400 * SECOND}) {
    SCOPED_TRACE("step of " + std::to_string(step / SECOND) + " s");
    ShortTimes times(ms);
    TestServer server;
    Client silent(server.mPort);
    Client halfFrame(server.mPort);
    Bytes const frame = frameBytes(0, 1, ECHO_REQUEST, echoRequest(Bytes(300000, 4)));
    halfFrame.sendBytes(Bytes(frame.begin(), frame.begin() + 1000));
    ASSERT_TRUE(TestServer::eventually([&] { return collecting(server); }));
    stepped_clock::step(step);
    // Both are closed after their time: a step back does not hold them for the step.
    EXPECT_TRUE(halfFrame.waitClosed(FRAME_WAIT_MS)) << "a half frame was kept";
    EXPECT_TRUE(silent.waitClosed(FRAME_WAIT_MS)) << "a connection without a frame was kept";
    // Another connection is served as before.
    Client other(server.mPort);
    EXPECT_NE(0u, openSession(other, 1));
  }
}

// The stall rule looks at a frame one stall time after its first bytes, and again one stall time
// after the last byte it saw. A step of the wall clock between a byte and that look is no time
// without a byte.
TEST(SessionClockStep, FrameThatKeepsComingIsKeptAcrossSteps) {
  Watchdog watchdog(std::chrono::seconds(300), "FrameThatKeepsComing");
  unsigned long const ms = 10000;
  for (std::int64_t const step : {-86400 * SECOND, 600 * SECOND}) {
    SCOPED_TRACE("step of " + std::to_string(step / SECOND) + " s");
    ShortTimes times(ms);
    TestServer server;
    Client client(server.mPort);
    // With a session, so that only the stall rule applies.
    openSession(client, 1);
    Bytes const frame = frameBytes(client.mLastToken, 2, ECHO_REQUEST, echoRequest(Bytes(300000, 4)));
    // The first look comes a stall time after the head, and finds the middle a half stall time
    // old, read before the step; the rest comes after that look and well before the next one.
    // Pacing of the client under test, not a wait for the server.
    try {
      client.sendBytes(Bytes(frame.begin(), frame.begin() + 1000));
      std::this_thread::sleep_for(std::chrono::milliseconds(ms / 2));
      client.sendBytes(Bytes(frame.begin() + 1000, frame.begin() + 2000));
      std::this_thread::sleep_for(std::chrono::milliseconds(ms / 4));
      stepped_clock::step(step);
      std::this_thread::sleep_for(std::chrono::milliseconds(ms / 2));
      client.sendBytes(Bytes(frame.begin() + 2000, frame.end()));
    } catch (std::exception const&) {
      ADD_FAILURE() << "a frame that kept coming was cut";
      continue;
    }
    Frame reply;
    EXPECT_TRUE(client.read(reply)) << "a frame that kept coming was cut";
    EXPECT_EQ(static_cast<unsigned int>(ECHO_RESPONSE), reply.mHeader.mNumber);
  }
}
