#ifndef TESSERA_SES_SESSION_EVENTS_CHANGE_SET_H
#define TESSERA_SES_SESSION_EVENTS_CHANGE_SET_H

#include <cstdint>
#include <vector>

#include "com/common_cluster_code.h"
#include "ses/session_message.h"
#include "ses/session_message_number.h"

namespace tessera_session {

// Requests that read change sets and the clusters they changed.

// A received ChangeSetUpdate; the server only sends these, as ChangeSetUpdateFunction.
class ChangeSetUpdateEvent : public AbstractEvent {
public:
  ChangeSetUpdateEvent() : AbstractEvent(CHANGE_SET_UPDATE_REQUEST, 0) {}
  std::int64_t mChangeSetId = 0;
  std::uint32_t mPosition = 0;
  std::uint32_t mClusterChangeSetCount = 0;
  std::uint32_t mClusterChangeSetIndex = 0;
  std::vector<signed char> mClusterCode;
  bool mFlag = false;
  std::vector<signed char> mData;

protected:
  void getRequest(tessera_utilities::DataBuffer& arBuffer) override;
  void putRequest(tessera_utilities::DataBuffer& arBuffer) const override;
};

class GetChangeSetContextEvent : public AbstractEvent {
public:
  GetChangeSetContextEvent() : AbstractEvent(GET_CHANGE_SET_CONTEXT_REQUEST, GET_CHANGE_SET_CONTEXT_RESPONSE) {}
  std::int64_t mChangeSetId = 0;
  std::vector<signed char> mContext;

protected:
  void getRequest(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mChangeSetId); }
  void putRequest(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mChangeSetId); }
  void getReply(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mContext); }
  void putReply(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mContext); }
};

// The change sets of the range travel as ChangeSetUpdate calls before the reply.
class GetChangeSetDataEvent : public AbstractEvent {
public:
  GetChangeSetDataEvent() : AbstractEvent(GET_CHANGE_SET_DATA_REQUEST, GET_CHANGE_SET_DATA_RESPONSE) {}
  // What the storage engine reads and corrects.
  virtual std::int64_t getFirstChangeSetId() const { return mFirstId; }
  virtual std::int64_t getLastChangeSetId() const { return mLastId; }
  virtual void setFirstChangeSetId(std::int64_t aId) { mFirstId = aId; }
  virtual void setLastChangeSetId(std::int64_t aId) { mLastId = aId; }
  virtual void setFailed(bool aFailed) { mFailed = aFailed; }

  std::int64_t mFirstId = 0;
  std::int64_t mLastId = 0;
  bool mFailed = false;

protected:
  void getRequest(tessera_utilities::DataBuffer& arBuffer) override;
  void putRequest(tessera_utilities::DataBuffer& arBuffer) const override;
  void getReply(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mFailed); }
  void putReply(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mFailed); }
};

class GetChangeSetsEvent : public AbstractEvent {
public:
  GetChangeSetsEvent() : AbstractEvent(GET_CHANGE_SETS_REQUEST, GET_CHANGE_SETS_RESPONSE) {}
  std::vector<std::int64_t> mIds;

protected:
  void getReply(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mIds); }
  void putReply(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mIds); }
};

class GetClusterChangesEvent : public AbstractEvent {
public:
  GetClusterChangesEvent() : AbstractEvent(GET_CLUSTER_CHANGES_REQUEST, GET_CLUSTER_CHANGES_RESPONSE) {}
  tessera_cluster::ClusterCode getClusterCode() const { return tessera_cluster::ClusterCode(mClusterCode); }

  std::int64_t mChangeSetId = 0;  // report changes after this change set
  std::vector<signed char> mClusterCode;
  std::int64_t mLastAcceptedId = 0;
  std::vector<std::int32_t> mFirstInts;
  std::vector<std::int32_t> mSecondInts;
  std::vector<std::int64_t> mFirstLongs;
  std::vector<std::int64_t> mSecondLongs;
  std::vector<std::int32_t> mValueIndexes;

protected:
  void getRequest(tessera_utilities::DataBuffer& arBuffer) override;
  void putRequest(tessera_utilities::DataBuffer& arBuffer) const override;
  void getReply(tessera_utilities::DataBuffer& arBuffer) override;
  void putReply(tessera_utilities::DataBuffer& arBuffer) const override;
};

// Withdrawn; the class still knows its bodies.
class GetRefreshEvent : public AbstractEvent {
public:
  GetRefreshEvent() : AbstractEvent(GET_REFRESH_REQUEST, GET_REFRESH_RESPONSE) {}
  std::int64_t mChangeSetId = 0;
  std::vector<std::int64_t> mIds;

protected:
  void getRequest(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mChangeSetId); }
  void putRequest(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mChangeSetId); }
  void getReply(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mIds); }
  void putReply(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mIds); }
};

// The clusters changed after a change set, as the two halves of their codes.
class GetRefresh2Event : public AbstractEvent {
public:
  GetRefresh2Event() : AbstractEvent(GET_REFRESH2_REQUEST, GET_REFRESH2_RESPONSE) {}
  std::int64_t mChangeSetId = 0;
  std::int64_t mLastAcceptedId = 0;
  std::vector<std::int64_t> mFirsts;
  std::vector<std::int64_t> mSeconds;

protected:
  void getRequest(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mChangeSetId); }
  void putRequest(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mChangeSetId); }
  void getReply(tessera_utilities::DataBuffer& arBuffer) override;
  void putReply(tessera_utilities::DataBuffer& arBuffer) const override;
};

class RefreshEvent : public AbstractEvent {
public:
  RefreshEvent() : AbstractEvent(REFRESH_REQUEST, REFRESH_RESPONSE) {}
  std::vector<std::int64_t> mIds;
  bool mResult = false;

protected:
  void getRequest(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mIds); }
  void putRequest(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mIds); }
  void getReply(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mResult); }
  void putReply(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mResult); }
};

}  // namespace tessera_session

#endif
