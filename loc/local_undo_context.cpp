/*
 * Sends change sets to a client as update calls: one for each cluster change set, then an end call
 * with change set id 0 and the null cluster code. Both contexts go through sSend and do nothing
 * without a client. The id and the count must be set before the first applied of a change set,
 * which asserts the id and sends the count along.
 */
#include "loc/local_undo_context.h"

#include <vector>

#include "com/common_exception.h"
#include "ses/session_call_i.h"

namespace local_management {

namespace {

// With apNeeded, the call is made only when the output of all sessions has room for it: false
// otherwise, with what it needs in *apNeeded.
bool sSend(tessera_session::CallI& arClient, unsigned int aToken, std::int64_t aChangeSetId, std::uint32_t aChangeSetIndex,
           std::uint32_t aCount, std::uint32_t aClusterChangeSetIndex, tessera_cluster::ClusterCode const& arCode,
           std::uint32_t aSize, char const* apData, std::uint64_t* apNeeded = nullptr) {
  // The call gets its own copies of code and data. With size 0 apData is not read, so the end
  // calls can pass null.
  std::vector<signed char> code;
  arCode.toByteV(code);
  std::vector<signed char> data;
  if (aSize > 0) data.assign(reinterpret_cast<signed char const*>(apData), reinterpret_cast<signed char const*>(apData) + aSize);
  tessera_session::ChangeSetUpdateFunction function(aChangeSetId, aChangeSetIndex, aCount, aClusterChangeSetIndex,
                                                    std::move(code), false, std::move(data));
  if (apNeeded != nullptr) return arClient.callIfRoom(function, aToken, *apNeeded);
  arClient.call(function, aToken);
  return true;
}

}  // namespace

void ChangeSetContext::applied(std::int64_t aCSId, std::uint32_t aChangeSetIndex, std::uint32_t aClusterChangeSetIndex,
                               tessera_cluster::ClusterCode const& arCode, std::uint32_t aSize, char const* apData) {
  if (nullptr == mpClient) return;
  TESSERA_ASSERT(mCS == aCSId);
  // Reset first, so that needed() speaks of this call alone; it also replaces the result of sSend,
  // which is dropped here.
  mNeeded = 0;
  sSend(*mpClient, mToken, aCSId, aChangeSetIndex, mCount, aClusterChangeSetIndex, arCode, aSize, apData,
        mMayWait ? &mNeeded : nullptr);
}

void ChangeSetContext::appliedEnd(std::int32_t aCount) {
  if (nullptr == mpClient) return;
  mNeeded = 0;
  sSend(*mpClient, mToken, 0, static_cast<std::uint32_t>(aCount), 0, 0, tessera_cluster::ClusterCode::Null, 0, nullptr,
        mMayWait ? &mNeeded : nullptr);
}

void UndoContext::applied(std::int64_t aCSId, std::uint32_t aCSIndex, std::uint32_t aClusterChangeSetIndex,
                          tessera_cluster::ClusterCode const& arCode, std::uint32_t aSize, char const* apData) {
  if (nullptr == mpClient) return;
  TESSERA_ASSERT(mCS == aCSId);
  if (0 != aCSIndex) TESSERA_THROW(AssertException, "0 ==aCSIndex does not hold.");
  // No room check is asked for, whatever setMayWait said. For id 42 and two clusters, the leading
  // numbers sent are 42, 0, 2, 0, then 42, 0, 2, 1, and 0, 1, 0, 0 from appliedEnd.
  sSend(*mpClient, mToken, aCSId, 0, mCount, aClusterChangeSetIndex, arCode, aSize, apData);
}

void UndoContext::appliedEnd(std::int32_t aN) {
  if (nullptr == mpClient) return;
  TESSERA_ASSERT(1 == aN);
  sSend(*mpClient, mToken, 0, 1, 0, 0, tessera_cluster::ClusterCode::Null, 0, nullptr);
}

}  // namespace local_management
