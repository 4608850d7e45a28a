/*
 * Runs received messages through their connection and keeps track of those still under way. An
 * event is registered with start(), its work() passes header, block and payload to the connection,
 * and stop() then removes and deletes it. The set, guarded by one mutex, owns the registered
 * events, and close() waits for it to empty.
 */
#include "ses/session_input_events.h"

#include <ace/Guard_T.h>
#include <ace/OS_NS_unistd.h>

#include "com/common_exception.h"
#include "com/common_logger.h"
#include "ses/session_connection.h"
#include "ses/session_message_block_pool.h"
#include "ses/session_message_text.h"

namespace tessera_session {

using tessera_utilities::Logger;

InputEvent::InputEvent(std::uint64_t aStamp, std::uint32_t aSessionId, Connection* apConnection,
                       ACE_Message_Block* apBlock, tessera_utilities::DataBuffer* apBuffer,
                       InputEvents* apInputEvents)
    : mStamp(aStamp),
      mSessionId(aSessionId),
      mpConnection(apConnection),
      mpBlock(apBlock),
      mBlockSize(apBlock == nullptr ? 0 : apBlock->size()),
      mMessageHeader(),
      mpBuffer(apBuffer),
      mpInputEvents(apInputEvents) {
  // The size is checked before the header is read from the block, so the header is first
  // default-constructed and filled only here.
  TESSERA_ASSERT(mpBlock != nullptr && mpBlock->size() >= MessageHeader::SIZE);
  mMessageHeader = MessageHeader::read(mpBlock->base());
}

InputEvent::~InputEvent() {
  MessageBlockPool::put(mpBlock);
  delete mpBuffer;
}

void InputEvent::work() {
  // Copied to a local because stop() may delete this event; after that call no member may be used.
  InputEvents* const events = mpInputEvents;
  if (mpBlock != nullptr && mpBuffer != nullptr && mpConnection != nullptr) {
    char const* const name = MessageText::get(mMessageHeader.mNumber);
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE,
                "Session " << mSessionId << ". Input event scheduled, token=" << mMessageHeader.mToken
                           << ", message=" << name << " size=" << mpBuffer->length() << " stamp=" << mStamp << ".");
    try {
      mpConnection->handleInput(mStamp, mMessageHeader, *mpBlock, *mpBuffer);
    } catch (...) {
      // The event is unregistered on failure too, or close() would wait for it in vain; the
      // exception then goes on to the caller of work().
      events->stop(this);
      throw;
    }
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE,
                "Session " << mSessionId << ". Input event handled, token=" << mMessageHeader.mToken
                           << ", message=" << MessageText::get(mMessageHeader.mNumber)
                           << ", size=" << mpBuffer->length() << " stamp=" << mStamp << ".");
  } else {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL,
                "Session " << mSessionId << ". Input event not handled."
                           << " header=" << static_cast<void const*>(&mMessageHeader)
                           << " block=" << static_cast<void*>(mpBlock) << " buffer=" << static_cast<void*>(mpBuffer)
                           << ".");
  }
  events->stop(this);
}

// 10 is the initial bucket count, not a limit on the number of events.
InputEvents::InputEvents() : mEvents(10) {}

InputEvents::~InputEvents() {
  ACE_Guard<ACE_Thread_Mutex> guard(mMutex);
  for (InputEvent* event : mEvents) delete event;
  mEvents.clear();
}

void InputEvents::start(InputEvent* apEvent) {
  ACE_Guard<ACE_Thread_Mutex> guard(mMutex);
  // Tested under the lock that close() takes to set the flag, so an event is either registered
  // before the closing and waited for, or meets the flag.
  TESSERA_ASSERT(!mClosed);
  mEvents.insert(apEvent);
}

void InputEvents::stop(InputEvent* apEvent) {
  ACE_Guard<ACE_Thread_Mutex> guard(mMutex);
  // Only the pointer is compared, so an event already taken out by pop() is neither touched nor
  // deleted here.
  if (mEvents.erase(apEvent) != 0) delete apEvent;
}

InputEvent* InputEvents::pop() {
  ACE_Guard<ACE_Thread_Mutex> guard(mMutex);
  if (mEvents.empty()) return nullptr;
  InputEvent* const event = *mEvents.begin();
  // Removal passes ownership to the caller. The set is unordered, so which event comes out says
  // nothing about arrival.
  mEvents.erase(mEvents.begin());
  return event;
}

std::size_t InputEvents::size() const {
  ACE_Guard<ACE_Thread_Mutex> guard(mMutex);
  return mEvents.size();
}

void InputEvents::close() {
  {
    ACE_Guard<ACE_Thread_Mutex> guard(mMutex);
    mClosed = true;
  }
  // Sleeps 1 ms, 2 ms and so on up to 512 ms, about 1 s in total, without holding the mutex, so
  // that stop() can empty the set meanwhile.
  unsigned long pause = 1000;
  while (size() != 0 && pause < 1000000) {
    ACE_OS::sleep(ACE_Time_Value(0, static_cast<suseconds_t>(pause)));
    pause *= 2;
  }
  // Up to ten more seconds for slow events; if some still remain after that, close() throws and
  // they stay registered.
  for (int round = 0; round < 10 && size() != 0; ++round) {
    ACE_OS::sleep(1);
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE, "Waiting for input events to close.");
  }
  if (size() != 0) TESSERA_THROW(ThrowException, "Input events failed to close.");
}

}  // namespace tessera_session
