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
  if (nullptr != client && clients.isRefused(client)) {
    TESSERA_THROW(UpdateException, "Update refused: an update of this commit was refused, and the commit was withdrawn."
                                   " Its accept, a CancelCommit or the end of the transaction ends it.");
  }
  bool const waited = clients.hasWaitingUpdates();
  backend().setUpdateStatus(true);
  try {
    backend().updateCommitOf(arMessage, getSessionId());
  } catch (tessera_utilities::UndoRefusedException const&) {
    // An inverse without its values: the client's other updates of the commit are withdrawn with
    // it, and its later ones and its accept are refused until the commit ends.
    if (nullptr != client) {
      clients.refused(client, backend().withdrawUpdates(client->getId()));
      // The journal notes it: a replay leaves out what this session's earlier updates wrote.
      mWithdrew = true;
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
  if (clients.refusesAccept(client)) {
    TESSERA_THROW(UpdateException, "Commit refused: an update of it was refused, and its other updates were withdrawn."
                                   " Nothing of it is stored.");
  }
  sAcceptClearingStatus(backend(), clients, client, [this, &arMessage] { backend().acceptCommit(arMessage); });
  mChangeSet = backend().getLastAcceptedChangeSetId();
  clients.accepted(client, aLive ? mChangeSet : 0);
}

void CancelCommitEvent::handleRequest(bool aLive, tessera_session::CancelCommitEvent& arMessage) {
  // A refused commit was withdrawn already: nothing is stored, and there is nothing to undo.
  if (aLive && mpScope->getTransaction().getClients().endRefusal(getServer())) {
    arMessage.mLastAcceptedId = backend().getLastAcceptedChangeSetId();
    // Not journaled: read back, it would take another client's waiting updates as a change set.
    mStoredNothing = true;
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
  sAcceptClearingStatus(backend(), clients, client, [this, &accept] { backend().acceptCommit(accept); });
  // From here on the commit is taken: a failure after it is journaled all the same.
  mKeptOnFailure = true;
  mChangeSet = backend().getLastAcceptedChangeSetId();
  clients.accepted(client, 0);
  backend().wait4PendingCommits();
  std::vector<std::int64_t> const ids = {backend().getLastAcceptedChangeSetId()};
  backend().undo(sessionContext(aLive), ids, arMessage.getToken());
  if (aLive) arMessage.mLastAcceptedId = backend().getLastAcceptedChangeSetId();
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
