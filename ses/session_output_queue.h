#ifndef TESSERA_SES_SESSION_OUTPUT_QUEUE_H
#define TESSERA_SES_SESSION_OUTPUT_QUEUE_H

#include <ace/Guard_T.h>
#include <ace/Message_Block.h>
#include <ace/Recursive_Thread_Mutex.h>

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "ses/session_monotonic_condition.h"
#include "ses/session_queue_room.h"

namespace tessera_session {

// One frame to send, with the token the peer acknowledges it by.
struct OutputBlock {
  std::uint32_t mToken = 0;
  ACE_Message_Block* mpBlock = nullptr;
  // Sent before and queued again by a reconnect: kept for the next one even when unsent.
  bool mResent = false;
};

// Frames on their way to the Out thread, and the frames sent but not yet acknowledged by the
// peer. An acknowledgement frees every pending frame it covers at once, found by token without
// looking at the others; a reconnect moves the unacknowledged ones to the connection that
// replaces this one.
//
// Back-pressure: once the queued and pending frames together reach the budget's high mark the
// queue is held, until they are back at its low mark; the output of all sessions (OutputBudget)
// holds it as well. While it is held the connection dispatches no further requests, and those
// already dispatched wait before they are executed.
class OutputQueue {
public:
  // Hears that a held queue has drained; called without the queue's lock.
  class DrainListener {
  public:
    virtual ~DrainListener() = default;
    virtual void outputDrained() = 0;
  };

  explicit OutputQueue(QueueRoom& arRoom);
  ~OutputQueue();
  OutputQueue(OutputQueue const&) = delete;
  OutputQueue& operator=(OutputQueue const&) = delete;

  void setDrainListener(DrainListener* apListener);

  // Counts aSize for a reply about to be made, before it is made. With aMayWait, only when the
  // output of all sessions has room for it (OutputBudget::hasRoom): false then, counting nothing.
  bool reserve(std::uint64_t aSize, bool aMayWait);
  // A reply of aSize would be counted now by reserve with aMayWait; when not, the queue waits in
  // line for room in the output of all sessions.
  bool hasRoom(std::uint64_t aSize) const;
  // Gives back what reserve counted for a reply that was not made.
  void unreserve(std::uint64_t aSize);
  // Queues a frame for sending and counts it in the budget, less aReserved counted for it before
  // (never waits). Once the queue is closed the frame is freed instead and the result is false.
  bool addLast(OutputBlock const& arEntry, std::uint64_t aReserved = 0);
  // Takes the oldest queued frame, or yields {0, null}.
  void getFirst(OutputBlock& arOut);
  void addToPending(OutputBlock const& arEntry);
  // The frame last taken by getFirst is sent whole: it is kept as pending, unless an
  // acknowledgement that covers it came while it was being sent, which frees it now.
  void sentWhole(OutputBlock const& arEntry);
  // Frees every pending frame whose token is at most aAckToken; the list keeps only the others.
  void freePending(std::uint32_t aAckToken);
  // Takes over the old queue's unacknowledged frames (token above aAckToken) for sending again,
  // behind what is queued here; frees the others.
  void getPending(OutputQueue& arOld, std::uint32_t aAckToken);
  // Frees the queued frames and every frame queued from now on: nobody is left to send them.
  // The pending ones stay for a reconnect, and so do queued frames that were sent before
  // (taken over by a reconnect): the client has not had them yet.
  void closeQueued();
  // Moves queued frames to the pending list and frees everything.
  void clear();

  // The queue reached its high mark and has not drained to its low mark yet, or the output of
  // all sessions holds it (OutputBudget).
  bool isHeld() const;
  // Waits up to aMilliseconds while the queue is held; true when it is not held (any more).
  bool waitWhileHeld(unsigned long aMilliseconds);
  // Ends the waits of waitWhileHeld at once.
  void wake();
  // While held with nothing left to send: frees the oldest pending frames down to the low
  // mark, since a peer that has everything and sends nothing more can acknowledge nothing.
  // Returns how many were freed.
  std::size_t trimPending();
  // The session waits for a reconnect that the output of all sessions has no room for: its
  // unacknowledged frames are freed, with a log line, and it is no longer kept (called by
  // OutputBudget, which has taken it off its list). Returns how many.
  std::size_t giveUpKept();
  // Kept for a reconnect (OutputBudget, which takes its own lock first).
  void setKept(bool aKept);

  std::size_t queuedCount() const;
  std::size_t pendingCount() const;
  std::vector<std::uint32_t> pendingTokens() const;
  QueueRoom& getRoom() { return mRoom; }

private:
  using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

  void freeBlock(ACE_Message_Block*& arpBlock);
  // Counts a block, here and in the output of all sessions; holds the queue at the high mark.
  void reserveLocked(ACE_Message_Block const& arBlock);
  void releaseLocked(std::uint64_t aSize);
  void countLocked(std::uint64_t aSize);
  bool isHeldLocked() const;
  // Frees the oldest pending frame.
  void freeOldestPendingLocked();
  // After a release: true when a held queue has just drained (the caller tells the listener).
  bool drainedLocked();
  void notifyDrained(bool aDrained);

  std::list<OutputBlock> mQueue;
  // Pending frames in sending order, and the same by token for acknowledgements.
  std::map<std::uint64_t, OutputBlock> mPending;
  std::set<std::pair<std::uint32_t, std::uint64_t>> mPendingByToken;
  std::uint64_t mNextSequence = 0;
  // The frame getFirst handed out last, until it is pending, and whether an acknowledgement
  // covered it meanwhile.
  bool mInFlight = false;
  std::uint32_t mInFlightToken = 0;
  bool mInFlightAcked = false;
  bool mHeld = false;
  bool mClosed = false;
  bool mKept = false;
  std::uint64_t mWakes = 0;
  DrainListener* mpListener = nullptr;
  mutable ACE_Recursive_Thread_Mutex mMutex;
  MonotonicCondition mCondition;
  QueueRoom& mRoom;
};

}  // namespace tessera_session

#endif
