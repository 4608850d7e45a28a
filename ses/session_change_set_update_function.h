#ifndef TESSERA_SES_SESSION_CHANGE_SET_UPDATE_FUNCTION_H
#define TESSERA_SES_SESSION_CHANGE_SET_UPDATE_FUNCTION_H

#include <cstdint>
#include <vector>

#include "com/common_data_buffer.h"

namespace tessera_session {

// The server-to-client call that hands one compressed cluster change set of a change set to a
// client, or, with change-set id 0 and the null cluster code, ends such a sequence.
class ChangeSetUpdateFunction {
public:
  static constexpr std::uint32_t MESSAGE_NUMBER = 10;
  static constexpr char const* MESSAGE_TEXT = "ChangeSetUpdateRequest";

  ChangeSetUpdateFunction(std::int64_t aChangeSetId, std::uint32_t aChangeSetIndex, std::uint32_t aCount,
                          std::uint32_t aClusterChangeSetIndex, std::vector<signed char> aClusterCode, bool aFlag,
                          std::vector<signed char> aData)
      : mChangeSetId(aChangeSetId),
        mChangeSetIndex(aChangeSetIndex),
        mCount(aCount),
        mClusterChangeSetIndex(aClusterChangeSetIndex),
        mClusterCode(std::move(aClusterCode)),
        mFlag(aFlag),
        mData(std::move(aData)) {}

  // The body in its wire order.
  void serialize(tessera_utilities::DataBuffer& arBuffer) const {
    arBuffer.put(mChangeSetId);
    arBuffer.put(mChangeSetIndex);
    arBuffer.put(mCount);
    arBuffer.put(mClusterChangeSetIndex);
    arBuffer.put(mClusterCode);
    arBuffer.put(mFlag);
    arBuffer.put(mData);
  }

  std::int64_t mChangeSetId;
  std::uint32_t mChangeSetIndex;
  std::uint32_t mCount;
  std::uint32_t mClusterChangeSetIndex;
  std::vector<signed char> mClusterCode;
  bool mFlag;
  std::vector<signed char> mData;
};

}  // namespace tessera_session

#endif
