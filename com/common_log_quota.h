#ifndef TESSERA_COM_COMMON_LOG_QUOTA_H
#define TESSERA_COM_COMMON_LOG_QUOTA_H

#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

namespace tessera_utilities {

// What one client's requests may write to the log: the first warning-or-worse record of each
// place in the code is written, later ones from the same place are only counted. So a client
// that repeats a failing request writes a fixed number of records, however often it repeats.
class LogQuota {
public:
  // True when the record from this place is written; false when it is only counted.
  bool admit(char const* apFile, unsigned long aLine);
  // The records counted and not written since the last call.
  std::uint64_t takeLeftOut();

private:
  std::mutex mMutex;
  std::set<std::pair<char const*, unsigned long>> mWritten;
  std::uint64_t mLeftOut = 0;
};

// While it lives, the warning-or-worse records of this thread go through the quota (none with
// null: records written for the server itself).
class LogQuotaScope {
public:
  explicit LogQuotaScope(LogQuota* apQuota);
  ~LogQuotaScope();
  LogQuotaScope(LogQuotaScope const&) = delete;
  LogQuotaScope& operator=(LogQuotaScope const&) = delete;

  // The quota of this thread, null when none.
  static LogQuota* current();
  // Priorities the quota applies to.
  static bool isLimited(unsigned long aPriority);

private:
  LogQuota* mpPrevious;
};

}  // namespace tessera_utilities

#endif
