#ifndef TESSERA_SES_SESSION_INPUT_BUDGET_H
#define TESSERA_SES_SESSION_INPUT_BUDGET_H

#include <ace/Thread_Mutex.h>

#include <cstdint>
#include <set>

#include "com/common_room.h"

namespace tessera_session {

// The input memory of all connections together: frames queued for their In threads and the
// frames being collected that are larger than a connection's allowance. A connection may always
// hold its allowance of a frame; a larger frame is read only once its whole size has been
// counted here, so memory grows with the bytes that arrive and stays within the high mark
// (plus one allowance per connection). Connections that wait for room are told when room is
// given back.
class InputBudget {
public:
  class Waiter {
  public:
    virtual ~Waiter() = default;
    // Room was given back; called without the budget's lock, on any thread.
    virtual void roomAvailable() = 0;
  };

  static constexpr std::uint64_t ALLOWANCE = 0x10000;  // 64 KiB
  static constexpr std::uint64_t LOW = 0x8000000;      // 128 MiB
  static constexpr std::uint64_t HIGH = 0x10000000;    // 256 MiB

  // The process-wide budget.
  static InputBudget& instance();

  InputBudget(std::uint64_t aLow, std::uint64_t aHigh);
  InputBudget(InputBudget const&) = delete;
  InputBudget& operator=(InputBudget const&) = delete;

  // Counts a frame of aSize bytes when it fits; otherwise registers the waiter and returns false.
  bool admit(std::uint64_t aSize, Waiter& arWaiter);
  // Counts without asking (complete frames on their way to an In thread).
  void reserve(std::uint64_t aSize);
  // Gives room back and tells the waiters when enough is free again.
  void release(std::uint64_t aSize);
  void forget(Waiter& arWaiter);
  // At or above the high mark.
  bool isHigh() const;

  tessera_utilities::Room& getRoom() { return mRoom; }
  tessera_utilities::Room const& getRoom() const { return mRoom; }

private:
  tessera_utilities::Room mRoom;
  mutable ACE_Thread_Mutex mMutex;
  std::set<Waiter*> mWaiters;
};

}  // namespace tessera_session

#endif
