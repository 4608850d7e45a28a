#ifndef TESSERA_COM_COMMON_CONNECTION_LOG_BUDGET_H
#define TESSERA_COM_COMMON_CONNECTION_LOG_BUDGET_H

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace tessera_utilities {

// What client connections write to the log in all: the records written while a thread acts for
// a connection (ConnectionLogScope) share one budget of bytes a minute, whatever the number of
// connections. Records past it are only counted; once their minute is over, one record says how
// many were left out. Start-up, shutdown, alert and emergency records, and those of the page
// store and the local store, are always written.
class ConnectionLogBudget {
public:
  static constexpr std::uint64_t BYTES_PER_MINUTE = 256 * 1024;
  static constexpr std::chrono::seconds MINUTE{60};

  using Clock = std::chrono::steady_clock;

  explicit ConnectionLogBudget(std::uint64_t aBytes = BYTES_PER_MINUTE) : mBytes(aBytes) {}

  // The budget of the process.
  static ConnectionLogBudget& instance();

  // Whether a record of this package and priority, written on the calling thread, counts.
  static bool applies(unsigned int aPackage, unsigned long aPriority);

  // True when a record of aBytes is written. Sets arReport to the text of the count of the
  // records left out when their minute is over (the caller writes it), else leaves it empty.
  bool admit(std::uint64_t aBytes, Clock::time_point aNow, std::string& arReport);
  // The text of the count of the records left out, when their minute is over or aNow is
  // Clock::time_point::max(); empty when there is nothing to tell.
  std::string takeReport(Clock::time_point aNow);

private:
  std::string reportLocked();

  std::uint64_t const mBytes;
  std::mutex mMutex;
  bool mOpen = false;            // a minute has begun
  Clock::time_point mStart;      // when it began
  std::uint64_t mUsed = 0;       // bytes written in it
  std::uint64_t mLeftOut = 0;    // records left out in it
  std::uint64_t mLeftOutBytes = 0;
};

// While it lives, the records of this thread are written for a client connection (true) or for
// the server itself (false).
class ConnectionLogScope {
public:
  explicit ConnectionLogScope(bool aForConnection = true);
  ~ConnectionLogScope();
  ConnectionLogScope(ConnectionLogScope const&) = delete;
  ConnectionLogScope& operator=(ConnectionLogScope const&) = delete;

  static bool isActive();

private:
  bool mPrevious;
};

}  // namespace tessera_utilities

#endif
