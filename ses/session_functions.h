#ifndef TESSERA_SES_SESSION_FUNCTIONS_H
#define TESSERA_SES_SESSION_FUNCTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "com/common_cluster_code.h"
#include "ses/session_change_set_update_body.h"
#include "ses/session_events_session.h"
#include "ses/session_message_fields.h"
#include "ses/session_message_number.h"

namespace tessera_session {

// The server's call that hands a client one cluster change set of a change set, or ends such
// a sequence (Null cluster code, no data). It expects no reply.
class ChangeSetUpdateFunction
    : public MessageFields<ChangeSetUpdateFunction, AbstractFunction, ChangeSetUpdateBody>,
      public ChangeSetUpdateBody {
public:
  static constexpr std::uint32_t MESSAGE_NUMBER = CHANGE_SET_UPDATE_REQUEST;
  static constexpr char const* MESSAGE_TEXT = "ChangeSetUpdateRequest";

  ChangeSetUpdateFunction() : MessageFields(CHANGE_SET_UPDATE_REQUEST, 0) {}
  ChangeSetUpdateFunction(std::int64_t aChangeSetId, std::uint32_t aPosition, std::uint32_t aClusterChangeSetCount,
                          std::uint32_t aClusterChangeSetIndex, std::vector<signed char> aClusterCode, bool aFlag,
                          std::vector<signed char> aData);
  ChangeSetUpdateFunction(std::int64_t aChangeSetId, std::uint32_t aPosition, std::uint32_t aClusterChangeSetCount,
                          std::uint32_t aClusterChangeSetIndex, tessera_cluster::ClusterCode const& arClusterCode,
                          std::uint32_t aSize, char const* apData);

  // Appends the body in its wire order.
  void serialize(tessera_utilities::DataBuffer& arBuffer) const { putRequest(arBuffer); }
  using AbstractFunction::serialize;
};

// A client's failure reply (18) to a server call. It reads the reply layout and writes the
// request layout of ExceptionEvent.
class ExceptionFunction : public MessageFields<ExceptionFunction, AbstractFunction, ExceptionEvent> {
public:
  ExceptionFunction() : MessageFields(EXCEPTION_REQUEST, EXCEPTION_RESPONSE) {}
  std::uint32_t mMessageNumber = 0;
  std::string mText = "Unknown exception.";
  std::int32_t mErrorClass = 0;
};

}  // namespace tessera_session

#endif
