/*
 * Keeps unanswered calls in a map by token under one mutex: add and remove pair a call with its
 * reply, and close, which the destructor runs if nobody has, ends those left over with an error
 * text.
 */
#include "ses/session_response_queue.h"

#include <ace/Guard_T.h>

#include "com/common_exception.h"
#include "ses/session_message.h"

namespace tessera_session {

ResponseQueue::~ResponseQueue() {
  try {
    if (!isClosed()) close("Response queue is being delated.");
  } catch (...) {
    // a destructor must not throw
  }
}

void ResponseQueue::add(AbstractFunction* apFunction, std::uint32_t aToken) {
  ACE_Guard<ACE_Thread_Mutex> guard(mMutex);
  if (mClosed) TESSERA_THROW(ThrowException, "ResponseQueue.add: queue is closed.");
  mCalls.emplace(aToken, apFunction);
}

AbstractFunction* ResponseQueue::remove(std::uint32_t aToken) {
  ACE_Guard<ACE_Thread_Mutex> guard(mMutex);
  if (mClosed) TESSERA_THROW(ThrowException, "ResponseQueue.remove: queue is closed.");
  auto const it = mCalls.find(aToken);
  if (it == mCalls.end()) return nullptr;
  AbstractFunction* const function = it->second;
  mCalls.erase(it);
  return function;
}

// The calls are notified while mMutex is held and the mutex is not recursive, so setExceptionText
// and gotResponse must not call back into this queue.
void ResponseQueue::close(std::string const& arText) {
  ACE_Guard<ACE_Thread_Mutex> guard(mMutex);
  mClosed = true;
  for (auto& entry : mCalls) {
    if (entry.second == nullptr) continue;
    entry.second->setExceptionText(arText);
    entry.second->gotResponse();
  }
  mCalls.clear();
}

bool ResponseQueue::isClosed() const {
  ACE_Guard<ACE_Thread_Mutex> guard(mMutex);
  return mClosed;
}

}  // namespace tessera_session
