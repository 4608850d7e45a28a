/*
 * Declares the events for sessions, server information, failures and console lines, each holding
 * the members of its request and its reply together. The static functions requestFields and
 * replyFields name the members of each direction in wire order and call aField on them one by one.
 * S is deduced from the argument, so one list serves a const event that is written and a mutable
 * one that is filled. Members left out of both lists stay local to the process.
 */
#ifndef TESSERA_SES_SESSION_EVENTS_SESSION_H
#define TESSERA_SES_SESSION_EVENTS_SESSION_H

#include <cstdint>
#include <string>
#include <vector>

#include "ses/session_message_fields.h"
#include "ses/session_message_number.h"

namespace tessera_session {

// Requests about the session itself, the server and its console.

class AAAEvent : public MessageFields<AAAEvent> {
public:
  // Only reply fields are declared; the request brings no values of its own.
  AAAEvent() : MessageFields(AAA_REQUEST, AAA_RESPONSE) {}
  std::vector<std::string> mProtocolIds;

  template <class S, class F>
  static void replyFields(S& arSelf, F aField) { aField(arSelf.mProtocolIds); }
};

// The client value is in the request only; the answer is a yes or no with a text.
class AskToRelinquishEvent : public MessageFields<AskToRelinquishEvent> {
public:
  AskToRelinquishEvent() : MessageFields(ASK_TO_RELINQUISH_REQUEST, ASK_TO_RELINQUISH_RESPONSE) {}
  std::uint64_t mClientValue = 0;
  // Stays a refusal until a handler grants the request or a reply is read.
  bool mGranted = false;
  std::string mText;

  template <class S, class F>
  static void requestFields(S& arSelf, F aField) { aField(arSelf.mClientValue); }
  template <class S, class F>
  static void replyFields(S& arSelf, F aField) {
    aField(arSelf.mGranted);
    aField(arSelf.mText);
  }
};

// The reply repeats the session id from the same member, so a handler that leaves mSessionId alone
// answers with the id it was asked to close.
class CloseClientSessionEvent : public MessageFields<CloseClientSessionEvent> {
public:
  CloseClientSessionEvent() : MessageFields(CLOSE_CLIENT_SESSION_REQUEST, CLOSE_CLIENT_SESSION_RESPONSE) {}
  // Starts at the largest 32-bit value, not 0, so an event that was never filled in does not name
  // session 0.
  std::uint32_t mSessionId = 0xFFFFFFFFu;

  template <class S, class F>
  static void requestFields(S& arSelf, F aField) { aField(arSelf.mSessionId); }
  template <class S, class F>
  static void replyFields(S& arSelf, F aField) { aField(arSelf.mSessionId); }
};

// Request and reply share mData, so the bytes read from the request are the answer without any
// copying, as long as nobody changes them in between.
class EchoEvent : public MessageFields<EchoEvent> {
public:
  EchoEvent() : MessageFields(ECHO_REQUEST, ECHO_RESPONSE) {}
  std::vector<signed char> mData;

  template <class S, class F>
  static void requestFields(S& arSelf, F aField) { aField(arSelf.mData); }
  template <class S, class F>
  static void replyFields(S& arSelf, F aField) { aField(arSelf.mData); }
};

// A client's ExceptionRequest, and the server's failure reply to any request. The two
// directions order the fields differently.
class ExceptionEvent : public MessageFields<ExceptionEvent> {
public:
  ExceptionEvent() : MessageFields(EXCEPTION_REQUEST, EXCEPTION_RESPONSE) {}
  // The failure reply to the request aNumber.
  ExceptionEvent(unsigned int aNumber, int aErrorClass, std::string const& arText)
      : MessageFields(EXCEPTION_REQUEST, EXCEPTION_RESPONSE), mMessageNumber(aNumber), mText(arText), mErrorClass(aErrorClass) {}
  // In a failure reply this is the number of the request that failed, not the number of this
  // event.
  std::uint32_t mMessageNumber = 0;
  std::string mText;
  // Travels in the reply only; after reading a client's request it is still 0.
  std::int32_t mErrorClass = 0;

  template <class S, class F>
  static void requestFields(S& arSelf, F aField) {
    aField(arSelf.mMessageNumber);
    aField(arSelf.mText);
  }
  // The error class goes before the text here, while the request has no error class at all; the
  // two lists cannot be merged.
  template <class S, class F>
  static void replyFields(S& arSelf, F aField) {
    aField(arSelf.mMessageNumber);
    aField(arSelf.mErrorClass);
    aField(arSelf.mText);
  }
};

// One operator-console line, run on the journal thread; the reply is what it printed.
class ExecuteEvent : public MessageFields<ExecuteEvent> {
public:
  ExecuteEvent() : MessageFields(EXECUTE_REQUEST, EXECUTE_RESPONSE) {}
  std::string mCommand;
  // Kept apart from mCommand, so the command is still there when the reply is written.
  std::string mOutput;

