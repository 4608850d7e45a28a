#ifndef TESSERA_SES_SESSION_EVENTS_CLUSTER_H
#define TESSERA_SES_SESSION_EVENTS_CLUSTER_H

#include <cstdint>
#include <vector>

#include "com/common_cluster_code.h"
#include "ses/session_message_fields.h"
#include "ses/session_message_number.h"

namespace tessera_session {

// Requests that read clusters, resource values and resource ids.

// The reply is not serialised: the handler attaches a ready-made raw response buffer.
class GetClusterNewEvent : public MessageFields<GetClusterNewEvent> {
public:
  GetClusterNewEvent() : MessageFields(GET_CLUSTER_NEW_REQUEST, GET_CLUSTER_NEW_RESPONSE) {}
  // Fails with IllegalArgumentException for 1 to 15 bytes; no bytes are the Null code.
  tessera_cluster::ClusterCode getClusterCode() const { return tessera_cluster::ClusterCode(mClusterCode); }
  std::vector<signed char> mClusterCode;

  template <class S, class F>
  static void requestFields(S& arSelf, F aField) { aField(arSelf.mClusterCode); }
};

class GetResourceSegmentEvent : public MessageFields<GetResourceSegmentEvent> {
public:
  GetResourceSegmentEvent() : MessageFields(GET_RESOURCE_SEGMENT_REQUEST, GET_RESOURCE_SEGMENT_RESPONSE) {}
  tessera_cluster::ClusterCode getClusterCode() const { return tessera_cluster::ClusterCode(mClusterCode); }

  std::vector<signed char> mClusterCode;
  std::int32_t mResourceIndex = 0;
  std::int64_t mOffset = 0;
  std::uint16_t mSize = 0;  // the most bytes wanted
  bool mFlag = false;
  std::int64_t mTotalSize = 0;  // size of the external value, -1 when nothing could be read
  std::vector<signed char> mData;

  template <class S, class F>
  static void requestFields(S& arSelf, F aField) {
    aField(arSelf.mClusterCode);
    aField(arSelf.mResourceIndex);
    aField(arSelf.mOffset);
    aField(arSelf.mSize);
  }
  template <class S, class F>
  static void replyFields(S& arSelf, F aField) {
    aField(arSelf.mFlag);
    aField(arSelf.mTotalSize);
    aField(arSelf.mData);
  }
};

class ListClustersEvent : public MessageFields<ListClustersEvent> {
public:
  ListClustersEvent() : MessageFields(LIST_CLUSTERS_REQUEST, LIST_CLUSTERS_RESPONSE) {}
  std::int32_t mMaximum = 0;  // 0 or less asks for all
  std::int32_t mTotal = 0;
  std::vector<std::int64_t> mFirsts;
  std::vector<std::int64_t> mSeconds;

  template <class S, class F>
  static void requestFields(S& arSelf, F aField) { aField(arSelf.mMaximum); }
  template <class S, class F>
  static void replyFields(S& arSelf, F aField) {
    aField(arSelf.mTotal);
    aField(arSelf.mFirsts);
    aField(arSelf.mSeconds);
  }
};

class ReserveIdsEvent : public MessageFields<ReserveIdsEvent> {
public:
  ReserveIdsEvent() : MessageFields(RESERVE_IDS_REQUEST, RESERVE_IDS_RESPONSE) {}
  std::uint32_t mCount = 0;
  std::uint64_t mFirstId = 0;

  template <class S, class F>
  static void requestFields(S& arSelf, F aField) { aField(arSelf.mCount); }
  template <class S, class F>
  static void replyFields(S& arSelf, F aField) { aField(arSelf.mFirstId); }
};

}  // namespace tessera_session

#endif
