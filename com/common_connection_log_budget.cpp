/*
 * Limits how many bytes of log text client connections may cause in a minute. A thread-local flag,
 * set by ConnectionLogScope, tells applies whether a record counts; admit then charges it to the
 * current minute under the mutex or counts it as left out. The count is turned into text either by
 * the first admit after the minute or by takeReport, whichever comes first, and is zeroed at once
 * so that it is told only once.
 */
#include "com/common_connection_log_budget.h"

#include <ace/Log_Priority.h>

#include <sstream>

#include "com/common_logger.h"

namespace tessera_utilities {

namespace {
thread_local bool tForConnection = false;
}  // namespace

ConnectionLogBudget& ConnectionLogBudget::instance() {
  static ConnectionLogBudget* sp = new ConnectionLogBudget();  // never destroyed: statics may log at exit
  return *sp;
}

bool ConnectionLogBudget::applies(unsigned int aPackage, unsigned long aPriority) {
  if (!tForConnection) return false;
  if ((aPriority & (LM_STARTUP | LM_SHUTDOWN | LM_ALERT | LM_EMERGENCY)) != 0) return false;
  // The stores' own failures are the server's, whoever's request met them.
  unsigned int const stores = Logger::PACKAGE_PAGE | Logger::PACKAGE_LOCAL;
  // A record is exempt only when no package bit besides the two stores is set; one tagged with a
  // store and another package still counts.
  return (aPackage & ~stores) != 0;
}

bool ConnectionLogBudget::admit(std::uint64_t aBytes, Clock::time_point aNow, std::string& arReport) {
  std::lock_guard<std::mutex> lock(mMutex);
  // A minute starts with the first record that needs it, not on a clock boundary.
  if (!mOpen || aNow - mStart >= MINUTE) {
    if (mOpen) arReport = reportLocked();
    mOpen = true;
    mStart = aNow;
    mUsed = 0;
  }
  // A record is taken whole or not at all, and a smaller one may still fit later: with 90 of 100
  // bytes used, 20 bytes are left out but a following 10 are written.
  if (mUsed + aBytes <= mBytes) {
    mUsed += aBytes;
    return true;
  }
  ++mLeftOut;
  mLeftOutBytes += aBytes;
  return false;
}

std::string ConnectionLogBudget::takeReport(Clock::time_point aNow) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mOpen || mLeftOut == 0) return std::string();
  // The maximum time point skips the wait, so a running minute can be reported early.
  if (aNow != Clock::time_point::max() && aNow - mStart < MINUTE) return std::string();
  // The minute is told about; the records that come next begin a new one.
  mOpen = false;
  return reportLocked();
}

// Call with mMutex held; it does not lock, because a std::mutex must not be locked twice by one
// thread.
std::string ConnectionLogBudget::reportLocked() {
  if (mLeftOut == 0) return std::string();
  std::ostringstream text;
  text << mLeftOut << " log records (" << mLeftOutBytes
       << " bytes) of client connections were left out: they write at most " << mBytes << " bytes a minute.";
  mLeftOut = 0;
  mLeftOutBytes = 0;
  return text.str();
}

// Keeping the previous value lets scopes nest, so a server scope inside a connection scope gives
// the connection state back when it ends.
ConnectionLogScope::ConnectionLogScope(bool aForConnection) : mPrevious(tForConnection) {
  tForConnection = aForConnection;
}

ConnectionLogScope::~ConnectionLogScope() { tForConnection = mPrevious; }

bool ConnectionLogScope::isActive() { return tForConnection; }

}  // namespace tessera_utilities
