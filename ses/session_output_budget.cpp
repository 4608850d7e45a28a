#include "ses/session_output_budget.h"

#include <ace/Guard_T.h>

#include <algorithm>

#include "ses/session_output_queue.h"

namespace tessera_session {

OutputBudget& OutputBudget::instance() {
  static OutputBudget* sp = new OutputBudget(BOUND);  // never destroyed: sessions may outlive statics
  return *sp;
}

OutputBudget::OutputBudget(std::uint64_t aBound) : mBound(aBound) {}

namespace {
// Never below 0, even for memory that was counted in a queue's own room only.
void subtract(std::atomic<std::uint64_t>& arCount, std::uint64_t aAmount) {
  std::uint64_t now = arCount.load();
  while (!arCount.compare_exchange_weak(now, now - std::min(now, aAmount))) {
  }
}
}  // namespace

void OutputBudget::change(std::uint64_t aBefore, std::uint64_t aAfter, bool aKept) {
  if (aAfter >= aBefore) {
    mUsed += aAfter - aBefore;
    if (aKept) mKeptUsed += aAfter - aBefore;
  } else {
    subtract(mUsed, aBefore - aAfter);
    if (aKept) subtract(mKeptUsed, aBefore - aAfter);
  }
  if (aKept) return;
  bool const wasLarge = aBefore > SMALL;
  bool const isLarge = aAfter > SMALL;
  if (isLarge && !wasLarge) ++mLarge;
  if (wasLarge && !isLarge) subtract(mLarge, 1);
}

void OutputBudget::moveKept(std::uint64_t aHeld, bool aKept) {
  if (aKept) {
    mKeptUsed += aHeld;
    if (aHeld > SMALL) subtract(mLarge, 1);
  } else {
    subtract(mKeptUsed, aHeld);
    if (aHeld > SMALL) ++mLarge;
  }
}

bool OutputBudget::holds(std::uint64_t aHeld) const {
  if (aHeld <= SMALL) return false;
  std::uint64_t const used = mUsed.load();
  std::uint64_t const bound = mBound.load();
  if (used >= bound) return true;
  // Between half the bound and the bound, what the served sessions hold: those that hold more
  // than an even share of it.
  std::uint64_t const kept = std::min(used, mKeptUsed.load());
  if (2 * (used - kept) < bound) return false;
  std::uint64_t const large = std::max<std::uint64_t>(1, mLarge.load());
  return aHeld >= bound / 2 / large;
}

bool OutputBudget::hasRoom(std::uint64_t aHeld, std::uint64_t aSize) const {
  if (aHeld + aSize <= SMALL) return true;
  std::uint64_t const used = mUsed.load();
  std::uint64_t const served = used - std::min(used, mKeptUsed.load());
  // A reply larger than the bound is made only while no served connection holds anything.
  return served + aSize <= mBound.load() || served == 0;
}

void OutputBudget::keepReads(std::uint64_t aSize) {
  mUsed += aSize;
  mKeptUsed += aSize;
  mKeptReads += aSize;
  // Other sessions' kept output gives way first.
  trimKept();
}

void OutputBudget::releaseReads(std::uint64_t aSize) {
  subtract(mKeptReads, aSize);
  subtract(mKeptUsed, aSize);
  subtract(mUsed, aSize);
}

bool OutputBudget::hasRoomInTurn(OutputQueue const& arQueue, std::uint64_t aHeld, std::uint64_t aSize) {
  if (aHeld + aSize <= SMALL) return true;
  ACE_Guard<ACE_Thread_Mutex> guard(mLineMutex);
  auto const in = mInLine.find(&arQueue);
  std::uint64_t ahead = 0;
  bool first = true;
  for (auto const& waiting : mLine) {
    if (waiting.first == &arQueue) break;
    ahead += waiting.second;
    first = false;
  }
  std::uint64_t const used = mUsed.load();
  std::uint64_t const served = used - std::min(used, mKeptUsed.load());
  // A reply larger than the bound is made only while no served connection holds anything.
  if (served + ahead + aSize <= mBound.load() || (served == 0 && first)) return true;
  if (in == mInLine.end()) {
    mInLine.emplace(&arQueue, mLine.insert(mLine.end(), std::make_pair(&arQueue, aSize)));
  } else {
    in->second->second = aSize;
  }
  return false;
}

void OutputBudget::leaveLine(OutputQueue const& arQueue) {
  ACE_Guard<ACE_Thread_Mutex> guard(mLineMutex);
  auto const in = mInLine.find(&arQueue);
  if (in == mInLine.end()) return;
  mLine.erase(in->second);
  mInLine.erase(in);
}

void OutputBudget::keep(OutputQueue& arQueue) {
  // Its reads wait for a reconnect, not for room.
  leaveLine(arQueue);
  {
    ACE_Guard<ACE_Thread_Mutex> guard(mKeptMutex);
    mKept.remove(&arQueue);
    mKept.push_back(&arQueue);
    arQueue.setKept(true);
  }
  trimKept();
}

void OutputBudget::unkeep(OutputQueue& arQueue) {
  ACE_Guard<ACE_Thread_Mutex> guard(mKeptMutex);
  mKept.remove(&arQueue);
  arQueue.setKept(false);
}

void OutputBudget::trimKept(std::uint64_t aNeeded) {
  auto const over = [this, aNeeded] { return mUsed.load() + aNeeded >= mBound.load(); };
  if (!over()) return;
  ACE_Guard<ACE_Thread_Mutex> guard(mKeptMutex);
  while (over() && !mKept.empty()) {
    OutputQueue* const oldest = mKept.front();
    mKept.pop_front();
    // Off the list and no longer kept, in one step for the queue.
    oldest->giveUpKept();
  }
}

}  // namespace tessera_session
