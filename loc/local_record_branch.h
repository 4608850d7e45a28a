#ifndef TESSERA_LOC_LOCAL_RECORD_BRANCH_H
#define TESSERA_LOC_LOCAL_RECORD_BRANCH_H

#include <cstdint>

namespace local_management {

// The root record at 0x20000: allocation state, ids, status values and the change-sets digest.
class BranchRecord {
public:
  static constexpr std::uint32_t DIGEST_SIZE = 20;
  static constexpr std::uint32_t FILL_SIZE = 7;

  // Every field 0 except next free id 1 and exit status -1; digest and fill untouched.
  BranchRecord();

  static std::uint32_t sizeOf() { return 96; }

  void initialize(std::int64_t aAllocationPointer, std::int64_t aAllocationEnd, std::uint64_t aNextFreeId);

  std::int64_t mChangeSets;
  std::int64_t mUnused1;
  // While the change-set index grows: the address of the index it replaces, whose digest the root
  // may still hold until the grown index is digested; 0 otherwise.
  std::int64_t mPreviousChangeSets;
  std::int64_t mAllocationPointer;
  std::int64_t mAllocationEnd;
  std::int64_t mNextFreeId;
  std::int64_t mTransactionStatus;
  std::int64_t mCommitStatus;
  std::int32_t mExitStatus;
  std::uint8_t mUpdateStatus;
  std::uint8_t mDigest[DIGEST_SIZE];
  std::uint8_t mFill[FILL_SIZE];
};
static_assert(sizeof(BranchRecord) == 96, "branch record is 96 bytes");

}  // namespace local_management

#endif
