/*
 * Takes and gives back the mutexes behind the scoped guards, throwing when a lock cannot be taken.
 */
#include "pag/page_locks.h"

#include "com/common_exception.h"
#include "com/common_logger.h"

namespace page_management {

using tessera_utilities::Logger;

MutexGuard::MutexGuard(ACE_Recursive_Thread_Mutex& arMutex) : mrMutex(arMutex), mHeld(false) { acquire(); }

MutexGuard::~MutexGuard() {
  if (mHeld) {
    mrMutex.release();
  }
}

void MutexGuard::acquire() {
  if (-1 == mrMutex.acquire()) {
    TESSERA_THROW(ThrowException, "Failed to acquire recursive thread mutex.");
  }
  // Reached only after a successful acquire, so the destructor never releases a mutex that was not
  // obtained.
  mHeld = true;
}

void MutexGuard::release() {
  if (mHeld) {
    // Cleared first, so that neither a second release nor the destructor gives the mutex up twice.
    mHeld = false;
    mrMutex.release();
  }
}

void throwViewLockFailed() {
  TESSERA_THROW(ThrowException, "Failed to acquire mutal exclusion lock. Contact application support.");
}

void logViewUnlockFailed() {
  TESSERA_LOG(Logger::PACKAGE_PAGE, LM_CRITICAL,
              "Failed to release mutal exclusion lock. Contact application support.");
}

}  // namespace page_management
