/*
 * Holds a connection's output frames until the peer acknowledges them. addLast queues a frame,
 * getFirst hands it to the sender, and sentWhole files it as pending, where freePending frees it
 * or getPending queues it again after a reconnect. Its bytes stay counted along this path, in the
 * connection's room and in OutputBudget, until its block is freed or moves to another queue.
 * OutputBudget locks queues while holding its kept-list mutex, so keep, unkeep and trimKept are
 * called with mMutex free.
 */
#include "ses/session_output_queue.h"

#include <ace/Guard_T.h>

#include <exception>

#include "com/common_logger.h"
#include "ses/session_message_block_pool.h"
#include "ses/session_output_budget.h"

namespace tessera_session {

using tessera_utilities::Logger;

OutputQueue::OutputQueue(QueueRoom& arRoom) : mCondition(mMutex), mRoom(arRoom) {}

OutputQueue::~OutputQueue() {
  // The budget has bare pointers to this queue in its line and its kept list, so both must go
  // before the members do. clear can still call the drain listener of a held queue.
  OutputBudget::instance().leaveLine(*this);
  OutputBudget::instance().unkeep(*this);
  clear();
}

void OutputQueue::setDrainListener(DrainListener* apListener) {
  Guard guard(mMutex);
  mpListener = apListener;
}

void OutputQueue::freeBlock(ACE_Message_Block*& arpBlock) {
  if (arpBlock == nullptr) return;
  // The size is read before the pool takes the block back; the pointer is nulled afterwards so
  // that a second call releases nothing.
  releaseLocked(arpBlock->size());
  MessageBlockPool::put(arpBlock);
  arpBlock = nullptr;
}

void OutputQueue::releaseLocked(std::uint64_t aSize) {
  std::uint64_t const before = mRoom.mRoom.getUsed();
  mRoom.mRoom.release(aSize);
  OutputBudget::instance().change(before, mRoom.mRoom.getUsed(), mKept);
}

void OutputQueue::reserveLocked(ACE_Message_Block const& arBlock) { countLocked(arBlock.size()); }

void OutputQueue::countLocked(std::uint64_t aSize) {
  std::uint64_t const before = mRoom.mRoom.getUsed();
  mRoom.mRoom.reserve(aSize);
  OutputBudget::instance().change(before, mRoom.mRoom.getUsed(), mKept);
  // With QueueRoom's marks, going from 127 to 128 MiB sets the hold, and drainedLocked keeps it
  // until 64 MiB or less is left.
  if (!mHeld && mRoom.mRoom.getUsed() >= mRoom.mRoom.getHigh()) mHeld = true;
}

bool OutputQueue::reserve(std::uint64_t aSize, bool aMayWait) {
  OutputBudget& budget = OutputBudget::instance();
  if (aMayWait) {
    {
      Guard guard(mMutex);
      if (!budget.hasRoomInTurn(*this, mRoom.mRoom.getUsed(), aSize)) return false;
    }
    // Sessions waiting for a reconnect give way to the reply.
    budget.trimKept(aSize);
  }
  {
    // A second lock scope, since trimKept locks kept queues after its own mutex and holding mMutex
    // there would reverse that order. A reply that may not wait is counted whatever the total.
    Guard guard(mMutex);
    countLocked(aSize);
  }
  // Its turn is taken; a reply that never waits leaves another of the connection in line.
  if (aMayWait) budget.leaveLine(*this);
  return true;
}

bool OutputQueue::hasRoom(std::uint64_t aSize) const {
  Guard guard(mMutex);
  // Although the method is const, a refusal enters the queue in the budget's line or updates the
  // size it waits with.
  return OutputBudget::instance().hasRoomInTurn(*this, mRoom.mRoom.getUsed(), aSize);
}

void OutputQueue::unreserve(std::uint64_t aSize) {
  bool drained = false;
  {
    Guard guard(mMutex);
    releaseLocked(aSize);
    drained = drainedLocked();
  }
  notifyDrained(drained);
}

void OutputQueue::setKept(bool aKept) {
  Guard guard(mMutex);
  // moveKept shifts the whole count, so a repeated call must not reach it: 10 MiB marked kept
  // twice would count as 20.
  if (mKept == aKept) return;
  mKept = aKept;
  OutputBudget::instance().moveKept(mRoom.mRoom.getUsed(), aKept);
}

bool OutputQueue::isHeldLocked() const {
  return mHeld || OutputBudget::instance().holds(mRoom.mRoom.getUsed());
}

bool OutputQueue::drainedLocked() {
  if (!mHeld || mRoom.mRoom.getUsed() > mRoom.mRoom.getLow()) return false;
  mHeld = false;
  mCondition.broadcast();
  return true;
}

void OutputQueue::notifyDrained(bool aDrained) {
  if (!aDrained) return;
  DrainListener* listener = nullptr;
  {
    Guard guard(mMutex);
    listener = mpListener;
  }
  if (listener != nullptr) listener->outputDrained();
}

bool OutputQueue::addLast(OutputBlock const& arEntry, std::uint64_t aReserved) {
  bool queued = false;
  {
    Guard guard(mMutex);
    // What was counted before becomes the frame's count.
    std::uint64_t const size = arEntry.mpBlock == nullptr ? 0 : arEntry.mpBlock->size();
    // A frame of 1000 bytes with 600 reserved counts 400 more; one of 300 gives 300 back. This is
    // done for a closed queue too, so that freeBlock below releases exactly the frame's size.
    if (size > aReserved) countLocked(size - aReserved);
    if (size < aReserved) releaseLocked(aReserved - size);
    if (!mClosed) {
      mQueue.push_back(arEntry);
      mCondition.broadcast();
      queued = true;
    }
  }
  if (queued) {
    // Sessions waiting for a reconnect give way to those that are served.
    OutputBudget::instance().trimKept();
    return true;
  }
  ACE_Message_Block* block = arEntry.mpBlock;
  {
    Guard guard(mMutex);
    freeBlock(block);
  }
  return false;
}

void OutputQueue::getFirst(OutputBlock& arOut) {
  Guard guard(mMutex);
  if (mQueue.empty()) {
    arOut = OutputBlock();
    return;
  }
  arOut = mQueue.front();
  mQueue.pop_front();
  // The block is now in neither list but stays counted. Its token is noted because the
  // acknowledgement can arrive before sentWhole; there is one such slot, so a frame must be
  // finished before the next is taken.
  mInFlight = true;
  mInFlightToken = arOut.mToken;
  mInFlightAcked = false;
}

void OutputQueue::sentWhole(OutputBlock const& arEntry) {
  bool drained = false;
  {
    Guard guard(mMutex);
    // If token 7 is being sent and an acknowledgement of 9 arrives, freePending has set the mark
    // and the frame is freed below; otherwise it becomes pending. The nested lock works because
    // mMutex is recursive.
    if (!mInFlight || !mInFlightAcked || arEntry.mToken != mInFlightToken) {
      addToPending(arEntry);
      return;
    }
    mInFlight = false;
    // The peer has it already: its acknowledgement came before the frame was pending.
    ACE_Message_Block* block = arEntry.mpBlock;
    freeBlock(block);
    drained = drainedLocked();
  }
  notifyDrained(drained);
}

void OutputQueue::addToPending(OutputBlock const& arEntry) {
  Guard guard(mMutex);
  mInFlight = false;
  // The sequence gives the sending order and keeps equal tokens apart: token 5 sent twice is
  // indexed as (5, 0) and (5, 1).
  std::uint64_t const sequence = mNextSequence++;
  mPending.emplace(sequence, arEntry);
  mPendingByToken.emplace(arEntry.mToken, sequence);
}

void OutputQueue::freeOldestPendingLocked() {
  auto const oldest = mPending.begin();
  mPendingByToken.erase(std::make_pair(oldest->second.mToken, oldest->first));
  freeBlock(oldest->second.mpBlock);
  mPending.erase(oldest);
}

void OutputQueue::freePending(std::uint32_t aAckToken) {
  bool drained = false;
  try {
    Guard guard(mMutex);
    // Must come before the early return: the covered frame may be in flight with nothing pending.
    if (mInFlight && mInFlightToken <= aAckToken) mInFlightAcked = true;
    // Only the covered entries are visited: the index is ordered by token.
    auto covered = mPendingByToken.begin();
    if (covered == mPendingByToken.end() || covered->first > aAckToken) return;
    while (covered != mPendingByToken.end() && covered->first <= aAckToken) {
      auto const entry = mPending.find(covered->second);
      if (entry != mPending.end()) {
        freeBlock(entry->second.mpBlock);
        mPending.erase(entry);
      }
      covered = mPendingByToken.erase(covered);
    }
    if (mPending.empty()) mNextSequence = 0;
    drained = drainedLocked();
  } catch (std::exception const& e) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL,
                "Exception while freeing pending output. token=" << aAckToken << " msg=" << e.what() << ".");
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, "Exception while freeing pending output. token=" << aAckToken << ".");
  }
  notifyDrained(drained);
}

