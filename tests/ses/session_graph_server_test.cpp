// Sessions served through the journal: the server's graph server hands every request to the
// journal manager, whose thread answers through the session.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "../jou/journal_test_doubles.h"
#include "../jou/journal_test_files.h"
#include "jou/journal_manager.h"
#include "ser/server_graph_server.h"
#include "session_loopback_util.h"

using session_test::Client;
using session_test::decodeReply;
using session_test::Frame;
using session_test::TestServer;
using namespace tessera_session;

namespace {

class GraphServerTest : public ::testing::Test {
protected:
  GraphServerTest()
      : mWatchdog(std::chrono::seconds(60), "graph server test"),
        mFiles("session_graph_server"),
        mJournal(tessera_utilities::ProxyT<server_namespace::Core>(), mBackend, 0, mFiles.path("journal")),
        mFactory(tessera_utilities::ProxyT<server_namespace::Core>(), mJournal),
        mpManager(SessionManager::newSessionManager()) {
    mJournal.initialize();
    mpManager->setFactory(&mFactory);
    mpManager->start();
    std::string const host = "127.0.0.1";
    mPort = mpManager->acceptStart(0, &host);
  }
  ~GraphServerTest() override {
    mpManager->stop();
    mpManager->finalize();
    mpManager.reset();
    mJournal.finalize();
  }

  session_test::Watchdog mWatchdog;
  JournalFiles mFiles;
  RecordingBackend mBackend;
  journal_management::Manager mJournal;
  server_namespace::GraphServerFactory mFactory;
  std::unique_ptr<SessionManager> mpManager;
  unsigned short mPort = 0;
};

}  // namespace

TEST_F(GraphServerTest, RequestsReachTheJournalAndItsRepliesTheClient) {
  std::size_t const openBefore = server_namespace::SessionBase::countOpenSessions();
  Client client(mPort);
  unsigned int const id = session_test::openSession(client, 1);
  EXPECT_NE(0u, id);
  // The session registers itself on its own thread, around the reply to the open.
  EXPECT_TRUE(TestServer::eventually(
      [&] { return server_namespace::SessionBase::countOpenSessions() == openBefore + 1; }));

  client.send(2, ECHO_REQUEST, session_test::echoRequest({'h', 'i'}));
  Frame const echo = client.expectFrame();
  EXPECT_EQ(ECHO_RESPONSE, echo.mHeader.mNumber);
  EXPECT_EQ(2u, decodeReply<EchoEvent>(echo)->mData.size());

  UpdateClusterEvent update;
  update.mChangeSet = {'c', 's'};
  client.send(3, UPDATE_CLUSTER_REQUEST, session_test::requestBody(update));
  Frame const empty = client.expectFrame();
  EXPECT_EQ(NULL_RESPONSE, empty.mHeader.mNumber);
  EXPECT_EQ(3u, empty.mHeader.mToken);
  EXPECT_TRUE(TestServer::eventually([&] {
    for (std::string const& call : mBackend.calls()) {
      if (call == "updateCommit cs") return true;
    }
    return false;
  }));

  CloseClientSessionEvent close;
  client.send(4, CLOSE_CLIENT_SESSION_REQUEST, session_test::requestBody(close));
  EXPECT_EQ(CLOSE_CLIENT_SESSION_RESPONSE, client.expectFrame().mHeader.mNumber);
  EXPECT_TRUE(TestServer::eventually(
      [&] { return server_namespace::SessionBase::countOpenSessions() == openBefore; }));
}

