/*
 * Turns a wait time into a point on the monotonic clock and waits on the condition until then, so
 * a caller that loops after a wake can keep one deadline.
 */
#include "ses/session_monotonic_condition.h"

#if !defined(ACE_HAS_MONOTONIC_TIME_POLICY) || !defined(ACE_HAS_MONOTONIC_CONDITIONS)
#error "The session timers need monotonic conditions."
#endif

namespace tessera_session {

MonotonicCondition::MonotonicCondition(ACE_Recursive_Thread_Mutex& arMutex) : mCondition(arMutex, mAttributes) {}

MonotonicTime MonotonicCondition::deadlineIn(unsigned long aMilliseconds) {
  MonotonicTime deadline = ACE_Monotonic_Time_Policy()();
  // 2500 becomes 2 seconds and 500000 microseconds.
  deadline += ACE_Time_Value(time_t(aMilliseconds / 1000), suseconds_t(aMilliseconds % 1000 * 1000));
  return deadline;
}

int MonotonicCondition::waitUntil(MonotonicTime const& arDeadline) {
  // The wait writes the time back into what it is given.
  MonotonicTime deadline = arDeadline;
  return mCondition.wait(&deadline);
}

}  // namespace tessera_session
