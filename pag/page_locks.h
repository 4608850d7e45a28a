#ifndef TESSERA_PAG_PAGE_LOCKS_H
#define TESSERA_PAG_PAGE_LOCKS_H

#include <ace/Recursive_Thread_Mutex.h>

namespace page_management {

// Holds a recursive mutex for its scope; a failed acquire is thrown as ThrowException.
class MutexGuard {
public:
  explicit MutexGuard(ACE_Recursive_Thread_Mutex& arMutex);
  ~MutexGuard();
  MutexGuard(MutexGuard const&) = delete;
  MutexGuard& operator=(MutexGuard const&) = delete;

  // Gives the mutex up before the scope ends (and takes it again with acquire).
  void release();
  void acquire();

private:
  ACE_Recursive_Thread_Mutex& mrMutex;
  bool mHeld;
};

// Holds the mutex of a guarded object and gives access to it.
template <class T, class MUTEX = ACE_Recursive_Thread_Mutex>
class LockingPtr {
public:
  LockingPtr(T& arObject, MUTEX& arMutex);
  ~LockingPtr();
  LockingPtr(LockingPtr const&) = delete;
  LockingPtr& operator=(LockingPtr const&) = delete;

  T& operator*() const { return mrObject; }
  T* operator->() const { return &mrObject; }

private:
  T& mrObject;
  MUTEX& mrMutex;
};

// A view's lock failed to be taken: thrown as ThrowException.
[[noreturn]] void throwViewLockFailed();
// A view's lock failed to be given back: only logged.
void logViewUnlockFailed();

template <class T, class MUTEX>
LockingPtr<T, MUTEX>::LockingPtr(T& arObject, MUTEX& arMutex) : mrObject(arObject), mrMutex(arMutex) {
  if (-1 == mrMutex.acquire()) {
    throwViewLockFailed();
  }
}

template <class T, class MUTEX>
LockingPtr<T, MUTEX>::~LockingPtr() {
  if (-1 == mrMutex.release()) {
    logViewUnlockFailed();
  }
}

}  // namespace page_management

#endif
