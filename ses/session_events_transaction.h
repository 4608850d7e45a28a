/*
 * Declares the events that open and end a write transaction, send cluster changes, and commit,
 * cancel or undo them. Each event holds its request and reply members side by side, and
 * requestFields and replyFields pass them to aField in wire order. The storage engine reads
 * commits and cluster updates through virtual getters, not through the members. Events with 0 as
 * their second constructor argument have no reply fields.
 */
#ifndef TESSERA_SES_SESSION_EVENTS_TRANSACTION_H
#define TESSERA_SES_SESSION_EVENTS_TRANSACTION_H

#include <cstdint>
#include <vector>

#include "ses/session_message_fields.h"
#include "ses/session_message_number.h"

namespace tessera_session {

// Requests that change, commit or withdraw data, and the write transaction around them.

class AcceptCommitEvent : public MessageFields<AcceptCommitEvent> {
public:
  // The 0 stands where the other events pass a response number: a commit has no reply body here.
  AcceptCommitEvent() : MessageFields(ACCEPT_COMMIT_REQUEST, 0) {}
  // What the storage engine reads.
  virtual std::uint64_t getReceiveStamp() const { return mStamp; }
  virtual std::int64_t getLastChangeSetId() const { return mChangeSetId; }
  // Returns a reference to the member, valid only while the event lives and mContext is not
  // changed.
  virtual std::vector<signed char> const& getMetadata() const { return mContext; }

  std::uint64_t mClientValue = 0;
  std::int64_t mChangeSetId = 0;     // the client's last change set; only logged
  std::vector<signed char> mContext;  // metadata stored with the accepted change set

  template <class S, class F>
  static void requestFields(S& arSelf, F aField) {
    aField(arSelf.mClientValue);
    aField(arSelf.mChangeSetId);
    aField(arSelf.mContext);
  }
};

class AskTransactionEvent : public MessageFields<AskTransactionEvent> {
public:
  AskTransactionEvent() : MessageFields(ASK_TRANSACTION_REQUEST, ASK_TRANSACTION_RESPONSE) {}
  std::uint32_t mKind = 0;  // 1 asks for the write transaction
  // Holds the id from the request and later the one for the reply, so the first is lost once the
  // second is stored.
  std::uint64_t mTransactionId = 0;
  std::int64_t mLastAcceptedId = 0;

  template <class S, class F>
  static void requestFields(S& arSelf, F aField) {
    aField(arSelf.mKind);
    aField(arSelf.mTransactionId);
  }
  template <class S, class F>
  static void replyFields(S& arSelf, F aField) {
    aField(arSelf.mTransactionId);
    aField(arSelf.mLastAcceptedId);
  }
};

// Takes the same request fields as AcceptCommitEvent but, unlike it, has a reply, which reports
// the last accepted change set.
class CancelCommitEvent : public MessageFields<CancelCommitEvent> {
public:
  CancelCommitEvent() : MessageFields(CANCEL_COMMIT_REQUEST, CANCEL_COMMIT_RESPONSE) {}
  std::uint64_t mClientValue = 0;
  std::int64_t mChangeSetId = 0;
  std::vector<signed char> mContext;
  std::int64_t mLastAcceptedId = 0;

  template <class S, class F>
  static void requestFields(S& arSelf, F aField) {
    aField(arSelf.mClientValue);
    aField(arSelf.mChangeSetId);
    aField(arSelf.mContext);
  }
  template <class S, class F>
  static void replyFields(S& arSelf, F aField) { aField(arSelf.mLastAcceptedId); }
};

// Only mClientValue comes in and only mLastAcceptedId goes out, so a handler has to set the latter
// or the reply says 0.
class EndTransactionEvent : public MessageFields<EndTransactionEvent> {
public:
  EndTransactionEvent() : MessageFields(END_TRANSACTION_REQUEST, END_TRANSACTION_RESPONSE) {}
  std::uint64_t mClientValue = 0;
  std::int64_t mLastAcceptedId = 0;

  template <class S, class F>
  static void requestFields(S& arSelf, F aField) { aField(arSelf.mClientValue); }
  template <class S, class F>
  static void replyFields(S& arSelf, F aField) { aField(arSelf.mLastAcceptedId); }
};

class UndoEvent : public MessageFields<UndoEvent> {
public:
  UndoEvent() : MessageFields(UNDO_REQUEST, UNDO_RESPONSE) {}
  std::vector<std::int64_t> mIds;
  // False until a handler sets it, so an undo that was not carried out reports failure by default.
  bool mResult = false;

  template <class S, class F>
  static void requestFields(S& arSelf, F aField) { aField(arSelf.mIds); }
  template <class S, class F>
  static void replyFields(S& arSelf, F aField) { aField(arSelf.mResult); }
};

// One cluster change set, whose header names its cluster.
class UpdateClusterEvent : public MessageFields<UpdateClusterEvent> {
public:
  UpdateClusterEvent() : MessageFields(UPDATE_CLUSTER_REQUEST, 0) {}
  // What the storage engine reads; it copies the bytes.
  virtual std::uint64_t getReceiveStamp() const { return mStamp; }
  // A reference into this event, so the bytes have to be copied before the event is destroyed.
  virtual std::vector<signed char> const& getChangeSet() const { return mChangeSet; }

  std::vector<signed char> mChangeSet;

  template <class S, class F>
  static void requestFields(S& arSelf, F aField) { aField(arSelf.mChangeSet); }
};

}  // namespace tessera_session

#endif
