// The real TesseraServer and a client that shuts down its sending side right after its requests:
// what arrived before is answered, then the server closes the connection.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/common_cluster_change_set.h"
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

// A request owes exactly the replies it gets. A half-closed client gets the EndTransaction reply
// of a commit that follows a refused update (whose empty reply is followed by an exception
// reply), and a NullRequest, which gets no reply, does not keep the connection open.
TEST(ServerHalfClose, EveryReplyOwedArrivesAndNoneMore) {
  session_test::Watchdog watchdog(std::chrono::seconds(180), "replies owed");
  Folder folder("halfclose_owed");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  Client keeper(server.mPort);
  session_test::openSession(keeper, 1);
  tessera_cluster::ClusterCode const code(0x45, 0x6);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A refused update, then a valid commit, all sent before the half-close.
    {
      Client client(server.mPort);
      std::uint32_t token = 0;
      AskTransactionEvent askTransaction;
      askTransaction.mKind = 1;
      client.send(++token, ASK_TRANSACTION_REQUEST, requestBody(askTransaction));
      UpdateClusterEvent malformed;
      malformed.mChangeSet.assign(7, 1);
      client.send(++token, UPDATE_CLUSTER_REQUEST, requestBody(malformed));
      UpdateClusterEvent update;
      update.mChangeSet = changeSet(code, static_cast<unsigned short>(1 + round));
      client.send(++token, UPDATE_CLUSTER_REQUEST, requestBody(update));
      AcceptCommitEvent accept;
      client.send(++token, ACCEPT_COMMIT_REQUEST, requestBody(accept));
      EndTransactionEvent end;
      std::uint32_t const endToken = ++token;
      client.send(endToken, END_TRANSACTION_REQUEST, requestBody(end));
      ASSERT_EQ(0, ::shutdown(client.mSocket, SHUT_WR));
      Frame reply;
      bool ended = false;
      while (!ended && client.read(reply, REPLY_MS)) {
        ended = reply.mHeader.mToken == endToken;
      }
      ASSERT_TRUE(ended) << "no EndTransaction reply";
      EXPECT_EQ(static_cast<unsigned int>(END_TRANSACTION_RESPONSE), reply.mHeader.mNumber);
      EXPECT_TRUE(client.waitClosed(REPLY_MS)) << "the server kept the connection open";
    }
    // A NullRequest and an Echo: the Echo is answered and the connection closed, without
    // waiting for a reply that the NullRequest never gets.
    {
      Client client(server.mPort);
      NullEvent nothing;
      client.send(1, NULL_REQUEST, requestBody(nothing));
      EchoEvent echo;
      echo.mData.assign(8, 2);
      client.send(2, ECHO_REQUEST, requestBody(echo));
      ASSERT_EQ(0, ::shutdown(client.mSocket, SHUT_WR));
      Frame reply;
      ASSERT_TRUE(client.read(reply, REPLY_MS));
      EXPECT_EQ(static_cast<unsigned int>(ECHO_RESPONSE), reply.mHeader.mNumber);
      // Well below the ten seconds after which an idle connection would be looked at again.
      EXPECT_TRUE(client.waitClosed(5000)) << "the NullRequest kept the connection open";
    }
    // Only a NullRequest.
    {
      Client client(server.mPort);
      NullEvent nothing;
      client.send(1, NULL_REQUEST, requestBody(nothing));
      ASSERT_EQ(0, ::shutdown(client.mSocket, SHUT_WR));
      EXPECT_TRUE(client.waitClosed(5000)) << "the NullRequest kept the connection open";
    }
  }
  EXPECT_EQ(0, server.quit());
}