void OutputQueue::getPending(OutputQueue& arOld, std::uint32_t aAckToken) {
  bool drained = false;
  if (&arOld == this) {
    // The session's own unacknowledged output is queued again.
    Guard guard(mMutex);
    std::size_t const before = mQueue.size();
    for (auto& entry : mPending) {
      if (entry.second.mToken > aAckToken && !mClosed) {
        TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, "Adding message " << entry.second.mToken);
        mQueue.push_back(entry.second);
        mQueue.back().mResent = true;
      } else {
        TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, "Skipping message " << entry.second.mToken);
        freeBlock(entry.second.mpBlock);
      }
    }
    mPending.clear();
    mPendingByToken.clear();
    mNextSequence = 0;
    if (mQueue.size() != before) mCondition.broadcast();
    drained = drainedLocked();
  } else {
    bool oldDrained = false;
    {
      // Two sessions that take over each other's output at once lock in the same order.
      ACE_Recursive_Thread_Mutex& firstLock = this < &arOld ? mMutex : arOld.mMutex;
      ACE_Recursive_Thread_Mutex& secondLock = this < &arOld ? arOld.mMutex : mMutex;
      Guard guard(firstLock);
      Guard oldGuard(secondLock);
      std::size_t const before = mQueue.size();
      for (auto& entry : arOld.mPending) {
        ACE_Message_Block*& block = entry.second.mpBlock;
        if (block == nullptr) continue;
        if (entry.second.mToken > aAckToken && !mClosed) {
          TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, "Adding message " << entry.second.mToken);
          // The count moves with the block, each side under its own kept mark. Releasing first
          // keeps the total from counting the frame twice for a moment.
          arOld.releaseLocked(block->size());
          reserveLocked(*block);
          mQueue.push_back(entry.second);
          mQueue.back().mResent = true;
          block = nullptr;
        } else {
          TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, "Skipping message " << entry.second.mToken);
          arOld.freeBlock(block);
        }
      }
      arOld.mPending.clear();
      arOld.mPendingByToken.clear();
      arOld.mNextSequence = 0;
      if (mQueue.size() != before) mCondition.broadcast();
      oldDrained = arOld.drainedLocked();
    }
    arOld.notifyDrained(oldDrained);
  }
  notifyDrained(drained);
}

