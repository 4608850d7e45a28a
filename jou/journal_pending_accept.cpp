/*
 * Accepts updates left waiting as a change set and builds the journal record of that accept. The
 * backend's saves are held from before the accept until the record's write has ended; a shared
 * Hold travels with the write to keep this so, whichever thread runs it and whenever.
 */
#include "jou/journal_pending_accept.h"

#include <cstring>
#include <memory>

#include "com/common_logger.h"
#include "jou/journal_backend.h"
#include "jou/journal_client_commits.h"
#include "jou/journal_file.h"
#include "jou/journal_record_reader.h"
#include "ses/session_events.h"

namespace journal_management {

using tessera_utilities::Logger;

void clearUpdateStatus(Backend& arBackend, char const* apWhen) {
  try {
    arBackend.setUpdateStatus(false);
  } catch (std::exception const& e) {
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL, "Update status not cleared " << apWhen << ". " << e.what());
  }
}

void acceptPendingUpdates(Backend& arBackend, ClientCommits& arClients, Journal& arJournal, PendingAcceptFor aFor,
                          tessera_session::GraphServer const* apClient, RecordWrite const& arWrite) {
  if (!arClients.hasPendingUpdates()) return;
  bool const everyone = aFor == PendingAcceptFor::EVERY_CLIENT;
  bool const clears = everyone || arClients.isOnlyWaiting(apClient);
  // Cleared before the accept is queued: the page sync that stores the change set stores it too.
  if (clears) clearUpdateStatus(arBackend, "at an accept of pending updates");
  tessera_session::AcceptCommitEvent accept;
  // The change set is stored only once its record is written; without it, it is never stored.
  struct Hold {
    Backend& mBackend;
    explicit Hold(Backend& arBackend) : mBackend(arBackend) { mBackend.holdSaves(); }
    ~Hold() { mBackend.releaseSaves(); }
  };
  auto hold = std::make_shared<Hold>(arBackend);
  try {
    arBackend.acceptCommit(accept);
  } catch (...) {
    // A failed accept leaves updates waiting, so the status cleared above is set again; unwinding
    // releases the saves.
    if (clears && arClients.hasWaitingUpdates()) arBackend.setUpdateStatus(true);
    throw;
  }
  if (everyone) {
    arClients.acceptedAll();
  } else {
    arClients.accepted(apClient, 0);
  }
  TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_DEBUG, "Pending updates accepted as one change set without metadata.");
  tessera_utilities::DataBuffer& body = accept.serializeOther(tessera_utilities::BYTE_ORDER_NATIVE);
  ACE_Message_Block const& source = body.getMessageBlock();
  // Copied out of accept, which is gone when a queued write runs. The shared pointer is there
  // because std::function needs a closure it can copy.
  auto record = std::make_shared<MessageBlockPtr>(new ACE_Message_Block(source.length()));
  std::memcpy((*record)->wr_ptr(), source.rd_ptr(), source.length());
  (*record)->wr_ptr(source.length());
  Journal::Origin origin;
  // Read now, not in the write: a later accept may have moved the id on by then.
  origin.mChangeSet = arBackend.getLastAcceptedChangeSetId();
  Journal* const journal = &arJournal;
  std::function<void()> write = [hold, record, origin, journal]() mutable {
    // The hold goes once the record is written, or once it could not be.
    struct Release {
      std::shared_ptr<Hold>& mHold;
      ~Release() { mHold.reset(); }
    } release{hold};
    // release() gives the block away, so the write can run only once; a second run would pass
    // null.
    journal->save(origin, 0, true, true, static_cast<int>(tessera_session::ACCEPT_COMMIT_REQUEST), record->release());
  };
  // The closure must own the last Hold, or its reset would not release the saves.
  hold.reset();
  if (arWrite) {
    arWrite(std::move(write));
  } else {
    write();
  }
}

}  // namespace journal_management
