#include "ses/session_functions.h"

#include "ses/session_change_set_update_body.h"

namespace tessera_session {

using tessera_utilities::DataBuffer;

ChangeSetUpdateFunction::ChangeSetUpdateFunction(std::int64_t aChangeSetId, std::uint32_t aPosition,
                                                 std::uint32_t aClusterChangeSetCount,
                                                 std::uint32_t aClusterChangeSetIndex,
                                                 tessera_cluster::ClusterCode const& arClusterCode,
                                                 std::uint32_t aSize, char const* apData)
    : AbstractFunction(CHANGE_SET_UPDATE_REQUEST, 0),
      mChangeSetId(aChangeSetId),
      mPosition(aPosition),
      mClusterChangeSetCount(aClusterChangeSetCount),
      mClusterChangeSetIndex(aClusterChangeSetIndex) {
  arClusterCode.toByteV(mClusterCode);
  if (aSize != 0) mData.assign(apData, apData + aSize);
}

ChangeSetUpdateFunction::ChangeSetUpdateFunction(std::int64_t aChangeSetId, std::uint32_t aPosition,
                                                 std::uint32_t aClusterChangeSetCount,
                                                 std::uint32_t aClusterChangeSetIndex,
                                                 std::vector<signed char> aClusterCode, bool aFlag,
                                                 std::vector<signed char> aData)
    : AbstractFunction(CHANGE_SET_UPDATE_REQUEST, 0),
      mChangeSetId(aChangeSetId),
      mPosition(aPosition),
      mClusterChangeSetCount(aClusterChangeSetCount),
      mClusterChangeSetIndex(aClusterChangeSetIndex),
      mClusterCode(std::move(aClusterCode)),
      mFlag(aFlag),
      mData(std::move(aData)) {}

void ChangeSetUpdateFunction::getRequest(DataBuffer& arBuffer) { getChangeSetUpdateBody(arBuffer, *this); }
void ChangeSetUpdateFunction::putRequest(DataBuffer& arBuffer) const { putChangeSetUpdateBody(arBuffer, *this); }

void ExceptionFunction::getRequest(DataBuffer& arBuffer) {
  arBuffer.get(mMessageNumber);
  arBuffer.get(mText);
}
void ExceptionFunction::putRequest(DataBuffer& arBuffer) const {
  arBuffer.put(mMessageNumber);
  arBuffer.put(mText);
}
void ExceptionFunction::getReply(DataBuffer& arBuffer) {
  arBuffer.get(mMessageNumber);
  arBuffer.get(mErrorClass);
  arBuffer.get(mText);
}
void ExceptionFunction::putReply(DataBuffer& arBuffer) const {
  arBuffer.put(mMessageNumber);
  arBuffer.put(mErrorClass);
  arBuffer.put(mText);
}

}  // namespace tessera_session
