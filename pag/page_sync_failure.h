#ifndef TESSERA_PAG_PAGE_SYNC_FAILURE_H
#define TESSERA_PAG_PAGE_SYNC_FAILURE_H

#include <string>

namespace page_management {

// The first failed sync of the page files since the page store was opened. The kernel reports a
// failed writeback once, and may drop the pages it could not write: a later sync of the same file
// that succeeds proves nothing. From the first failure on, no sync of the page files is trusted
// until the store is opened again.
class SyncFailure {
public:
  // Logs the failure ("Failed to sync." and the reason from errno) and keeps the first one.
  static void note(std::string const& arWhat);
  // Throws ThrowException naming the first failure, if there was one.
  static void throwIfFailed();
  static bool hasFailed();
  // A store opened anew starts without one.
  static void clear();
};

}  // namespace page_management

#endif
