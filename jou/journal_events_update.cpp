#include <vector>

#include "com/common_logger.h"
#include "jou/journal_backend.h"
#include "jou/journal_events.h"

namespace journal_management {

using tessera_utilities::Logger;

void UpdateClusterEvent::handleRequest(bool, tessera_session::UpdateClusterEvent& arMessage) {
  backend().updateCommit(arMessage);
  backend().setUpdateStatus(true);
}

void AcceptCommitEvent::handleRequest(bool, tessera_session::AcceptCommitEvent& arMessage) {
  backend().acceptCommit(arMessage);
  backend().setUpdateStatus(false);
}

void CancelCommitEvent::handleRequest(bool aLive, tessera_session::CancelCommitEvent& arMessage) {
  // The pending updates become a change set, and the client gets its inverse.
  tessera_session::AcceptCommitEvent accept;
  accept.mClientValue = arMessage.mClientValue;
  accept.mChangeSetId = arMessage.mChangeSetId;
  accept.mContext = arMessage.mContext;
  accept.setStamp(arMessage.getStamp());
  accept.setToken(arMessage.getToken());
  backend().acceptCommit(accept);
  backend().wait4PendingCommits();
  std::vector<std::int64_t> const ids = {backend().getLastAcceptedChangeSetId()};
  backend().undo(aLive ? requesterContext() : tessera_utilities::ConsoleContext(nullptr, nullptr), ids,
                 arMessage.getToken());
  if (aLive) arMessage.mLastAcceptedId = backend().getLastAcceptedChangeSetId();
  backend().setUpdateStatus(false);
}

void UndoEvent::handleRequest(bool aLive, tessera_session::UndoEvent& arMessage) {
  int const result = backend().undo(aLive ? requesterContext() : tessera_utilities::ConsoleContext(nullptr, nullptr),
                                    arMessage.mIds, arMessage.getToken());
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
