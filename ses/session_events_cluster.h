#ifndef TESSERA_SES_SESSION_EVENTS_CLUSTER_H
#define TESSERA_SES_SESSION_EVENTS_CLUSTER_H

#include <cstdint>
#include <vector>

#include "com/common_cluster_code.h"
#include "ses/session_message.h"
#include "ses/session_message_number.h"

namespace tessera_session {

// Requests that read clusters, resource values and resource ids.

// The reply is not serialised: the handler attaches a ready-made raw response buffer.
class GetClusterNewEvent : public AbstractEvent {
public:
  GetClusterNewEvent() : AbstractEvent(GET_CLUSTER_NEW_REQUEST, GET_CLUSTER_NEW_RESPONSE) {}
  // Fails with IllegalArgumentException for 1 to 15 bytes; no bytes are the Null code.
  tessera_cluster::ClusterCode getClusterCode() const { return tessera_cluster::ClusterCode(mClusterCode); }
  std::vector<signed char> mClusterCode;

protected:
  void getRequest(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mClusterCode); }
  void putRequest(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mClusterCode); }
};

class GetResourceSegmentEvent : public AbstractEvent {
public:
  GetResourceSegmentEvent() : AbstractEvent(GET_RESOURCE_SEGMENT_REQUEST, GET_RESOURCE_SEGMENT_RESPONSE) {}
  tessera_cluster::ClusterCode getClusterCode() const { return tessera_cluster::ClusterCode(mClusterCode); }

  std::vector<signed char> mClusterCode;
  std::int32_t mResourceIndex = 0;
  std::int64_t mOffset = 0;
  std::uint16_t mSize = 0;  // the most bytes wanted
  bool mFlag = false;
  std::int64_t mTotalSize = 0;  // size of the external value, -1 when nothing could be read
  std::vector<signed char> mData;

protected:
  void getRequest(tessera_utilities::DataBuffer& arBuffer) override;
  void putRequest(tessera_utilities::DataBuffer& arBuffer) const override;
  void getReply(tessera_utilities::DataBuffer& arBuffer) override;
  void putReply(tessera_utilities::DataBuffer& arBuffer) const override;
};

class ListClustersEvent : public AbstractEvent {
public:
  ListClustersEvent() : AbstractEvent(LIST_CLUSTERS_REQUEST, LIST_CLUSTERS_RESPONSE) {}
  std::int32_t mMaximum = 0;  // 0 or less asks for all
  std::int32_t mTotal = 0;
  std::vector<std::int64_t> mFirsts;
  std::vector<std::int64_t> mSeconds;

protected:
  void getRequest(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mMaximum); }
  void putRequest(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mMaximum); }
  void getReply(tessera_utilities::DataBuffer& arBuffer) override;
  void putReply(tessera_utilities::DataBuffer& arBuffer) const override;
};

class ReserveIdsEvent : public AbstractEvent {
public:
  ReserveIdsEvent() : AbstractEvent(RESERVE_IDS_REQUEST, RESERVE_IDS_RESPONSE) {}
  std::uint32_t mCount = 0;
  std::uint64_t mFirstId = 0;

protected:
  void getRequest(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mCount); }
  void putRequest(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mCount); }
  void getReply(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mFirstId); }
  void putReply(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mFirstId); }
};

}  // namespace tessera_session

#endif