  template <class S, class F>
  static void requestFields(S& arSelf, F aField) { aField(arSelf.mCommand); }
  template <class S, class F>
  static void replyFields(S& arSelf, F aField) { aField(arSelf.mOutput); }
};

// Withdrawn; the class still knows its reply of three strings.
class GetServerInfoEvent : public MessageFields<GetServerInfoEvent> {
public:
  GetServerInfoEvent() : MessageFields(GET_SERVER_INFO_REQUEST, GET_SERVER_INFO_RESPONSE) {}
  std::string mFirst;
  std::string mSecond;
  std::string mThird;

  template <class S, class F>
  static void replyFields(S& arSelf, F aField) {
    aField(arSelf.mFirst);
    aField(arSelf.mSecond);
    aField(arSelf.mThird);
  }
};

// The request has no fields; the reply gives the next change set id and then three id strings,
// whose order alone tells them apart in the field list.
class GetServerInfo2Event : public MessageFields<GetServerInfo2Event> {
public:
  GetServerInfo2Event() : MessageFields(GET_SERVER_INFO2_REQUEST, GET_SERVER_INFO2_RESPONSE) {}
  std::int64_t mNextChangeSetId = 0;
  std::string mServerId;
  std::string mProtocolId;
  std::string mDatabaseId;

  template <class S, class F>
  static void replyFields(S& arSelf, F aField) {
    aField(arSelf.mNextChangeSetId);
    aField(arSelf.mServerId);
    aField(arSelf.mProtocolId);
    aField(arSelf.mDatabaseId);
  }
};

// NullRequest, and the body of the immediate empty reply (NullResponse): one u32 that is 0.
class NullEvent : public MessageFields<NullEvent> {
public:
  NullEvent() : MessageFields(NULL_REQUEST, NULL_RESPONSE) {}
  std::uint32_t mValue = 0;

  // Declared for the reply only; leave mValue at 0, as the body is defined to be 0.
  template <class S, class F>
  static void replyFields(S& arSelf, F aField) { aField(arSelf.mValue); }
};

// mSessionId serves both directions: a handler reads the id in the request first and then stores
// the id for the reply over it.
class OpenClientSessionEvent : public MessageFields<OpenClientSessionEvent> {
public:
  OpenClientSessionEvent() : MessageFields(OPEN_CLIENT_SESSION_REQUEST, OPEN_CLIENT_SESSION_RESPONSE) {}
  std::uint32_t mSessionId = 0xFFFFFFFFu;
  bool mFlag = false;
  std::int64_t mLastAcceptedId = 0;

  template <class S, class F>
  static void requestFields(S& arSelf, F aField) { aField(arSelf.mSessionId); }
  template <class S, class F>
  static void replyFields(S& arSelf, F aField) {
    aField(arSelf.mSessionId);
    aField(arSelf.mFlag);
    aField(arSelf.mLastAcceptedId);
  }
};

// As in OpenClientSessionEvent, the id in the reply replaces the one in the request, so the named
// id has to be used before the new one is stored.
class ReconnectEvent : public MessageFields<ReconnectEvent> {
public:
  ReconnectEvent() : MessageFields(RECONNECT_REQUEST, RECONNECT_RESPONSE) {}
  std::uint32_t mSessionId = 0xFFFFFFFFu;
  // Not sent: the id of the session the Reconnect took over (the one it named, or the session
  // that took that one over by a Reconnect whose answer its client never acknowledged).
  std::uint32_t mTakenOver = 0;

  template <class S, class F>
  static void requestFields(S& arSelf, F aField) { aField(arSelf.mSessionId); }
  template <class S, class F>
  static void replyFields(S& arSelf, F aField) { aField(arSelf.mSessionId); }
};

// One-way: it passes 0 where requests with an answer pass a response number, and it lists no reply
// fields.
class ShoutEvent : public MessageFields<ShoutEvent> {
public:
  ShoutEvent() : MessageFields(SHOUT_REQUEST, 0) {}
  std::vector<signed char> mData;

  template <class S, class F>
  static void requestFields(S& arSelf, F aField) { aField(arSelf.mData); }
};

// One-way like ShoutEvent, but with 32-bit integers in place of bytes.
class SinkEvent : public MessageFields<SinkEvent> {
public:
  SinkEvent() : MessageFields(SINK_REQUEST, 0) {}
  std::vector<std::int32_t> mValues;

  template <class S, class F>
  static void requestFields(S& arSelf, F aField) { aField(arSelf.mValues); }
};

}  // namespace tessera_session

#endif
