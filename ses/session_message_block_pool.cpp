/*
 * Hands out message blocks from a mutex-guarded list, last in first out, and allocates one when
 * the list is empty.
 */
#include "ses/session_message_block_pool.h"

#include <ace/Guard_T.h>

#include "com/common_exception.h"

namespace tessera_session {

// Objects with an init_priority are constructed before those without one, so ordinary static
// constructors elsewhere can already use the pool.
std::deque<ACE_Message_Block*> MessageBlockPool::msMessageBlocks __attribute__((init_priority(1032)));
ACE_Thread_Mutex MessageBlockPool::msMutex __attribute__((init_priority(1032)));

ACE_Message_Block* MessageBlockPool::get() {
  ACE_Message_Block* block = nullptr;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(msMutex);
    if (!msMessageBlocks.empty()) {
      block = msMessageBlocks.back();
      msMessageBlocks.pop_back();
    }
  }
  if (block == nullptr) block = new ACE_Message_Block();
  block->reset();
  return block;
}

ACE_Message_Block* MessageBlockPool::get(std::size_t aSize) {
  ACE_Message_Block* block = get();
  // A nonzero result means the buffer could not be allocated; the block is given back before the
  // throw so it does not leak.
  if (block->size(aSize) != 0) {
    put(block);
    TESSERA_THROW(ThrowException, "Could not allocate a message block of " << aSize << " bytes.");
  }
  block->reset();
  return block;
}

void MessageBlockPool::put(ACE_Message_Block* apBlock) {
  if (apBlock == nullptr) return;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(msMutex);
    if (msMessageBlocks.size() < LIMIT) {
      msMessageBlocks.push_back(apBlock);
      return;
    }
  }
  // Released after the guard's scope ends, so freeing memory does not hold up other threads.
  apBlock->release();
}

}  // namespace tessera_session
