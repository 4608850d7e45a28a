// The input budget of all connections: large frames are read only once they are counted, a
// connection may always hold its allowance, and waiters hear when room is given back.
#include "ses/session_input_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "session_loopback_util.h"

using namespace tessera_session;
using namespace session_test;

namespace {

std::chrono::seconds const LIMIT(120);

struct CountingWaiter : InputBudget::Waiter {
  void roomAvailable() override { ++mCalls; }
  int mCalls = 0;
};

// Sets the process-wide budget's marks for one test.
class BudgetLimits {
public:
  BudgetLimits(std::uint64_t aLow, std::uint64_t aHigh) { InputBudget::instance().getRoom().setLimits(aLow, aHigh); }
  ~BudgetLimits() { InputBudget::instance().getRoom().setLimits(InputBudget::LOW, InputBudget::HIGH); }
};

std::uint64_t collectingTotal(TestServer& arServer) {
  std::uint64_t total = 0;
  arServer.manager().loopSessions(
      [](Connection& arSession, void* apTotal) {
        *static_cast<std::uint64_t*>(apTotal) += arSession.collectingCapacity();
        return false;
      },
      &total);
  return total;
}

void expectEcho(Client& arClient, std::uint32_t aToken) {
  arClient.send(aToken, ECHO_REQUEST, echoRequest(Bytes{1, 2, 3}));
  Frame reply;
  ASSERT_TRUE(arClient.read(reply, 20000)) << aToken;
  EXPECT_EQ(static_cast<unsigned int>(ECHO_RESPONSE), reply.mHeader.mNumber);
  EXPECT_EQ(aToken, reply.mHeader.mToken);
}

}  // namespace

TEST(InputBudgetTest, AdmitsWhatFitsAndWakesWaitersWhenRoomComesBack) {
  std::uint64_t const big = 4 * InputBudget::ALLOWANCE;
  InputBudget budget(2 * big, 3 * big);
  CountingWaiter first;
  CountingWaiter second;
  EXPECT_TRUE(budget.admit(2 * big, first));
  EXPECT_FALSE(budget.admit(2 * big, second));
  // Small frames are counted without asking, even above the high mark.
  budget.reserve(2 * big);
  EXPECT_TRUE(budget.isHigh());
  // A small frame leaving while the count is above the low mark wakes nobody.
  budget.release(100);
  EXPECT_EQ(0, second.mCalls);
  // A large amount given back wakes the waiters once.
  budget.release(2 * big - 100);
  EXPECT_EQ(1, second.mCalls);
  EXPECT_EQ(0, first.mCalls);
  EXPECT_FALSE(budget.admit(2 * big, second));
  budget.release(2 * big);
  EXPECT_EQ(2, second.mCalls);
  EXPECT_TRUE(budget.admit(2 * big, second));
  budget.release(2 * big);
  EXPECT_EQ(2, second.mCalls);
  // An empty budget takes a frame of any size; a forgotten waiter is not called.
  EXPECT_TRUE(budget.admit(10 * big, first));
  EXPECT_FALSE(budget.admit(big, second));
  budget.forget(second);
  budget.release(10 * big);
  EXPECT_EQ(2, second.mCalls);
  EXPECT_EQ(0u, budget.getRoom().getUsed());
}

