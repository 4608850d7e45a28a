#ifndef TESSERA_SES_SESSION_EVENTS_CHANGE_SET_H
#define TESSERA_SES_SESSION_EVENTS_CHANGE_SET_H

#include <cstdint>
#include <vector>

#include "com/common_cluster_code.h"
#include "ses/session_change_set_update_body.h"
#include "ses/session_message_fields.h"
#include "ses/session_message_number.h"

namespace tessera_session {

// Requests that read change sets and the clusters they changed.

// A received ChangeSetUpdate; the server only sends these, as ChangeSetUpdateFunction.
class ChangeSetUpdateEvent : public MessageFields<ChangeSetUpdateEvent, AbstractEvent, ChangeSetUpdateBody>,
                             public ChangeSetUpdateBody {
public:
  ChangeSetUpdateEvent() : MessageFields(CHANGE_SET_UPDATE_REQUEST, 0) {}
};

class GetChangeSetContextEvent : public MessageFields<GetChangeSetContextEvent> {
public:
  GetChangeSetContextEvent() : MessageFields(GET_CHANGE_SET_CONTEXT_REQUEST, GET_CHANGE_SET_CONTEXT_RESPONSE) {}
  std::int64_t mChangeSetId = 0;
  std::vector<signed char> mContext;

  template <class S, class F>
  static void requestFields(S& arSelf, F aField) { aField(arSelf.mChangeSetId); }
  template <class S, class F>
  static void replyFields(S& arSelf, F aField) { aField(arSelf.mContext); }
};

// The change sets of the range travel as ChangeSetUpdate calls before the reply.
class GetChangeSetDataEvent : public MessageFields<GetChangeSetDataEvent> {
public:
  GetChangeSetDataEvent() : MessageFields(GET_CHANGE_SET_DATA_REQUEST, GET_CHANGE_SET_DATA_RESPONSE) {}
  // What the storage engine reads and corrects.
  virtual std::int64_t getFirstChangeSetId() const { return mFirstId; }
  virtual std::int64_t getLastChangeSetId() const { return mLastId; }
  virtual void setFirstChangeSetId(std::int64_t aId) { mFirstId = aId; }
  virtual void setLastChangeSetId(std::int64_t aId) { mLastId = aId; }
  virtual void setFailed(bool aFailed) { mFailed = aFailed; }

  std::int64_t mFirstId = 0;
  std::int64_t mLastId = 0;
  bool mFailed = false;
  // Not on the wire: a run whose call found no room in the output of all sessions stops there,
  // and the next run goes on from the change set and cluster change set named (0: from the
  // start; past the range: only the end call is left). mNeeded is what the call needs, 0
  // when the run went to its end.
  std::int64_t mResumeId = 0;
  std::uint32_t mResumeIndex = 0;
  std::uint64_t mNeeded = 0;

  template <class S, class F>
  static void requestFields(S& arSelf, F aField) {
    aField(arSelf.mFirstId);
    aField(arSelf.mLastId);
  }
  template <class S, class F>
  static void replyFields(S& arSelf, F aField) { aField(arSelf.mFailed); }
};

class GetChangeSetsEvent : public MessageFields<GetChangeSetsEvent> {
public:
  GetChangeSetsEvent() : MessageFields(GET_CHANGE_SETS_REQUEST, GET_CHANGE_SETS_RESPONSE) {}
  std::vector<std::int64_t> mIds;

  template <class S, class F>
  static void replyFields(S& arSelf, F aField) { aField(arSelf.mIds); }
};

class GetClusterChangesEvent : public MessageFields<GetClusterChangesEvent> {
public:
  GetClusterChangesEvent() : MessageFields(GET_CLUSTER_CHANGES_REQUEST, GET_CLUSTER_CHANGES_RESPONSE) {}
  tessera_cluster::ClusterCode getClusterCode() const { return tessera_cluster::ClusterCode(mClusterCode); }

  std::int64_t mChangeSetId = 0;  // report changes after this change set
  std::vector<signed char> mClusterCode;
  std::int64_t mLastAcceptedId = 0;
  std::vector<std::int32_t> mFirstInts;
  std::vector<std::int32_t> mSecondInts;
  std::vector<std::int64_t> mFirstLongs;
  std::vector<std::int64_t> mSecondLongs;
  std::vector<std::int32_t> mValueIndexes;

  template <class S, class F>
  static void requestFields(S& arSelf, F aField) {
    aField(arSelf.mChangeSetId);
    aField(arSelf.mClusterCode);
  }
  template <class S, class F>
  static void replyFields(S& arSelf, F aField) {
    aField(arSelf.mLastAcceptedId);
    aField(arSelf.mFirstInts);
    aField(arSelf.mSecondInts);
    aField(arSelf.mFirstLongs);
    aField(arSelf.mSecondLongs);
    aField(arSelf.mValueIndexes);
  }
};

// Withdrawn; the class still knows its bodies.
class GetRefreshEvent : public MessageFields<GetRefreshEvent> {
public:
  GetRefreshEvent() : MessageFields(GET_REFRESH_REQUEST, GET_REFRESH_RESPONSE) {}
  std::int64_t mChangeSetId = 0;
  std::vector<std::int64_t> mIds;

  template <class S, class F>
  static void requestFields(S& arSelf, F aField) { aField(arSelf.mChangeSetId); }
  template <class S, class F>
  static void replyFields(S& arSelf, F aField) { aField(arSelf.mIds); }
};

// The clusters changed after a change set, as the two halves of their codes.
class GetRefresh2Event : public MessageFields<GetRefresh2Event> {
public:
  GetRefresh2Event() : MessageFields(GET_REFRESH2_REQUEST, GET_REFRESH2_RESPONSE) {}
  std::int64_t mChangeSetId = 0;
  std::int64_t mLastAcceptedId = 0;
  std::vector<std::int64_t> mFirsts;
  std::vector<std::int64_t> mSeconds;

  template <class S, class F>
  static void requestFields(S& arSelf, F aField) { aField(arSelf.mChangeSetId); }
  template <class S, class F>
  static void replyFields(S& arSelf, F aField) {
    aField(arSelf.mLastAcceptedId);
    aField(arSelf.mFirsts);
    aField(arSelf.mSeconds);
  }
};

class RefreshEvent : public MessageFields<RefreshEvent> {
public:
  RefreshEvent() : MessageFields(REFRESH_REQUEST, REFRESH_RESPONSE) {}
  std::vector<std::int64_t> mIds;
  bool mResult = false;

  template <class S, class F>
  static void requestFields(S& arSelf, F aField) { aField(arSelf.mIds); }
  template <class S, class F>
  static void replyFields(S& arSelf, F aField) { aField(arSelf.mResult); }
};

}  // namespace tessera_session

#endif
