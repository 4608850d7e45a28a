#include <set>
#include <string>
#include <vector>

#include "com/common_exception.h"
#include "com/common_logger.h"
#include "jou/journal_backend.h"
#include "jou/journal_events.h"
#include "jou/journal_transaction.h"

namespace journal_management {

using tessera_utilities::Logger;

namespace {

// The update status in the root record says whether any client has updates waiting for its
// accept. It is set before an update is queued and cleared before the accept that leaves no client
// waiting is queued: the page sync that stores that commit stores the cleared status too.
template <class Accept>
void sAcceptClearingStatus(Backend& arBackend, ClientCommits& arClients, tessera_session::GraphServer const* apClient,
                           Accept aAccept) {
  bool const clears = arClients.isOnlyWaiting(apClient);
  bool const waited = arClients.hasWaitingUpdates();
  if (clears) arBackend.setUpdateStatus(false);
  try {
    aAccept();
  } catch (...) {
    if (clears && waited) arBackend.setUpdateStatus(true);
    throw;
  }
}

}  // namespace

void UpdateClusterEvent::handleRequest(bool aLive, tessera_session::UpdateClusterEvent& arMessage) {
  ClientCommits& clients = mpScope->getTransaction().getClients();
  tessera_session::GraphServer const* client = aLive ? getServer() : nullptr;
  if (nullptr != client) {
    std::string const refusal = clients.updateRefusal(client);
    if (!refusal.empty()) TESSERA_THROW(UpdateException, refusal);
  }
  bool const waited = clients.hasWaitingUpdates();
  backend().setUpdateStatus(true);
  try {
    backend().updateCommitOf(arMessage, getSessionId());
  } catch (tessera_utilities::UndoRefusedException const&) {
    // An inverse without its values: the client's other updates of the commit are withdrawn with
    // it, also those it sent before a Reconnect, and so are those of any other client whose
    // update no longer applies without them; their later updates and accepts are refused until
    // their commits end.
    if (nullptr != client) {
      std::set<std::uint32_t> const own = clients.sessionsOf(client);
      bool pending = true;
      std::set<std::uint32_t> const also = clients.withdraw(
          own,
          [this](std::set<std::uint32_t> const& arSessions, std::set<std::uint32_t>& arMore) {
            return backend().withdrawUpdates(arSessions, arMore);
          },
          pending);
      clients.refused(own, ClientCommits::UNDO_REFUSED, pending);
      clients.refused(also, ClientCommits::NO_LONGER_APPLIES, pending);
      // The journal notes it: a replay leaves out what these sessions' earlier updates wrote.
      mWithdrawn = own;
      mWithdrawn.insert(also.begin(), also.end());
    }
    if (!clients.hasWaitingUpdates()) backend().setUpdateStatus(false);
    throw;
  } catch (...) {
    if (!waited) backend().setUpdateStatus(false);
    throw;
  }
  clients.updated(client);
}

void AcceptCommitEvent::handleRequest(bool aLive, tessera_session::AcceptCommitEvent& arMessage) {
  ClientCommits& clients = mpScope->getTransaction().getClients();
  tessera_session::GraphServer const* client = aLive ? getServer() : nullptr;
  std::string const refusal = clients.refusesAccept(client, backend().getLastSavedChangeSetId());
  if (!refusal.empty()) TESSERA_THROW(UpdateException, refusal);
  // Its change set is stored once its record is written, never without it.
  holdSaves();
  sAcceptClearingStatus(backend(), clients, client, [this, &arMessage] { backend().acceptCommit(arMessage); });
  mChangeSet = backend().getLastAcceptedChangeSetId();
  clients.accepted(client, aLive ? mChangeSet : 0, aLive ? mChangeSet : 0);
}

void CancelCommitEvent::handleRequest(bool aLive, tessera_session::CancelCommitEvent& arMessage) {
  // A refused commit was withdrawn already: nothing is stored, and there is nothing to undo.
  if (aLive && mpScope->getTransaction().getClients().endRefusal(getServer())) {
    mNothingKept = true;
    arMessage.mLastAcceptedId = backend().getLastSavedChangeSetId();
    return;
  }
  // The pending updates become a change set, and the client gets its inverse.
  tessera_session::AcceptCommitEvent accept;
  accept.mClientValue = arMessage.mClientValue;
  accept.mChangeSetId = arMessage.mChangeSetId;
  accept.mContext = arMessage.mContext;
  accept.setStamp(arMessage.getStamp());
  accept.setToken(arMessage.getToken());
  ClientCommits& clients = mpScope->getTransaction().getClients();
  tessera_session::GraphServer const* client = aLive ? getServer() : nullptr;
  holdSaves();
  sAcceptClearingStatus(backend(), clients, client, [this, &accept] { backend().acceptCommit(accept); });
  // From here on the commit is taken: a failure after it is journaled all the same.
  mKeptOnFailure = true;
  mChangeSet = backend().getLastAcceptedChangeSetId();
  clients.accepted(client, 0, aLive ? mChangeSet : 0);
  // Its record goes first: the change set is stored only with it, and the inverse waits for that.
  recordBefore([this, aLive, &arMessage] {
    backend().wait4PendingCommits();
    // Only a stored change set is undone. One whose commit failed is answered as it ended: not
    // stored (the next start does not find it, and a replay leaves its record out), or maybe kept
    // when its page sync failed.
    bool mayBeKept = false;
    std::string const failure = backend().getCommitFailure(mChangeSet, mayBeKept);
    if (!failure.empty()) {
      TESSERA_THROW(UpdateException, "Cancel failed: the commit it took did not complete, and nothing is undone. "
                                         << failure);
    }
    std::vector<std::int64_t> const ids = {mChangeSet};
    backend().undo(sessionContext(aLive), ids, arMessage.getToken());
    if (aLive) arMessage.mLastAcceptedId = mChangeSet;
  });
}

void UndoEvent::handleRequest(bool aLive, tessera_session::UndoEvent& arMessage) {
  int const result = backend().undo(sessionContext(aLive), arMessage.mIds, arMessage.getToken());
  if (aLive) arMessage.mResult = result != 0;
}

void ChangeSetUpdateEvent::handleRequest(bool, tessera_session::ChangeSetUpdateEvent& arMessage) {
  TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL,
              "Remote method " << tessera_session::MessageText::get(arMessage.getRequestNumber())
                               << " not implemented.");
}

void AAAEvent::handleRequest(bool, tessera_session::AAAEvent& arMessage) {
  arMessage.mProtocolIds.assign(1, tessera_session::PROTOCOL_ID);
}

}  // namespace journal_management
