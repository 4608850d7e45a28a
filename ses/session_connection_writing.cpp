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

namespace tessera_session {

using tessera_utilities::Logger;
using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

void Connection::sendReply(AbstractEvent& arEvent) { sendMessage(arEvent.getToken(), arEvent); }

bool Connection::isOutputHeld() const {
  // Only a session that is served: one that waits for a reconnect drops what comes.
  return getState() == OnState && mpOutputQueue && mpOutputQueue->isHeld();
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
    Guard guard(mMutex);
    sendMessage(aToken, arFunction);
  }
  arFunction.setInCall(false);
  if (arFunction.hasResponse()) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, "Function with response message not supported.");
  }
}

void Connection::sendMessage(unsigned int aToken, AbstractMessage& arMessage) {
  unsigned int const number = arMessage.isEvent() ? arMessage.getResponseNumber() : arMessage.getRequestNumber();
  if (!mpOutputQueue) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_ERROR,
                "Session " << mId << ". Output dropped, the session is released. token=" << aToken << ".");
    if (Message::RawResponseBuffer const* raw = arMessage.getRawResponseBuffer()) {
      arMessage.setRawResponseBuffer(nullptr);
      raw->done();
    }
    return;
  }
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE, "Send token=" << aToken << " msg=" << MessageText::get(number) << ".");
  ACE_Message_Block* block = nullptr;
  std::uint64_t payload = 0;
  if (Message::RawResponseBuffer const* raw = arMessage.getRawResponseBuffer()) {
    unsigned int const size = raw->getSize();
    arMessage.setRawResponseBuffer(nullptr);
    try {
      block = MessageBlockPool::get(std::size_t(size) + 8);
      std::uint32_t const tokens[2] = {lastTokenOut.load(), aToken};
      std::memcpy(block->wr_ptr(), tokens, 8);
      block->wr_ptr(8);
      raw->read(0, block->wr_ptr(), size);
      block->wr_ptr(size);
    } catch (...) {
      MessageBlockPool::put(block);
      raw->done();
      throw;
    }
    raw->done();
    payload = size >= 12 ? size - 12 : 0;
  } else {
    tessera_utilities::DataBuffer& body = arMessage.serialize(mByteOrder);
    ACE_Message_Block& bodyBlock = body.getMessageBlock();
    payload = bodyBlock.length();
    block = MessageBlockPool::get(MessageHeader::SIZE + payload);
    MessageHeader const header{lastTokenOut.load(), aToken, number, 0, static_cast<std::uint32_t>(payload)};
    header.write(block->wr_ptr());
    block->wr_ptr(MessageHeader::SIZE);
    if (payload > 0) std::memcpy(block->wr_ptr(), bodyBlock.rd_ptr(), payload);
    block->wr_ptr(payload);
  }
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE,
              "Session " << mId << ". Queuing output, token= " << aToken << ", message=" << MessageText::get(number)
                         << ", size=" << payload << ".");
  bool const queued = mpOutputQueue->addLast(OutputBlock{aToken, block});
  if (!queued) {
    // The session has ended: replies still coming from its requests are dropped, and what
    // those requests held goes back with them.
    if (mpSessionManager != nullptr) mpSessionManager->giveBackMemorySoon();
    return;
  }
  Guard guard(mMutex);
  mCondition.broadcast();
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE, "Session " << mId << ". Broadcasting arrival of output message.");
}

std::size_t Connection::pendingOutputCount() const { return mpOutputQueue ? mpOutputQueue->pendingCount() : 0; }

std::size_t Connection::queuedOutputCount() const { return mpOutputQueue ? mpOutputQueue->queuedCount() : 0; }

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
