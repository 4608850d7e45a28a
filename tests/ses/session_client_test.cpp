// The client side of a connection: a Connection connects to a server and both ends speak
// frames, with each side acknowledging what it received.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "ses/session_manager_impl.h"
#include "session_loopback_util.h"

using namespace session_test;
using namespace tessera_session;

namespace {

// An echo request as a client sends it.
class EchoCall : public AbstractFunction {
public:
  // Hands the base class the request number and the number of the reply it expects. The bytes are
  // copied into signed chars, the element type putRequest writes from.
  explicit EchoCall(Bytes const& arData) : AbstractFunction(ECHO_REQUEST, ECHO_RESPONSE), mData(arData.begin(), arData.end()) {}

protected:
  void putRequest(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mData); }

private:
  std::vector<signed char> mData;
};

// A client session that records the frames it receives.
class ClientConnection : public Connection {
public:
  explicit ClientConnection(SessionManagerImpl* apManager) : Connection(apManager) {}
  // Finalizes here, while mMutex and mFrames still exist and handleInput still dispatches to this
  // class. Left to the base destructor, input arriving meanwhile would no longer have this
  // object's members to go to.
  ~ClientConnection() override { finalize(nullptr); }

  void handleDisconnect() override {}
  void handleInput(std::uint64_t, MessageHeader const& arHeader, ACE_Message_Block const&,
                   tessera_utilities::DataBuffer& arBuffer) override {
    // The test thread reads mFrames through frames() while input is being recorded, so both sides
    // take the lock. The body is copied out of arBuffer, so a recorded frame does not depend on
    // that buffer later.
    std::lock_guard<std::mutex> lock(mMutex);
    Frame frame;
    frame.mHeader = arHeader;
    frame.mBody = bodyOf(arBuffer);
    mFrames.push_back(frame);
  }
  // Returns a copy made under the lock, so the caller can walk it while further frames are
  // recorded.
  std::vector<Frame> frames() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFrames;
  }

private:
  std::mutex mMutex;
  std::vector<Frame> mFrames;
};

}  // namespace

TEST(SessionClientTest, ClientConnectionTalksToTheServer) {
  Watchdog watchdog(std::chrono::seconds(60), "ClientConnectionTalksToTheServer");
  TestServer server;
  SessionManagerImpl clientSide;
  clientSide.start();
  {
    // The inner scope destroys the client, which finalizes its connection, before clientSide
    // itself is finalized below.
    ClientConnection client(&clientSide);
    client.connect(Address{"127.0.0.1", server.mPort});
    EXPECT_TRUE(TestServer::eventually([&] { return client.isConnected(); }));
    // Each request carries its own token as its single data byte. Reply i must therefore show i +
    // 1 both in its header and in its data, which proves order and content together: frames[2] has
    // token 3 and byte 3.
    for (std::uint32_t token = 1; token <= 3; ++token) {
      EchoCall call(Bytes{static_cast<unsigned char>(token)});
      client.sendMessage(token, call);
    }
    EXPECT_TRUE(TestServer::eventually([&] { return client.frames().size() == 3; }));
    std::vector<Frame> const frames = client.frames();
    for (std::uint32_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(ECHO_RESPONSE, frames[i].mHeader.mNumber);
      EXPECT_EQ(i + 1, frames[i].mHeader.mToken);
      EXPECT_EQ(i + 1, decodeReply<EchoEvent>(frames[i])->mData.at(0));
    }
    // The server's replies are acknowledged by the client's next frame.
    EchoCall last(Bytes{9});
    client.sendMessage(4, last);
    EXPECT_TRUE(TestServer::eventually([&] { return client.frames().size() == 4; }));
    EXPECT_EQ(4u, client.getLastTokenOut());
    // The server acknowledges each request with its reply.
    EXPECT_EQ(4u, client.getLastTokenIn());
    client.disconnect();
    // The state is polled, since the disconnect need not be complete when the call returns. Only
    // then is the second connect tried.
    EXPECT_TRUE(TestServer::eventually([&] { return client.getState() == Connection::ErrorState; }));
    // A client connection is connected once.
    EXPECT_THROW(client.connect(Address{"127.0.0.1", server.mPort}), tessera_utilities::AssertException);
  }
  clientSide.finalize();
}

TEST(SessionClientTest, ConnectFailsWithoutAServer) {
  Watchdog watchdog(std::chrono::seconds(120), "ConnectFailsWithoutAServer");
  // Binding with port 0 lets the system pick a free port, and getsockname reads it back. The probe
  // stays open until the end of the test so that nobody else can get the port and start listening
  // on it.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  unsigned short const closedPort = ntohs(address.sin_port);  // bound, never listening
  SessionManagerImpl clientSide;
  clientSide.start();
  // The attempt count is static and so shared by all connections in the process. It is lowered to
  // bound the retries and put back below; EXPECT_THROW does not leave the test on failure, so the
  // restoring line is still reached.
  std::uint32_t const attempts = Connection::msConnectAttempts;
  Connection::msConnectAttempts = 4;
  {
    ClientConnection client(&clientSide);
    EXPECT_THROW(client.connect(Address{"127.0.0.1", closedPort}), tessera_utilities::ConnectionException);
    // A null host must end in the same exception type as a refused connection.
    EXPECT_THROW(client.connect(Address{nullptr, 1}), tessera_utilities::ConnectionException);
  }
  Connection::msConnectAttempts = attempts;
  clientSide.finalize();
  ::close(probe);
}
