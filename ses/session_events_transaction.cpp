/*
 * Reads and writes the bodies of the commit and transaction events. Each get and its put handle
 * the same members in the same order as the field lists in the classes, so these have to change
 * together.
 */
#include "ses/session_events_transaction.h"

namespace tessera_session {

using tessera_utilities::DataBuffer;

void AcceptCommitEvent::getRequest(DataBuffer& arBuffer) {
  arBuffer.get(mClientValue);
  arBuffer.get(mChangeSetId);
  arBuffer.get(mContext);
}
void AcceptCommitEvent::putRequest(DataBuffer& arBuffer) const {
  arBuffer.put(mClientValue);
  arBuffer.put(mChangeSetId);
  arBuffer.put(mContext);
}

void AskTransactionEvent::getRequest(DataBuffer& arBuffer) {
  arBuffer.get(mKind);
  arBuffer.get(mTransactionId);
}
void AskTransactionEvent::putRequest(DataBuffer& arBuffer) const {
  arBuffer.put(mKind);
  arBuffer.put(mTransactionId);
}
// Overwrites the transaction id given in the request; mKind is not part of the reply.
void AskTransactionEvent::getReply(DataBuffer& arBuffer) {
  arBuffer.get(mTransactionId);
  arBuffer.get(mLastAcceptedId);
}
void AskTransactionEvent::putReply(DataBuffer& arBuffer) const {
  arBuffer.put(mTransactionId);
  arBuffer.put(mLastAcceptedId);
}

// The same three fields in the same order as in AcceptCommitEvent.
void CancelCommitEvent::getRequest(DataBuffer& arBuffer) {
  arBuffer.get(mClientValue);
  arBuffer.get(mChangeSetId);
  arBuffer.get(mContext);
}
void CancelCommitEvent::putRequest(DataBuffer& arBuffer) const {
  arBuffer.put(mClientValue);
  arBuffer.put(mChangeSetId);
  arBuffer.put(mContext);
}

}  // namespace tessera_session
