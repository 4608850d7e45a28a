// The real TesseraServer after thousands of short connections: what each one leaves behind, and
// what the clients that stay see meanwhile.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server_client.h"

using namespace server_test;

namespace {

int const REPLY_MS = 20000;
// What an answer may take while connections come and go by the thousand on a loaded machine.
int const SERVED_MS = 15000;
// What quit may take, whatever closed before: it waits for no more than one critical save of
// the closes queued before it (a tenth of a second unloaded).
auto const QUIT_LIMIT = std::chrono::seconds(10);

// How a short connection ends.
enum class End {
  CLOSE_SESSION,  // OpenClientSession, CloseClientSession, close
  LEAVE_SESSION,  // OpenClientSession, close
  NO_SESSION,     // AAA only, close
};

// One short connection: AAA, then as aEnd says, close. Empty when all went well.
std::string cycle(unsigned short aPort, End aEnd) {
  try {
    Client client(aPort);
    AAAEvent aaa;
    client.send(1, AAA_REQUEST, requestBody(aaa));
    Frame reply;
    if (!client.read(reply, REPLY_MS) || reply.mHeader.mToken != 1) return "AAA: no answer";
    if (aEnd == End::NO_SESSION) return std::string();
    OpenClientSessionEvent open;
    client.send(2, OPEN_CLIENT_SESSION_REQUEST, requestBody(open));
    if (!client.read(reply, REPLY_MS) || reply.mHeader.mNumber != OPEN_CLIENT_SESSION_RESPONSE) {
      return "OpenClientSession: no answer";
    }
    if (aEnd == End::CLOSE_SESSION) {
      CloseClientSessionEvent close;
      client.send(3, CLOSE_CLIENT_SESSION_REQUEST, requestBody(close));
      if (!client.read(reply, REPLY_MS) || reply.mHeader.mNumber != CLOSE_CLIENT_SESSION_RESPONSE) {
        return "CloseClientSession: no answer";
      }
    }
  } catch (std::exception const& e) {
    return e.what();
  }
  return std::string();
}

// aCount cycles on aThreads threads; the number that failed.
int cycles(unsigned short aPort, End aEnd, int aCount, int aThreads) {
  std::atomic<int> next{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < aThreads; ++t) {
    threads.emplace_back([&] {
      while (next++ < aCount) {
        if (!cycle(aPort, aEnd).empty()) ++failed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return failed;
}

std::size_t countLines(std::string const& arText, std::string const& arEnding) {
  std::size_t count = 0;
  for (std::size_t at = arText.find(arEnding); at != std::string::npos; at = arText.find(arEnding, at + 1)) ++count;
  return count;
}

// The milliseconds the call took.
template <class F>
long millisecondsOf(F aCall) {
  auto const start = std::chrono::steady_clock::now();
  aCall();
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// The exit status of quit; the time it took in arSeconds.
int timedQuit(RunningServer& arServer, double& arSeconds) {
  auto const start = std::chrono::steady_clock::now();
  int const status = arServer.quit();
  arSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return status;
}

// The id of the session the client opens; 0 when no answer came.
unsigned int openedSession(Client& arClient, std::uint32_t aToken) {
  OpenClientSessionEvent open;
  arClient.send(aToken, OPEN_CLIENT_SESSION_REQUEST, requestBody(open));
  Frame reply;
  if (!arClient.read(reply, REPLY_MS) || reply.mHeader.mNumber != OPEN_CLIENT_SESSION_RESPONSE) return 0;
  return decodeReply<OpenClientSessionEvent>(reply)->mSessionId;
}

// A client that opened a session and stays: each call is one request and its answer, with
// the time it took.
struct Honest {
  explicit Honest(unsigned short aPort) : mClient(aPort) { mId = openedSession(mClient, ++mToken); }
  // The milliseconds the Echo took; -1 when its answer did not come.
  long echo() {
    long taken = -1;
    long const ms = millisecondsOf([&] {
      mClient.send(++mToken, ECHO_REQUEST, session_test::echoRequest({'h', 'o', 'n'}));
      Frame reply;
      if (mClient.read(reply, REPLY_MS) && reply.mHeader.mNumber == ECHO_RESPONSE) taken = 0;
    });
    return taken < 0 ? -1 : ms;
  }
  // The milliseconds the commit of a new cluster took.
  long commitNew() {
    // A cluster no client of the test has used.
    static unsigned short sClusters = 0;
    tessera_cluster::ClusterCode const code(0x4700, ++sClusters);
    return millisecondsOf([&] {
      AskTransactionEvent begin;
      begin.mKind = 1;
      EXPECT_EQ("", exchange(ASK_TRANSACTION_RESPONSE, begin));
      UpdateClusterEvent update;
      update.mChangeSet = changeSet(code, 2);
      EXPECT_EQ("", exchange(NULL_RESPONSE, update));
      AcceptCommitEvent accept;
      EXPECT_EQ("", exchange(NULL_RESPONSE, accept));
      EndTransactionEvent end;
      EXPECT_EQ("", exchange(END_TRANSACTION_RESPONSE, end));
    });
  }
  // Sends the request and reads its answer: empty when it is the expected one, else what came.
  std::string exchange(unsigned int aAnswer, AbstractEvent& arRequest) {
    mClient.send(++mToken, arRequest.getRequestNumber(), requestBody(arRequest));
    Frame reply;
    if (!mClient.read(reply, REPLY_MS)) return "no answer";
    if (reply.mHeader.mNumber == EXCEPTION_RESPONSE) return decodeReply<ExceptionEvent>(reply)->mText;
    if (reply.mHeader.mNumber != aAnswer) return "answer number " + std::to_string(reply.mHeader.mNumber);
    return std::string();
  }

  Client mClient;
  std::uint32_t mToken = 0;
  unsigned int mId = 0;
};

}  // namespace

// Thousands of connections that say AAA and go, closing their session, leaving it, or never
// opening one: the server's memory grows by little per connection (a session that can no longer
// be reconnected keeps only its id), print session tells about the latest of them, nothing is
// left waiting for a reconnect but the sessions no later session ended, and quit is quick.
TEST(ServerSessionLifetime, ShortConnectionsLeaveLittleBehind) {
  session_test::Watchdog watchdog(std::chrono::seconds(300), "short connections");
  struct Case {
    char const* mWhat;
    End mEnd;
    int mCycles;
    long mKiBPerCycle;    // largest growth allowed per connection
    int mMostWaiting;     // sessions left waiting for a reconnect at most
  };
  int const WARM_UP = 300;
  int const THREADS = 6;
  // Of the sessions that can no longer be reconnected, only the latest ids are kept.
  std::size_t const ENDED_IDS_KEPT = 1024;
  for (Case const& c : {Case{"closed sessions", End::CLOSE_SESSION, 3000, 1, 0},
                        Case{"connections that never opened a session", End::NO_SESSION, 3000, 1, 0},
                        // Each OpenClientSession ends the sessions left before it: at most those
                        // that the other threads left meanwhile wait.
                        Case{"sessions left to wait", End::LEAVE_SESSION, 3000, 1, THREADS}}) {
    SCOPED_TRACE(c.mWhat);
    Folder folder("lifetime");
    folder.write("tessera.config.tessera", CONFIG);
    RunningServer server(folder);
    server.expectStarted();
    // Keeps the server running between the rounds: it stops when its last connection closes
    // while no session is left waiting.
    Client keeper(server.mPort);
    AAAEvent aaa;
    keeper.send(1, AAA_REQUEST, requestBody(aaa));
    Frame answer;
    ASSERT_TRUE(keeper.read(answer, REPLY_MS));
    ASSERT_EQ(0, cycles(server.mPort, c.mEnd, WARM_UP, THREADS));
    long const before = server.residentKiB();
    ASSERT_EQ(0, cycles(server.mPort, c.mEnd, c.mCycles, THREADS));
    long const after = server.residentKiB();
    if (MEASURES_MEMORY) {
      EXPECT_LT(after - before, c.mKiBPerCycle * c.mCycles) << "before " << before << " KiB, after " << after << " KiB";
    }
    // The last sockets may still be closing on the server's side.
    std::size_t const ended = std::min(std::size_t(WARM_UP + c.mCycles) - std::size_t(c.mMostWaiting), ENDED_IDS_KEPT);
    std::string sessions;
    EXPECT_TRUE(eventually([&] {
      sessions = server.console("print session");
      return countLines(sessions, " is disconnected.") >= ended &&
             countLines(sessions, " is disconnected, waiting for reconnect.") <= std::size_t(c.mMostWaiting);
    }, REPLY_MS)) << sessions.substr(0, 400);
    double seconds = 0;
    EXPECT_EQ(0, timedQuit(server, seconds));
    EXPECT_LT(seconds, std::chrono::duration<double>(QUIT_LIMIT).count());
  }
}

// Loops of connect, AAA and close on several threads beside a client that stays: its Echo and
// its commits are answered in good time meanwhile, a new client opens its session, works and
// commits, the server's threads come back to what the clients that stay need, and quit does
// not pay for the closes that came before it.
TEST(ServerSessionLifetime, ConnectionsThatComeAndGoLeaveOthersServed) {
  session_test::Watchdog watchdog(std::chrono::seconds(300), "connections that come and go");
  int const CHURN = 4000;
  int const CHURN_THREADS = 4;
  Folder folder("churn");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  Honest honest(server.mPort);
  ASSERT_GE(honest.echo(), 0);
  long const threads = server.threadCount();
  std::atomic<bool> churning{true};
  std::atomic<int> failed{0};
  std::thread churn([&] {
    failed = cycles(server.mPort, End::NO_SESSION, CHURN, CHURN_THREADS);
    churning = false;
  });
  int rounds = 0;
  while (churning.load()) {
    ++rounds;
    long const echo = honest.echo();
    EXPECT_GE(echo, 0) << "round " << rounds;
    EXPECT_LT(echo, SERVED_MS) << "round " << rounds;
    EXPECT_LT(honest.commitNew(), SERVED_MS) << "round " << rounds;
    if (rounds == 1) {
      long opened = -1;
      long const ms = millisecondsOf([&] {
        Client newcomer(server.mPort);
        opened = openedSession(newcomer, 1);
        CloseClientSessionEvent close;
        ask(newcomer, 2, close);
      });
      EXPECT_NE(0, opened);
      EXPECT_LT(ms, SERVED_MS);
    }
  }
  churn.join();
  EXPECT_EQ(0, failed.load());
  EXPECT_GT(rounds, 0);
  // Nothing of the connections that went waits (the newcomer below would end what does), and
  // none of them keeps a thread.
  EXPECT_TRUE(eventually([&] { return server.threadCount() <= threads; }, REPLY_MS))
      << "threads before " << threads << ", now " << server.threadCount();
  EXPECT_EQ(0, waitingSessions(server));
  // A newcomer after the loops: its session, Echo and commit each come in good time.
  {
    Honest newcomer(server.mPort);
    long const echo = newcomer.echo();
    EXPECT_GE(echo, 0);
    EXPECT_LT(echo, SERVED_MS);
    EXPECT_LT(newcomer.commitNew(), SERVED_MS);
    CloseClientSessionEvent close;
    ask(newcomer.mClient, ++newcomer.mToken, close);
  }
  EXPECT_GE(honest.echo(), 0);
  double seconds = 0;
  EXPECT_EQ(0, timedQuit(server, seconds));
  EXPECT_LT(seconds, std::chrono::duration<double>(QUIT_LIMIT).count());
}

// Sessions whose clients went without closing them wait for a reconnect with no thread of their
// own, each can still be taken over, and quit ends them all in good time.
TEST(ServerSessionLifetime, WaitingSessionsHoldNoThreads) {
  session_test::Watchdog watchdog(std::chrono::seconds(240), "waiting sessions");
  int const SESSIONS = 200;
  Folder folder("waiting");
  folder.write("tessera.config.tessera", CONFIG);
  RunningServer server(folder);
  server.expectStarted();
  Honest honest(server.mPort);
  ASSERT_GE(honest.echo(), 0);
  long const threads = server.threadCount();
  std::vector<unsigned int> ids;
  {
    // All open before any goes: no OpenClientSession comes after the ones that go.
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < SESSIONS; ++i) {
      clients.emplace_back(new Client(server.mPort));
      ids.push_back(openedSession(*clients.back(), 1));
    }
    EXPECT_GE(server.threadCount(), threads + SESSIONS);
  }
  EXPECT_TRUE(eventually([&] { return waitingSessions(server) == SESSIONS; }, REPLY_MS)) << waitingSessions(server);
  EXPECT_TRUE(eventually([&] { return server.threadCount() <= threads; }, REPLY_MS))
      << "threads before " << threads << ", now " << server.threadCount();
  Client taker(server.mPort);
  ReconnectEvent reconnect;
  reconnect.mSessionId = ids.front();
  taker.send(1, RECONNECT_REQUEST, requestBody(reconnect));
  // The answer to its OpenClientSession, unacknowledged, comes again first.
  Frame reply;
  while (taker.read(reply, REPLY_MS) && reply.mHeader.mNumber == OPEN_CLIENT_SESSION_RESPONSE) {
  }
  EXPECT_EQ(static_cast<unsigned int>(RECONNECT_RESPONSE), reply.mHeader.mNumber);
  EXPECT_GE(honest.echo(), 0);
  double seconds = 0;
  EXPECT_EQ(0, timedQuit(server, seconds));
  EXPECT_LT(seconds, std::chrono::duration<double>(QUIT_LIMIT).count());
}
