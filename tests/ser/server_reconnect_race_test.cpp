// A Reconnect whose connection is reset at a random moment around it, on the real TesseraServer:
// before it runs, while the lost session's replies are resent ahead of its answer, or after the
// answer. Whatever the moment, the client's next Reconnect, under the id it holds (the lost
// session's, or the new one when it read the answer), gets the session back: every reply it had
// not acknowledged comes again, its open update and its transaction are still there: its accept
// stores the update, and so does the server when the session that owns the transaction ends. Once
// the client has acknowledged an answer, the ids it held before reach nothing.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "server_refusal_session.h"

using namespace server_test;

namespace {

// Large enough that the resent replies fill the socket buffers before the Reconnect's answer.
std::size_t const ECHO_BYTES = std::size_t(8) << 20;

enum Moment { AT_ONCE, AFTER_A_PAUSE, WHILE_RESENDING, AFTER_THE_ANSWER };

char const* nameOf(Moment aMoment) {
  switch (aMoment) {
    case AT_ONCE: return "at once";
    case AFTER_A_PAUSE: return "after a pause";
    case WHILE_RESENDING: return "while resending";
    case AFTER_THE_ANSWER: return "after the answer";
  }
  return "?";
}

// One client with an open update and two large replies it has not acknowledged.
class LostClient {
public:
  LostClient(RunningServer& arServer, int aRound) : mServer(arServer), mCode(0x572, aRound + 1) {
    Client client(mServer.mPort);
    mId = session_test::openSession(client, ++mToken);
    mNamed.insert(mId);
    AskTransactionEvent begin;
    begin.mKind = 1;
    ask(client, ++mToken, begin);
    ClusterChangeSet changeSet(mCode, 1);
    changeSet.createResource(1);
    mValue = "round " + std::to_string(aRound);
    setText(changeSet, 1, mValue);
    UpdateClusterEvent update;
    update.mChangeSet = server_test::streamOf(changeSet);
    client.send(++mToken, UPDATE_CLUSTER_REQUEST, requestBody(update));
    expectNumber(client, NULL_RESPONSE);
    mAcknowledged = mToken;
    // Both replies are read, so that they are sent whole, and never acknowledged: no frame follows.
    for (int e = 0; e < 2; ++e) {
      client.send(++mToken, ECHO_REQUEST, session_test::echoRequest(session_test::Bytes(ECHO_BYTES, 'e')));
      mEchoes.insert(mToken);
    }
    for (int e = 0; e < 2; ++e) EXPECT_EQ(static_cast<unsigned int>(ECHO_RESPONSE), client.expectFrame(20000).mHeader.mNumber);
    resetConnection(client);
    EXPECT_TRUE(waitForReconnectWait(mServer, mId));
  }

  // A Reconnect on a new connection, reset at the moment; the id the client holds afterwards.
  void raceReconnect(Moment aMoment, std::mt19937& arRandom) {
    Client client(mServer.mPort);
    ReconnectEvent reconnect;
    reconnect.mSessionId = mId;
    std::uint32_t const token = ++mToken;
    client.sendBytes(session_test::frameBytes(mAcknowledged, token, RECONNECT_REQUEST, requestBody(reconnect)));
    if (AFTER_A_PAUSE == aMoment) std::this_thread::sleep_for(std::chrono::microseconds(arRandom() % 3000));
    if (WHILE_RESENDING == aMoment) {
      std::size_t const count = 1 + arRandom() % (2 * ECHO_BYTES - 1);
      std::vector<unsigned char> bytes(count);
      client.readExactly(bytes.data(), count, 20000);
    }
    if (AFTER_THE_ANSWER == aMoment) {
      for (;;) {
        Frame frame;
        if (!client.read(frame, 20000)) {
          ADD_FAILURE() << "no answer to the Reconnect";
          break;
        }
        if (frame.mHeader.mToken != token) continue;
        if (frame.mHeader.mNumber == RECONNECT_RESPONSE) {
          mId = decodeReply<ReconnectEvent>(frame)->mSessionId;
          mNamed.insert(mId);
          mAcknowledged = token;
          mEchoes.clear();
        }
        break;
      }
    }
    resetConnection(client);
  }

