// The session manager: listening, start and stop, close events, signals and many clients.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "ses/session_connection_impl.h"
#include "ses/session_input_budget.h"
#include "ses/session_manager_impl.h"
#include "session_loopback_util.h"

using namespace session_test;
using namespace tessera_session;

namespace {

constexpr std::chrono::seconds LIMIT(90);

unsigned short takenPort(int& arSocket) {
  arSocket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(arSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::listen(arSocket, 1);
  socklen_t length = sizeof(address);
  ::getsockname(arSocket, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

}  // namespace

TEST(SessionManagerTest, ListensOnAFreePortWhenTheGivenOneIsTaken) {
  Watchdog watchdog(LIMIT, "ListensOnAFreePortWhenTheGivenOneIsTaken");
  TestServer server;
  EXPECT_NE(0, server.mPort);
  int socket = -1;
  unsigned short const taken = takenPort(socket);
  std::string const host = "127.0.0.1";
  unsigned short const port = server.manager().acceptStart(taken, &host);
  EXPECT_NE(taken, port);
  EXPECT_NE(0, port);
  ::close(socket);
  // The earlier acceptor is closed: only the new port takes clients.
  EXPECT_THROW(Client stale(server.mPort), std::runtime_error);
  Client client(port);
  client.send(1, ECHO_REQUEST, echoRequest(Bytes{1}));
  EXPECT_EQ(1u, client.expectFrame().mHeader.mToken);
}

TEST(SessionManagerTest, StartOnceAndNoListeningAfterTheEnd) {
  Watchdog watchdog(LIMIT, "StartOnceAndNoListeningAfterTheEnd");
  TestServer server;
  EXPECT_THROW(server.manager().start(), tessera_utilities::ThrowException);
  Client client(server.mPort);
  client.send(1, ECHO_REQUEST, echoRequest(Bytes{1}));
  EXPECT_EQ(1u, client.expectFrame().mHeader.mToken);
  server.manager().stop();
  server.manager().stop();
  server.manager().finalize();
  std::string const host = "127.0.0.1";
  EXPECT_THROW(server.manager().acceptStart(0, &host), tessera_utilities::ListenPortException);
  EXPECT_TRUE(client.waitClosed(5000));
}

TEST(SessionManagerTest, NoSessionWithoutAFactory) {
  Watchdog watchdog(LIMIT, "NoSessionWithoutAFactory");
  std::unique_ptr<SessionManager> manager(SessionManager::newSessionManager());
  manager->start();
  std::string const host = "127.0.0.1";
  unsigned short const port = manager->acceptStart(0, &host);
  Client client(port);
  client.send(1, ECHO_REQUEST, echoRequest(Bytes{1}));
  Frame none;
  EXPECT_FALSE(client.read(none, 300));
  EXPECT_EQ(0u, manager->countActiveSessions());
  manager->finalize();
}

// The close of the last client reaches the main loop only once no session counts as active.
TEST(SessionManagerTest, CloseEventFollowsTheSessionsEnd) {
  Watchdog watchdog(LIMIT, "CloseEventFollowsTheSessionsEnd");
  struct Loop : SessionManager::Listener {
    std::atomic<int> mEvents{0};
    std::atomic<int> mActiveAtLastEvent{-1};
    SessionManager* mpManager = nullptr;
    void closeConnectionEvent() override {
      mActiveAtLastEvent = static_cast<int>(mpManager->countActiveSessions());
      ++mEvents;
    }
  } loop;
  TestServer server;
  loop.mpManager = &server.manager();
  server.manager().setListener(&loop);
  for (int round = 0; round < 20; ++round) {
    Client client(server.mPort);
    openSession(client, 1);
    CloseClientSessionEvent close;
    client.send(2, CLOSE_CLIENT_SESSION_REQUEST, requestBody(close));
    client.expectFrame();
    client.close();
    EXPECT_TRUE(TestServer::eventually([&] { return loop.mEvents == round + 1; }));
    EXPECT_EQ(0, loop.mActiveAtLastEvent) << "round " << round;
  }
  // A client that goes without closing its session is still waited for.
  {
    Client client(server.mPort);
    openSession(client, 1);
  }
  EXPECT_TRUE(TestServer::eventually([&] { return loop.mEvents == 21; }));
  EXPECT_EQ(1, loop.mActiveAtLastEvent);
  server.manager().setListener(nullptr);
}

TEST(SessionManagerTest, SignalsReachTheHandlerOnTheReactorThread) {
  Watchdog watchdog(LIMIT, "SignalsReachTheHandlerOnTheReactorThread");
  struct Target : ACE_Event_Handler {
    std::atomic<int> mSignal{0};
    std::atomic<bool> mOnMainThread{false};
    std::thread::id mMain = std::this_thread::get_id();
    int handle_signal(int aSignal, siginfo_t*, ucontext_t*) override {
      mOnMainThread = std::this_thread::get_id() == mMain;
      mSignal = aSignal;
      return 0;
    }
  } target;
  TestServer server;
  ACE_Sig_Set signals;
  signals.sig_add(SIGUSR1);
  server.manager().setEventHandler(target, signals);
  ::kill(::getpid(), SIGUSR1);
  EXPECT_TRUE(TestServer::eventually([&] { return target.mSignal == SIGUSR1; }));
  EXPECT_FALSE(target.mOnMainThread);
  server.shutdown();
  // The earlier disposition is back.
  struct sigaction now = {};
  ::sigaction(SIGUSR1, nullptr, &now);
  EXPECT_EQ(SIG_DFL, now.sa_handler);
}

TEST(SessionManagerTest, ASignalOnTheReactorThreadDoesNotEndItsLoop) {
  Watchdog watchdog(LIMIT, "ASignalOnTheReactorThreadDoesNotEndItsLoop");
  struct Target : ACE_Event_Handler {
    std::atomic<int> mCount{0};
    int handle_signal(int, siginfo_t*, ucontext_t*) override {
      ++mCount;
      return 0;
    }
  } target;
  TestServer server;
  ACE_Sig_Set signals;
  signals.sig_add(SIGUSR1);
  server.manager().setEventHandler(target, signals);
  // With the signal blocked here, the kernel hands it to a thread that waits in the reactor.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  for (int i = 1; i <= 5; ++i) {
    ::kill(::getpid(), SIGUSR1);
    EXPECT_TRUE(TestServer::eventually([&] { return target.mCount >= i; }));
  }
  Client client(server.mPort);
  client.send(1, ECHO_REQUEST, echoRequest(Bytes{7}));
  Frame reply;
  EXPECT_TRUE(client.read(reply, 5000));
  server.shutdown();
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

TEST(SessionManagerTest, ManyClientsAreAllAnswered) {
  Watchdog watchdog(LIMIT, "ManyClientsAreAllAnswered");
  constexpr int CLIENTS = 32;
  constexpr int REQUESTS = 300;
  TestServer server;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < CLIENTS; ++i) clients.emplace_back(new Client(server.mPort));
  std::atomic<int> answered{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < CLIENTS; ++i) {
    threads.emplace_back([&, i] {
      Client& client = *clients[i];
      for (std::uint32_t token = 1; token <= REQUESTS; ++token) {
        Bytes const data{static_cast<unsigned char>(i), static_cast<unsigned char>(token)};
        // Every other request is pipelined behind the previous one.
        client.send(token, ECHO_REQUEST, echoRequest(data));
        if (token % 2 == 1) continue;
        for (std::uint32_t expected : {token - 1, token}) {
          Frame reply;
          if (!client.read(reply, 10000)) return;
          auto const echo = decodeReply<EchoEvent>(reply);
          if (reply.mHeader.mToken != expected || echo->mData.size() != 2 || echo->mData[0] != static_cast<signed char>(i)) {
            ++wrong;
          }
          ++answered;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(CLIENTS * REQUESTS, answered.load());
  EXPECT_EQ(0, wrong.load());
  EXPECT_EQ(static_cast<unsigned int>(CLIENTS), server.manager().countActiveSessions());
  clients.clear();
  EXPECT_TRUE(TestServer::eventually([&] { return server.mRecord.mClosedEvents == CLIENTS; }));
  // A new connection has the threads of the ended sessions joined: none of them opened a
  // session, so none is left.
  EXPECT_TRUE(TestServer::eventually([&] {
    Client late(server.mPort);
    late.send(1, ECHO_REQUEST, echoRequest(Bytes{1}));
    late.expectFrame();
    int left = 0;
    server.manager().loopSessions(
        [](Connection& arSession, void* apCount) {
          if (!arSession.isConnected() && !arSession.isReaped()) ++*static_cast<int*>(apCount);
          return false;
        },
        &left);
    return left == 0 && server.manager().endedIds().size() >= std::size_t(CLIENTS);
  }));
  server.shutdown();
  EXPECT_EQ(0, server.mRecord.mHandlers.load());
}

// Sessions that can no longer be reconnected leave the manager's table and are known by
// their id only; sessions that wait keep no threads. A Reconnect naming an ended session is
// refused.
TEST(SessionManagerTest, EndedSessionsLeaveOnlyTheirIds) {
  Watchdog watchdog(LIMIT, "EndedSessionsLeaveOnlyTheirIds");
  TestServer server;
  SessionManagerImpl& manager = static_cast<SessionManagerImpl&>(server.manager());
  int const CLOSED = 200;
  int const LOST = 40;
  std::vector<unsigned int> ended;
  for (int i = 0; i < CLOSED; ++i) {
    Client client(server.mPort);
    ended.push_back(openSession(client, 1));
    CloseClientSessionEvent close;
    client.send(2, CLOSE_CLIENT_SESSION_REQUEST, requestBody(close));
    client.expectFrame();
  }
  // A connection that never opened a session ends as if closed by its client.
  for (int i = 0; i < LOST; ++i) {
    Client client(server.mPort);
    client.send(1, ECHO_REQUEST, echoRequest(Bytes{1}));
    client.expectFrame();
  }
  {
    // All open before any goes: no session opens after those that wait.
    std::vector<std::unique_ptr<Client>> lost;
    for (int i = 0; i < LOST; ++i) {
      lost.emplace_back(new Client(server.mPort));
      openSession(*lost.back(), 1);
    }
  }
  EXPECT_TRUE(TestServer::eventually([&] { return manager.sessionCount() == std::size_t(LOST); }, 20000))
      << manager.sessionCount();
  std::sort(ended.begin(), ended.end());
  std::vector<unsigned int> const endedIds = manager.endedIds();
  EXPECT_EQ(std::size_t(CLOSED + LOST), endedIds.size());
  EXPECT_TRUE(std::includes(endedIds.begin(), endedIds.end(), ended.begin(), ended.end()));
  EXPECT_EQ(static_cast<unsigned int>(LOST), manager.countActiveSessions());
  EXPECT_TRUE(TestServer::eventually([&] {
    int reaped = 0;
    manager.loopSessions(
        [](Connection& arSession, void* apCount) {
          if (arSession.isReaped()) ++*static_cast<int*>(apCount);
          return false;
        },
        &reaped);
    return reaped == LOST;
  }));
  // A new client session gives up the lost ones: only it is left in the table.
  Client newer(server.mPort);
  openSession(newer, 1);
  EXPECT_TRUE(TestServer::eventually([&] { return manager.sessionCount() == 1u; }, 20000)) << manager.sessionCount();
  EXPECT_EQ(std::size_t(CLOSED + 2 * LOST), manager.endedIds().size());
  EXPECT_EQ(1u, manager.countActiveSessions());
  ReconnectEvent reconnect;
  reconnect.mSessionId = ended.front();
  newer.send(2, RECONNECT_REQUEST, requestBody(reconnect));
  Frame const refused = newer.expectFrame();
  EXPECT_EQ(EXCEPTION_RESPONSE, refused.mHeader.mNumber);
  EXPECT_EQ(14, decodeReply<ExceptionEvent>(refused)->mErrorClass);
}

// A peer that stops reading is given up after the send time-out; what could not be sent stays
// pending for a reconnect.
TEST(SessionManagerTest, PeerThatStopsReadingIsDisconnected) {
  Watchdog watchdog(LIMIT, "PeerThatStopsReadingIsDisconnected");
  unsigned long const before = Connection::msSendGiveUpMs;
  Connection::msSendGiveUpMs = 300;
  {
    TestServer server;
    Client client(server.mPort);
    unsigned int const id = openSession(client, 1);
    Connection* const session = server.session(id);
    Bytes const body = echoRequest(Bytes(1 << 20, 3));
    std::uint32_t token = 2;
    for (; token < 60 && session->isConnected(); ++token) {
      try {
        client.send(token, ECHO_REQUEST, body);
      } catch (std::exception const&) {
        break;
      }
    }
    EXPECT_TRUE(TestServer::eventually([&] { return !session->isConnected(); }, 20000));
    EXPECT_GT(session->pendingOutputCount(), 1u);
    EXPECT_TRUE(session->isWaitingReconnect());
  }
  Connection::msSendGiveUpMs = before;
}

// Finalising with clients connected, some of them in the middle of a request, ends every
// session thread; the watchdog bounds the whole stop.
TEST(SessionManagerTest, FinalizeEndsEveryThread) {
  Watchdog watchdog(LIMIT, "FinalizeEndsEveryThread");
  TestServer server;
  server.mRecord.mBlockMs = 300;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back(new Client(server.mPort));
    if (i % 2 == 0) clients.back()->send(1, ECHO_REQUEST, echoRequest(Bytes{1}));
  }
  EXPECT_TRUE(TestServer::eventually([&] { return server.mRecord.numbers().size() == 4; }));
  auto const begin = std::chrono::steady_clock::now();
  server.shutdown();
  auto const took = std::chrono::steady_clock::now() - begin;
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_EQ(0, server.mRecord.mHandlers.load());
  for (auto& client : clients) EXPECT_TRUE(client->waitClosed(2000));
}

// A client that sends faster than its requests are handled is throttled on its own socket
// once its input budget is full, and served again when its queue has drained; another client
// keeps being served meanwhile.
TEST(SessionManagerTest, AFloodingClientDoesNotStallOthers) {
  Watchdog watchdog(LIMIT, "AFloodingClientDoesNotStallOthers");
  constexpr int FRAMES = 200;  // 200 MiB, more than the 128 MiB input budget
  TestServer server;
  Client flood(server.mPort);
  Client other(server.mPort);
  other.send(1, ECHO_REQUEST, echoRequest(Bytes{1}));
  other.expectFrame();
  // The flood's requests are held until its input has filled the budget.
  server.mRecord.mHoldSinks = true;
  std::atomic<int> replies{0};
  std::thread reader([&] {
    for (int i = 0; i < FRAMES; ++i) {
      Frame reply;
      if (!flood.read(reply, 60000)) return;
      ++replies;
    }
  });
  std::thread sender([&] {
    Bytes const frame = frameBytes(0, 1, SINK_REQUEST, Bytes(1 << 20, 0));
    for (int i = 0; i < FRAMES; ++i) flood.sendBytes(frame);
  });
  auto largestBudget = [&server] {
    std::uint64_t largest = 0;
    server.manager().loopSessions(
        [](Connection& arSession, void* apLargest) {
          auto* const value = static_cast<std::uint64_t*>(apLargest);
          *value = std::max(*value, arSession.inputBudgetMax());
          return false;
        },
        &largest);
    return largest;
  };
  // A connection with requests in hand begins frames within the lower half of the server's input
  // budget only: the flood's input stops there, a frame short of it at most.
  std::uint64_t const bound = std::min<std::uint64_t>(QueueRoom::HIGH, InputBudget::HIGH / 2);
  std::uint64_t const frameCost = (std::uint64_t(1) << 20) + InputBudget::REQUEST_COST;
  EXPECT_TRUE(TestServer::eventually([&] { return largestBudget() + frameCost >= bound; }, 60000)) << largestBudget();
  for (std::uint32_t token = 2; token < 12; ++token) {
    other.send(token, ECHO_REQUEST, echoRequest(Bytes{2}));
    Frame reply;
    ASSERT_TRUE(other.read(reply, 10000)) << token;
  }
  server.mRecord.mHoldSinks = false;
  sender.join();
  reader.join();
  EXPECT_EQ(FRAMES, replies.load());
  // The flooding session's input reached its budget and stayed within one read round of it.
  std::uint64_t const largest = largestBudget();
  EXPECT_GE(largest + frameCost, bound);
  EXPECT_LE(largest, bound + (std::uint64_t(ConnectionImpl::READS_PER_EVENT) << 20) * 2);
}
