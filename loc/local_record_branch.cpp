/*
 * Fills the root record in two steps: the constructor sets starting values, then initialize stores
 * the allocation range and next free id and writes the fill bytes. The assertions pin the offsets
 * of the smaller fields at the end.
 */
#include "loc/local_record_branch.h"

#include <cstddef>
#include <cstring>

namespace local_management {

static_assert(offsetof(BranchRecord, mExitStatus) == 64, "exit status at 64");
static_assert(offsetof(BranchRecord, mUpdateStatus) == 68, "update status at 68");
static_assert(offsetof(BranchRecord, mDigest) == 69, "digest at 69");
// The 20 digest bytes from 69 end here, and 7 fill bytes reach 96, so no padding remains.
static_assert(offsetof(BranchRecord, mFill) == 89, "fill at 89");

BranchRecord::BranchRecord()
    : mChangeSets(0),
      mUnused1(0),
      mPreviousChangeSets(0),
      mAllocationPointer(0),
      mAllocationEnd(0),
      mNextFreeId(1),
      mTransactionStatus(0),
      mCommitStatus(0),
      mExitStatus(-1),
      mUpdateStatus(0) {}

void BranchRecord::initialize(std::int64_t aAllocationPointer, std::int64_t aAllocationEnd,
                              std::uint64_t aNextFreeId) {
  mAllocationPointer = aAllocationPointer;
  mAllocationEnd = aAllocationEnd;
  mNextFreeId = static_cast<std::int64_t>(aNextFreeId);
  std::memset(mFill, 6, sizeof(mFill));
}

}  // namespace local_management
