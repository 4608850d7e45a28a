// The real TesseraServer under many clients at once: sessions that open together, sockets that
// have not said anything yet, and sockets that announce frames they never send.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server_client.h"

using namespace server_test;

namespace {

int const REPLY_MS = 20000;

// Sends the request and reads the reply; the text says what went wrong, empty when nothing.
std::string exchange(Client& arClient, std::uint32_t aToken, AbstractEvent& arRequest) {
  try {
    arClient.send(aToken, arRequest.getRequestNumber(), requestBody(arRequest));
  } catch (std::exception const& e) {
    return std::string("send failed: ") + e.what();
  }
  Frame reply;
  if (!arClient.read(reply, REPLY_MS)) return "no answer";
  if (reply.mHeader.mNumber != arRequest.getResponseNumber()) {
    return "answer number " + std::to_string(reply.mHeader.mNumber);
  }
  if (reply.mHeader.mToken != aToken) return "answer token " + std::to_string(reply.mHeader.mToken);
  return std::string();
}

// One client's whole life: AAA, OpenClientSession, Echo, CloseClientSession. Returns what went
// wrong, empty when every request was answered.
std::string clientLife(Client& arClient, int aIndex) {
  AAAEvent aaa;
  std::string failure = exchange(arClient, 1, aaa);
  if (!failure.empty()) return "AAA: " + failure;
  OpenClientSessionEvent open;
  failure = exchange(arClient, 2, open);
  if (!failure.empty()) return "OpenClientSession: " + failure;
  EchoEvent echo;
  echo.mData.assign(std::size_t(16 + aIndex), static_cast<signed char>(aIndex));
  failure = exchange(arClient, 3, echo);
  if (!failure.empty()) return "Echo: " + failure;
  CloseClientSessionEvent close;
  failure = exchange(arClient, 4, close);
  if (!failure.empty()) return "CloseClientSession: " + failure;
  return std::string();
}

}  // namespace