void OutputQueue::closeQueued() {
  OutputBudget::instance().leaveLine(*this);
  bool drained = false;
  {
    Guard guard(mMutex);
    // Set under the same lock that empties the queue: a concurrent addLast either lands before and
    // is handled below, or sees the mark and frees its frame. Nothing resets it.
    mClosed = true;
    for (OutputBlock& entry : mQueue) {
      if (entry.mResent && entry.mpBlock != nullptr) {
        std::uint64_t const sequence = mNextSequence++;
        mPending.emplace(sequence, entry);
        mPendingByToken.emplace(entry.mToken, sequence);
      } else {
        freeBlock(entry.mpBlock);
      }
    }
    mQueue.clear();
    drained = drainedLocked();
  }
  notifyDrained(drained);
}

void OutputQueue::clear() {
  bool drained = false;
  {
    Guard guard(mMutex);
    for (OutputBlock& entry : mQueue) freeBlock(entry.mpBlock);
    mQueue.clear();
    for (auto& entry : mPending) freeBlock(entry.second.mpBlock);
    mPending.clear();
    mPendingByToken.clear();
    mNextSequence = 0;
    drained = drainedLocked();
  }
  notifyDrained(drained);
}

bool OutputQueue::isHeld() const {
  Guard guard(mMutex);
  return isHeldLocked();
}

