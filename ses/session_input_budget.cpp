#include "ses/session_input_budget.h"

#include <ace/Guard_T.h>

#include <algorithm>
#include <vector>

namespace tessera_session {

InputBudget& InputBudget::instance() {
  static InputBudget* sp = new InputBudget(LOW, HIGH);  // never destroyed: sessions may outlive statics
  return *sp;
}

InputBudget::InputBudget(std::uint64_t aLow, std::uint64_t aHigh) : mRoom(aLow, aHigh), mCalled(mMutex) {}

bool InputBudget::isSafeLocked() const {
  std::uint64_t held = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> needs;  // {still needed, held}
  needs.reserve(mFrames.size());
  for (auto const& entry : mFrames) {
    held += entry.second.mHeld;
    needs.emplace_back(entry.second.mTotal - std::min(entry.second.mTotal, entry.second.mHeld), entry.second.mHeld);
  }
  std::uint64_t const high = mRoom.getHigh();
  if (held > high) return false;
  // Whatever is not held by a frame being collected is released without asking for more.
  std::uint64_t free = high - held;
  std::sort(needs.begin(), needs.end());
  for (auto const& need : needs) {
    if (need.first > free) return false;
    free += need.second;
  }
  return true;
}

std::uint64_t InputBudget::take(Waiter& arWaiter, std::uint64_t aHeld, std::uint64_t aTotal, std::uint64_t aWant) {
  ACE_Guard<ACE_Thread_Mutex> guard(mMutex);
  std::uint64_t const high = mRoom.getHigh();
  if (mFrames.empty() && aHeld == 0 && aTotal == aWant && mRoom.getUsed() + aWant <= high) {
    // A whole frame while no other is being collected: nobody to wait for.
    mRoom.reserve(aWant);
    return aWant;
  }
  Frame& frame = mFrames[&arWaiter];
  frame.mTotal = aTotal;
  frame.mHeld = aHeld + aWant;
  frame.mWant = 0;
  std::uint64_t const used = mRoom.getUsed();
  if (aTotal <= high && used + aWant <= high && isSafeLocked()) {
    mRoom.reserve(aWant);
    mWaiters.erase(&arWaiter);
    return aWant;
  }
  frame.mHeld = aHeld;
  frame.mWant = aWant;
  mWaiters.insert(&arWaiter);
  return 0;
}

void InputBudget::done(Waiter& arWaiter) {
  ACE_Guard<ACE_Thread_Mutex> guard(mMutex);
  if (mFrames.empty() && mWaiters.empty()) return;
  mFrames.erase(&arWaiter);
  mWaiters.erase(&arWaiter);
}

void InputBudget::reserve(std::uint64_t aSize) {
  if (aSize == 0) return;
  mRoom.reserve(aSize);
}

void InputBudget::release(std::uint64_t aSize) {
  if (aSize == 0) return;
  std::vector<Waiter*> waiters;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(mMutex);
    mRoom.release(aSize);
    if (mWaiters.empty()) return;
    // Only those for which there is room now.
    std::uint64_t const used = mRoom.getUsed();
    std::uint64_t const high = mRoom.getHigh();
    for (auto waiter = mWaiters.begin(); waiter != mWaiters.end();) {
      auto const frame = mFrames.find(*waiter);
      if (frame == mFrames.end() || used + frame->second.mWant <= high) {
        waiters.push_back(*waiter);
        waiter = mWaiters.erase(waiter);
      } else {
        ++waiter;
      }
    }
    if (waiters.empty()) return;
    // Called without the lock; forget waits for these calls, so none runs on a waiter that is gone.
    mCalling.insert(waiters.begin(), waiters.end());
  }
  for (Waiter* waiter : waiters) {
    try {
      waiter->roomAvailable();
    } catch (...) {
      // a waiter that cannot be told looks again on its own
    }
    ACE_Guard<ACE_Thread_Mutex> guard(mMutex);
    mCalling.erase(mCalling.find(waiter));
    mCalled.broadcast();
  }
}

void InputBudget::forget(Waiter& arWaiter) {
  ACE_Guard<ACE_Thread_Mutex> guard(mMutex);
  mWaiters.erase(&arWaiter);
  mFrames.erase(&arWaiter);
  while (mCalling.count(&arWaiter) != 0) mCalled.wait();
}

bool InputBudget::isHigh() const { return mRoom.getUsed() >= mRoom.getHigh(); }

std::size_t InputBudget::collecting() const {
  ACE_Guard<ACE_Thread_Mutex> guard(mMutex);
  return mFrames.size();
}

}  // namespace tessera_session
