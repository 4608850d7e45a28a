/*
 * Builds the change set update call in two ways, both ending with the same inherited body fields
 * filled. One constructor takes a cluster code object and raw bytes and copies them; the other
 * takes ready byte vectors and moves them in. Being inherited, the fields cannot stand in the
 * initializer list and are assigned in the body.
 */
#include "ses/session_functions.h"

#include <utility>

namespace tessera_session {

ChangeSetUpdateFunction::ChangeSetUpdateFunction(std::int64_t aChangeSetId, std::uint32_t aPosition,
                                                 std::uint32_t aClusterChangeSetCount,
                                                 std::uint32_t aClusterChangeSetIndex,
                                                 tessera_cluster::ClusterCode const& arClusterCode,
                                                 std::uint32_t aSize, char const* apData)
    : MessageFields(CHANGE_SET_UPDATE_REQUEST, 0) {
  mChangeSetId = aChangeSetId;
  mPosition = aPosition;
  mClusterChangeSetCount = aClusterChangeSetCount;
  mClusterChangeSetIndex = aClusterChangeSetIndex;
  // The code is kept as bytes, the form the other constructor receives directly. mFlag is not set
  // here and keeps its initial value.
  arClusterCode.toByteV(mClusterCode);
  // With size 0 the pointer is not touched, so it may be null then.
  if (aSize != 0) mData.assign(apData, apData + aSize);
}

ChangeSetUpdateFunction::ChangeSetUpdateFunction(std::int64_t aChangeSetId, std::uint32_t aPosition,
                                                 std::uint32_t aClusterChangeSetCount,
                                                 std::uint32_t aClusterChangeSetIndex,
                                                 std::vector<signed char> aClusterCode, bool aFlag,
                                                 std::vector<signed char> aData)
    : MessageFields(CHANGE_SET_UPDATE_REQUEST, 0) {
  mChangeSetId = aChangeSetId;
  mPosition = aPosition;
  mClusterChangeSetCount = aClusterChangeSetCount;
  mClusterChangeSetIndex = aClusterChangeSetIndex;
  mClusterCode = std::move(aClusterCode);
  mFlag = aFlag;
  mData = std::move(aData);
}

}  // namespace tessera_session
