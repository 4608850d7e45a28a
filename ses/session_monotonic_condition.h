#ifndef TESSERA_SES_SESSION_MONOTONIC_CONDITION_H
#define TESSERA_SES_SESSION_MONOTONIC_CONDITION_H

#include <ace/Condition_Attributes.h>
#include <ace/Condition_Recursive_Thread_Mutex.h>
#include <ace/Monotonic_Time_Policy.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Time_Value_T.h>

namespace tessera_session {

// A point on the monotonic clock, as the timed waits below take it.
using MonotonicTime = ACE_Time_Value_T<ACE_Monotonic_Time_Policy>;

// A condition of a recursive mutex whose timed waits run on the monotonic clock: a step of the
// wall clock neither ends them early nor draws them out.
class MonotonicCondition {
public:
  explicit MonotonicCondition(ACE_Recursive_Thread_Mutex& arMutex);
  MonotonicCondition(MonotonicCondition const&) = delete;
  MonotonicCondition& operator=(MonotonicCondition const&) = delete;

  // The time aMilliseconds from now.
  static MonotonicTime deadlineIn(unsigned long aMilliseconds);

  // The caller holds the mutex. 0 when woken; -1 with errno ETIME once the deadline has passed.
  int waitUntil(MonotonicTime const& arDeadline);
  int waitFor(unsigned long aMilliseconds) { return waitUntil(deadlineIn(aMilliseconds)); }
  int wait() { return mCondition.wait(); }
  int signal() { return mCondition.signal(); }
  int broadcast() { return mCondition.broadcast(); }

private:
  ACE_Condition_Attributes_T<ACE_Monotonic_Time_Policy> mAttributes;
  ACE_Condition_Recursive_Thread_Mutex mCondition;
};

}  // namespace tessera_session

#endif
