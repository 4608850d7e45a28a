#include "com/common_exception.h"
#include "com/common_logger.h"
#include "jou/journal_backend.h"
#include "jou/journal_events.h"
#include "jou/journal_transaction.h"

namespace journal_management {

using tessera_utilities::Logger;

void AskTransactionEvent::handleRequest(bool aLive, tessera_session::AskTransactionEvent& arMessage) {
  backend().askTransaction(arMessage);
  if (!aLive) return;
  tessera_session::GraphServer* requester = getServer();
  arMessage.mTransactionId = mpScope->getTransaction().begin(requester);
  arMessage.mLastAcceptedId = backend().getLastAcceptedChangeSetId();
}

void EndTransactionEvent::handleRequest(bool aLive, tessera_session::EndTransactionEvent& arMessage) {
  Transaction& transaction = mpScope->getTransaction();
  ClientCommits& clients = transaction.getClients();
  tessera_session::GraphServer const* requester = aLive ? getServer() : nullptr;
  clients.endRefusal(requester);
  // What this client accepted is stored before it is answered, whoever ended the transaction.
  std::int64_t const accepted = aLive ? clients.getAccepted(requester) : 0;
  tessera_session::GraphServer const* const owner = transaction.getOwner();
  if (owner == nullptr && 0 == accepted) {
    // Only a stored change set is named: an accepted one may still fail.
    arMessage.mLastAcceptedId = backend().getLastSavedChangeSetId();
    return;
  }
  // The wait for the commits runs off the request thread; the ticket taken here puts it behind
  // the accepts that came before.
  std::uint64_t const ticket = backend().askEndTransaction();
  defer(
      Deferral::Worker::COMMITS,
      [this, ticket, accepted, &arMessage] {
        // A client with a change set of its own is answered from what happened to it, not from a
        // failure that stopped the commits after it: that failure ended the wait, and nothing is
        // saved any more.
        try {
          backend().awaitEndTransaction(arMessage, ticket);
        } catch (tessera_utilities::UpdateException const&) {
          if (0 == accepted) throw;
        }
      },
      [this, aLive, owner, accepted, requester, &arMessage] {
        Transaction& transaction = mpScope->getTransaction();
        if (owner != nullptr && aLive && transaction.getOwner() == owner) {
          // Unless another client has begun one meanwhile.
          transaction.end();
        }
        if (0 == accepted) return;
        arMessage.mLastAcceptedId = backend().getLastSavedChangeSetId();
        // The wait has taken this client's accept: its change set is counted saved by now, unless
        // storing it failed.
        bool mayBeKept = false;
        std::string const failure = backend().getCommitFailure(accepted, mayBeKept);
        if (!failure.empty()) {
          TESSERA_THROW(UpdateException, "The change set that this client accepted did not complete. " << failure);
        }
        transaction.getClients().stored(requester, accepted);
      });
}

void AskToRelinquishEvent::handleRequest(bool, tessera_session::AskToRelinquishEvent& arMessage) {
  TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL,
              "Deprecated remote method " << tessera_session::MessageText::get(arMessage.getRequestNumber())
                                          << " called.");
}

}  // namespace journal_management
