#ifndef TESSERA_SES_SESSION_MESSAGE_H
#define TESSERA_SES_SESSION_MESSAGE_H

#include <ace/Message_Block.h>

#include <cstdint>
#include <string>

#include "com/common_data_buffer.h"
#include "ses/session_raw_response_buffer.h"

namespace tessera_session {

class ReturnHandler;

// One message of the session protocol: knows its request and response numbers, reads the
// body it receives and writes the body it sends.
class Message {
public:
  // A reply body that is encoded already; the output path copies it into the frame.
  using RawResponseBuffer = ::tessera_session::RawResponseBuffer;

  virtual ~Message() = default;

  virtual void deserialize(unsigned int aNumber, tessera_utilities::DataBuffer& arBuffer) = 0;
  virtual tessera_utilities::DataBuffer& serialize(tessera_utilities::ByteOrder aOrder) = 0;
  virtual bool hasResponse() const = 0;
  virtual bool isEvent() const = 0;
  virtual std::string const& getExceptionText() const = 0;
  virtual void setExceptionText(std::string const& arText) = 0;
  virtual RawResponseBuffer const* getRawResponseBuffer() const = 0;
  virtual void setRawResponseBuffer(RawResponseBuffer const* apBuffer) = 0;
  virtual bool notRightDataForUs() const = 0;
};

// The state every message shares. A subclass names its body fields through four hooks: the
// request body (read by the server, written by a client) and the reply body (written by the
// server, read by a client). Missing hooks mean an empty body.
class AbstractMessage : public Message {
public:
  AbstractMessage(AbstractMessage const&) = delete;
  AbstractMessage& operator=(AbstractMessage const&) = delete;
  ~AbstractMessage() override;

  bool hasResponse() const override { return mResponseNumber != 0; }
  std::string const& getExceptionText() const override { return mExceptionText; }
  void setExceptionText(std::string const& arText) override { mExceptionText = arText; }
  RawResponseBuffer const* getRawResponseBuffer() const override { return mpRawResponseBuffer; }
  void setRawResponseBuffer(RawResponseBuffer const* apBuffer) override { mpRawResponseBuffer = apBuffer; }

  virtual void gotResponse() { mWaitingForResponse = false; }

  unsigned int getRequestNumber() const { return mRequestNumber; }
  unsigned int getResponseNumber() const { return mResponseNumber; }
  unsigned int getReceivedNumber() const { return mReceivedNumber; }
  void setReceivedNumber(unsigned int aNumber) { mReceivedNumber = aNumber; }
  bool isWaitingForResponse() const { return mWaitingForResponse; }
  void setWaitingForResponse(bool aWaiting) { mWaitingForResponse = aWaiting; }
  // The body written by the last serialize.
  tessera_utilities::DataBuffer& getBuffer() { return mBuffer; }

  // The counterparts a client uses: the body this message sends the other way, and reading
  // the body that comes back. An event's counterpart is its request and its reply; a
  // function's is its reply and its call.
  tessera_utilities::DataBuffer& serializeOther(tessera_utilities::ByteOrder aOrder);
  void deserializeOther(tessera_utilities::DataBuffer& arBuffer);

protected:
  AbstractMessage(unsigned int aRequestNumber, unsigned int aResponseNumber);

  // Both deserialize and serialize are built on these.
  void receive(unsigned int aNumber, tessera_utilities::DataBuffer& arBuffer, bool aRequest);
  tessera_utilities::DataBuffer& send(tessera_utilities::ByteOrder aOrder, bool aRequest);

  virtual void getRequest(tessera_utilities::DataBuffer&) {}
  virtual void putRequest(tessera_utilities::DataBuffer&) const {}
  virtual void getReply(tessera_utilities::DataBuffer&) {}
  virtual void putReply(tessera_utilities::DataBuffer&) const {}

  unsigned int const mRequestNumber;
  unsigned int const mResponseNumber;
  unsigned int mReceivedNumber;
  bool mWaitingForResponse;
  tessera_utilities::DataBuffer mBuffer;
  RawResponseBuffer const* mpRawResponseBuffer;
  mutable std::string mExceptionText;
};

// A request that a client sends to the server; its reply goes back from the same object.
class AbstractEvent : public AbstractMessage {
public:
  ~AbstractEvent() override;

  void deserialize(unsigned int aNumber, tessera_utilities::DataBuffer& arBuffer) override;
  tessera_utilities::DataBuffer& serialize(tessera_utilities::ByteOrder aOrder) override;
  bool isEvent() const override { return true; }
  bool notRightDataForUs() const override { return mReceivedNumber != mRequestNumber; }

  virtual int getSerializationType() const { return 0; }
  // Never implemented for an event: logs and throws ThrowException.
  virtual void serializeCached(unsigned int aNumber, tessera_utilities::ByteOrder aOrder);
  // Decodes the raw request body, when there is one, into the request fields. The raw body
  // stays attached.
  virtual void deserializeFromRaw();

  std::uint64_t getStamp() const { return mStamp; }
  void setStamp(std::uint64_t aStamp) { mStamp = aStamp; }
  virtual std::uint32_t getToken() const { return mToken; }
  void setToken(std::uint32_t aToken) { mToken = aToken; }
  tessera_utilities::ByteOrder getByteOrder() const { return mByteOrder; }
  void setByteOrder(tessera_utilities::ByteOrder aOrder) { mByteOrder = aOrder; }
  ACE_Message_Block const* getRawData() const { return mpRawData; }
  // Takes ownership of the block; a block held before is released.
  void setRawData(ACE_Message_Block* apBlock);
  // Hands the block over to the caller.
  ACE_Message_Block* takeRawData();

protected:
  AbstractEvent(unsigned int aRequestNumber, unsigned int aResponseNumber)
      : AbstractMessage(aRequestNumber, aResponseNumber) {}

  std::uint64_t mStamp = 0;
  std::uint32_t mToken = 0;
  ACE_Message_Block* mpRawData = nullptr;
  tessera_utilities::ByteOrder mByteOrder = tessera_utilities::BYTE_ORDER_NATIVE;
};

// A call that the server makes to a client, or the carrier of a client's reply to one.
class AbstractFunction : public AbstractMessage {
public:
  void deserialize(unsigned int aNumber, tessera_utilities::DataBuffer& arBuffer) override;
  tessera_utilities::DataBuffer& serialize(tessera_utilities::ByteOrder aOrder) override;
  bool isEvent() const override { return false; }
  bool notRightDataForUs() const override { return mReceivedNumber != mResponseNumber; }
  // Without a text of its own, a function whose reply did not arrive reports
  // "Response type does not match.".
  std::string const& getExceptionText() const override;

  ReturnHandler* getReturnHandler() const { return mpReturnHandler; }
  void setReturnHandler(ReturnHandler* apHandler) { mpReturnHandler = apHandler; }
  bool isInCall() const { return mInCall; }
  void setInCall(bool aInCall) { mInCall = aInCall; }

protected:
  AbstractFunction(unsigned int aRequestNumber, unsigned int aResponseNumber)
      : AbstractMessage(aRequestNumber, aResponseNumber) {}

  ReturnHandler* mpReturnHandler = nullptr;
  bool mInCall = false;
};

}  // namespace tessera_session

#endif
