#ifndef TESSERA_SES_SESSION_OUTPUT_BUDGET_H
#define TESSERA_SES_SESSION_OUTPUT_BUDGET_H

#include <ace/Thread_Mutex.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <list>
#include <map>

namespace tessera_session {

class OutputQueue;

// The output memory of all sessions together: frames queued for sending, sent and not yet
// acknowledged, and kept for a reconnect. A reply counts before it is made: it is made only when
// it fits what its connection may always hold (SMALL) or the room left below the bound, or when
// no served connection holds anything; otherwise its request waits. Once the total reaches the
// bound, connections stop taking more output, those that hold the most first: from half the
// bound a connection holding more than its share of it is held, from the bound every connection
// holding more than SMALL. What sessions waiting for a reconnect keep counts as well, and gives
// way to the sessions that are served: the oldest waiting session's output is given up first.
// Replies that wait for room are served in the order they first found none: room given back is
// kept for the earliest, so that each gets its turn however many wait after it.
//
// The queues own their counts and tell every change here; this class owns the totals and the
// list of kept queues, and sets a queue's kept mark only together with that list.
class OutputBudget {
public:
  static constexpr std::uint64_t BOUND = 0x10000000;  // 256 MiB
  // Output a connection may always hold: it is never held for the others below this.
  static constexpr std::uint64_t SMALL = 0x40000;     // 256 KiB

  static OutputBudget& instance();

  explicit OutputBudget(std::uint64_t aBound);
  OutputBudget(OutputBudget const&) = delete;
  OutputBudget& operator=(OutputBudget const&) = delete;

  // A queue's count changed from aBefore to aAfter (any thread, under the queue's own lock);
  // aKept for the queue of a session that waits for a reconnect.
  void change(std::uint64_t aBefore, std::uint64_t aAfter, bool aKept);
  // A queue holding aHeld starts or stops being kept for a reconnect (under its own lock).
  void moveKept(std::uint64_t aHeld, bool aKept);
  // A connection that holds aHeld is to take no more output now.
  bool holds(std::uint64_t aHeld) const;
  // A reply of aSize fits on a connection that holds aHeld; what waiting sessions keep counts as
  // room, since it is given up for the reply (trimKept).
  bool hasRoom(std::uint64_t aHeld, std::uint64_t aSize) const;
  // The same for the next reply of the queue, after the room kept for the replies that waited
  // before it; when it does not fit, the queue waits in line for its turn.
  bool hasRoomInTurn(OutputQueue const& arQueue, std::uint64_t aHeld, std::uint64_t aSize);
  // The queue's reply was made, or it waits no more (held, gone, kept for a reconnect): it
  // leaves the line.
  void leaveLine(OutputQueue const& arQueue);
  // Reads of sessions that wait for a reconnect, counted here instead of in the input budget: they
  // are kept like those sessions' output, and give way to the sessions that are served.
  void keepReads(std::uint64_t aSize);
  void releaseReads(std::uint64_t aSize);
  // Kept reads are to go, besides aGoing already on their way out: the output of all sessions
  // is at its bound.
  bool keptReadsGiveWay(std::uint64_t aGoing) const {
    std::uint64_t const used = mUsed.load();
    return mKeptReads.load() > aGoing && used - std::min(used, aGoing) >= mBound.load();
  }
  // At or above the bound.
  bool isOver() const { return mUsed.load() >= mBound.load(); }
  std::uint64_t used() const { return mUsed.load(); }
  std::uint64_t bound() const { return mBound.load(); }
  // For tests and the configuration: a different bound.
  void setBound(std::uint64_t aBound) { mBound = aBound; }

  // The queue of a session that waits for a reconnect; the oldest is given up first. Called
  // without the queue's lock.
  void keep(OutputQueue& arQueue);
  void unkeep(OutputQueue& arQueue);
  // While the total and aNeeded pass the bound, gives up the output of the oldest waiting
  // sessions: those that are served come first. Called without any queue's lock.
  void trimKept(std::uint64_t aNeeded = 0);

private:
  std::atomic<std::uint64_t> mBound;
  std::atomic<std::uint64_t> mUsed{0};
  // Of that, kept for a reconnect.
  std::atomic<std::uint64_t> mKeptUsed{0};
  // Of that, reads kept for a reconnect.
  std::atomic<std::uint64_t> mKeptReads{0};
  // Served connections holding more than SMALL.
  std::atomic<std::uint64_t> mLarge{0};
  // Taken before a kept queue's own lock, never after it.
  ACE_Thread_Mutex mKeptMutex;
  std::list<OutputQueue*> mKept;  // oldest first
  // Queues whose reply waits for room, first come first, with the size of the reply.
  ACE_Thread_Mutex mLineMutex;
  std::list<std::pair<OutputQueue const*, std::uint64_t>> mLine;
  std::map<OutputQueue const*, std::list<std::pair<OutputQueue const*, std::uint64_t>>::iterator> mInLine;
};

}  // namespace tessera_session

#endif