bool OutputQueue::waitWhileHeld(unsigned long aMilliseconds) {
  Guard guard(mMutex);
  std::uint64_t const wakes = mWakes;
  MonotonicTime const deadline = MonotonicCondition::deadlineIn(aMilliseconds);
  // The counter lets wake end the wait although the queue is still held; a broadcast alone would
  // only start another round. The deadline is fixed once, so other broadcasts, such as addLast's,
  // do not extend it.
  while (isHeldLocked() && mWakes == wakes) {
    if (mCondition.waitUntil(deadline) != 0) break;
  }
  // Read again, since other sessions' releases can lift the budget's hold without a signal here.
  return !isHeldLocked();
}

void OutputQueue::wake() {
  Guard guard(mMutex);
  ++mWakes;
  mCondition.broadcast();
}

std::size_t OutputQueue::trimPending() {
  std::size_t freed = 0;
  bool drained = false;
  {
    Guard guard(mMutex);
    if (!isHeldLocked() || !mQueue.empty()) return 0;
    // Down to the low mark when the connection's own mark holds it, else until the output of
    // all sessions no longer holds it.
    std::uint64_t const low = mHeld ? mRoom.mRoom.getLow() : 0;
    // At 130 MiB in frames of 1 MiB, 66 are freed when the connection's own mark holds it; under
    // the budget's hold alone the loop may stop after one.
    while (!mPending.empty() && mRoom.mRoom.getUsed() > low && isHeldLocked()) {
      freeOldestPendingLocked();
      ++freed;
    }
    if (mPending.empty()) mNextSequence = 0;
    drained = drainedLocked();
  }
  notifyDrained(drained);
  return freed;
}

std::size_t OutputQueue::giveUpKept() {
  std::size_t frames = 0;
  std::uint64_t bytes = 0;
  {
    Guard guard(mMutex);
    frames = mPending.size();
    bytes = mRoom.mRoom.getUsed();
    // Freed while mKept is still set, so that the bytes come off the kept total; what remains
    // counted then moves to the served sessions. OutputBudget holds its kept-list mutex during
    // this call, so nothing here may call keep, unkeep or trimKept.
    for (auto& entry : mPending) freeBlock(entry.second.mpBlock);
    mPending.clear();
    mPendingByToken.clear();
    mNextSequence = 0;
    if (mKept) {
      mKept = false;
      OutputBudget::instance().moveKept(mRoom.mRoom.getUsed(), false);
    }
  }
  if (frames != 0) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_ERROR,
                "Session " << mRoom.mSessionId << ". Gave up " << frames << " unacknowledged output frames (" << bytes
                           << " bytes) kept for a reconnect: the output of all sessions is at its bound.");
  }
  return frames;
}

std::size_t OutputQueue::queuedCount() const {
  Guard guard(mMutex);
  return mQueue.size();
}

std::size_t OutputQueue::pendingCount() const {
  Guard guard(mMutex);
  return mPending.size();
}

std::vector<std::uint32_t> OutputQueue::pendingTokens() const {
  Guard guard(mMutex);
  std::vector<std::uint32_t> tokens;
  tokens.reserve(mPending.size());
  // In sending order, which need not be the order of the tokens.
  for (auto const& entry : mPending) tokens.push_back(entry.second.mToken);
  return tokens;
}

}  // namespace tessera_session
