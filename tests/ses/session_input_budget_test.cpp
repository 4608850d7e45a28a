// The input budget of all connections: large frames are read only once they are counted, a
// connection may always hold its allowance, and waiters hear when room is given back.
#include "ses/session_input_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "com/common_compression.h"
#include "session_loopback_util.h"

using namespace tessera_session;
using namespace session_test;

namespace {

std::chrono::seconds const LIMIT(120);

struct CountingWaiter : InputBudget::Waiter {
  void roomAvailable() override { ++mCalls; }
  std::uint64_t inHand() const override { return mInHand; }
  int mCalls = 0;
  std::uint64_t mInHand = 0;  // what its connection holds for earlier requests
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

// Room goes to a frame only while every frame that asked can still be completed one after the
// other: two frames that would each hold half of the budget and wait for the other are not
// allowed to; a frame that announces much and holds little blocks nobody.
TEST(InputBudgetTest, GivesRoomWhileEveryFrameCanStillBeCompleted) {
  std::uint64_t const u = InputBudget::ALLOWANCE;
  InputBudget budget(4 * u, 8 * u);
  CountingWaiter a;
  CountingWaiter b;
  CountingWaiter c;
  EXPECT_EQ(3 * u, budget.take(a, 0, 6 * u, 3 * u));
  EXPECT_EQ(2 * u, budget.take(b, 0, 6 * u, 2 * u));
  // One more for b fits, but then neither frame could be completed.
  EXPECT_EQ(0u, budget.take(b, 2 * u, 6 * u, u));
  EXPECT_EQ(3 * u, budget.take(a, 3 * u, 6 * u, 3 * u));
  budget.done(a);
  EXPECT_EQ(0, b.mCalls);
  // The complete frame's memory goes: b hears of it and goes on.
  budget.release(6 * u);
  EXPECT_EQ(1, b.mCalls);
  EXPECT_EQ(4 * u, budget.take(b, 2 * u, 6 * u, 4 * u));
  // A frame larger than the budget never fits.
  EXPECT_EQ(0u, budget.take(c, 0, 9 * u, u));
  budget.forget(c);
  // One that announced the whole budget is given room while b is sure to complete.
  EXPECT_EQ(u, budget.take(c, 0, 8 * u, u));
  budget.done(b);
  budget.release(6 * u);
  EXPECT_EQ(1, b.mCalls);
  EXPECT_EQ(0, c.mCalls);
  budget.forget(c);
  budget.release(u);
  EXPECT_EQ(0u, budget.getRoom().getUsed());
  EXPECT_EQ(0u, budget.collecting());
}

// Room given back goes to the large frames in the order they first asked, whoever asks first
// once it is back: only the first in line is told, and a later frame that asks is refused.
TEST(InputBudgetTest, LargeFramesGetRoomInTheOrderTheyAsked) {
  std::uint64_t const u = InputBudget::ALLOWANCE;
  InputBudget budget(8 * u, 16 * u);
  budget.reserve(16 * u);
  CountingWaiter first;
  CountingWaiter second;
  CountingWaiter third;
  EXPECT_EQ(0u, budget.take(first, 0, 4 * u, 2 * u));
  EXPECT_EQ(0u, budget.take(second, 0, 4 * u, 2 * u));
  budget.release(2 * u);
  EXPECT_EQ(1, first.mCalls);
  EXPECT_EQ(0, second.mCalls);
  EXPECT_EQ(0u, budget.take(second, 0, 4 * u, 2 * u));
  EXPECT_EQ(2 * u, budget.take(first, 0, 4 * u, 2 * u));
  // The next room is the second's, also against a frame that asks for the first time.
  budget.release(2 * u);
  EXPECT_EQ(1, second.mCalls);
  EXPECT_EQ(0u, budget.take(third, 0, 4 * u, 2 * u));
  EXPECT_EQ(2 * u, budget.take(second, 0, 4 * u, 2 * u));
  EXPECT_EQ(0, third.mCalls);
  for (CountingWaiter* waiter : {&first, &second, &third}) budget.forget(*waiter);
  budget.release(16 * u);
  EXPECT_EQ(0u, budget.getRoom().getUsed());
  EXPECT_EQ(0u, budget.collecting());
}

// A connection that holds room for earlier requests (which may wait for its client to read)
// begins a frame, small or large, only within the lower half of the budget; a connection without
// requests in hand gets the upper half, also past those that wait in line before it, and a frame
// already begun completes there. Once its requests are done, a connection asks as any other.
TEST(InputBudgetTest, ConnectionsWithRequestsInHandBeginFramesInTheLowerHalfOnly) {
  std::uint64_t const u = InputBudget::ALLOWANCE;
  InputBudget budget(8 * u, 16 * u);
  CountingWaiter slow;     // a large frame begun while it held nothing else
  CountingWaiter slowNext; // its connection holds earlier requests
  CountingWaiter slowSmall;
  CountingWaiter honest;
  EXPECT_EQ(2 * u, budget.take(slow, 0, 6 * u, 2 * u));
  slowNext.mInHand = 4 * u;
  slowSmall.mInHand = 4 * u;
  EXPECT_EQ(2 * u, budget.take(slowNext, 0, 4 * u, 2 * u));
  budget.done(slowNext);
  budget.reserve(4 * u);
  // The lower half is used: those with requests in hand wait, whatever the size of their frame.
  EXPECT_EQ(0u, budget.take(slowNext, 0, 4 * u, 2 * u));
  EXPECT_EQ(0u, budget.take(slowSmall, 0, u, u));
  // The frame begun goes on into the upper half, and so does a connection without requests in
  // hand, although both limited frames asked before it.
  slow.mInHand = 2 * u;
  EXPECT_EQ(2 * u, budget.take(slow, 2 * u, 6 * u, 2 * u));
  EXPECT_EQ(4 * u, budget.take(honest, 0, 4 * u, 4 * u));
  budget.done(honest);
  EXPECT_EQ(14 * u, budget.getRoom().getUsed());
  // Room given back in the upper half is no turn of the limited frames.
  budget.release(4 * u);
  EXPECT_EQ(0, slowNext.mCalls);
  EXPECT_EQ(0, slowSmall.mCalls);
  EXPECT_EQ(0u, budget.take(slowSmall, 0, u, u));
  // Their connection's earlier requests are done: the next room given back is theirs, in turn.
  slowNext.mInHand = 0;
  slowSmall.mInHand = 0;
  budget.release(u);
  EXPECT_EQ(1, slowNext.mCalls);
  EXPECT_EQ(1, slowSmall.mCalls);
  EXPECT_EQ(2 * u, budget.take(slowNext, 0, 4 * u, 2 * u));
  EXPECT_EQ(u, budget.take(slowSmall, 0, u, u));
  for (CountingWaiter* waiter : {&slow, &slowNext, &slowSmall, &honest}) budget.forget(*waiter);
  budget.release(budget.getRoom().getUsed());
  EXPECT_EQ(0u, budget.collecting());
}

// Waiters are told without the budget's lock while others go away: once forget has returned, no
// call on the waiter runs or follows (the sanitizer build sees any call on a freed one).
TEST(InputBudgetTest, NoWaiterIsCalledAfterItIsForgotten) {
  Watchdog watchdog(LIMIT, "NoWaiterIsCalledAfterItIsForgotten");
  struct SlowWaiter : InputBudget::Waiter {
    void roomAvailable() override {
      std::this_thread::yield();
      mCalls.fetch_add(1);
    }
    std::atomic<int> mCalls{0};
  };
  std::uint64_t const u = InputBudget::ALLOWANCE;
  InputBudget budget(u, 2 * u);
  budget.reserve(u);
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      while (!stop) {
        budget.reserve(u);
        budget.release(u);
      }
    });
  }
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      for (int round = 0; round < 3000; ++round) {
        std::unique_ptr<SlowWaiter> waiter(new SlowWaiter());
        std::uint64_t const got = budget.take(*waiter, 0, u, u);
        std::this_thread::yield();
        budget.forget(*waiter);
        budget.release(got);
        calls += waiter->mCalls.load();
      }
    });
  }
  for (std::thread& thread : waiters) thread.join();
  stop = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(calls.load(), 0);
  EXPECT_EQ(u, budget.getRoom().getUsed());
  EXPECT_EQ(0u, budget.collecting());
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

