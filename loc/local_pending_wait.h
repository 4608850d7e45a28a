#ifndef TESSERA_LOC_LOCAL_PENDING_WAIT_H
#define TESSERA_LOC_LOCAL_PENDING_WAIT_H

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace local_management {

// How often a long wait looks whether a cluster task has died.
constexpr unsigned long PENDING_DEATH_CHECK_MILLISECONDS = 50;

// Waits on the condition, with the lock held by the caller, until aDone holds, aDied holds or
// aMilliseconds pass. aDone is checked under the lock before every wait, so a notification that
// lands before or between the death-check slices is never missed. Returns false only on time-out.
template <class Done, class Died>
bool waitPendingUnlessDied(std::condition_variable& arCondition, std::unique_lock<std::mutex>& arLock,
                           unsigned long aMilliseconds, Done aDone, Died aDied) {
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMilliseconds);
  auto const finished = [&aDone, &aDied] { return aDone() || aDied(); };
  for (;;) {
    auto const slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(PENDING_DEATH_CHECK_MILLISECONDS);
    if (arCondition.wait_until(arLock, std::min(deadline, slice), finished)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return finished();
  }
}

}  // namespace local_management

#endif