TEST_F(GraphServerTest, ReconnectThroughTheJournal) {
  unsigned int lost = 0;
  {
    Client first(mPort);
    lost = session_test::openSession(first, 1);
    first.sendBytes(session_test::frameBytes(0, 2, ECHO_REQUEST, session_test::echoRequest({'a'})));
    first.expectFrame();
    // An update left without its accept: the store hears of the client's end.
    UpdateClusterEvent update;
    update.mChangeSet = {'c', 's'};
    first.sendBytes(session_test::frameBytes(0, 3, UPDATE_CLUSTER_REQUEST, session_test::requestBody(update)));
    EXPECT_EQ(NULL_RESPONSE, first.expectFrame().mHeader.mNumber);
    // The replies are kept for a reconnect once their writes are done.
    EXPECT_TRUE(TestServer::eventually([&] {
      std::size_t pending = 0;
      mpManager->loopSessions(
          [](Connection& arSession, void* apCount) {
            *static_cast<std::size_t*>(apCount) += arSession.pendingOutputCount();
            return false;
          },
          &pending);
      return pending == 3;
    }));
  }
  ReconnectEvent reconnect;
  reconnect.mSessionId = lost;
  // A Reconnect that comes before the server has noticed the loss is refused; it is sent again
  // on a new connection.
  std::unique_ptr<Client> taker;
  Frame resent;
  ASSERT_TRUE(TestServer::eventually(
      [&] {
        taker.reset(new Client(mPort));
        taker->sendBytes(session_test::frameBytes(1, 9, RECONNECT_REQUEST, session_test::requestBody(reconnect)));
        resent = taker->expectFrame();
        return resent.mHeader.mToken != 9u;
      },
      20000));
  Client& second = *taker;
  EXPECT_EQ(ECHO_RESPONSE, resent.mHeader.mNumber);
  EXPECT_EQ(2u, resent.mHeader.mToken);
  Frame const resentNull = second.expectFrame();
  EXPECT_EQ(NULL_RESPONSE, resentNull.mHeader.mNumber);
  EXPECT_EQ(3u, resentNull.mHeader.mToken);
  Frame const reply = second.expectFrame();
  EXPECT_EQ(RECONNECT_RESPONSE, reply.mHeader.mNumber);
  EXPECT_EQ(9u, reply.mHeader.mToken);
  EXPECT_NE(lost, decodeReply<ReconnectEvent>(reply)->mSessionId);
  // Opening a client session on the new connection ends the lost one for the journal.
  session_test::openSession(second, 10);
  EXPECT_TRUE(TestServer::eventually([&] {
    for (std::string const& call : mBackend.calls()) {
      if (call == "disconnect") return true;
    }
    return false;
  }));
}

namespace {

// Sessions the manager holds that are connected.
std::size_t connectedCount(SessionManager const& arManager) {
  std::size_t connected = 0;
  arManager.loopSessions(
      [](Connection& arSession, void* apCount) {
        if (arSession.isConnected()) ++*static_cast<std::size_t*>(apCount);
        return false;
      },
      &connected);
  return connected;
}

// Connected sessions with requests in the journal.
std::size_t requestsInHand(SessionManager const& arManager) {
  std::size_t inHand = 0;
  arManager.loopSessions(
      [](Connection& arSession, void* apInHand) {
        if (arSession.isConnected() && arSession.hasRequestsInHand()) ++*static_cast<std::size_t*>(apInHand);
        return false;
      },
      &inHand);
  return inHand;
}

}  // namespace

