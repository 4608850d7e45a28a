// The real TesseraServer after thousands of short connections: what each one leaves behind.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server_client.h"

using namespace server_test;

namespace {


// One short connection: AAA, CloseClientSession when asked, close. Empty when all went well.
std::string cycle(unsigned short aPort, bool aCloseSession) {
  try {
    Client client(aPort);
    AAAEvent aaa;
    client.send(1, AAA_REQUEST, requestBody(aaa));
    Frame reply;
    if (!client.read(reply, 20000) || reply.mHeader.mToken != 1) return "AAA: no answer";
    if (aCloseSession) {
      CloseClientSessionEvent close;
      client.send(2, CLOSE_CLIENT_SESSION_REQUEST, requestBody(close));
      if (!client.read(reply, 20000) || reply.mHeader.mNumber != CLOSE_CLIENT_SESSION_RESPONSE) {
        return "CloseClientSession: no answer";
      }
    }
  } catch (std::exception const& e) {
    return e.what();
  }
  return std::string();
}

// aCount cycles on aThreads threads; the number that failed.
int cycles(unsigned short aPort, bool aCloseSession, int aCount, int aThreads) {
  std::atomic<int> next{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < aThreads; ++t) {
    threads.emplace_back([&] {
      while (next++ < aCount) {
        if (!cycle(aPort, aCloseSession).empty()) ++failed;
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

}  // namespace

// Thousands of connections that say AAA and go, closing their session or leaving it to wait
// for a reconnect: the server's memory grows by little per connection (a session that can no
// longer be reconnected keeps only its id), and print session still tells about every one.
TEST(ServerSessionLifetime, ShortConnectionsLeaveLittleBehind) {
  session_test::Watchdog watchdog(std::chrono::seconds(240), "short connections");
  struct Case {
    char const* mWhat;
    bool mCloseSession;
    int mCycles;
    long mKiBPerCycle;  // largest growth allowed per connection
    char const* mLine;  // how print session shows them
    std::size_t mShown; // how many of them print session shows at most
  };
  int const WARM_UP = 300;
  // Of the sessions that can no longer be reconnected, only the latest ids are kept.
  std::size_t const ENDED_IDS_KEPT = 1024;
  std::size_t const ALL = std::size_t(-1);
  for (Case const& c : {Case{"closed sessions", true, 3000, 1, " is disconnected.", ENDED_IDS_KEPT},
                        Case{"sessions waiting for a reconnect", false, 3000, 6, " is disconnected, waiting for reconnect.",
                             ALL}}) {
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
    ASSERT_TRUE(keeper.read(answer, 20000));
    ASSERT_EQ(0, cycles(server.mPort, c.mCloseSession, WARM_UP, 6));
    long const before = server.residentKiB();
    ASSERT_EQ(0, cycles(server.mPort, c.mCloseSession, c.mCycles, 6));
    long const after = server.residentKiB();
    if (MEASURES_MEMORY) {
      EXPECT_LT(after - before, c.mKiBPerCycle * c.mCycles) << "before " << before << " KiB, after " << after << " KiB";
    }
    // The last sockets may still be closing on the server's side.
    std::string sessions;
    std::size_t const shown = std::min(std::size_t(WARM_UP + c.mCycles), c.mShown);
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      sessions = server.console("print session");
    } while (countLines(sessions, c.mLine) != shown && std::chrono::steady_clock::now() < end);
    EXPECT_EQ(shown, countLines(sessions, c.mLine)) << sessions.substr(0, 400);
    EXPECT_EQ(0, server.quit());
  }
}
