/*
 * Turns message bodies into bytes and back through the hooks that subclasses override. Events and
 * functions share one receive and one send path: an event reads its request and writes its reply,
 * a function does the reverse. The events here also own an undecoded request body, which can be
 * decoded later through the same receive path.
 */
#include "ses/session_message.h"

#include <memory>

namespace tessera_session {

using tessera_utilities::ByteOrder;
using tessera_utilities::DataBuffer;

AbstractMessage::AbstractMessage(unsigned int aRequestNumber, unsigned int aResponseNumber)
    : mRequestNumber(aRequestNumber),
      mResponseNumber(aResponseNumber),
      mReceivedNumber(0),
      mWaitingForResponse(false),
      mBuffer(0u),
      mpRawResponseBuffer(nullptr) {}

AbstractMessage::~AbstractMessage() = default;

void AbstractMessage::receive(unsigned int aNumber, DataBuffer& arBuffer, bool aRequest) {
  // Stored before the check, because notRightDataForUs compares this number. On a mismatch the
  // body stays unread and gotResponse is not called, so a waiting flag stays set.
  mReceivedNumber = aNumber;
  if (notRightDataForUs()) return;
  if (aRequest) {
    getRequest(arBuffer);
  } else {
    getReply(arBuffer);
  }
  gotResponse();
}

// The result refers to the message's own buffer, so the next send or serializeOther on this
// message overwrites it.
DataBuffer& AbstractMessage::send(ByteOrder aOrder, bool aRequest) {
  mBuffer.clear();
  mBuffer.order(aOrder);
  if (aRequest) {
    putRequest(mBuffer);
  } else {
    putReply(mBuffer);
  }
  mBuffer.mark();
  return mBuffer;
}

DataBuffer& AbstractMessage::serializeOther(ByteOrder aOrder) { return send(aOrder, isEvent()); }

// Unlike receive, this neither checks a number nor clears the waiting flag.
void AbstractMessage::deserializeOther(DataBuffer& arBuffer) {
  if (isEvent()) {
    getReply(arBuffer);
  } else {
    getRequest(arBuffer);
  }
}

AbstractEvent::~AbstractEvent() {
  delete mpRawData;
  mpRawData = nullptr;
}

void AbstractEvent::deserialize(unsigned int aNumber, DataBuffer& arBuffer) { receive(aNumber, arBuffer, true); }

DataBuffer& AbstractEvent::serialize(ByteOrder aOrder) { return send(aOrder, false); }

void AbstractEvent::serializeCached(unsigned int, ByteOrder) {
  TESSERA_THROW(ThrowException, "Not implemented. This should never happen. Contact application support.");
}

void AbstractEvent::deserializeFromRaw() {
  if (mpRawData == nullptr) return;
  DataBuffer buffer(static_cast<unsigned int>(mpRawData->length()));
  buffer.copyFromMessageBlock(*mpRawData);
  buffer.order(mByteOrder);
  // The received number must be set beforehand: if it differs from the request number, receive
  // leaves the fields as they were.
  deserialize(mReceivedNumber, buffer);
}

void AbstractEvent::setRawData(ACE_Message_Block* apBlock) {
  // Without this check, setting the same block again would delete it and keep a dangling pointer.
  if (apBlock == mpRawData) return;
  delete mpRawData;
  mpRawData = apBlock;
}

ACE_Message_Block* AbstractEvent::takeRawData() {
  ACE_Message_Block* block = mpRawData;
  // Cleared so that the destructor does not delete a block the caller now owns.
  mpRawData = nullptr;
  return block;
}

void AbstractFunction::deserialize(unsigned int aNumber, DataBuffer& arBuffer) { receive(aNumber, arBuffer, false); }

DataBuffer& AbstractFunction::serialize(ByteOrder aOrder) { return send(aOrder, true); }

std::string const& AbstractFunction::getExceptionText() const {
  // The received number starts at 0, so a function with response number 20 gives this text before
  // any reply too.
  if (mExceptionText.empty() && notRightDataForUs()) mExceptionText = "Response type does not match.";
  return mExceptionText;
}

}  // namespace tessera_session
