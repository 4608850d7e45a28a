// The real TesseraServer with its wall clock stepped forward and back while clients work, as NTP
// or a resumed virtual machine does: no timeout of the server moves with it. Connections without
// a session and half-received frames keep their 60 s, a slow reader keeps its 65.5 s without
// progress, and requests that wait for output room go on as soon as there is room.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "com/common_cluster_change_set.h"
#include "server_client.h"
#include "stepped_clock.h"

using namespace server_test;
using session_test::Bytes;
using session_test::echoRequest;
using session_test::FRAME_WAIT_MS;
using session_test::frameBytes;
using stepped_clock::SECOND;

namespace {

std::int64_t const DAY = 86400 * SECOND;

// A server whose wall clock the test steps.
class SteppedServer {
public:
  SteppedServer(std::string const& arName, std::string const& arConfig)
      : mFolder(arName), mClock(mFolder.path("clock")), mServer(writeConfig(mFolder, arConfig), nullptr, environment()) {}

  Folder mFolder;
  stepped_clock::ClockFile mClock;
  RunningServer mServer;

private:
  static Folder const& writeConfig(Folder const& arFolder, std::string const& arConfig) {
    arFolder.write("tessera.config.tessera", arConfig);
    return arFolder;
  }
  std::vector<std::string> environment() const {
    return {"LD_PRELOAD=" + std::string(STEPPED_CLOCK_PRELOAD), mClock.environment()};
  }
};

// The server has closed the connection: its end of stream is there to be read (without waiting).
bool closedByServer(Client& arClient) {
  pollfd descriptor{arClient.mSocket, POLLIN | POLLRDHUP, 0};
  if (::poll(&descriptor, 1, 0) <= 0) return false;
  char byte = 0;
  return ::recv(arClient.mSocket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

// A round trip of a small Echo: every timer the reactor had due when the request came has run.
void echoRoundTrip(Client& arClient, std::uint32_t aToken) {
  EchoEvent echo;
  echo.mData.assign(16, 7);
  arClient.send(aToken, ECHO_REQUEST, requestBody(echo));
  Frame const reply = arClient.expectFrame();
  EXPECT_EQ(static_cast<unsigned int>(ECHO_RESPONSE), reply.mHeader.mNumber);
  EXPECT_EQ(aToken, reply.mHeader.mToken);
}

// The bytes waiting in the client's receive buffer.
int unread(Client& arClient) {
  int count = 0;
  ::ioctl(arClient.mSocket, FIONREAD, &count);
  return count;
}

// Waits until the server has filled what the client's socket takes and sends no more: what it
// sends from now on waits for the client to read.
bool waitUntilFull(Client& arClient) {
  auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(FRAME_WAIT_MS);
  int last = -1;
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < end) {
    int const now = unread(arClient);
    if (now != last) {
      last = now;
      since = std::chrono::steady_clock::now();
    } else if (now > 0 && std::chrono::steady_clock::now() - since > std::chrono::seconds(1)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A client with a small receive buffer, so that the server's output soon waits for it.
std::unique_ptr<Client> slowReader(unsigned short aPort) {
  std::unique_ptr<Client> client(new Client(aPort));
  int size = 64 * 1024;
  ::setsockopt(client->mSocket, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  return client;
}

// A cluster of aResources resources with a value of 16 KiB each that does not compress.
std::vector<signed char> bigCluster(tessera_cluster::ClusterCode const& arCode, unsigned short aResources) {
  tessera_cluster::ClusterChangeSet set(arCode, 1);
  std::mt19937 random(5);
  std::vector<signed char> value(16 * 1024);
  for (unsigned short i = 1; i <= aResources; ++i) {
    set.createResource(i);
    for (signed char& byte : value) byte = static_cast<signed char>(random());
    set.setValue(i, value.data(), static_cast<unsigned int>(value.size()));
  }
  return streamOf(set);
}

}  // namespace

// A connection that has sent nothing, and one whose frame has begun and stopped, are closed after
// their time (60 s, or what the test configuration sets), measured from the accept and from the
// last byte, wherever the wall clock goes meanwhile: a step forward closes neither at once, a step
// back holds neither beyond its time.
TEST(ServerClockStep, ConnectionsWithoutSessionOrWithAHalfFrameKeepTheirTimeAcrossSteps) {
  session_test::Watchdog watchdog(std::chrono::seconds(300), "connection timers across steps");
  struct Case {
    std::int64_t mStep;
    unsigned long mFirstFrameMs;  // 0: the server's 60 s
  };
  for (Case const& c : {Case{600 * SECOND, 0}, Case{3600 * SECOND, 0}, Case{-DAY, 2000}, Case{-4 * SECOND, 2000}}) {
    SCOPED_TRACE("step of " + std::to_string(c.mStep / SECOND) + " s");
    std::string config = CONFIG;
    if (c.mFirstFrameMs != 0) config += "test_session_firstFrameMs=" + std::to_string(c.mFirstFrameMs) + "\n";
    SteppedServer stepped("clock_step_timers", config);
    RunningServer& server = stepped.mServer;
    server.expectStarted();
    Client silent(server.mPort);
    Client halfFrame(server.mPort);
    Bytes const frame = frameBytes(0, 1, ECHO_REQUEST, echoRequest(Bytes(300000, 4)));
    halfFrame.sendBytes(Bytes(frame.begin(), frame.begin() + 1000));
    Client probe(server.mPort);
    session_test::openSession(probe, 1);
    // The probe was accepted after the others, and its frame read after the half frame was.
    echoRoundTrip(probe, 2);
    stepped.mClock.step(c.mStep);
    if (c.mFirstFrameMs == 0) {
      // Every timer due by the wall clock has run by the time the next frames are answered.
      echoRoundTrip(probe, 3);
      echoRoundTrip(probe, 4);
      EXPECT_FALSE(closedByServer(silent)) << "a step of the wall clock closed a connection without session";
      EXPECT_FALSE(closedByServer(halfFrame)) << "a step of the wall clock closed a connection with a half frame";
    } else {
      // Closed after its own time, not the step's.
      EXPECT_TRUE(silent.waitClosed(FRAME_WAIT_MS)) << "a step of the wall clock held a connection without session";
    }
    // The connection with a session stays.
    echoRoundTrip(probe, 5);
    EXPECT_EQ(0, server.quit());
  }
}

// A client slow to read has a large reply in the middle of its frame: steps of the wall clock,
// forward and back, are no time without progress, and the client gets the whole reply.
TEST(ServerClockStep, SlowReaderIsNotCutByAStepOfTheWallClock) {
  session_test::Watchdog watchdog(std::chrono::seconds(300), "slow reader across steps");
  SteppedServer stepped("clock_step_reader", CONFIG);
  RunningServer& server = stepped.mServer;
  server.expectStarted();
  std::unique_ptr<Client> reader = slowReader(server.mPort);
  session_test::openSession(*reader, 1);
  // Data that does not compress, so that the reply is as large as its frame.
  Bytes data(16 << 20);
  std::mt19937 random(3);
  for (unsigned char& byte : data) byte = static_cast<unsigned char>(random());
  reader->send(2, ECHO_REQUEST, echoRequest(data));
  ASSERT_TRUE(waitUntilFull(*reader));
  Client probe(server.mPort);
  session_test::openSession(probe, 1);
  std::uint32_t token = 1;
  for (std::int64_t const step : {600 * SECOND, -DAY, -4 * SECOND, DAY}) {
    SCOPED_TRACE("step of " + std::to_string(step / SECOND) + " s");
    stepped.mClock.step(step);
    // The Out thread looks at its socket every 100 ms; a step it took for 65.5 s without progress
    // cuts the connection at its next look. Seconds of it, with others served meanwhile.
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) echoRoundTrip(probe, ++token);
  }
  Frame reply;
  ASSERT_TRUE(reader->read(reply)) << "the slow reader's connection was cut";
  EXPECT_EQ(static_cast<unsigned int>(ECHO_RESPONSE), reply.mHeader.mNumber);
  EXPECT_EQ(2u, reply.mHeader.mToken);
  EXPECT_EQ(data.size(), session_test::decodeReply<EchoEvent>(reply)->mData.size());
  EXPECT_EQ(0, server.quit());
}

// A client that does not read has pipelined reads of a large cluster beyond its output room: the
// reads wait for room, and go on as soon as the client has taken its output, whatever the wall
// clock did meanwhile.
TEST(ServerClockStep, RequestsWaitingForOutputRoomGoOnAcrossSteps) {
  session_test::Watchdog watchdog(std::chrono::seconds(300), "waiting requests across steps");
  SteppedServer stepped("clock_step_requests", CONFIG + "test_session_outputBoundMiB=16\n");
  RunningServer& server = stepped.mServer;
  server.expectStarted();
  tessera_cluster::ClusterCode const code(0x45, 0x303);
  {
    WriteSession writer(server.mPort);
    writer.commit({bigCluster(code, 128)});
  }
  GetClusterNewEvent get;
  get.mClusterCode = codeBytes(code);
  Bytes const request = requestBody(get);
  int const REQUESTS = 24;  // of 2 MiB each, three times the bound
  std::unique_ptr<Client> reader = slowReader(server.mPort);
  for (int token = 1; token <= REQUESTS; ++token) reader->send(std::uint32_t(token), GET_CLUSTER_NEW_REQUEST, request);
  ASSERT_TRUE(waitUntilFull(*reader));
  // Forward first: a wait on the wall clock given a deadline from the stepped clock then lasts
  // the step, as one begun before a step back does.
  std::int64_t const steps[] = {600 * SECOND, -DAY};
  int answered = 0;
  for (std::int64_t const step : steps) {
    stepped.mClock.step(step);
    // Nothing more is sent: only the server's own looks at its output room let the reads on.
    for (int i = 0; i < REQUESTS / 2; ++i) {
      Frame reply;
      ASSERT_TRUE(reader->read(reply)) << "reply " << answered + 1 << " did not come after a step of "
                                        << step / SECOND << " s";
      EXPECT_EQ(static_cast<unsigned int>(GET_CLUSTER_NEW_RESPONSE), reply.mHeader.mNumber);
      EXPECT_EQ(std::uint32_t(++answered), reply.mHeader.mToken);
    }
  }
  EXPECT_EQ(REQUESTS, answered);
  EXPECT_EQ(0, server.quit());
}
