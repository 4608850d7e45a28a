#ifndef TESSERA_SES_SESSION_EVENTS_TRANSACTION_H
#define TESSERA_SES_SESSION_EVENTS_TRANSACTION_H

#include <cstdint>
#include <vector>

#include "ses/session_message.h"
#include "ses/session_message_number.h"

namespace tessera_session {

// Requests that change, commit or withdraw data, and the write transaction around them.

class AcceptCommitEvent : public AbstractEvent {
public:
  AcceptCommitEvent() : AbstractEvent(ACCEPT_COMMIT_REQUEST, 0) {}
  // What the storage engine reads.
  virtual std::uint64_t getReceiveStamp() const { return mStamp; }
  virtual std::int64_t getLastChangeSetId() const { return mChangeSetId; }
  virtual std::vector<signed char> const& getMetadata() const { return mContext; }

  std::uint64_t mClientValue = 0;
  std::int64_t mChangeSetId = 0;     // the client's last change set; only logged
  std::vector<signed char> mContext;  // metadata stored with the accepted change set

protected:
  void getRequest(tessera_utilities::DataBuffer& arBuffer) override;
  void putRequest(tessera_utilities::DataBuffer& arBuffer) const override;
};

class AskTransactionEvent : public AbstractEvent {
public:
  AskTransactionEvent() : AbstractEvent(ASK_TRANSACTION_REQUEST, ASK_TRANSACTION_RESPONSE) {}
  std::uint32_t mKind = 0;  // 1 asks for the write transaction
  std::uint64_t mTransactionId = 0;
  std::int64_t mLastAcceptedId = 0;

protected:
  void getRequest(tessera_utilities::DataBuffer& arBuffer) override;
  void putRequest(tessera_utilities::DataBuffer& arBuffer) const override;
  void getReply(tessera_utilities::DataBuffer& arBuffer) override;
  void putReply(tessera_utilities::DataBuffer& arBuffer) const override;
};

class CancelCommitEvent : public AbstractEvent {
public:
  CancelCommitEvent() : AbstractEvent(CANCEL_COMMIT_REQUEST, CANCEL_COMMIT_RESPONSE) {}
  std::uint64_t mClientValue = 0;
  std::int64_t mChangeSetId = 0;
  std::vector<signed char> mContext;
  std::int64_t mLastAcceptedId = 0;

protected:
  void getRequest(tessera_utilities::DataBuffer& arBuffer) override;
  void putRequest(tessera_utilities::DataBuffer& arBuffer) const override;
  void getReply(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mLastAcceptedId); }
  void putReply(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mLastAcceptedId); }
};

class EndTransactionEvent : public AbstractEvent {
public:
  EndTransactionEvent() : AbstractEvent(END_TRANSACTION_REQUEST, END_TRANSACTION_RESPONSE) {}
  std::uint64_t mClientValue = 0;
  std::int64_t mLastAcceptedId = 0;

protected:
  void getRequest(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mClientValue); }
  void putRequest(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mClientValue); }
  void getReply(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mLastAcceptedId); }
  void putReply(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mLastAcceptedId); }
};

class UndoEvent : public AbstractEvent {
public:
  UndoEvent() : AbstractEvent(UNDO_REQUEST, UNDO_RESPONSE) {}
  std::vector<std::int64_t> mIds;
  bool mResult = false;

protected:
  void getRequest(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mIds); }
  void putRequest(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mIds); }
  void getReply(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mResult); }
  void putReply(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mResult); }
};

// One cluster change set, whose header names its cluster.
class UpdateClusterEvent : public AbstractEvent {
public:
  UpdateClusterEvent() : AbstractEvent(UPDATE_CLUSTER_REQUEST, 0) {}
  // What the storage engine reads; it copies the bytes.
  virtual std::uint64_t getReceiveStamp() const { return mStamp; }
  virtual std::vector<signed char> const& getChangeSet() const { return mChangeSet; }

  std::vector<signed char> mChangeSet;

protected:
  void getRequest(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mChangeSet); }
  void putRequest(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mChangeSet); }
};

}  // namespace tessera_session

#endif