  // Reconnects under the id it holds until the server takes it (it may not have noticed the
  // loss yet); every unacknowledged reply comes again, then the answer.
  void recover() {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string refusal;
    while (std::chrono::steady_clock::now() < deadline) {
      mClient.reset(new Client(mServer.mPort));
      ReconnectEvent reconnect;
      reconnect.mSessionId = mId;
      std::uint32_t const token = ++mToken;
      mClient->sendBytes(session_test::frameBytes(mAcknowledged, token, RECONNECT_REQUEST, requestBody(reconnect)));
      std::set<std::uint32_t> echoes;
      for (;;) {
        Frame const frame = mClient->expectFrame(20000);
        if (frame.mHeader.mNumber == EXCEPTION_RESPONSE && frame.mHeader.mToken == token) {
          refusal = decodeReply<ExceptionEvent>(frame)->mText;
          break;
        }
        if (frame.mHeader.mNumber == ECHO_RESPONSE) {
          EXPECT_EQ(1u, mEchoes.count(frame.mHeader.mToken)) << frame.mHeader.mToken;
          echoes.insert(frame.mHeader.mToken);
          continue;
        }
        // The answer of the Reconnect that was reset may come again: its client never had it.
        if (frame.mHeader.mToken != token) continue;
        EXPECT_EQ(static_cast<unsigned int>(RECONNECT_RESPONSE), frame.mHeader.mNumber);
        EXPECT_EQ(mEchoes, echoes);
        mId = decodeReply<ReconnectEvent>(frame)->mSessionId;
        mNamed.insert(mId);
        return;
      }
      EXPECT_EQ(0u, refusal.find("Could not reconnect. Session not found.")) << refusal;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the session was not taken back: " << refusal;
  }

  // Its frames acknowledge the answer: once its socket goes, only its own id reaches the session.
  void expectOnlyItsIdReaches() {
    ASSERT_TRUE(mClient);
    mClient->send(++mToken, ECHO_REQUEST, session_test::echoRequest({'a'}));
    EXPECT_EQ(static_cast<unsigned int>(ECHO_RESPONSE), mClient->expectFrame(20000).mHeader.mNumber);
    unsigned int const held = mId;
    mAcknowledged = mClient->mLastToken;
    resetConnection(*mClient);
    ASSERT_TRUE(waitForReconnectWait(mServer, held));
    for (unsigned int const named : mNamed) {
      if (named == held) continue;
      Client client(mServer.mPort);
      ReconnectEvent reconnect;
      reconnect.mSessionId = named;
      EXPECT_EQ(0u, refusal(client, ++mToken, reconnect).second.find("Could not reconnect. Session not found."));
    }
    mClient.reset(new Client(mServer.mPort));
    ReconnectEvent reconnect;
    reconnect.mSessionId = held;
    mClient->sendBytes(session_test::frameBytes(mAcknowledged, ++mToken, RECONNECT_REQUEST, requestBody(reconnect)));
    Frame const reply = mClient->expectFrame(20000);
    ASSERT_EQ(static_cast<unsigned int>(RECONNECT_RESPONSE), reply.mHeader.mNumber);
    mId = decodeReply<ReconnectEvent>(reply)->mSessionId;
  }

  // The open update is the session's still: its accept stores it.
  void accept() {
    AcceptCommitEvent accept;
    mClient->send(++mToken, ACCEPT_COMMIT_REQUEST, requestBody(accept));
    expectNumber(*mClient, NULL_RESPONSE);
    EndTransactionEvent end;
    ask(*mClient, ++mToken, end);
    close();
  }
  // The session still owns the transaction: its end has the server accept the open update.
  void close() {
    CloseClientSessionEvent close;
    ask(*mClient, ++mToken, close);
    mClient.reset();
  }

  ClusterCode const& code() const { return mCode; }
  std::string const& value() const { return mValue; }

private:
  RunningServer& mServer;
  ClusterCode mCode;
  std::string mValue;
  std::unique_ptr<Client> mClient;
  std::uint32_t mToken = 0;
  std::uint32_t mAcknowledged = 0;
  unsigned int mId = 0;
  std::set<std::uint32_t> mEchoes;
  std::set<unsigned int> mNamed;  // every id the client was told
};

}  // namespace

TEST(ServerReconnectRace, AResetAroundAReconnectLeavesTheSessionToTheClientsNextTry) {
  session_test::Watchdog watchdog(std::chrono::seconds(500), "reconnect races");
  Folder folder("reconnect_race");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  // Keeps the server running between the rounds.
  CommitClient keeper(server.mPort);
  std::mt19937 random(65);
  for (int round = 0; round < 24 && !::testing::Test::HasFailure(); ++round) {
    // Each moment comes as often; the rest of the round is drawn.
    Moment const moment = static_cast<Moment>(round % 4);
    SCOPED_TRACE("round " + std::to_string(round) + ", reset " + nameOf(moment));
    LostClient client(server, round);
    client.raceReconnect(moment, random);
    client.recover();
    client.expectOnlyItsIdReaches();
    std::string const before = server.console("getLastCorrectRevision");
    if ((round / 4) % 2 == 0) {
      client.accept();
    } else {
      client.close();
    }
    std::string const after = std::to_string(std::stoll(before) + 1) + "\n\n";
    EXPECT_TRUE(session_test::TestServer::eventually([&] { return server.console("getLastCorrectRevision") == after; }, 20000))
        << "the commit was not stored";
    EXPECT_EQ((Seen{true, 1, {client.value()}}), keeper.read(client.code()));
  }
  EXPECT_EQ(0, server.quit());
}
