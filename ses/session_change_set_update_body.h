/*
 * Keeps the change set fields in one place and lists them once, so that whatever walks them,
 * through a functor given by the caller, sees the same fields in the same order.
 */
#ifndef TESSERA_SES_SESSION_CHANGE_SET_UPDATE_BODY_H
#define TESSERA_SES_SESSION_CHANGE_SET_UPDATE_BODY_H

#include <cstdint>
#include <vector>

#include "com/common_cluster_code.h"

namespace tessera_session {

// The fields and body that ChangeSetUpdateEvent and ChangeSetUpdateFunction share.
struct ChangeSetUpdateBody {
  tessera_cluster::ClusterCode getClusterCode() const { return tessera_cluster::ClusterCode(mClusterCode); }

  std::int64_t mChangeSetId = 0;
  std::uint32_t mPosition = 0;
  std::uint32_t mClusterChangeSetCount = 0;
  std::uint32_t mClusterChangeSetIndex = 0;
  std::vector<signed char> mClusterCode;
  bool mFlag = false;
  std::vector<signed char> mData;

  // The order of these calls is the order in which the functor meets the fields, so moving or
  // inserting one changes the layout for any functor that encodes them.
  template <class S, class F>
  static void requestFields(S& arSelf, F aField) {
    aField(arSelf.mChangeSetId);
    aField(arSelf.mPosition);
    aField(arSelf.mClusterChangeSetCount);
    aField(arSelf.mClusterChangeSetIndex);
    aField(arSelf.mClusterCode);
    aField(arSelf.mFlag);
    aField(arSelf.mData);
  }
  // It has no reply.
  template <class S, class F>
  static void replyFields(S& /*arSelf*/, F /*aField*/) {}
};

}  // namespace tessera_session

#endif
