// Writing to a connection's peer: frames built from replies and calls, queued for the Out thread.
#include <ace/Guard_T.h>

#include <cstring>

#include "com/common_exception.h"
#include "com/common_logger.h"
#include "ses/session_connection.h"
#include "ses/session_connection_impl.h"
#include "ses/session_manager_impl.h"
#include "ses/session_message_block_pool.h"
#include "ses/session_message_text.h"
#include "ses/session_output_budget.h"

namespace tessera_session {

using tessera_utilities::Logger;
using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

void Connection::sendReply(AbstractEvent& arEvent) { sendMessage(arEvent.getToken(), arEvent); }

// False means that nothing was queued and arSize holds the full frame size to wait for. On true
// arSize stays 0, also when the reply was dropped because the session has ended.
bool Connection::sendReplyIfRoom(AbstractEvent& arEvent, std::uint64_t& arSize) {
  arSize = 0;
  return queueMessage(arEvent.getToken(), arEvent, &arSize);
}

bool Connection::isOutputHeld() const {
  // Only a session that is served: one that waits for a reconnect drops what comes.
  bool const held = getState() == OnState && mpOutputQueue && mpOutputQueue->isHeld();
  // A held session's reply does not keep room from the others meanwhile.
  if (held) OutputBudget::instance().leaveLine(*mpOutputQueue);
  return held;
}

// OnState is tested first, so a session that is served counts as CONNECTED whatever its response
// queue says.
Session::Reach Connection::reach() const {
  if (getState() == OnState) return Reach::CONNECTED;
  // A session not yet open has no requests; one that can no longer be reconnected keeps nothing.
  return mResponseQueue.isSessionClosed() || !mpOutputQueue ? Reach::GONE : Reach::AWAY;
}

bool Connection::hasOutputRoom(std::uint64_t aSize) const {
  // Without an output queue the answer is yes: queueMessage drops the message at once then, so
  // waiting for room would gain nothing.
  return !mpOutputQueue || mpOutputQueue->hasRoom(aSize);
}

void Connection::leaveOutputLine() const {
  if (mpOutputQueue) OutputBudget::instance().leaveLine(*mpOutputQueue);
}

void Connection::handleInput(std::uint64_t, MessageHeader const&, ACE_Message_Block const&,
                             tessera_utilities::DataBuffer&) {
  TESSERA_THROW(ThrowException, "This operation should not have been called. Contact application support.");
}

AbstractFunction* Connection::getResponseForToken(unsigned int aToken) {
  Guard guard(mMutex);
  return mResponseQueue.remove(aToken);
}

void Connection::callImpl(AbstractFunction& arFunction, ReturnHandler* apHandler, unsigned int aToken) {
  arFunction.setReceivedNumber(0);
  arFunction.setInCall(true);
  arFunction.setWaitingForResponse(true);
  arFunction.setExceptionText("");
  arFunction.setReturnHandler(apHandler);
  {
    // queueMessage locks mMutex again for its broadcast, which works because the mutex is
    // recursive.
    Guard guard(mMutex);
    sendMessage(aToken, arFunction);
  }
  arFunction.setInCall(false);
  if (arFunction.hasResponse()) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, "Function with response message not supported.");
  }
}

// Like callImpl, but without a return handler and with the option to refuse: on false no frame was
// queued and arNeeded tells how many bytes it takes.
bool Connection::callIfRoomImpl(AbstractFunction& arFunction, unsigned int aToken, std::uint64_t& arNeeded) {
  arNeeded = 0;
  arFunction.setReceivedNumber(0);
  arFunction.setInCall(true);
  arFunction.setWaitingForResponse(true);
  arFunction.setExceptionText("");
  arFunction.setReturnHandler(nullptr);
  bool sent = false;
  {
    Guard guard(mMutex);
    sent = queueMessage(aToken, arFunction, &arNeeded);
  }
  arFunction.setInCall(false);
  return sent;
}

// A null size pointer marks a message that cannot wait for room, so the result of queueMessage
// carries no news here.
void Connection::sendMessage(unsigned int aToken, AbstractMessage& arMessage) { queueMessage(aToken, arMessage, nullptr); }

namespace {
// Gives a raw response buffer back once its bytes are copied, or when they are not needed.
struct RawResponseDone {
  Message::RawResponseBuffer const* mpRaw;
  ~RawResponseDone() {
    if (mpRaw != nullptr) mpRaw->done();
  }
};
}  // namespace

