/*
 * Tracks the state of worker threads and stops them at shutdown. The pool's flag and lists are
 * guarded by one static mutex, while each worker has its own mutex and condition for the stop
 * handshake. A waiting worker is marked, woken and awaited until its state changes; only one found
 * stopped is joined and deleted.
 */
#include "sys/system_thread_pool.h"

#include <ace/Guard_T.h>

#include "com/common_logger.h"
#include "sys/system_initialization.h"

namespace tessera_utilities {

bool ThreadPool::msShuttingDown = false;
ACE_Thread_Mutex ThreadPool::msMutex __attribute__((init_priority(1030)));
// Lower priorities are constructed first, so the mutex at 1030 exists before the condition bound
// to it.
ACE_Condition_Thread_Mutex ThreadPool::msCondition __attribute__((init_priority(1031)))(ThreadPool::msMutex);
std::deque<ThreadPool::Thread*> ThreadPool::msThreads __attribute__((init_priority(1030)));
std::vector<ThreadPool::Thread*> ThreadPool::msThreadVector __attribute__((init_priority(1030)));
unsigned int ThreadPool::Thread::msId = 0;

ThreadPool::Thread::Thread(std::string const& arName) : mName(arName), mState(RUNNING), mCondition(mMutex) {}

ThreadPool::Thread::State ThreadPool::Thread::getState() const {
  ACE_Guard<ACE_Thread_Mutex> guard(mMutex);
  return mState;
}

void ThreadPool::Thread::setState(State aState) {
  ACE_Guard<ACE_Thread_Mutex> guard(mMutex);
  mState = aState;
  // Wakes shutdown(), which waits on this condition for the state to leave SHUTTING_DOWN.
  mCondition.broadcast();
}

bool ThreadPool::Thread::shutdown() {
  bool stopped = false;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(mMutex);
    State const previous = mState;
    mState = SHUTTING_DOWN;
    if (previous == WAITING) {
      TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE, mName << ": Broadcasting shutdown of worker thread.");
      mCondition.broadcast();
      while (mState == SHUTTING_DOWN) {
        // The wait gives up mMutex while it sleeps, which lets the worker enter setState; the loop
        // absorbs spurious wake-ups.
        if (mCondition.wait() != 0) {
          TESSERA_LOG(Logger::PACKAGE_SESSION, LM_INFO, mName << ": Shutdown wait failure.");
          break;
        }
      }
    }
    stopped = mState == STOPPED;
  }
  if (!stopped) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, mName << ": Failed to stop.");
    // A worker that was not waiting ends here too: it stays marked SHUTTING_DOWN and its object is
    // kept.
    return false;
  }
  join();
  // The worker must come from new, and the caller may not touch it after a true result.
  delete this;
  return true;
}

void ThreadPool::shutdown() {
  std::string const name = system_namespace::ThreadInitializationObject::getThreadName();
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE, name << ": ThreadPool shutdown.");
  if (msMutex.acquire() != 0) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL,
                name << ": ThreadPool totally corrupted. This should never happen. Contact application support.");
    return;
  }
  // A repeated call finds the flag set and only takes and releases the mutex.
  if (!msShuttingDown) {
    msShuttingDown = true;
    msThreads.clear();
    for (Thread* thread : msThreadVector) {
      if (thread != nullptr) thread->shutdown();
    }
    msThreadVector.clear();
    msCondition.broadcast();
  }
  msMutex.release();
}

bool ThreadPool::isShuttingDown() {
  ACE_Guard<ACE_Thread_Mutex> guard(msMutex);
  return msShuttingDown;
}

}  // namespace tessera_utilities
