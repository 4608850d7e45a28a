/*
 * Writes a client's first record from each place and counts the rest, with a thread-local pointer
 * naming the quota in force. Scopes nest and must end in reverse order on their own thread.
 */
#include "com/common_log_quota.h"

#include <ace/Log_Priority.h>

namespace tessera_utilities {

namespace {
thread_local LogQuota* tpQuota = nullptr;
}  // namespace

bool LogQuota::admit(char const* apFile, unsigned long aLine) {
  // Files are told apart by pointer, not by text.
  std::lock_guard<std::mutex> lock(mMutex);
  // The places in the code are few: the set stays small.
  if (mWritten.emplace(apFile, aLine).second) return true;
  ++mLeftOut;
  return false;
}

std::uint64_t LogQuota::takeLeftOut() {
  std::lock_guard<std::mutex> lock(mMutex);
  std::uint64_t const count = mLeftOut;
  mLeftOut = 0;
  return count;
}

LogQuotaScope::LogQuotaScope(LogQuota* apQuota) : mpPrevious(tpQuota) { tpQuota = apQuota; }

LogQuotaScope::~LogQuotaScope() { tpQuota = mpPrevious; }

LogQuota* LogQuotaScope::current() { return tpQuota; }

bool LogQuotaScope::isLimited(unsigned long aPriority) {
  return (aPriority & (LM_WARNING | LM_ERROR | LM_CRITICAL | LM_ALERT | LM_EMERGENCY)) != 0;
}

}  // namespace tessera_utilities
