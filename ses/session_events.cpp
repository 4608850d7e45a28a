/*
 * Turns a request number into an empty event object of the class that can read and write that
 * request. The switch picks the class, and the object comes back as an owning pointer to the
 * common base, so the caller can go on without knowing which class it got. No state is kept
 * between calls; each one gives a separate object.
 */
#include "ses/session_events.h"

namespace tessera_session {

std::unique_ptr<AbstractEvent> makeEvent(unsigned int aRequestNumber) {
  switch (aRequestNumber) {
    case AAA_REQUEST: return std::make_unique<AAAEvent>();
    case ACCEPT_COMMIT_REQUEST: return std::make_unique<AcceptCommitEvent>();
    case ASK_TO_RELINQUISH_REQUEST: return std::make_unique<AskToRelinquishEvent>();
    case ASK_TRANSACTION_REQUEST: return std::make_unique<AskTransactionEvent>();
    case CANCEL_COMMIT_REQUEST: return std::make_unique<CancelCommitEvent>();
    case CHANGE_SET_UPDATE_REQUEST: return std::make_unique<ChangeSetUpdateEvent>();
    case CLOSE_CLIENT_SESSION_REQUEST: return std::make_unique<CloseClientSessionEvent>();
    case ECHO_REQUEST: return std::make_unique<EchoEvent>();
    case END_TRANSACTION_REQUEST: return std::make_unique<EndTransactionEvent>();
    // Built without arguments, so its number, text and error class stay 0 or empty until they are
    // filled in; the constructor with three arguments is for failure replies.
    case EXCEPTION_REQUEST: return std::make_unique<ExceptionEvent>();
    case EXECUTE_REQUEST: return std::make_unique<ExecuteEvent>();
    case GET_CHANGE_SET_CONTEXT_REQUEST: return std::make_unique<GetChangeSetContextEvent>();
    case GET_CHANGE_SET_DATA_REQUEST: return std::make_unique<GetChangeSetDataEvent>();
    case GET_CHANGE_SETS_REQUEST: return std::make_unique<GetChangeSetsEvent>();
    case GET_CLUSTER_NEW_REQUEST: return std::make_unique<GetClusterNewEvent>();
    // A withdrawn request, like GET_SERVER_INFO_REQUEST below, still gets its event, so a non-null
    // result does not mean that the request is still served.
    case GET_REFRESH_REQUEST: return std::make_unique<GetRefreshEvent>();
    case GET_RESOURCE_SEGMENT_REQUEST: return std::make_unique<GetResourceSegmentEvent>();
    case GET_SERVER_INFO_REQUEST: return std::make_unique<GetServerInfoEvent>();
    case OPEN_CLIENT_SESSION_REQUEST: return std::make_unique<OpenClientSessionEvent>();
    case REFRESH_REQUEST: return std::make_unique<RefreshEvent>();
    case RESERVE_IDS_REQUEST: return std::make_unique<ReserveIdsEvent>();
    case SHOUT_REQUEST: return std::make_unique<ShoutEvent>();
    case SINK_REQUEST: return std::make_unique<SinkEvent>();
    case UNDO_REQUEST: return std::make_unique<UndoEvent>();
    case UPDATE_CLUSTER_REQUEST: return std::make_unique<UpdateClusterEvent>();
    case NULL_REQUEST: return std::make_unique<NullEvent>();
    case RECONNECT_REQUEST: return std::make_unique<ReconnectEvent>();
    case GET_REFRESH2_REQUEST: return std::make_unique<GetRefresh2Event>();
    case GET_CLUSTER_CHANGES_REQUEST: return std::make_unique<GetClusterChangesEvent>();
    case GET_SERVER_INFO2_REQUEST: return std::make_unique<GetServerInfo2Event>();
    case LIST_CLUSTERS_REQUEST: return std::make_unique<ListClustersEvent>();
    // An unknown number gives null and no exception, so the caller has to test the pointer first.
    // A new event class cannot be reached from here until it has its own case above.
    default: return nullptr;
  }
}

}  // namespace tessera_session