bool Connection::queueMessage(unsigned int aToken, AbstractMessage& arMessage, std::uint64_t* apNeeded) {
  unsigned int const number = arMessage.isEvent() ? arMessage.getResponseNumber() : arMessage.getRequestNumber();
  // Taken over before the first return, so that the destructor calls done() on every way out:
  // dropped, refused, queued or thrown.
  RawResponseDone raw{arMessage.getRawResponseBuffer()};
  arMessage.setRawResponseBuffer(nullptr);
  if (!mpOutputQueue) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_ERROR,
                "Session " << mId << ". Output dropped, the session is released. token=" << aToken << ".");
    return true;
  }
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE, "Send token=" << aToken << " msg=" << MessageText::get(number) << ".");
  // The frame counts in the output of all sessions before its memory is taken; a reply that can
  // wait is not made while there is no room for it.
  tessera_utilities::DataBuffer* body = nullptr;
  std::uint64_t payload = 0;
  std::uint64_t frame = 0;
  if (raw.mpRaw != nullptr) {
    payload = raw.mpRaw->getSize();
    // The raw bytes already hold the frame from the message number on, so only the two 4-byte
    // tokens are put before them: 112 raw bytes make a frame of 120.
    frame = payload + 8;
  } else {
    // Serialized before room is reserved, because the frame size is known only afterwards.
    body = &arMessage.serialize(mByteOrder);
    payload = body->getMessageBlock().length();
    frame = MessageHeader::SIZE + payload;
  }
  // The branch writes through apNeeded, so it relies on reserve refusing only when its second
  // argument is true.
  if (!mpOutputQueue->reserve(frame, apNeeded != nullptr)) {
    *apNeeded = frame;
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG,
                "Session " << mId << ". Reply of " << frame << " bytes waits for room in the output of all sessions, token="
                           << aToken << ".");
    return false;
  }
  ACE_Message_Block* block = nullptr;
  try {
    block = MessageBlockPool::get(frame);
    if (raw.mpRaw != nullptr) {
      std::uint32_t const tokens[2] = {lastTokenOut.load(), aToken};
      std::memcpy(block->wr_ptr(), tokens, 8);
      block->wr_ptr(8);
      raw.mpRaw->read(0, block->wr_ptr(), static_cast<unsigned int>(payload));
      block->wr_ptr(payload);
      // Used only for the log line from here on. The 12 header bytes within the raw data are taken
      // off, so 112 is logged as 100; below 12 the unsigned subtraction would wrap, hence the 0.
      payload = payload >= 12 ? payload - 12 : 0;
    } else {
      // The inflate size of 0 marks the payload as not compressed; dispatchFrame reads it the same
      // way on input.
      MessageHeader const header{lastTokenOut.load(), aToken, number, 0, static_cast<std::uint32_t>(payload)};
      header.write(block->wr_ptr());
      block->wr_ptr(MessageHeader::SIZE);
      if (payload > 0) std::memcpy(block->wr_ptr(), body->getMessageBlock().rd_ptr(), payload);
      block->wr_ptr(payload);
    }
  } catch (...) {
    // The block is still null if the pool itself threw. The reservation has to go back too, or the
    // frame would stay counted without ever being queued.
    MessageBlockPool::put(block);
    mpOutputQueue->unreserve(frame);
    throw;
  }
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE,
              "Session " << mId << ". Queuing output, token= " << aToken << ", message=" << MessageText::get(number)
                         << ", size=" << payload << ".");
  // The block must not be touched after this call: the Out thread may already be sending it.
  bool const queued = mpOutputQueue->addLast(OutputBlock{aToken, block}, frame);
  if (!queued) {
    // The session has ended: replies still coming from its requests are dropped, and what
    // those requests held goes back with them.
    if (mpSessionManager != nullptr) mpSessionManager->giveBackMemorySoon();
    // True although the reply is dropped: false would make the caller wait for room that no longer
    // matters.
    return true;
  }
  // svcOut looks at the queue and starts its wait under this same mutex, so the broadcast cannot
  // fall between the two. Without the lock a new frame could lie there until the idle wait runs
  // out.
  Guard guard(mMutex);
  mCondition.broadcast();
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE, "Session " << mId << ". Broadcasting arrival of output message.");
  return true;
}

std::size_t Connection::pendingOutputCount() const { return mpOutputQueue ? mpOutputQueue->pendingCount() : 0; }

std::size_t Connection::queuedOutputCount() const { return mpOutputQueue ? mpOutputQueue->queuedCount() : 0; }

// Sums the running XOR of the bytes, so that their order counts too: 1, 2, 3 gives 1 + 3 + 0 = 4,
// while 2, 1, 3 gives 2 + 3 + 0 = 5. Bytes are taken as signed, so a single 0xFF yields -1 whether
// or not plain char is signed. Empty input yields 0.
int Connection::checksum(char const* apData, int aLength) {
  if (aLength <= 0) return 0;
  signed char x = static_cast<signed char>(apData[0]);
  int sum = x;
  for (int i = 1; i < aLength; ++i) {
    x = static_cast<signed char>(x ^ apData[i]);
    sum += x;
  }
  return sum;
}

// The checksum covers the aCount bytes at apData, while aLength is only reported as the number
// sent.
void Connection::traceLog(MessageHeader const& arHeader, char const* apData, unsigned int aCount,
                          unsigned int aLength) const {
  if (arHeader.mInflateSize != 0) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE,
                "Session " << mId << ". Inflate=" << arHeader.mInflateSize << ", deflate=" << arHeader.mDeflateSize
                           << ", ratio=" << double(arHeader.mInflateSize) / double(arHeader.mDeflateSize) << ".");
  }
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE,
              "Session " << mId << ". Sent " << aLength << " bytes. Token=" << arHeader.mToken
                         << ", message=" << MessageText::get(arHeader.mNumber) << ", deflate=" << arHeader.mDeflateSize
                         << ", checksum=" << checksum(apData, static_cast<int>(aCount)) << ".");
}

std::uint64_t Connection::outputBudgetUsed() const { return mpOutputRoom ? mpOutputRoom->mRoom.getUsed() : 0; }

}  // namespace tessera_session
