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

std::uint64_t InputBudget::aheadFor(bool aLimited, std::uint64_t aAhead, std::uint64_t aAheadLimited) const {
  if (aLimited) return aAhead;
  // Room kept for limited frames lies in the lower half: none of it once that is used.
  std::uint64_t const lower = limitOf(true);
  std::uint64_t const used = mRoom.getUsed();
  std::uint64_t const keptLower = std::min(aAheadLimited, lower - std::min(lower, used));
  return aAhead - aAheadLimited + keptLower;
}

std::uint64_t InputBudget::keptAheadLocked(Waiter const* apWaiter, bool aLimited) const {
  std::uint64_t kept = 0;
  std::uint64_t keptLimited = 0;
  for (Waiter* waiter : mLine) {
    if (waiter == apWaiter) break;
    auto const frame = mFrames.find(waiter);
    if (frame == mFrames.end() || frame->second.mNotKept) continue;
    kept += frame->second.mWant;
    if (isLimited(*waiter, frame->second.mHeld)) keptLimited += frame->second.mWant;
  }
  return aheadFor(aLimited, kept, keptLimited);
}

void InputBudget::enqueueLocked(Waiter& arWaiter, bool aCollecting) {
  if (mInLine.count(&arWaiter) != 0) return;
  auto const at = mLine.insert(aCollecting ? mFirstNew : mLine.end(), &arWaiter);
  if (!aCollecting && mFirstNew == mLine.end()) mFirstNew = at;
  mInLine.emplace(&arWaiter, at);
}

void InputBudget::dequeueLocked(Waiter& arWaiter) {
  auto const at = mInLine.find(&arWaiter);
  if (at == mInLine.end()) return;
  if (mFirstNew == at->second) ++mFirstNew;
  mLine.erase(at->second);
  mInLine.erase(at);
}

std::uint64_t InputBudget::take(Waiter& arWaiter, std::uint64_t aHeld, std::uint64_t aTotal, std::uint64_t aWant) {
  ACE_Guard<ACE_Thread_Mutex> guard(mMutex);
  std::uint64_t const high = mRoom.getHigh();
  // A connection with earlier requests in hand begins a frame within the lower half only.
  bool const limited = isLimited(arWaiter, aHeld);
  std::uint64_t const limit = limitOf(limited);
  if (mFrames.empty() && mLine.empty() && aHeld == 0 && aTotal == aWant && mRoom.getUsed() + aWant <= limit) {
    // A whole frame while no other is being collected or waits: nobody to wait for.
    mRoom.reserve(aWant);
    return aWant;
  }
  bool const inLine = mInLine.count(&arWaiter) != 0;
  // Room kept for the large frames that asked before goes to them first. A small whole frame,
  // which each connection has one of at most, and a frame already begun, which completing
  // frames wait for, neither wait for that nor have room kept for them: they go as soon as the
  // room is there and every frame can still be completed, so that large frames that stop coming
  // hold up no small one and no begun one.
  bool const small = aHeld == 0 && aTotal == aWant && aTotal <= ALLOWANCE + REQUEST_COST;
  bool const kept = aHeld == 0 && !small;
  std::uint64_t const ahead = mLine.empty() || !kept ? 0 : keptAheadLocked(inLine ? &arWaiter : nullptr, limited);
  Frame& frame = mFrames[&arWaiter];
  frame.mTotal = aTotal;
  frame.mHeld = aHeld + aWant;
  frame.mWant = 0;
  frame.mTold = false;
  std::uint64_t const used = mRoom.getUsed();
  bool const fits = aTotal <= high && used + ahead + aWant <= limit;
  if (fits && isSafeLocked()) {
    mRoom.reserve(aWant);
    frame.mNotKept = false;
    dequeueLocked(arWaiter);
    return aWant;
  }
  frame.mHeld = aHeld;
  frame.mWant = aWant;
  frame.mNotKept = fits || !kept;
  enqueueLocked(arWaiter, aHeld != 0);
  return 0;
}

void InputBudget::done(Waiter& arWaiter) {
  std::vector<Waiter*> told;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(mMutex);
    if (mFrames.empty() && mLine.empty()) return;
    bool const wasInLine = mInLine.count(&arWaiter) != 0;
    mFrames.erase(&arWaiter);
    dequeueLocked(arWaiter);
    if (wasInLine) collectToldLocked(told);
  }
  tell(told);
}

void InputBudget::reserve(std::uint64_t aSize) {
  if (aSize == 0) return;
  mRoom.reserve(aSize);
}

void InputBudget::collectToldLocked(std::vector<Waiter*>& arTold) {
  // In line: each is told when there is room for it, after what is kept for the large frames
  // before it; one that does not fit keeps its room all the same. A limited frame fits within
  // the lower half only, and what is kept for it lies there.
  std::uint64_t const used = mRoom.getUsed();
  std::uint64_t ahead = 0;
  std::uint64_t aheadLimited = 0;
  for (Waiter* waiter : mLine) {
    auto const frame = mFrames.find(waiter);
    std::uint64_t const want = frame == mFrames.end() ? 0 : frame->second.mWant;
    bool const notKept = frame != mFrames.end() && frame->second.mNotKept;
    bool const limited = isLimited(*waiter, frame == mFrames.end() ? 0 : frame->second.mHeld);
    bool const fits = used + (notKept ? 0 : aheadFor(limited, ahead, aheadLimited)) + want <= limitOf(limited);
    if (!notKept) {
      ahead += want;
      if (limited) aheadLimited += want;
    }
    if (!fits) continue;
    if (frame == mFrames.end() || !frame->second.mTold) {
      if (frame != mFrames.end()) frame->second.mTold = true;
      arTold.push_back(waiter);
    }
  }
  // Called without the lock; forget waits for these calls, so none runs on a waiter that is gone.
  mCalling.insert(arTold.begin(), arTold.end());
}

void InputBudget::tell(std::vector<Waiter*> const& arTold) {
  for (Waiter* waiter : arTold) {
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

void InputBudget::release(std::uint64_t aSize) {
  if (aSize == 0) return;
  std::vector<Waiter*> told;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(mMutex);
    mRoom.release(aSize);
    if (mLine.empty()) return;
    collectToldLocked(told);
  }
  tell(told);
}

void InputBudget::forget(Waiter& arWaiter) {
  std::vector<Waiter*> told;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(mMutex);
    bool const wasInLine = mInLine.count(&arWaiter) != 0;
    dequeueLocked(arWaiter);
    mFrames.erase(&arWaiter);
    while (mCalling.count(&arWaiter) != 0) mCalled.wait();
    if (wasInLine) collectToldLocked(told);
  }
  tell(told);
}

void InputBudget::withdraw(Waiter& arWaiter) {
  std::vector<Waiter*> told;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(mMutex);
    if (mInLine.count(&arWaiter) == 0) return;
    dequeueLocked(arWaiter);
    // Its frame stays as it is for the others' completion; it asks for nothing now.
    auto const frame = mFrames.find(&arWaiter);
    if (frame != mFrames.end()) {
      frame->second.mWant = 0;
      frame->second.mTold = false;
      if (frame->second.mHeld == 0) mFrames.erase(frame);
    }
    collectToldLocked(told);
  }
  tell(told);
}

bool InputBudget::isHigh() const { return mRoom.getUsed() >= mRoom.getHigh(); }

std::size_t InputBudget::collecting() const {
  ACE_Guard<ACE_Thread_Mutex> guard(mMutex);
  return mFrames.size();
}

}  // namespace tessera_session
