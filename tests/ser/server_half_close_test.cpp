// The real TesseraServer and a client that shuts down its sending side right after its requests:
// what arrived before is answered, then the server closes the connection.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server_client.h"

using namespace server_test;

namespace {

int const REPLY_MS = 20000;

struct Case {
  char const* mName;
  int mEchoes;             // Echo requests sent before the half-close
  std::size_t mEchoSize;   // bytes of each
};

}  // namespace

// Each client sends AAA and its Echo requests and shuts down its sending side at once, before it
// reads anything: every request is answered in order, then the server closes the connection.
TEST(ServerHalfClose, RequestsBeforeTheHalfCloseAreAnsweredThenTheServerCloses) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "half close");
  Folder folder("halfclose");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  // Keeps the server running while the others come and go.
  Client keeper(server.mPort);
  std::uint32_t keeperToken = 0;
  session_test::openSession(keeper, ++keeperToken);
  Case const cases[] = {
      {"nothing sent", 0, 0},
      {"one request", 1, 16},
      {"several requests", 10, 100},
      {"large requests", 3, std::size_t(1) << 20},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mName);
    Client client(server.mPort);
    AAAEvent aaa;
    client.send(1, AAA_REQUEST, requestBody(aaa));
    for (int i = 0; i < c.mEchoes; ++i) {
      EchoEvent echo;
      echo.mData.assign(c.mEchoSize, static_cast<signed char>(i));
      client.send(std::uint32_t(2 + i), ECHO_REQUEST, requestBody(echo));
    }
    ASSERT_EQ(0, ::shutdown(client.mSocket, SHUT_WR));
    Frame reply;
    ASSERT_TRUE(client.read(reply, REPLY_MS)) << "no answer to AAA";
    EXPECT_EQ(static_cast<unsigned int>(AAA_RESPONSE), reply.mHeader.mNumber);
    for (int i = 0; i < c.mEchoes; ++i) {
      if (!client.read(reply, REPLY_MS)) {
        ADD_FAILURE() << "no answer to Echo " << i;
        break;
      }
      EXPECT_EQ(static_cast<unsigned int>(ECHO_RESPONSE), reply.mHeader.mNumber);
      EXPECT_EQ(std::uint32_t(2 + i), reply.mHeader.mToken);
      EXPECT_EQ(c.mEchoSize, decodeReply<EchoEvent>(reply)->mData.size());
    }
    EXPECT_TRUE(client.waitClosed(REPLY_MS)) << "the server kept the connection open";
  }
  // The session that stayed is served as before.
  EchoEvent echo;
  echo.mData.assign(8, 1);
  keeper.send(++keeperToken, ECHO_REQUEST, requestBody(echo));
  Frame reply;
  EXPECT_TRUE(keeper.read(reply, REPLY_MS));
  EXPECT_EQ(0, server.quit());
}
