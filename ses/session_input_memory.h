#ifndef TESSERA_SES_SESSION_INPUT_MEMORY_H
#define TESSERA_SES_SESSION_INPUT_MEMORY_H

#include <ace/Message_Block.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace tessera_session {

// Memory of received frames that stays counted in the input budget for as long as it exists.
// Its blocks may be shared between threads (duplicate), so that the request's payload reaches
// the journal without a copy; the count goes back to the budget with the last of them.
class InputMemory {
public:
  // What one connection's blocks are counted for, until each is gone; it outlives the
  // connection as long as they do.
  using Account = std::shared_ptr<std::atomic<std::uint64_t>>;

  // A block of aSize bytes, nothing counted for it yet.
  static ACE_Message_Block* newBlock(std::size_t aSize);
  // The block's memory is now also counted for aAmount more (already counted in the budget), for
  // the connection of arAccount, which counts it as well until it goes back to the budget.
  static void addCharge(ACE_Message_Block const& arBlock, std::uint64_t aAmount, Account const& arAccount = Account());
  // Moves aAmount of the count from one block's memory to another's (of the same connection).
  static void moveCharge(ACE_Message_Block const& arFrom, ACE_Message_Block const& arTo, std::uint64_t aAmount);
  // The block's memory counts in the input budget no more (it is counted elsewhere from now on):
  // what was counted goes back to the budget and is returned.
  static std::uint64_t giveBackCharge(ACE_Message_Block const& arBlock);
  // What is counted for the block's memory; 0 for any other block.
  static std::uint64_t charge(ACE_Message_Block const& arBlock);
  // Makes arView share the memory of arBlock, reading aOffset to aEnd.
  static void share(ACE_Message_Block const& arBlock, ACE_Message_Block& arView, std::size_t aOffset,
                    std::size_t aEnd);
  // The block's memory may be shared between threads.
  static bool isShared(ACE_Message_Block const& arBlock);
};

}  // namespace tessera_session

#endif
