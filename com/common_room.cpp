/*
 * Keeps a count of used memory against two limits, so that producers pause when too much is in
 * use. Callers count with reserve or tryReserve and give the same amount back with release, which
 * wakes the threads blocked in wait4Room. Waiting and counting are separate steps: wait4Room
 * itself reserves nothing. One mutex guards counters and limits, so a getter's answer may be out
 * of date once it returns. The free-memory check at the end shares none of this state.
 */
#include "com/common_room.h"

#include <algorithm>
#include <chrono>

#include "com/common_constants.h"
#include "com/common_logger.h"
#include "sys/system.h"

namespace tessera_utilities {

// The low priority number has this object constructed before default-priority static objects of
// other translation units, so their constructors can already use it.
Room Room::msRequestRoom __attribute__((init_priority(1005)));

Room::Room() : Room(Constants::LOW_ROOM_LIMIT, Constants::HIGH_ROOM_LIMIT) {}

Room::Room(unsigned long aLow, unsigned long aHigh)
    : mLow(aLow),
      mHigh(aHigh),
      mUsed(0),
      mMax(0),
      mWaitCount(0),
      mTimeCount(0),
      mTimeOutMilliseconds(Constants::TIME_OUT_WAIT * 1000) {}

Room::~Room() = default;

// Counts without looking at the limits, so the count may pass mHigh; it is wait4Room that holds
// producers back.
void Room::reserve(unsigned long aSize) {
  std::lock_guard<std::mutex> lock(mMutex);
  mUsed += aSize;
  mMax = std::max(mMax, mUsed);
}

bool Room::tryReserve(unsigned long aSize) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Without the test for an empty room, a request larger than mHigh could never succeed. With
  // mHigh 100 and 80 used, 20 is counted and 21 is refused.
  if (mUsed != 0 && mUsed + aSize > mHigh) return false;
  mUsed += aSize;
  mMax = std::max(mMax, mUsed);
  return true;
}

void Room::setLimits(unsigned long aLow, unsigned long aHigh) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mLow = aLow;
    mHigh = aHigh;
  }
  // Waiters must look again, since a raised low limit can free them without any release.
  mCondition.notify_all();
}

void Room::release(unsigned long aSize) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mUsed < aSize) {
      TESSERA_LOG(Logger::PACKAGE_UTILITY, LM_CRITICAL,
                  "Used memory count not correct. decrement=" << aSize << " > current=" << mUsed);
      // An unsigned subtraction would wrap to a huge count and keep waiters blocked, so the count
      // restarts at 0.
      mUsed = 0;
    } else {
      mUsed -= aSize;
    }
  }
  mCondition.notify_all();
}

void Room::wait4Room() const {
  std::unique_lock<std::mutex> lock(mMutex);
  if (mUsed < mHigh) return;
  ++mWaitCount;
  // The gap between the limits stops threads from flapping around one threshold. With limits 50
  // and 100, a caller at 99 passes, but one arriving at 100 waits until 50.
  while (mUsed > mLow) {
    // The wait gives up the mutex, which lets release get in. A timeout is only counted and
    // logged; the loop then goes on waiting.
    if (mCondition.wait_for(lock, std::chrono::milliseconds(mTimeOutMilliseconds)) == std::cv_status::timeout) {
      ++mTimeCount;
      TESSERA_LOG(Logger::PACKAGE_UTILITY, LM_CRITICAL,
                  "Room::wait4Room: timeout. used=" << mUsed << " limit=" << mLow << " wait count=" << mWaitCount
                                                    << " time count=" << mTimeCount);
    }
  }
}

std::uint64_t Room::getLow() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mLow;
}

std::uint64_t Room::getHigh() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mHigh;
}

std::uint64_t Room::getUsed() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mUsed;
}

std::uint64_t Room::getMax() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mMax;
}

std::uint64_t Room::getWaitCount() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mWaitCount;
}

std::uint64_t Room::getTimeCount() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mTimeCount;
}

bool Room::isLow() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mUsed <= mLow;
}

bool Room::isHigh() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mUsed > mHigh;
}

void Room::setTimeOutWait(unsigned long aMilliseconds) {
  std::lock_guard<std::mutex> lock(mMutex);
  mTimeOutMilliseconds = aMilliseconds;
}

bool Memory::isLowOnMemory() {
  return isLowOnMemory(system_namespace::Utility::getAvailablePhysicalMemory(),
                       system_namespace::Utility::getAvailableVirtualMemory());
}

bool Memory::isLowOnMemory(std::uint64_t aPhysical, std::uint64_t aVirtual) {
  bool const low = std::min(aPhysical, aVirtual) < Constants::LOW_MEMORY_LIMIT;
  if (low) {
    TESSERA_LOG(Logger::PACKAGE_UTILITY, LM_CRITICAL,
                "Memory::isLowOnMemory: phy=" << aPhysical << " virt=" << aVirtual
                                              << " limit=" << Constants::LOW_MEMORY_LIMIT);
  }
  return low;
}

}  // namespace tessera_utilities
