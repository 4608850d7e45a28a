/*
 * Passes message blocks between threads in first-in, first-out order and keeps the shared room's
 * byte count in step with what is queued. Adding reserves a block's size, and removing or clearing
 * releases the same amount. A timed wait sleeps on the condition that adding broadcasts, then
 * removes through the ordinary path. Removed entries can take a stamp from one counter that all
 * queues share under its own mutex.
 */
#include "ses/session_io_queue.h"

#include <ace/Guard_T.h>

#include <cerrno>

#include "com/common_exception.h"
#include "ses/session_message_block_pool.h"

namespace tessera_session {

std::uint64_t IOQueue::msStamp = 0;
ACE_Thread_Mutex IOQueue::msMutex __attribute__((init_priority(1032)));

namespace {
// This is the block's capacity, not its unread length, so moving its read or write pointer while
// it is queued cannot unbalance reserve and release.
std::uint64_t blockSize(ACE_Message_Block const* apBlock) { return apBlock == nullptr ? 0 : apBlock->size(); }
}  // namespace

IOQueue::IOQueue(QueueRoom& arRoom) : mCondition(mMutex), mRoom(arRoom) {}

IOQueue::~IOQueue() { clear(); }

bool IOQueue::addLast(ACE_Message_Block* apBlock) {
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(mMutex);
  mRoom.mRoom.reserve(blockSize(apBlock));
  mQueue.push_back(apBlock);
  mCondition.broadcast();
  return mRoom.mRoom.getUsed() >= mRoom.mRoom.getHigh();
}

ACE_Message_Block* IOQueue::removeFirst(std::uint64_t* apStamp, bool* apTaken) {
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(mMutex);
  // Tells a queued null entry (true) from an empty queue (false), as both return null.
  if (apTaken != nullptr) *apTaken = false;
  if (mQueue.empty()) return nullptr;
  ACE_Message_Block* const block = mQueue.front();
  mQueue.pop_front();
  mRoom.mRoom.release(blockSize(block));
  // Drawn while the queue is still locked, so stamps follow removal order.
  if (apStamp != nullptr) *apStamp = nextStamp();
  if (apTaken != nullptr) *apTaken = true;
  return block;
}

ACE_Message_Block* IOQueue::waitFirst(unsigned long aMilliseconds, std::uint64_t* apStamp) {
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(mMutex);
  if (mQueue.empty()) {
    // Fixed once, so a wake-up that finds the queue empty does not lengthen the wait.
    MonotonicTime const deadline = MonotonicCondition::deadlineIn(aMilliseconds);
    while (mQueue.empty()) {
      if (mCondition.waitUntil(deadline) != 0) {
        if (errno == ETIME || errno == ETIMEDOUT) break;
        TESSERA_THROW(ThrowException, "Wait on IOQueue condition failed.");
      }
    }
  }
  // Locks mMutex again, which works because it is recursive; no other consumer can take the entry
  // in between. After a timeout this returns null.
  return removeFirst(apStamp);
}

std::size_t IOQueue::clear() {
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(mMutex);
  std::size_t count = 0;
  for (ACE_Message_Block* block : mQueue) {
    // Null entries reserved nothing and are not counted, so the result can be below size().
    if (block == nullptr) continue;
    mRoom.mRoom.release(block->size());
    MessageBlockPool::put(block);
    ++count;
  }
  mQueue.clear();
  return count;
}

std::size_t IOQueue::size() const {
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(mMutex);
  return mQueue.size();
}

bool IOQueue::isLow() const { return mRoom.mRoom.isLow(); }
bool IOQueue::isHigh() const { return mRoom.mRoom.getUsed() >= mRoom.mRoom.getHigh(); }

std::uint64_t IOQueue::nextStamp() {
  ACE_Guard<ACE_Thread_Mutex> guard(msMutex);
  ++msStamp;
  // Skips 0 on overflow: after setStamp(41) the next stamp is 42, after the largest value it is 1.
  if (msStamp == 0) msStamp = 1;
  return msStamp;
}

void IOQueue::setStamp(std::uint64_t aStamp) {
  ACE_Guard<ACE_Thread_Mutex> guard(msMutex);
  msStamp = aStamp;
}

}  // namespace tessera_session
