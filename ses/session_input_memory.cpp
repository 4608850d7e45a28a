#include "ses/session_input_memory.h"

#include <ace/Lock_Adapter_T.h>
#include <ace/Malloc_Base.h>
#include <ace/Thread_Mutex.h>

#include <atomic>
#include <new>

#include "com/common_exception.h"
#include "ses/session_input_budget.h"

namespace tessera_session {

namespace {

// Guards the reference counts of shared input memory.
ACE_Lock_Adapter<ACE_Thread_Mutex>& sharedLock() {
  static auto* sp = new ACE_Lock_Adapter<ACE_Thread_Mutex>();  // never destroyed: blocks may outlive statics
  return *sp;
}

// Data whose count goes back to the budget when the last block that uses it is gone.
class ChargedData : public ACE_Data_Block {
public:
  explicit ChargedData(std::size_t aSize)
      : ACE_Data_Block(aSize, ACE_Message_Block::MB_DATA, nullptr, nullptr, &sharedLock(), 0,
                       ACE_Allocator::instance()) {}
  ~ChargedData() override { InputBudget::instance().release(takeCharge()); }

  // What was counted, no longer counted for the block or its connection (not yet given back).
  std::uint64_t takeCharge() {
    std::uint64_t const amount = mCharge.exchange(0);
    if (mpAccount) *mpAccount -= amount;
    return amount;
  }

  std::atomic<std::uint64_t> mCharge{0};
  // Set before the block is shared, never changed after.
  InputMemory::Account mpAccount;
};

ChargedData* chargedData(ACE_Message_Block const& arBlock) {
  return dynamic_cast<ChargedData*>(arBlock.data_block());
}

}  // namespace

ACE_Message_Block* InputMemory::newBlock(std::size_t aSize) {
  // ACE frees a data block with its data block allocator: it is made with the same one.
  ACE_Allocator* const allocator = ACE_Allocator::instance();
  void* const memory = allocator->malloc(sizeof(ChargedData));
  if (memory == nullptr) throw std::bad_alloc();
  ChargedData* data = nullptr;
  try {
    data = new (memory) ChargedData(aSize);
  } catch (...) {
    allocator->free(memory);
    throw;
  }
  if (data->size() < aSize) {
    data->release();
    TESSERA_THROW(ConnectionException, "Could not allocate a frame of " << aSize << " bytes");
  }
  return new ACE_Message_Block(data);
}

void InputMemory::addCharge(ACE_Message_Block const& arBlock, std::uint64_t aAmount, Account const& arAccount) {
  ChargedData* const data = chargedData(arBlock);
  TESSERA_ASSERT(data != nullptr && (!arAccount || !data->mpAccount || data->mpAccount == arAccount));
  if (arAccount) {
    data->mpAccount = arAccount;
    *arAccount += aAmount;
  }
  data->mCharge += aAmount;
}

void InputMemory::moveCharge(ACE_Message_Block const& arFrom, ACE_Message_Block const& arTo, std::uint64_t aAmount) {
  ChargedData* const from = chargedData(arFrom);
  ChargedData* const to = chargedData(arTo);
  TESSERA_ASSERT(from != nullptr && to != nullptr && from->mCharge >= aAmount);
  TESSERA_ASSERT(!to->mpAccount || to->mpAccount == from->mpAccount);
  // The connection counts the same amount, now for the other block.
  to->mpAccount = from->mpAccount;
  from->mCharge -= aAmount;
  to->mCharge += aAmount;
}

std::uint64_t InputMemory::giveBackCharge(ACE_Message_Block const& arBlock) {
  ChargedData* const data = chargedData(arBlock);
  if (data == nullptr) return 0;
  std::uint64_t const amount = data->takeCharge();
  InputBudget::instance().release(amount);
  return amount;
}

std::uint64_t InputMemory::charge(ACE_Message_Block const& arBlock) {
  ChargedData const* const data = chargedData(arBlock);
  return data == nullptr ? 0 : data->mCharge.load();
}

void InputMemory::share(ACE_Message_Block const& arBlock, ACE_Message_Block& arView, std::size_t aOffset,
                        std::size_t aEnd) {
  arView.data_block(arBlock.data_block()->duplicate());
  arView.rd_ptr(aOffset);
  arView.wr_ptr(aEnd);
}

bool InputMemory::isShared(ACE_Message_Block const& arBlock) {
  return arBlock.data_block() != nullptr && arBlock.data_block()->locking_strategy() != nullptr;
}

}  // namespace tessera_session
