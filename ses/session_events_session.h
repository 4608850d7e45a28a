#ifndef TESSERA_SES_SESSION_EVENTS_SESSION_H
#define TESSERA_SES_SESSION_EVENTS_SESSION_H

#include <cstdint>
#include <string>
#include <vector>

#include "ses/session_message.h"
#include "ses/session_message_number.h"

namespace tessera_session {

// Requests about the session itself, the server and its console.

class AAAEvent : public AbstractEvent {
public:
  AAAEvent() : AbstractEvent(AAA_REQUEST, AAA_RESPONSE) {}
  std::vector<std::string> mProtocolIds;

protected:
  void putReply(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mProtocolIds); }
  void getReply(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mProtocolIds); }
};

class AskToRelinquishEvent : public AbstractEvent {
public:
  AskToRelinquishEvent() : AbstractEvent(ASK_TO_RELINQUISH_REQUEST, ASK_TO_RELINQUISH_RESPONSE) {}
  std::uint64_t mClientValue = 0;
  bool mGranted = false;
  std::string mText;

protected:
  void getRequest(tessera_utilities::DataBuffer& arBuffer) override;
  void putRequest(tessera_utilities::DataBuffer& arBuffer) const override;
  void getReply(tessera_utilities::DataBuffer& arBuffer) override;
  void putReply(tessera_utilities::DataBuffer& arBuffer) const override;
};

class CloseClientSessionEvent : public AbstractEvent {
public:
  CloseClientSessionEvent() : AbstractEvent(CLOSE_CLIENT_SESSION_REQUEST, CLOSE_CLIENT_SESSION_RESPONSE) {}
  std::uint32_t mSessionId = 0xFFFFFFFFu;

protected:
  void getRequest(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mSessionId); }
  void putRequest(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mSessionId); }
  void getReply(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mSessionId); }
  void putReply(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mSessionId); }
};

class EchoEvent : public AbstractEvent {
public:
  EchoEvent() : AbstractEvent(ECHO_REQUEST, ECHO_RESPONSE) {}
  std::vector<signed char> mData;

protected:
  void getRequest(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mData); }
  void putRequest(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mData); }
  void getReply(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mData); }
  void putReply(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mData); }
};

// A client's ExceptionRequest, and the server's failure reply to any request. The two
// directions order the fields differently.
class ExceptionEvent : public AbstractEvent {
public:
  ExceptionEvent() : AbstractEvent(EXCEPTION_REQUEST, EXCEPTION_RESPONSE) {}
  // The failure reply to the request aNumber.
  ExceptionEvent(unsigned int aNumber, int aErrorClass, std::string const& arText)
      : AbstractEvent(EXCEPTION_REQUEST, EXCEPTION_RESPONSE), mMessageNumber(aNumber), mText(arText), mErrorClass(aErrorClass) {}
  std::uint32_t mMessageNumber = 0;
  std::string mText;
  std::int32_t mErrorClass = 0;

protected:
  void getRequest(tessera_utilities::DataBuffer& arBuffer) override;
  void putRequest(tessera_utilities::DataBuffer& arBuffer) const override;
  void getReply(tessera_utilities::DataBuffer& arBuffer) override;
  void putReply(tessera_utilities::DataBuffer& arBuffer) const override;
};

// One operator-console line, run on the journal thread; the reply is what it printed.
class ExecuteEvent : public AbstractEvent {
public:
  ExecuteEvent() : AbstractEvent(EXECUTE_REQUEST, EXECUTE_RESPONSE) {}
  std::string mCommand;
  std::string mOutput;

protected:
  void getRequest(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mCommand); }
  void putRequest(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mCommand); }
  void getReply(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mOutput); }
  void putReply(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mOutput); }
};

// Withdrawn; the class still knows its reply of three strings.
class GetServerInfoEvent : public AbstractEvent {
public:
  GetServerInfoEvent() : AbstractEvent(GET_SERVER_INFO_REQUEST, GET_SERVER_INFO_RESPONSE) {}
  std::string mFirst;
  std::string mSecond;
  std::string mThird;

protected:
  void getReply(tessera_utilities::DataBuffer& arBuffer) override;
  void putReply(tessera_utilities::DataBuffer& arBuffer) const override;
};

class GetServerInfo2Event : public AbstractEvent {
public:
  GetServerInfo2Event() : AbstractEvent(GET_SERVER_INFO2_REQUEST, GET_SERVER_INFO2_RESPONSE) {}
  std::int64_t mNextChangeSetId = 0;
  std::string mServerId;
  std::string mProtocolId;
  std::string mDatabaseId;

protected:
  void getReply(tessera_utilities::DataBuffer& arBuffer) override;
  void putReply(tessera_utilities::DataBuffer& arBuffer) const override;
};

// NullRequest, and the body of the immediate empty reply (NullResponse): one u32 that is 0.
class NullEvent : public AbstractEvent {
public:
  NullEvent() : AbstractEvent(NULL_REQUEST, NULL_RESPONSE) {}
  std::uint32_t mValue = 0;

protected:
  void getReply(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mValue); }
  void putReply(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mValue); }
};

class OpenClientSessionEvent : public AbstractEvent {
public:
  OpenClientSessionEvent() : AbstractEvent(OPEN_CLIENT_SESSION_REQUEST, OPEN_CLIENT_SESSION_RESPONSE) {}
  std::uint32_t mSessionId = 0xFFFFFFFFu;
  bool mFlag = false;
  std::int64_t mLastAcceptedId = 0;

protected:
  void getRequest(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mSessionId); }
  void putRequest(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mSessionId); }
  void getReply(tessera_utilities::DataBuffer& arBuffer) override;
  void putReply(tessera_utilities::DataBuffer& arBuffer) const override;
};

class ReconnectEvent : public AbstractEvent {
public:
  ReconnectEvent() : AbstractEvent(RECONNECT_REQUEST, RECONNECT_RESPONSE) {}
  std::uint32_t mSessionId = 0xFFFFFFFFu;

protected:
  void getRequest(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mSessionId); }
  void putRequest(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mSessionId); }
  void getReply(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mSessionId); }
  void putReply(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mSessionId); }
};

class ShoutEvent : public AbstractEvent {
public:
  ShoutEvent() : AbstractEvent(SHOUT_REQUEST, 0) {}
  std::vector<signed char> mData;

protected:
  void getRequest(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mData); }
  void putRequest(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mData); }
};

class SinkEvent : public AbstractEvent {
public:
  SinkEvent() : AbstractEvent(SINK_REQUEST, 0) {}
  std::vector<std::int32_t> mValues;

protected:
  void getRequest(tessera_utilities::DataBuffer& arBuffer) override { arBuffer.get(mValues); }
  void putRequest(tessera_utilities::DataBuffer& arBuffer) const override { arBuffer.put(mValues); }
};

}  // namespace tessera_session

#endif
