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
    arMessage.mLastAcceptedId = backend().getLastAcceptedChangeSetId();
    return;
  }
  // The wait for the commits runs off the request thread; the ticket taken here puts it behind
  // the accepts that came before.
  std::uint64_t const ticket = backend().askEndTransaction();
  defer(
      Deferral::Worker::COMMITS, [this, ticket, &arMessage] { backend().awaitEndTransaction(arMessage, ticket); },
      [this, aLive, owner, accepted, requester, &arMessage] {
        Transaction& transaction = mpScope->getTransaction();
        if (owner == nullptr) {
          arMessage.mLastAcceptedId = backend().getLastAcceptedChangeSetId();
        } else if (aLive && transaction.getOwner() == owner) {
          // Unless another client has begun one meanwhile.
          transaction.end();
        }
        if (0 == accepted) return;
        // The wait has taken this client's accept: its change set is counted saved by now,
        // unless storing it failed.
        std::int64_t const saved = backend().getLastSavedChangeSetId();
        if (saved < accepted) {
          TESSERA_THROW(UpdateException, "Change set id=" << accepted << " that this client accepted is not stored; "
                                                          << "the last stored one is id=" << saved << ".");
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