// A connection reset while its Reconnect waits in the journal takes nothing over: the lost
// session stays for the client's next try, which gets its replies.
TEST_F(GraphServerTest, AReconnectWhoseConnectionWentFirstLeavesTheSessionForTheNextTry) {
  // Opened first: an OpenClientSession ends the waits of the sessions older than its own.
  Client holder(mPort);
  session_test::openSession(holder, 1);
  unsigned int lost = 0;
  {
    Client first(mPort);
    lost = session_test::openSession(first, 1);
    first.sendBytes(session_test::frameBytes(0, 2, ECHO_REQUEST, session_test::echoRequest({'a'})));
    first.expectFrame();
  }
  ASSERT_TRUE(TestServer::eventually([&] { return connectedCount(*mpManager) == 1; }, 20000));
  // Another client's request holds the journal's thread.
  mBackend.holdNext("askTransaction");
  AskTransactionEvent ask;
  ask.mKind = 1;
  holder.sendBytes(session_test::frameBytes(1, 2, ASK_TRANSACTION_REQUEST, session_test::requestBody(ask)));
  ASSERT_TRUE(mBackend.waitHolding(20000));
  ReconnectEvent reconnect;
  reconnect.mSessionId = lost;
  {
    Client gone(mPort);
    gone.sendBytes(session_test::frameBytes(0, 1, RECONNECT_REQUEST, session_test::requestBody(reconnect)));
    // The holder's request is in hand as well.
    ASSERT_TRUE(TestServer::eventually([&] { return requestsInHand(*mpManager) == 2; }, 20000));
    // Reset, not closed: a connection that ends its input has its requests answered first.
    linger const reset{1, 0};
    ::setsockopt(gone.mSocket, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  }
  ASSERT_TRUE(TestServer::eventually([&] { return connectedCount(*mpManager) == 1; }, 20000));
  mBackend.open();
  EXPECT_EQ(ASK_TRANSACTION_RESPONSE, holder.expectFrame().mHeader.mNumber);
  Client next(mPort);
  next.sendBytes(session_test::frameBytes(1, 9, RECONNECT_REQUEST, session_test::requestBody(reconnect)));
  Frame const resent = next.expectFrame();
  EXPECT_EQ(ECHO_RESPONSE, resent.mHeader.mNumber) << std::string(resent.mBody.begin(), resent.mBody.end());
  EXPECT_EQ(2u, resent.mHeader.mToken);
  Frame const reply = next.expectFrame();
  EXPECT_EQ(RECONNECT_RESPONSE, reply.mHeader.mNumber);
  EXPECT_EQ(9u, reply.mHeader.mToken);
}

namespace {

// A frame written byte by byte: acknowledgement, token, number, plain, length, body.
session_test::Bytes handFrame(unsigned char aAck, unsigned char aToken, unsigned char aNumber,
                              session_test::Bytes const& arBody) {
  session_test::Bytes frame(20 + arBody.size(), 0);
  frame[0] = aAck;
  frame[4] = aToken;
  frame[8] = aNumber;
  frame[16] = static_cast<unsigned char>(arBody.size());
  std::copy(arBody.begin(), arBody.end(), frame.begin() + 20);
  return frame;
}

session_test::Bytes receive(Client& arClient, std::size_t aCount) {
  session_test::Bytes bytes(aCount);
  if (!arClient.readExactly(bytes.data(), aCount, 5000)) ADD_FAILURE() << "fewer than " << aCount << " bytes came";
  return bytes;
}

}  // namespace

TEST_F(GraphServerTest, TheJournalsRepliesAreByteExact) {
  Client client(mPort);
  client.sendBytes(handFrame(0, 1, AAA_REQUEST, {}));
  EXPECT_EQ((session_test::Bytes{1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0,  //
                                 1, 0, 0, 0, 4, 0, 0, 0, '2', '4', '.', '1'}),
            receive(client, 32));

  // An ExceptionRequest comes back with its number and text and error class 0.
  client.sendBytes(handFrame(1, 2, EXCEPTION_REQUEST, {6, 0, 0, 0, 1, 0, 0, 0, 'q'}));
  EXPECT_EQ((session_test::Bytes{2, 0, 0, 0, 2, 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0, 13, 0, 0, 0,  //
                                 6, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'q'}),
            receive(client, 33));

  client.sendBytes(handFrame(2, 3, ECHO_REQUEST, {0, 0, 0, 0}));
  EXPECT_EQ((session_test::Bytes{3, 0, 0, 0, 3, 0, 0, 0, 14, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}),
            receive(client, 24));

  // An AskTransaction cut after its kind is answered with the buffer's assertion (class 15),
  // so that the client is not left waiting; the next request is answered as usual.
  client.sendBytes(handFrame(3, 4, ASK_TRANSACTION_REQUEST, {1, 0, 0, 0}));
  std::string const text = "mMessageBlock.length() >= sizeof(T) does not hold.";
  session_test::Bytes failure = {4, 0, 0, 0, 4, 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0,
                                 static_cast<unsigned char>(12 + text.size()), 0, 0, 0,
                                 6, 0, 0, 0, 15, 0, 0, 0, static_cast<unsigned char>(text.size()), 0, 0, 0};
  failure.insert(failure.end(), text.begin(), text.end());
  EXPECT_EQ(failure, receive(client, failure.size()));
  client.sendBytes(handFrame(4, 5, ECHO_REQUEST, {1, 0, 0, 0, 'z'}));
  EXPECT_EQ((session_test::Bytes{5, 0, 0, 0, 5, 0, 0, 0, 14, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 'z'}),
            receive(client, 25));
}
