/*
 * Keeps the text of the first failed sync in one process-wide string behind a mutex, so a failure
 * noted on one thread stops a later caller on another.
 */
#include "pag/page_sync_failure.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "com/common_exception.h"
#include "com/common_logger.h"

namespace page_management {

using tessera_utilities::Logger;

namespace {
std::mutex sMutex;
std::string sFirst;
}  // namespace

void SyncFailure::note(std::string const& arWhat) {
  // Built before anything else, since logging or locking may overwrite errno.
  std::string const reason = arWhat + ": " + std::strerror(errno);
  TESSERA_LOG(Logger::PACKAGE_PAGE, LM_CRITICAL, "Failed to sync. " << reason);
  std::lock_guard<std::mutex> lock(sMutex);
  // An empty string means no failure; a reason is never empty, as it contains at least ": ".
  if (sFirst.empty()) sFirst = reason;
}

void SyncFailure::throwIfFailed() {
  std::string first;
  {
    std::lock_guard<std::mutex> lock(sMutex);
    first = sFirst;
  }
  if (!first.empty()) {
    TESSERA_THROW(ThrowException, "A sync of the page files failed (" << first
                                                                      << "); no commit is stored until a restart.");
  }
}

bool SyncFailure::hasFailed() {
  std::lock_guard<std::mutex> lock(sMutex);
  return !sFirst.empty();
}

void SyncFailure::clear() {
  std::lock_guard<std::mutex> lock(sMutex);
  sFirst.clear();
}

}  // namespace page_management
