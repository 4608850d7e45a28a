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
  if (transaction.getOwner() == nullptr) {
    arMessage.mLastAcceptedId = backend().getLastAcceptedChangeSetId();
    return;
  }
  backend().endTransaction(arMessage);
  if (!aLive) return;
  getServer();
  transaction.end();
}

void AskToRelinquishEvent::handleRequest(bool, tessera_session::AskToRelinquishEvent& arMessage) {
  TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL,
              "Deprecated remote method " << tessera_session::MessageText::get(arMessage.getRequestNumber())
                                          << " called.");
}

}  // namespace journal_management