// 64 clients connect together, round after round, while one other session stays open. Half of
// them wait a little before their first request, so that sockets which have not said anything
// yet meet the OpenClientSession of others: every request must be answered all the same.
TEST(ServerSessions, ManyClientsConnectOpenWorkAndCloseAtOnce) {
  session_test::Watchdog watchdog(std::chrono::seconds(300), "many clients at once");
  constexpr int CLIENTS = 64;
  constexpr int ROUNDS = 4;
  Folder folder("crowd");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  Client keeper(server.mPort);
  std::uint32_t keeperToken = 0;
  EXPECT_NE(0u, session_test::openSession(keeper, ++keeperToken));
  std::mutex mutex;
  std::vector<std::string> failures;
  std::atomic<int> served{0};
  for (int round = 0; round < ROUNDS; ++round) {
    std::atomic<int> connected{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < CLIENTS; ++i) {
      threads.emplace_back([&, i, round] {
        std::string failure;
        try {
          Client client(server.mPort);
          ++connected;
          for (int wait = 0; wait < 2000 && connected.load() < CLIENTS; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          if (i % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(5 * (i % 8)));
          failure = clientLife(client, i);
        } catch (std::exception const& e) {
          ++connected;
          failure = std::string("connect: ") + e.what();
        }
        if (failure.empty()) {
          ++served;
          return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        failures.push_back("round " + std::to_string(round) + " client " + std::to_string(i) + ": " + failure);
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(CLIENTS * ROUNDS, served.load());
  for (std::string const& failure : failures) ADD_FAILURE() << failure;
  // The session that stayed open was not disturbed.
  EchoEvent echo;
  EXPECT_EQ("", exchange(keeper, ++keeperToken, echo));
  CloseClientSessionEvent close;
  EXPECT_EQ("", exchange(keeper, ++keeperToken, close));
  EXPECT_EQ(0, server.quit());
  EXPECT_EQ(5u, guardLines(folder).size());
}

// The console's exit ends the sessions that wait for a reconnect, but leaves alone a socket
// that has not said anything yet: its first requests are answered afterwards.
TEST(ServerSessions, ExitLeavesConnectionsThatHaveNotSpokenAlone) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "exit and silent connections");
  Folder folder("exit");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  Client silent(server.mPort);
  unsigned int lost = 0;
  {
    Client client(server.mPort);
    lost = session_test::openSession(client, 1);
  }
  std::string const waiting = "Session " + std::to_string(lost) + " is disconnected, waiting for reconnect.\n";
  std::string sessions;
  // The close of the socket reaches the session on the server's own time.
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(REPLY_MS);
  while (sessions.find(waiting) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    sessions = server.console("print session");
  }
  ASSERT_NE(std::string::npos, sessions.find(waiting)) << sessions;
  EXPECT_NE(std::string::npos, sessions.find("Session 0 is disconnected, waiting for reconnect.\n")) << sessions;
  EXPECT_EQ("0\n\n", server.console("exit"));
  sessions = server.console("print session");
  EXPECT_NE(std::string::npos, sessions.find("Session " + std::to_string(lost) + " is disconnected.\n")) << sessions;
  EXPECT_NE(std::string::npos, sessions.find("Session 0 is disconnected, waiting for reconnect.\n")) << sessions;
  EXPECT_EQ("", clientLife(silent, 1));
  EXPECT_EQ(0, server.quit());
}

// Hundreds of sockets each announce a frame of 128 MiB and send only a little of it. The
// server's resident memory grows by far less than three such frames (threads and buffers of
// 200 sessions, also under a sanitizer), and a client with ordinary requests, a large one among
// them, is served meanwhile. Memory is looked at as the sockets come, so that a server that
// commits what is announced fails the test long before it exhausts the machine.
TEST(ServerSessions, AnnouncedFramesDoNotCommitMemory) {
  session_test::Watchdog watchdog(std::chrono::seconds(240), "announced frames");
  constexpr int SOCKETS = 200;
  std::uint32_t const announced = 0x8000000;
  long const limitKiB = 320 * 1024;
  Folder folder("announce");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  Client honest(server.mPort);
  std::uint32_t token = 0;
  EchoEvent small;
  small.mData.assign(64, 1);
  ASSERT_EQ("", exchange(honest, ++token, small));
  long const baseline = server.residentKiB();
  ASSERT_GT(baseline, 0);
  std::vector<std::unique_ptr<Client>> sockets;
  session_test::Bytes head = session_test::frameBytes(0, 1, SINK_REQUEST, session_test::Bytes(4096, 9));
  MessageHeader const header{0, 1, SINK_REQUEST, 0, announced};
  header.write(reinterpret_cast<char*>(head.data()));
  for (int i = 0; i < SOCKETS; ++i) {
    sockets.emplace_back(new Client(server.mPort));
    sockets.back()->sendBytes(head);
    if (i % 10 == 9) {
      // The reactor reads the sockets before this request as a rule; the final look is after all.
      ASSERT_EQ("", exchange(honest, ++token, small));
      long const now = server.residentKiB();
      ASSERT_LT(now - baseline, limitKiB) << "after " << i + 1 << " sockets: baseline " << baseline << " KiB, now "
                                          << now << " KiB";
    }
  }
  EchoEvent large;
  large.mData.assign(std::size_t(8) << 20, 3);
  EXPECT_EQ("", exchange(honest, ++token, large));
  long const loaded = server.residentKiB();
  EXPECT_LT(loaded - baseline, limitKiB) << "baseline " << baseline << " KiB, loaded " << loaded << " KiB";
  RecordProperty("residentGrowthKiB", static_cast<int>(loaded - baseline));
  sockets.clear();
  EXPECT_EQ("", exchange(honest, ++token, small));
  CloseClientSessionEvent close;
  EXPECT_EQ("", exchange(honest, ++token, close));
  EXPECT_EQ(0, server.quit());
}

namespace {

// Sends a Reconnect naming aId and reads what comes back first.
Frame reconnectTo(Client& arClient, std::uint32_t aAck, std::uint32_t aToken, unsigned int aId) {
  ReconnectEvent reconnect;
  reconnect.mSessionId = aId;
  arClient.sendBytes(session_test::frameBytes(aAck, aToken, RECONNECT_REQUEST, requestBody(reconnect)));
  return arClient.expectFrame(REPLY_MS);
}

// The ids of the lines of print session, in the order shown.
std::vector<unsigned long> printedIds(std::string const& arText) {
  std::vector<unsigned long> ids;
  std::string const word = "Session ";
  for (std::size_t at = arText.find(word); at != std::string::npos; at = arText.find(word, at + 1)) {
    ids.push_back(std::stoul(arText.substr(at + word.size())));
  }
  return ids;
}

}  // namespace

// Session ids tell nothing about other sessions, and a Reconnect takes only a lost session that
// waits for one: a stranger trying the ids of connected sessions, ids near its own or small
// numbers (each on a socket of its own) gets the refusal and nothing else, the owner keeps its replies, and its own Reconnect
// after a real loss gets them.
TEST(ServerSessions, ReconnectTakesOnlyALostSessionThatWaits) {
  session_test::Watchdog watchdog(std::chrono::seconds(120), "reconnect refusals");
  Folder folder("reconnect");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  std::unique_ptr<Client> owner(new Client(server.mPort));
  unsigned int const ownerId = session_test::openSession(*owner, 1);
  // Read but never acknowledged: kept for a reconnect.
  owner->sendBytes(session_test::frameBytes(0, 2, ECHO_REQUEST, session_test::echoRequest({'o'})));
  ASSERT_EQ(static_cast<unsigned int>(ECHO_RESPONSE), owner->expectFrame(REPLY_MS).mHeader.mNumber);

  Client stranger(server.mPort);
  unsigned int const strangerId = session_test::openSession(stranger, 1);
  std::vector<std::unique_ptr<Client>> others;
  std::vector<unsigned int> ids = {ownerId, strangerId};
  for (int i = 0; i < 6; ++i) {
    others.emplace_back(new Client(server.mPort));
    ids.push_back(session_test::openSession(*others.back(), 1));
  }
  // Random ids: none is 0 or 0xFFFFFFFF, no two are alike, and they do not count up.
  std::vector<unsigned int> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted.end(), std::unique(sorted.begin(), sorted.end()));
  int steps = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_NE(0u, ids[i]);
    EXPECT_NE(0xFFFFFFFFu, ids[i]);
    if (i > 0 && ids[i] - ids[i - 1] <= 2) ++steps;
  }
  EXPECT_LT(steps, 2) << "ids count up";

  std::vector<unsigned int> tries = {ownerId, strangerId, 0u, 0xFFFFFFFFu, strangerId + 1, strangerId - 1,
                                     ownerId + 1, ownerId - 1, ids.back()};
  for (unsigned int id = 1; id <= 20; ++id) tries.push_back(id);
  for (unsigned int id : tries) {
    SCOPED_TRACE(id);
    // A connection gets a few tries only: each try comes on a socket of its own.
    Client guesser(server.mPort);
    Frame const reply = reconnectTo(guesser, 0, 1, id);
    ASSERT_EQ(static_cast<unsigned int>(EXCEPTION_RESPONSE), reply.mHeader.mNumber);
    std::unique_ptr<ExceptionEvent> const failure = decodeReply<ExceptionEvent>(reply);
    EXPECT_EQ(RECONNECT_REQUEST, failure->mMessageNumber);
    EXPECT_EQ(14, failure->mErrorClass);
    EXPECT_EQ("Could not reconnect. Session not found. sid=" + std::to_string(id), failure->mText);
  }
  // The owner was not disturbed: its next request is answered on its own socket.
  owner->sendBytes(session_test::frameBytes(0, 3, ECHO_REQUEST, session_test::echoRequest({'p'})));
  EXPECT_EQ(3u, owner->expectFrame(REPLY_MS).mHeader.mToken);
  std::vector<unsigned long> const printed = printedIds(server.console("print session"));
  EXPECT_TRUE(std::is_sorted(printed.begin(), printed.end()));
  // The guessers' sockets are sessions of their own as well.
  EXPECT_EQ(ids.size() + tries.size(), printed.size());
  for (unsigned int id : ids) EXPECT_NE(printed.end(), std::find(printed.begin(), printed.end(), id));

  // A real loss: the owner's Reconnect on a new socket gets both unacknowledged replies, then
  // its answer with the new session's id.
  owner.reset();
  ASSERT_TRUE(waitForReconnectWait(server, ownerId));
  Client again(server.mPort);
  Frame const first = reconnectTo(again, 1, 9, ownerId);
  EXPECT_EQ(static_cast<unsigned int>(ECHO_RESPONSE), first.mHeader.mNumber);
  EXPECT_EQ(2u, first.mHeader.mToken);
  EXPECT_EQ(3u, again.expectFrame(REPLY_MS).mHeader.mToken);
  Frame const reply = again.expectFrame(REPLY_MS);
  ASSERT_EQ(static_cast<unsigned int>(RECONNECT_RESPONSE), reply.mHeader.mNumber);
  unsigned int const now = decodeReply<ReconnectEvent>(reply)->mSessionId;
  EXPECT_NE(ownerId, now);
  EXPECT_EQ(ids.end(), std::find(ids.begin(), ids.end(), now));
  EXPECT_EQ(0, server.quit());
}
