#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ses/session_message_block_pool.h"
#include "ses/session_output_budget.h"
#include "ses/session_output_queue.h"
#include "ses/session_queue_room.h"

using namespace tessera_session;

namespace {

std::uint64_t const MIB = 1 << 20;

// Restores the process-wide bound.
struct Bound {
  explicit Bound(std::uint64_t aBound) { OutputBudget::instance().setBound(aBound); }
  ~Bound() { OutputBudget::instance().setBound(OutputBudget::BOUND); }
};

void send(OutputQueue& arQueue, std::uint32_t aToken, std::size_t aSize) {
  arQueue.addLast(OutputBlock{aToken, MessageBlockPool::get(aSize)});
  OutputBlock sent;
  arQueue.getFirst(sent);
  arQueue.addToPending(sent);
}

}  // namespace

// Below half the bound nobody is held; from half the bound those over an even share of it, from
// the bound everyone over SMALL; what waiting sessions keep does not count in the share.
TEST(OutputBudgetTest, HoldsTheLargestFirst) {
  struct Case {
    std::vector<std::uint64_t> mServed;  // what each served connection holds
    std::uint64_t mKept;                 // what waiting sessions keep
    std::uint64_t mAsked;                // the connection asked about
    bool mHeld;
  };
  Case const cases[] = {
      {{10 * MIB, 10 * MIB}, 0, 10 * MIB, false},      // below half
      {{40 * MIB, 20 * MIB}, 0, 40 * MIB, true},       // over half, over its share of 25
      {{40 * MIB, 20 * MIB}, 0, 20 * MIB, false},      // over half, under its share
      {{40 * MIB, 20 * MIB}, 40 * MIB, 1 * MIB, true},   // at the bound, over SMALL
      {{40 * MIB, 20 * MIB}, 40 * MIB, 128 * 1024, false},  // at the bound, SMALL
      {{10 * MIB}, 60 * MIB, 10 * MIB, false},         // kept output is not a share
  };
  for (Case const& c : cases) {
    OutputBudget budget(100 * MIB);
    for (std::uint64_t held : c.mServed) budget.change(0, held, false);
    budget.change(0, c.mKept, true);
    EXPECT_EQ(c.mHeld, budget.holds(c.mAsked)) << "asked " << c.mAsked << " kept " << c.mKept;
  }
}

// Replies that wait for room are made in the order they first found none: room given back is
// kept for the earliest, whichever queue asks first.
TEST(OutputBudgetTest, RepliesGetRoomInTheOrderTheyWaited) {
  OutputBudget budget(10 * MIB);
  budget.change(0, 10 * MIB, false);
  QueueRoom roomA(0);
  QueueRoom roomB(0);
  OutputQueue first(roomA);
  OutputQueue second(roomB);
  EXPECT_FALSE(budget.hasRoomInTurn(first, 0, 2 * MIB));
  EXPECT_FALSE(budget.hasRoomInTurn(second, 0, 2 * MIB));
  budget.change(10 * MIB, 8 * MIB, false);
  EXPECT_FALSE(budget.hasRoomInTurn(second, 0, 2 * MIB));
  EXPECT_TRUE(budget.hasRoomInTurn(first, 0, 2 * MIB));
  budget.leaveLine(first);
  // The reply of the first is made; room given back next is the second's.
  budget.change(8 * MIB, 10 * MIB, false);
  budget.change(10 * MIB, 8 * MIB, false);
  EXPECT_FALSE(budget.hasRoomInTurn(first, 0, 2 * MIB));
  EXPECT_TRUE(budget.hasRoomInTurn(second, 0, 2 * MIB));
  budget.leaveLine(second);
  budget.leaveLine(first);
  // A reply that fits what a connection may always hold never waits.
  EXPECT_TRUE(budget.hasRoomInTurn(first, 0, OutputBudget::SMALL));
}

// Queues kept for a reconnect give way, the oldest first, once the output of all sessions reaches
// its bound; the queue that is served keeps its frames.
TEST(OutputBudgetTest, OldestKeptOutputIsGivenUpAtTheBound) {
  Bound const bound(8 * MIB);
  QueueRoom oldRoom(1), newerRoom(2), servedRoom(3);
  OutputQueue oldest(oldRoom), newer(newerRoom), served(servedRoom);
  send(oldest, 1, 3 * MIB);
  send(newer, 1, 3 * MIB);
  OutputBudget::instance().keep(oldest);
  OutputBudget::instance().keep(newer);
  EXPECT_EQ(1u, oldest.pendingCount());
  EXPECT_EQ(1u, newer.pendingCount());
  send(served, 1, 3 * MIB);
  EXPECT_EQ(0u, oldest.pendingCount());
  EXPECT_EQ(1u, newer.pendingCount());
  EXPECT_EQ(1u, served.pendingCount());
  EXPECT_LT(OutputBudget::instance().used(), 8 * MIB);
  // Acknowledged output goes back to the budget.
  served.freePending(1);
  newer.freePending(1);
  EXPECT_EQ(0u, OutputBudget::instance().used());
}
