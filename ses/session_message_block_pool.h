#ifndef TESSERA_SES_SESSION_MESSAGE_BLOCK_POOL_H
#define TESSERA_SES_SESSION_MESSAGE_BLOCK_POOL_H

#include <ace/Message_Block.h>
#include <ace/Thread_Mutex.h>

#include <cstddef>
#include <deque>

namespace tessera_session {

// The process-wide source of message blocks for frames. With LIMIT 0 it keeps nothing: every
// block given back is released and every get makes a new one.
class MessageBlockPool {
public:
  // An empty block without a buffer; the caller sizes it.
  static ACE_Message_Block* get();
  // A block of aSize bytes, empty.
  static ACE_Message_Block* get(std::size_t aSize);
  // Gives a block back; null is ignored.
  static void put(ACE_Message_Block* apBlock);

  static constexpr std::size_t LIMIT = 0;

private:
  static std::deque<ACE_Message_Block*> msMessageBlocks;
  static ACE_Thread_Mutex msMutex;
};

}  // namespace tessera_session

#endif