// Clients that announce large frames and send all but their last byte hold the server's
// input memory within the budget plus an allowance each; a small client is served meanwhile,
// and every large frame is read and answered in turn once its sender finishes it.
TEST(InputBudgetTest, LargeFramesFromManySocketsStayWithinTheBudget) {
  Watchdog watchdog(LIMIT, "LargeFramesFromManySocketsStayWithinTheBudget");
  constexpr int GREEDY = 8;
  std::uint64_t const payload = 2 << 20;
  std::uint64_t const high = 4 << 20;
  BudgetLimits limits(2 << 20, high);
  TestServer server;
  Client honest(server.mPort);
  expectEcho(honest, 1);
  std::vector<std::unique_ptr<Client>> greedy;
  for (int i = 0; i < GREEDY; ++i) greedy.emplace_back(new Client(server.mPort));
  Bytes const frame = frameBytes(0, 7, SINK_REQUEST, Bytes(payload, 5));
  std::vector<std::thread> senders;
  for (auto& client : greedy) {
    Client* const raw = client.get();
    senders.emplace_back([raw, &frame] { raw->sendBytes(Bytes(frame.begin(), frame.end() - 1)); });
  }
  // One frame is counted and read up to its last byte; the others wait with their allowance.
  EXPECT_TRUE(TestServer::eventually([&] { return collectingTotal(server) >= frame.size(); }, 20000));
  for (std::uint32_t token = 2; token < 6; ++token) expectEcho(honest, token);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LE(collectingTotal(server), high + GREEDY * 2 * InputBudget::ALLOWANCE);
  EXPECT_LE(InputBudget::instance().getRoom().getUsed(), high);
  for (std::thread& sender : senders) sender.join();
  for (auto& client : greedy) client->sendBytes(Bytes{5});
  for (auto& client : greedy) {
    Frame reply;
    ASSERT_TRUE(client->read(reply, 30000));
    EXPECT_EQ(static_cast<unsigned int>(NULL_RESPONSE), reply.mHeader.mNumber);
    EXPECT_EQ(7u, reply.mHeader.mToken);
  }
  EXPECT_TRUE(TestServer::eventually([] { return InputBudget::instance().getRoom().getUsed() == 0; }));
  expectEcho(honest, 9);
}

// A socket that goes away while its large frame waits for the budget, or while it is being
// read, gives everything back.
TEST(InputBudgetTest, ClosedSocketsGiveTheirBudgetBack) {
  Watchdog watchdog(LIMIT, "ClosedSocketsGiveTheirBudgetBack");
  BudgetLimits limits(1 << 20, 2 << 20);
  TestServer server;
  {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 4; ++i) {
      clients.emplace_back(new Client(server.mPort));
      Bytes const frame = frameBytes(0, 1, SINK_REQUEST, Bytes(3 << 19, 1));
      clients.back()->sendBytes(Bytes(frame.begin(), frame.begin() + (1 << 19)));
    }
    EXPECT_TRUE(TestServer::eventually([] { return InputBudget::instance().getRoom().getUsed() > 0; }));
  }
  EXPECT_TRUE(TestServer::eventually([&] {
    return InputBudget::instance().getRoom().getUsed() == 0 && collectingTotal(server) == 0;
  }));
  Client client(server.mPort);
  expectEcho(client, 1);
}

// Frames that wait for their In threads count in the budget of all connections too: while it
// is at its high mark, each connection keeps reading only until it holds its allowance, and
// every frame is answered once the handlers go on.
TEST(InputBudgetTest, QueuedFramesOfAllConnectionsStayWithinTheBudget) {
  Watchdog watchdog(LIMIT, "QueuedFramesOfAllConnectionsStayWithinTheBudget");
  constexpr int SENDERS = 4;
  constexpr int FRAMES = 100;
  std::uint64_t const high = 2 << 20;
  BudgetLimits limits(1 << 20, high);
  TestServer server;
  Client honest(server.mPort);
  expectEcho(honest, 1);
  server.mRecord.mHoldSinks = true;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < SENDERS; ++i) clients.emplace_back(new Client(server.mPort));
  Bytes const frame = frameBytes(0, 3, SINK_REQUEST, Bytes(60000, 4));
  std::vector<std::thread> threads;
  std::atomic<int> replies{0};
  for (auto& client : clients) {
    Client* const raw = client.get();
    threads.emplace_back([raw, &frame] {
      for (int i = 0; i < FRAMES; ++i) raw->sendBytes(frame);
    });
    threads.emplace_back([raw, &replies] {
      for (int i = 0; i < FRAMES; ++i) {
        Frame reply;
        if (!raw->read(reply, 60000)) return;
        ++replies;
      }
    });
  }
  std::uint64_t largest = 0;
  auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < end) {
    largest = std::max(largest, InputBudget::instance().getRoom().getUsed());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(largest, high);
  EXPECT_LE(largest, high + SENDERS * 4 * InputBudget::ALLOWANCE);
  expectEcho(honest, 2);
  server.mRecord.mHoldSinks = false;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(SENDERS * FRAMES, replies.load());
  EXPECT_TRUE(TestServer::eventually([] { return InputBudget::instance().getRoom().getUsed() == 0; }));
}
