// The wait of the journal thread for a cluster task's answer: an answer is never missed, whether
// it lands before the wait, during it or between two death-check slices.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "loc/local_pending_wait.h"

using local_management::waitPendingUnlessDied;

namespace {

// Long enough that a missed answer fails the test by its result, not by its duration.
constexpr unsigned long LONG_WAIT_MS = 120000;

struct Slot {
  std::mutex mMutex;
  std::condition_variable mCondition;
  bool mAnswered = false;
  bool mDied = false;
};

bool waitFor(Slot& arSlot, std::unique_lock<std::mutex>& arLock, unsigned long aMilliseconds) {
  return waitPendingUnlessDied(
      arSlot.mCondition, arLock, aMilliseconds, [&arSlot] { return arSlot.mAnswered; },
      [&arSlot] { return arSlot.mDied; });
}

}  // namespace

TEST(LocalPendingWait, AnAnswerThatLandedBeforeTheWaitEndsItAtOnce) {
  Slot slot;
  std::unique_lock<std::mutex> lock(slot.mMutex);
  slot.mAnswered = true;
  EXPECT_TRUE(waitFor(slot, lock, LONG_WAIT_MS));
  EXPECT_TRUE(lock.owns_lock());
}

TEST(LocalPendingWait, AnAnswerWithoutANotificationIsSeenAtTheNextSlice) {
  Slot slot;
  std::unique_lock<std::mutex> lock(slot.mMutex);
  std::thread answering([&slot] {
    std::lock_guard<std::mutex> guard(slot.mMutex);
    slot.mAnswered = true;
  });
  EXPECT_TRUE(waitFor(slot, lock, LONG_WAIT_MS));
  EXPECT_TRUE(slot.mAnswered);
  lock.unlock();
  answering.join();
}

TEST(LocalPendingWait, EveryAnswerOfManyRoundsEndsItsWait) {
  Slot slot;
  std::atomic<bool> stop(false);
  std::atomic<int> answers(0);
  // Answers each round as soon as it is asked, notifying under the lock as a cluster task does.
  std::thread answering([&] {
    while (!stop) {
      std::unique_lock<std::mutex> lock(slot.mMutex);
      if (!slot.mAnswered) {
        slot.mAnswered = true;
        ++answers;
        slot.mCondition.notify_all();
      }
      lock.unlock();
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 2000; ++round) {
    std::unique_lock<std::mutex> lock(slot.mMutex);
    slot.mAnswered = false;
    ASSERT_TRUE(waitFor(slot, lock, LONG_WAIT_MS)) << "round " << round;
    ASSERT_TRUE(slot.mAnswered) << "round " << round;
  }
  stop = true;
  answering.join();
  EXPECT_GE(answers.load(), 2000);
}

TEST(LocalPendingWait, ADeadTaskEndsTheWaitWithoutAnAnswer) {
  Slot slot;
  std::unique_lock<std::mutex> lock(slot.mMutex);
  std::thread dying([&slot] {
    std::lock_guard<std::mutex> guard(slot.mMutex);
    slot.mDied = true;
  });
  EXPECT_TRUE(waitFor(slot, lock, LONG_WAIT_MS));
  EXPECT_FALSE(slot.mAnswered);
  lock.unlock();
  dying.join();
}

TEST(LocalPendingWait, NoAnswerEndsInATimeOutAfterSeveralSlices) {
  Slot slot;
  std::unique_lock<std::mutex> lock(slot.mMutex);
  EXPECT_FALSE(waitFor(slot, lock, 3 * local_management::PENDING_DEATH_CHECK_MILLISECONDS + 10));
  EXPECT_TRUE(lock.owns_lock());
}