// A connection counts what its complete frames hold, plain or compressed, until their requests
// are done; then it holds nothing, so that its next frame may take room in either half.
TEST(InputBudgetTest, AConnectionCountsWhatItsRequestsHoldUntilTheyAreDone) {
  Watchdog watchdog(LIMIT, "AConnectionCountsWhatItsRequestsHoldUntilTheyAreDone");
  TestServer server;
  Client client(server.mPort);
  expectEcho(client, 1);
  auto const inHand = [&server] {
    std::uint64_t total = 0;
    server.manager().loopSessions(
        [](Connection& arSession, void* apTotal) {
          *static_cast<std::uint64_t*>(apTotal) += arSession.inputInHand();
          return false;
        },
        &total);
    return total;
  };
  EXPECT_TRUE(TestServer::eventually([&] { return inHand() == 0; }));
  Bytes const plain(1 << 20, 3);
  tessera_utilities::DataBuffer buffer(static_cast<unsigned int>(plain.size()));
  buffer.put(reinterpret_cast<char const*>(plain.data()), static_cast<unsigned int>(plain.size()));
  ACE_Message_Block deflated(tessera_utilities::Compression::getDeflateBound(std::uint32_t(plain.size())));
  tessera_utilities::Compression().deflate(buffer, deflated);
  Bytes const compressed(deflated.rd_ptr(), deflated.rd_ptr() + deflated.length());
  server.mRecord.mHoldSinks = true;
  client.sendBytes(frameBytes(0, 2, SINK_REQUEST, Bytes(1000, 1)));
  client.sendBytes(frameBytes(0, 3, SINK_REQUEST, Bytes(300 << 10, 2)));
  client.sendBytes(frameBytes(0, 4, SINK_REQUEST, compressed, std::uint32_t(plain.size())));
  // The held requests and the frames behind them: the small one with its request's cost, the
  // compressed one with its inflated size.
  std::uint64_t const least = 1000 + InputBudget::REQUEST_COST + (300 << 10) + compressed.size() + plain.size();
  EXPECT_TRUE(TestServer::eventually([&] { return inHand() >= least; })) << inHand() << " of " << least;
  EXPECT_LE(inHand(), InputBudget::instance().getRoom().getUsed());
  server.mRecord.mHoldSinks = false;
  for (std::uint32_t token = 2; token <= 4; ++token) {
    Frame reply;
    ASSERT_TRUE(client.read(reply, 30000)) << token;
    EXPECT_EQ(token, reply.mHeader.mToken);
  }
  EXPECT_TRUE(TestServer::eventually([&] { return inHand() == 0; })) << inHand();
  EXPECT_TRUE(TestServer::eventually([] { return InputBudget::instance().getRoom().getUsed() == 0; }));
  expectEcho(client, 5);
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

// Frames that wait for their In threads count in the budget of all connections too: once it is
// full, no connection hands on another frame, and every frame is answered once the handlers go
// on. Connections with requests in hand fill only the lower half beyond their first frames, so
// that a client with none still gets an answer meanwhile.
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
  // The held requests fill the lower half up to less than one more frame; then nothing more is
  // read of them.
  InputBudget const& budget = InputBudget::instance();
  std::uint64_t largest = 0;
  EXPECT_TRUE(TestServer::eventually(
      [&] {
        std::uint64_t const used = budget.getRoom().getUsed();
        largest = std::max(largest, used);
        return used + frame.size() > high / 2;
      },
      30000));
  expectEcho(honest, 2);
  largest = std::max(largest, budget.getRoom().getUsed());
  EXPECT_LE(largest, high / 2 + SENDERS * (frame.size() + InputBudget::REQUEST_COST));
  server.mRecord.mHoldSinks = false;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(SENDERS * FRAMES, replies.load());
  expectEcho(honest, 3);
  EXPECT_TRUE(TestServer::eventually([] { return InputBudget::instance().getRoom().getUsed() == 0; }));
}
