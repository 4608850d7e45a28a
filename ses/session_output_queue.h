#ifndef TESSERA_SES_SESSION_OUTPUT_QUEUE_H
#define TESSERA_SES_SESSION_OUTPUT_QUEUE_H

#include <ace/Condition_Recursive_Thread_Mutex.h>
#include <ace/Message_Block.h>
#include <ace/Recursive_Thread_Mutex.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "ses/session_queue_room.h"

namespace tessera_session {

// One frame to send, with the token the peer acknowledges it by.
struct OutputBlock {
  std::uint32_t mToken = 0;
  ACE_Message_Block* mpBlock = nullptr;
};

// Frames on their way to the Out thread, and the frames sent but not yet acknowledged by the
// peer. An acknowledgement frees every pending frame it covers at once; a reconnect moves the
// unacknowledged ones to the connection that replaces this one.
class OutputQueue {
public:
  explicit OutputQueue(QueueRoom& arRoom);
  ~OutputQueue();
  OutputQueue(OutputQueue const&) = delete;
  OutputQueue& operator=(OutputQueue const&) = delete;

  // Queues a frame for sending and counts it in the budget (never waits).
  void addLast(OutputBlock const& arEntry);
  // Takes the oldest queued frame, or yields {0, null}.
  void getFirst(OutputBlock& arOut);
  void addToPending(OutputBlock const& arEntry);
  // Frees every pending frame whose token is at most aAckToken; the list keeps only the others.
  void freePending(std::uint32_t aAckToken);
  // Takes over the old queue's unacknowledged frames (token above aAckToken) for sending again,
  // behind what is queued here; frees the others.
  void getPending(OutputQueue& arOld, std::uint32_t aAckToken);
  // Moves queued frames to the pending list and frees everything.
  void clear();

  std::size_t queuedCount() const;
  std::size_t pendingCount() const;
  std::vector<std::uint32_t> pendingTokens() const;
  QueueRoom& getRoom() { return mRoom; }

private:
  void freeEntry(OutputBlock& arEntry);

  std::deque<OutputBlock> mQueue;
  std::deque<OutputBlock> mPending;
  mutable ACE_Recursive_Thread_Mutex mMutex;
  ACE_Condition_Recursive_Thread_Mutex mCondition;
  QueueRoom& mRoom;
};

}  // namespace tessera_session

#endif
