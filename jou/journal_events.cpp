/*
 * Turns a request number into a fresh event object, which then carries one request through its
 * handler. The event classes derive from a journaled or a debug base and may mark themselves as
 * reads, so the class picked here also settles how the request is journaled and run. The function
 * keeps no state, and the caller owns the result. A new request kind needs its class in the
 * header, its handler and a case here.
 */
#include "jou/journal_events.h"

namespace journal_management {

// Each call builds a new object because some events keep state between runs of their handler, such
// as the resume position in GetChangeSetDataEvent; sharing one between requests would mix their
// positions.
std::unique_ptr<Event> makeJournalEvent(unsigned int aNumber) {
  using namespace tessera_session;
  // The using directive serves the request constants. The message classes in tessera_session have
  // the same names as the event classes, so the full names in the cases say which of the two is
  // built.
  switch (aNumber) {
    case AAA_REQUEST: return std::make_unique<journal_management::AAAEvent>();
    case ACCEPT_COMMIT_REQUEST: return std::make_unique<journal_management::AcceptCommitEvent>();
    case ASK_TO_RELINQUISH_REQUEST: return std::make_unique<journal_management::AskToRelinquishEvent>();
    case ASK_TRANSACTION_REQUEST: return std::make_unique<journal_management::AskTransactionEvent>();
    case CANCEL_COMMIT_REQUEST: return std::make_unique<journal_management::CancelCommitEvent>();
    case CHANGE_SET_UPDATE_REQUEST: return std::make_unique<journal_management::ChangeSetUpdateEvent>();
    case CLOSE_CLIENT_SESSION_REQUEST: return std::make_unique<journal_management::CloseClientSessionEvent>();
    case ECHO_REQUEST: return std::make_unique<journal_management::EchoEvent>();
    case END_TRANSACTION_REQUEST: return std::make_unique<journal_management::EndTransactionEvent>();
    case EXCEPTION_REQUEST: return std::make_unique<journal_management::ExceptionEvent>();
    case EXECUTE_REQUEST: return std::make_unique<journal_management::ExecuteEvent>();
    case GET_CHANGE_SET_CONTEXT_REQUEST: return std::make_unique<journal_management::GetChangeSetContextEvent>();
    case GET_CHANGE_SET_DATA_REQUEST: return std::make_unique<journal_management::GetChangeSetDataEvent>();
    case GET_CHANGE_SETS_REQUEST: return std::make_unique<journal_management::GetChangeSetsEvent>();
    case GET_CLUSTER_NEW_REQUEST: return std::make_unique<journal_management::GetClusterNewEvent>();
    case GET_REFRESH_REQUEST: return std::make_unique<journal_management::GetRefreshEvent>();
    case GET_RESOURCE_SEGMENT_REQUEST: return std::make_unique<journal_management::GetResourceSegmentEvent>();
    case GET_SERVER_INFO_REQUEST: return std::make_unique<journal_management::GetServerInfoEvent>();
    case OPEN_CLIENT_SESSION_REQUEST: return std::make_unique<journal_management::OpenClientSessionEvent>();
    case REFRESH_REQUEST: return std::make_unique<journal_management::RefreshEvent>();
    case RESERVE_IDS_REQUEST: return std::make_unique<journal_management::ReserveIdsEvent>();
    case SHOUT_REQUEST: return std::make_unique<journal_management::ShoutEvent>();
    case SINK_REQUEST: return std::make_unique<journal_management::SinkEvent>();
    case UNDO_REQUEST: return std::make_unique<journal_management::UndoEvent>();
    case UPDATE_CLUSTER_REQUEST: return std::make_unique<journal_management::UpdateClusterEvent>();
    // The journal's own marks are stored under this number too, see Journal::writeMark. It has a
    // real event, so a null result never stands for a null request.
    case NULL_REQUEST: return std::make_unique<journal_management::NullEvent>();
    case RECONNECT_REQUEST: return std::make_unique<journal_management::ReconnectEvent>();
    case GET_REFRESH2_REQUEST: return std::make_unique<journal_management::GetRefresh2Event>();
    case GET_CLUSTER_CHANGES_REQUEST: return std::make_unique<journal_management::GetClusterChangesEvent>();
    case GET_SERVER_INFO2_REQUEST: return std::make_unique<journal_management::GetServerInfo2Event>();
    case LIST_CLUSTERS_REQUEST: return std::make_unique<journal_management::ListClustersEvent>();
    // An unknown number is not an exception here: the caller has to test the pointer before using
    // it.
    default: return nullptr;
  }
}

}  // namespace journal_management
