#ifndef TESSERA_SES_SESSION_INPUT_BUDGET_H
#define TESSERA_SES_SESSION_INPUT_BUDGET_H

#include <ace/Condition_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <vector>

#include "com/common_room.h"

namespace tessera_session {

// The input memory of all connections together: frames queued for their In threads, dispatched
// and kept by the journal, each by its memory (a compressed frame also by its inflated size)
// until its last copy is gone, and the room given to large frames being collected. A connection
// reads the first allowance of a frame without asking; beyond it a frame is read only as fast as
// room is given to it, so a sender that stops in the middle holds no more than it has sent, and
// a complete frame is handed on only once it is counted. Room is given only while every frame
// that asks can still be completed one after the other, so senders never wait on each other for
// ever. Large frames that wait to begin are served in the order they asked: room given back is
// kept for the earliest, so that a frame gets its turn however many others ask after it; small
// frames and frames already begun take room as soon as it is there. The upper half of the budget
// goes only to a connection's first request in hand: a frame whose connection still holds room
// for earlier requests (which may wait for its client to read their replies) begins only within
// the lower half (a frame begun completes in either half), so that a connection whose requests
// wait for its client holds room of the upper half for two frames at most, and the frames of
// other connections get it without waiting for them.
class InputBudget {
public:
  class Waiter {
  public:
    virtual ~Waiter() = default;
    // Room was given back; called without the budget's lock, on any thread. Once forget has
    // returned, no call on the waiter runs or follows.
    virtual void roomAvailable() = 0;
    // What the waiter's connection holds for requests not done yet, besides the frame it asks
    // for (any thread, without locks).
    virtual std::uint64_t inHand() const { return 0; }
  };

  static constexpr std::uint64_t ALLOWANCE = 0x10000;  // 64 KiB
  // What a received request of a small frame (at most ALLOWANCE) takes beside the frame's buffer
  // while it is queued and until it is done: the block heads that share the buffer, the
  // journal's event and its message object, the queue entries and the allocator's headers (about
  // 300 bytes for a small request), rounded up for the larger message objects. For a larger
  // frame that is less than 2% of what it counts already.
  static constexpr std::uint64_t REQUEST_COST = 0x400;  // 1 KiB
  static constexpr std::uint64_t LOW = 0x8000000;      // 128 MiB
  static constexpr std::uint64_t HIGH = 0x10000000;    // 256 MiB

  // The process-wide budget.
  static InputBudget& instance();

  InputBudget(std::uint64_t aLow, std::uint64_t aHigh);
  InputBudget(InputBudget const&) = delete;
  InputBudget& operator=(InputBudget const&) = delete;

  // The large frame of arWaiter, which holds aHeld bytes of its aTotal, asks for aWant more.
  // Returns what is counted for it now: aWant, or 0 when that does not fit (the waiter is then
  // told when room comes back). A frame larger than the high mark never fits.
  std::uint64_t take(Waiter& arWaiter, std::uint64_t aHeld, std::uint64_t aTotal, std::uint64_t aWant);
  // The large frame of arWaiter is complete, or given up: it no longer asks for room (what it
  // holds stays counted until released).
  void done(Waiter& arWaiter);
  // Counts without asking.
  void reserve(std::uint64_t aSize);
  // Gives room back and tells the waiters when enough is free again.
  void release(std::uint64_t aSize);
  // Drops the waiter; waits for a call on it that is running on another thread.
  void forget(Waiter& arWaiter);
  // The waiter stops asking for now (its connection is not read for another reason): the room
  // kept for it goes to those behind it. It asks again at the end of the line.
  void withdraw(Waiter& arWaiter);
  // At or above the high mark.
  bool isHigh() const;
  // Large frames being collected.
  std::size_t collecting() const;

  tessera_utilities::Room& getRoom() { return mRoom; }
  tessera_utilities::Room const& getRoom() const { return mRoom; }

private:
  struct Frame {
    std::uint64_t mHeld = 0;
    std::uint64_t mTotal = 0;
    std::uint64_t mWant = 0;  // asked for and not given
    bool mNotKept = false;    // no room is kept for it: a small whole frame, a frame begun, or
                              // one that fitted when not every frame could have been completed
    bool mTold = false;       // told of room since it last asked
  };
  // Every frame being collected can be completed in some order with what is left.
  bool isSafeLocked() const;
  // A frame that has not begun while its connection holds room for earlier requests: it fits
  // only within the lower half.
  static bool isLimited(Waiter const& arWaiter, std::uint64_t aHeld) { return aHeld == 0 && arWaiter.inHand() != 0; }
  // The most that may be used once a frame of that kind has its room.
  std::uint64_t limitOf(bool aLimited) const { return aLimited ? mRoom.getHigh() / 2 : mRoom.getHigh(); }
  // Of what is kept ahead (aAhead, aLimited of it for limited frames), what a frame of that kind
  // has to leave: room kept for limited frames lies within the lower half only.
  std::uint64_t aheadFor(bool aLimited, std::uint64_t aAhead, std::uint64_t aAheadLimited) const;
  // What is kept for the waiters before arWaiter in the line (all of them when it is not in it):
  // the wants of the large frames not yet begun that are refused for want of room only, for
  // a frame of that kind.
  std::uint64_t keptAheadLocked(Waiter const* apWaiter, bool aLimited) const;
  // Frames that hold room already come before those that have not begun: what they hold goes
  // back only once they are complete.
  void enqueueLocked(Waiter& arWaiter, bool aCollecting);
  void dequeueLocked(Waiter& arWaiter);
  // The waiters, in line, for which there is room now and that were not told yet.
  void collectToldLocked(std::vector<Waiter*>& arTold);
  // Calls them without the lock.
  void tell(std::vector<Waiter*> const& arTold);

  tessera_utilities::Room mRoom;
  mutable ACE_Thread_Mutex mMutex;
  ACE_Condition_Thread_Mutex mCalled;  // broadcast when the waiters of one release have been called
  std::list<Waiter*> mLine;  // waiters in the order they asked, frames begun first
  std::list<Waiter*>::iterator mFirstNew = mLine.end();  // the first that has not begun
  std::map<Waiter*, std::list<Waiter*>::iterator> mInLine;
  std::map<Waiter*, Frame> mFrames;
  std::multiset<Waiter*> mCalling;  // waiters whose roomAvailable runs now
};

}  // namespace tessera_session

#endif
