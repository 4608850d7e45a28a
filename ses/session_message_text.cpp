/*
 * Maps message numbers to printable names by direct table lookup, and builds a substitute text for
 * numbers that have no name.
 */
#include "ses/session_message_text.h"

#include <string>

#include "ses/session_message_number.h"

namespace tessera_session {

char const* const PROTOCOL_ID = "24.1";

namespace {
// The position of an entry is its message number, so a name inserted or removed in the middle
// shifts all later ones. Numbers without a name keep a nullptr as placeholder: 45 is
// UpdateClusterRequest, 46 is empty and 47 is NullRequest.
char const* const sNames[LAST_MESSAGE_NUMBER + 1] = {
    "NullResponse",
    "AAARequest",
    "AAAResponse",
    "AcceptCommitRequest",
    "AskToRelinquishRequest",
    "AskToRelinquishResponse",
    "AskTransactionRequest",
    "AskTransactionResponse",
    "CancelCommitRequest",
    "CancelCommitResponse",
    "ChangeSetUpdateRequest",
    "CloseClientSessionRequest",
    "CloseClientSessionResponse",
    "EchoRequest",
    "EchoResponse",
    "EndTransactionRequest",
    "EndTransactionResponse",
    "ExceptionRequest",
    "ExceptionResponse",
    "ExecuteRequest",
    "ExecuteResponse",
    "GetChangeSetContextRequest",
    "GetChangeSetContextResponse",
    "GetChangeSetDataRequest",
    "GetChangeSetDataResponse",
    "GetChangeSetsRequest",
    "GetChangeSetsResponse",
    "GetClusterNewRequest",
    "GetClusterNewResponse",
    "GetRefreshRequest",
    "GetRefreshResponse",
    "GetResourceSegmentRequest",
    "GetResourceSegmentResponse",
    "GetServerInfoRequest",
    "GetServerInfoResponse",
    "OpenClientSessionRequest",
    "OpenClientSessionResponse",
    "RefreshRequest",
    "RefreshResponse",
    "ReserveIdsRequest",
    "ReserveIdsResponse",
    "ShoutRequest",
    "SinkRequest",
    "UndoRequest",
    "UndoResponse",
    "UpdateClusterRequest",
    nullptr,
    "NullRequest",
    nullptr,
    "ReconnectRequest",
    "ReconnectResponse",
    "GetRefresh2Request",
    "GetRefresh2Response",
    "GetClusterChangesRequest",
    "GetClusterChangesResponse",
    "GetServerInfo2Request",
    "GetServerInfo2Response",
    "ListClustersRequest",
    "ListClustersResponse",
};
}  // namespace

char const* MessageText::get(unsigned int aNumber) {
  // The range is tested first, so the table is not read past its end.
  if (aNumber <= LAST_MESSAGE_NUMBER && sNames[aNumber] != nullptr) return sNames[aNumber];
  // The buffer is per thread, so threads do not overwrite each other's text. A table name stays
  // valid throughout, but this pointer holds only until the same thread asks for another unnamed
  // number: get(46) returns "Illegal type(46)", and a following get(48) replaces it.
  thread_local std::string tIllegal;
  tIllegal = "Illegal type(" + std::to_string(aNumber) + ")";
  return tIllegal.c_str();
}

}  // namespace tessera_session
