// Frames that no honest client sends, against the real TesseraServer: an UpdateCluster with an
// empty body, every message number with empty, cut and random bodies, and randomly mutated frames
// of a write cycle. Each gets its answer or closes its own connection, and the server serves on.
// Run in the sanitizer build, this also shows that none of them is undefined behaviour there.

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../ses/session_loopback_util.h"
#include "server_client.h"
#include "server_process.h"

using namespace tessera_session;
using namespace server_test;

namespace {

using Bytes = std::vector<unsigned char>;
using tessera_cluster::ClusterCode;

ClusterCode const A(0x4900, 1);

// Reads frames until the reply to the Echo of the token; false when the connection closes first.
bool echoAnswered(Client& arClient, std::uint32_t aToken) {
  EchoEvent echo;
  echo.mData = text("alive");
  try {
    arClient.send(aToken, ECHO_REQUEST, requestBody(echo));
    for (;;) {
      Frame frame;
      if (!arClient.read(frame, 20000)) return false;
      if (frame.mHeader.mNumber == ECHO_RESPONSE && frame.mHeader.mToken == aToken) return true;
    }
  } catch (std::exception const&) {
    return false;
  }
}

// The next pseudo-random number of a fixed sequence.
struct Random {
  std::uint64_t mState = 88172645463325252ull;
  std::uint64_t next() {
    mState ^= mState << 13;
    mState ^= mState >> 7;
    mState ^= mState << 17;
    return mState;
  }
  Bytes bytes(std::size_t aCount) {
    Bytes out(aCount);
    for (unsigned char& byte : out) byte = static_cast<unsigned char>(next());
    return out;
  }
};

// The frames of one client's write cycle, back to back.
Bytes writeCycle() {
  std::vector<std::pair<unsigned int, Bytes>> requests;
  AAAEvent aaa;
  requests.emplace_back(AAA_REQUEST, requestBody(aaa));
  OpenClientSessionEvent open;
  requests.emplace_back(OPEN_CLIENT_SESSION_REQUEST, requestBody(open));
  AskTransactionEvent ask;
  ask.mKind = 1;
  requests.emplace_back(ASK_TRANSACTION_REQUEST, requestBody(ask));
  UpdateClusterEvent update;
  update.mChangeSet = changeSet(A, 2);
  requests.emplace_back(UPDATE_CLUSTER_REQUEST, requestBody(update));
  AcceptCommitEvent accept;
  accept.mContext = text("mutated");
  requests.emplace_back(ACCEPT_COMMIT_REQUEST, requestBody(accept));
  EndTransactionEvent end;
  requests.emplace_back(END_TRANSACTION_REQUEST, requestBody(end));
  GetClusterNewEvent get;
  get.mClusterCode = codeBytes(A);
  requests.emplace_back(GET_CLUSTER_NEW_REQUEST, requestBody(get));
  ReserveIdsEvent reserve;
  reserve.mCount = 3;
  requests.emplace_back(RESERVE_IDS_REQUEST, requestBody(reserve));
  GetChangeSetsEvent list;
  requests.emplace_back(GET_CHANGE_SETS_REQUEST, requestBody(list));
  Bytes stream;
  std::uint32_t token = 0;
  for (auto const& request : requests) {
    Bytes const frame = session_test::frameBytes(0, ++token, request.first, request.second);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  return stream;
}

}  // namespace

TEST(ServerMalformedFrames, AnUpdateWithAnEmptyBodyGetsAClearAnswerAndTheServerGoesOn) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "empty update");
  Folder folder("malformed_empty_update");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  if (::testing::Test::HasFatalFailure()) return;
  WriteSession client(server.mPort);
  client.mClient.send(++client.mToken, UPDATE_CLUSTER_REQUEST, Bytes{});
  std::uint32_t const token = client.mToken;
  // The empty reply every update gets at once, and the refusal, in either order.
  Frame refusal;
  bool empty = false;
  bool refused = false;
  while (!empty || !refused) {
    Frame frame;
    ASSERT_TRUE(client.mClient.read(frame, 20000));
    EXPECT_EQ(token, frame.mHeader.mToken);
    if (frame.mHeader.mNumber == NULL_RESPONSE) {
      empty = true;
    } else {
      ASSERT_EQ(static_cast<unsigned int>(EXCEPTION_RESPONSE), frame.mHeader.mNumber);
      refusal = frame;
      refused = true;
    }
  }
  std::unique_ptr<ExceptionEvent> failure = session_test::decodeReply<ExceptionEvent>(refusal);
  EXPECT_EQ(static_cast<std::uint32_t>(UPDATE_CLUSTER_REQUEST), failure->mMessageNumber);
  EXPECT_FALSE(failure->mText.empty());
  // The session goes on: its commit stores only what it sent after.
  EXPECT_EQ(1, client.commit({changeSet(A, 2)}));
  std::vector<std::unique_ptr<ChangeSetUpdateEvent>> calls;
  EXPECT_FALSE(readChangeSetData(client.mClient, client.mToken, 1, 1, calls));
  EXPECT_EQ(1u, calls.size());
  EXPECT_EQ(0, server.quit());
}

TEST(ServerMalformedFrames, EveryNumberWithBadBodiesAndMutatedWriteCyclesLeaveTheServerServing) {
  session_test::Watchdog watchdog(std::chrono::seconds(600), "malformed frames");
  Folder folder("malformed_frames");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  if (::testing::Test::HasFatalFailure()) return;
  // A session that stays: the close of the last connection would end the server.
  WriteSession keeper(server.mPort);
  Random random;
  for (unsigned int number = 0; number <= LAST_MESSAGE_NUMBER + 2; ++number) {
    SCOPED_TRACE("message number " + std::to_string(number));
    Client client(server.mPort);
    std::uint32_t token = 0;
    try {
      for (Bytes const& body : {Bytes{}, Bytes{1}, Bytes{1, 0, 0}, random.bytes(7), random.bytes(64)}) {
        client.send(++token, number, body);
      }
    } catch (std::exception const&) {
      // the server closed this connection
    }
    // Answered in order, or the connection is closed: either way it waits for nothing.
    if (!echoAnswered(client, ++token)) {
      EXPECT_TRUE(client.waitClosed(20000));
    }
    EXPECT_TRUE(echoAnswered(keeper.mClient, ++keeper.mToken));
  }
  Bytes const cycle = writeCycle();
  for (int round = 0; round < 200; ++round) {
    Bytes mutated = cycle;
    for (std::uint64_t flips = 1 + random.next() % 4; flips > 0; --flips) {
      mutated[random.next() % mutated.size()] = static_cast<unsigned char>(random.next());
    }
    Client client(server.mPort);
    try {
      client.sendBytes(mutated);
    } catch (std::exception const&) {
      // the server closed this connection
    }
    // After a half-close the server answers what it can and closes.
    ::shutdown(client.mSocket, SHUT_WR);
    EXPECT_TRUE(client.waitClosed(60000)) << "round " << round;
    if (round % 20 == 19) {
      ASSERT_TRUE(echoAnswered(keeper.mClient, ++keeper.mToken)) << "round " << round;
    }
  }
  EXPECT_TRUE(echoAnswered(keeper.mClient, ++keeper.mToken));
  EXPECT_EQ(0, server.quit());
}
