#include "ses/session_output_queue.h"

#include <ace/Guard_T.h>

#include <algorithm>
#include <exception>

#include "com/common_logger.h"
#include "ses/session_message_block_pool.h"

namespace tessera_session {

using tessera_utilities::Logger;

OutputQueue::OutputQueue(QueueRoom& arRoom) : mCondition(mMutex), mRoom(arRoom) {}

OutputQueue::~OutputQueue() { clear(); }

void OutputQueue::addLast(OutputBlock const& arEntry) {
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(mMutex);
  if (arEntry.mpBlock != nullptr) mRoom.mRoom.reserve(arEntry.mpBlock->size());
  mQueue.push_back(arEntry);
  mCondition.broadcast();
}

void OutputQueue::getFirst(OutputBlock& arOut) {
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(mMutex);
  if (mQueue.empty()) {
    arOut = OutputBlock();
    return;
  }
  arOut = mQueue.front();
  mQueue.pop_front();
}

void OutputQueue::addToPending(OutputBlock const& arEntry) {
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(mMutex);
  mPending.push_back(arEntry);
}

void OutputQueue::freeEntry(OutputBlock& arEntry) {
  if (arEntry.mpBlock != nullptr) {
    mRoom.mRoom.release(arEntry.mpBlock->size());
    MessageBlockPool::put(arEntry.mpBlock);
    arEntry.mpBlock = nullptr;
  }
}

void OutputQueue::freePending(std::uint32_t aAckToken) {
  try {
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(mMutex);
    auto const covered = [aAckToken](OutputBlock const& arEntry) { return arEntry.mToken <= aAckToken; };
    for (OutputBlock& entry : mPending) {
      if (covered(entry)) freeEntry(entry);
    }
    mPending.erase(std::remove_if(mPending.begin(), mPending.end(), covered), mPending.end());
  } catch (std::exception const& e) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL,
                "Exception while freeing pending output. token=" << aAckToken << " msg=" << e.what() << ".");
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, "Exception while freeing pending output. token=" << aAckToken << ".");
  }
}

void OutputQueue::getPending(OutputQueue& arOld, std::uint32_t aAckToken) {
  if (&arOld == this) {
    // The session's own unacknowledged output is queued again.
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(mMutex);
    std::size_t const before = mQueue.size();
    for (OutputBlock& entry : mPending) {
      if (entry.mToken > aAckToken) {
        TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, "Adding message " << entry.mToken);
        mQueue.push_back(entry);
        entry.mpBlock = nullptr;
      } else {
        TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, "Skipping message " << entry.mToken);
        freeEntry(entry);
      }
    }
    mPending.clear();
    if (mQueue.size() != before) mCondition.broadcast();
    return;
  }
  // Two sessions that take over each other's output at once lock in the same order.
  ACE_Recursive_Thread_Mutex& firstLock = this < &arOld ? mMutex : arOld.mMutex;
  ACE_Recursive_Thread_Mutex& secondLock = this < &arOld ? arOld.mMutex : mMutex;
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(firstLock);
  ACE_Guard<ACE_Recursive_Thread_Mutex> oldGuard(secondLock);
  std::size_t const before = mQueue.size();
  for (OutputBlock& entry : arOld.mPending) {
    if (entry.mpBlock == nullptr) continue;
    std::uint64_t const size = entry.mpBlock->size();
    arOld.mRoom.mRoom.release(size);
    if (entry.mToken > aAckToken) {
      TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, "Adding message " << entry.mToken);
      mQueue.push_back(entry);
      mRoom.mRoom.reserve(size);
    } else {
      TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, "Skipping message " << entry.mToken);
      MessageBlockPool::put(entry.mpBlock);
    }
    entry.mpBlock = nullptr;
  }
  arOld.mPending.clear();
  if (mQueue.size() != before) mCondition.broadcast();
}

void OutputQueue::clear() {
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(mMutex);
  for (OutputBlock& entry : mQueue) freeEntry(entry);
  mQueue.clear();
  for (OutputBlock& entry : mPending) freeEntry(entry);
  mPending.clear();
}

std::size_t OutputQueue::queuedCount() const {
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(mMutex);
  return mQueue.size();
}

std::size_t OutputQueue::pendingCount() const {
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(mMutex);
  return mPending.size();
}

std::vector<std::uint32_t> OutputQueue::pendingTokens() const {
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(mMutex);
  std::vector<std::uint32_t> tokens;
  for (OutputBlock const& entry : mPending) tokens.push_back(entry.mToken);
  return tokens;
}

}  // namespace tessera_session
