#ifndef TESSERA_SES_SESSION_IO_QUEUE_H
#define TESSERA_SES_SESSION_IO_QUEUE_H

#include <ace/Message_Block.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

#include <cstdint>
#include <deque>

#include "ses/session_monotonic_condition.h"
#include "ses/session_queue_room.h"

namespace tessera_session {

// Received frames on their way from the reactor thread to the connection's In thread. It
// never makes the reactor wait: addLast reports whether the input budget is full, and the
// reader then stops reading that socket until the In thread has drained the queue. Every
// queued frame's memory also counts in the input budget of all connections, until it is gone.
class IOQueue {
public:
  explicit IOQueue(QueueRoom& arRoom);
  ~IOQueue();
  IOQueue(IOQueue const&) = delete;
  IOQueue& operator=(IOQueue const&) = delete;

  // Appends a frame (null is the wake-up entry and counts 0); true when the budget is now at
  // or above its high mark.
  bool addLast(ACE_Message_Block* apBlock);
  // The oldest entry with its receive stamp, or null with the stamp untouched when empty.
  // A queued null entry is returned as null and takes a stamp.
  ACE_Message_Block* removeFirst(std::uint64_t* apStamp, bool* apTaken = nullptr);
  // Waits up to aMilliseconds for an entry, then removes it as removeFirst does.
  ACE_Message_Block* waitFirst(unsigned long aMilliseconds, std::uint64_t* apStamp);
  // Releases every queued frame; returns how many there were.
  std::size_t clear();

  std::size_t size() const;
  bool isLow() const;
  bool isHigh() const;
  QueueRoom& getRoom() { return mRoom; }

  // The stamp counter shared by every connection: 1, 2, ... and 1 again after the largest.
  static std::uint64_t nextStamp();
  static void setStamp(std::uint64_t aStamp);

private:
  std::deque<ACE_Message_Block*> mQueue;
  mutable ACE_Recursive_Thread_Mutex mMutex;
  MonotonicCondition mCondition;
  QueueRoom& mRoom;

  static std::uint64_t msStamp;
  static ACE_Thread_Mutex msMutex;
};

}  // namespace tessera_session

#endif
