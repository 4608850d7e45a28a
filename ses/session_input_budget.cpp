#include "ses/session_input_budget.h"

#include <ace/Guard_T.h>

#include <vector>

namespace tessera_session {

InputBudget& InputBudget::instance() {
  static InputBudget* sp = new InputBudget(LOW, HIGH);  // never destroyed: sessions may outlive statics
  return *sp;
}

InputBudget::InputBudget(std::uint64_t aLow, std::uint64_t aHigh) : mRoom(aLow, aHigh) {}

bool InputBudget::admit(std::uint64_t aSize, Waiter& arWaiter) {
  ACE_Guard<ACE_Thread_Mutex> guard(mMutex);
  if (mRoom.tryReserve(aSize)) {
    mWaiters.erase(&arWaiter);
    return true;
  }
  mWaiters.insert(&arWaiter);
  return false;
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
    // Small frames leaving wake the waiters only once the count is down at the low mark; a
    // large frame leaving may already make room for another.
    if (mWaiters.empty() || (aSize <= ALLOWANCE && !mRoom.isLow())) return;
    waiters.assign(mWaiters.begin(), mWaiters.end());
    mWaiters.clear();
  }
  for (Waiter* waiter : waiters) waiter->roomAvailable();
}

void InputBudget::forget(Waiter& arWaiter) {
  ACE_Guard<ACE_Thread_Mutex> guard(mMutex);
  mWaiters.erase(&arWaiter);
}

bool InputBudget::isHigh() const { return mRoom.getUsed() >= mRoom.getHigh(); }

}  // namespace tessera_session
