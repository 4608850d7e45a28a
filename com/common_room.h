#ifndef TESSERA_COM_COMMON_ROOM_H
#define TESSERA_COM_COMMON_ROOM_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tessera_utilities {

// A memory budget: producers stop at the high limit and go on once the count
// has drained to the low limit.
class Room {
public:
  Room();
  Room(unsigned long aLow, unsigned long aHigh);
  Room(Room const&) = delete;
  Room& operator=(Room const&) = delete;
  ~Room();

  void reserve(unsigned long aSize);
  void release(unsigned long aSize);
  // Returns at once below the high limit, else waits until used is at or below the low limit.
  void wait4Room() const;

  std::uint64_t getLow() const;
  std::uint64_t getHigh() const;
  std::uint64_t getUsed() const;
  std::uint64_t getMax() const;
  std::uint64_t getWaitCount() const;
  std::uint64_t getTimeCount() const;
  bool isLow() const;
  bool isHigh() const;

  // Counts aSize unless that would take the count above the high limit; an empty room takes
  // any size. True when counted.
  bool tryReserve(unsigned long aSize);
  // Changes both limits; the count stays.
  void setLimits(unsigned long aLow, unsigned long aHigh);

  // Length of one timed wait; the default is Constants::TIME_OUT_WAIT seconds.
  void setTimeOutWait(unsigned long aMilliseconds);

  // The process-wide budget of request memory.
  static Room msRequestRoom;

private:
  std::uint64_t mLow;
  std::uint64_t mHigh;
  std::uint64_t mUsed;
  std::uint64_t mMax;
  mutable std::uint64_t mWaitCount;
  mutable std::uint64_t mTimeCount;
  mutable std::mutex mMutex;
  mutable std::condition_variable mCondition;
  unsigned long mTimeOutMilliseconds;
};

class Memory {
public:
  // True when free physical or virtual memory is below Constants::LOW_MEMORY_LIMIT.
  static bool isLowOnMemory();
  static bool isLowOnMemory(std::uint64_t aPhysical, std::uint64_t aVirtual);
};

}  // namespace tessera_utilities

#endif
