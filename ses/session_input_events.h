#ifndef TESSERA_SES_SESSION_INPUT_EVENTS_H
#define TESSERA_SES_SESSION_INPUT_EVENTS_H

#include <ace/Message_Block.h>
#include <ace/Thread_Mutex.h>

#include <cstdint>
#include <unordered_set>

#include "com/common_data_buffer.h"
#include "ses/session_message_header.h"
#include "sys/system_thread_pool.h"

namespace tessera_session {

class Connection;
class InputEvents;

// One received message while it is dispatched: the frame's block and its decoded payload,
// both owned, and the receive stamp.
class InputEvent : private tessera_utilities::ThreadPool::Task {
public:
  InputEvent(std::uint64_t aStamp, std::uint32_t aSessionId, Connection* apConnection, ACE_Message_Block* apBlock,
             tessera_utilities::DataBuffer* apBuffer, InputEvents* apInputEvents);
  ~InputEvent() override;
  InputEvent(InputEvent const&) = delete;
  InputEvent& operator=(InputEvent const&) = delete;

  // Dispatches the message through the connection, then unregisters and destroys itself.
  void work() override;

  MessageHeader const& header() const { return mMessageHeader; }

private:
  friend class InputEvents;

  std::uint64_t mStamp;
  std::uint32_t mSessionId;
  Connection* mpConnection;
  ACE_Message_Block* mpBlock;
  std::uint64_t mBlockSize;
  MessageHeader mMessageHeader;
  tessera_utilities::DataBuffer* mpBuffer;
  InputEvents* mpInputEvents;
};

// The messages of one connection that are being dispatched. Closing waits for them.
class InputEvents {
public:
  InputEvents();
  ~InputEvents();
  InputEvents(InputEvents const&) = delete;
  InputEvents& operator=(InputEvents const&) = delete;

  void start(InputEvent* apEvent);
  // Unregisters and destroys a registered event; an unknown one is left alone.
  void stop(InputEvent* apEvent);
  InputEvent* pop();
  // Refuses new events and waits (about 11 s at most) for the registered ones.
  void close();
  std::size_t size() const;

private:
  std::unordered_set<InputEvent*> mEvents;
  bool mClosed = false;
  mutable ACE_Thread_Mutex mMutex;
};

}  // namespace tessera_session

#endif
