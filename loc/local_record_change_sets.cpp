/*
 * Keeps the change-set index, with parallel address and digest arrays behind one head, and the
 * single change set with its cluster change-set addresses. The digests start behind capacity
 * addresses, not size addresses, so the capacity has to be set before the digests are used, and
 * growing means building a new record. Appending stores the address alone; the digest follows
 * through setDigest, which accepts only entries already counted in the size.
 */
#include "loc/local_record_change_sets.h"

#include <cstring>

namespace local_management {

ProxyT<ChangeSetsRecord> ChangeSetsRecord::newChangeSetsPtr(AllocatorTraitsI& arAllocator, std::uint32_t aCapacity,
                                                            ProxyT<ChangeSetsRecord> const& arOld) {
  // getPointer() gives null for an empty handle where the arrow operator would throw, so a first
  // index can be made without an old one.
  ChangeSetsRecord const* pOld = arOld.getPointer();
  if (pOld) {
    // The copies below trust the old size: this check keeps them inside the old arrays, the next
    // one inside the new arrays.
    if (!(pOld->getSize() <= pOld->getCapacity())) {
      TESSERA_THROW(AssertException, "arOld->getSize() <= arOld->getCapacity() does not hold.");
    }
    if (!(pOld->getSize() <= aCapacity)) {
      TESSERA_THROW(AssertException, "arOld->getSize() <= aCapacity does not hold.");
    }
  }
  // The byte size is computed in 32 bits; a capacity that wraps it is refused.
  std::uint64_t const bytes = std::uint64_t(sizeOf()) + std::uint64_t(ENTRY_SIZE) * aCapacity;
  TESSERA_ASSERT(bytes <= 0xFFFFFFFFull);
  ProxyT<ChangeSetsRecord> index(0, arAllocator, static_cast<std::uint32_t>(bytes));
  // Set before the copies because digests() finds its array through the capacity.
  index->mCapacity = aCapacity;
  if (pOld) {
    std::uint32_t const size = pOld->mSize;
    // Two copies are needed because the digests move: growing from 4 to 8 entries shifts them from
    // byte 40 to byte 72 of the record.
    std::memcpy(index->addresses(), pOld->addresses(), std::size_t(size) * 8);
    std::memcpy(index->digests(), pOld->digests(), std::size_t(size) * DIGEST_SIZE);
    index->mSize = size;
  }
  return index;
}

void ChangeSetsRecord::checkSize() const {
  if (mSize > mCapacity) {
    TESSERA_THROW(DatabaseCorruptedException, "Database has been corrupted.\nChange-set index size="
                                                  << mSize << " exceeds its capacity=" << mCapacity << ".");
  }
}

std::int64_t ChangeSetsRecord::getChangeSetIndex(std::uint32_t aChangeSetIndex) const {
  checkSize();
  return aChangeSetIndex < mSize ? addresses()[aChangeSetIndex] : 0;
}

std::uint32_t ChangeSetsRecord::addChangeSetIndex(std::int64_t aAddress) {
  checkSize();
  if (mSize >= mCapacity) {
    return 0;
  }
  addresses()[mSize] = aAddress;
  // The result is one more than the new entry's index: the first append returns 1 for entry 0,
  // which leaves 0 free to mean full.
  return ++mSize;
}

void ChangeSetsRecord::getDigest(std::uint32_t aChangeSetIndex, std::uint8_t (&arDigest)[DIGEST_SIZE]) const {
  TESSERA_ASSERT(mSize <= mCapacity);
  TESSERA_ASSERT(mSize > aChangeSetIndex);
  std::memcpy(arDigest, digests() + std::size_t(aChangeSetIndex) * DIGEST_SIZE, DIGEST_SIZE);
}

void ChangeSetsRecord::setDigest(std::uint32_t aChangeSetIndex, std::uint8_t const (&arDigest)[DIGEST_SIZE]) {
  TESSERA_ASSERT(mSize <= mCapacity);
  TESSERA_ASSERT(mSize > aChangeSetIndex);
  std::memcpy(digests() + std::size_t(aChangeSetIndex) * DIGEST_SIZE, arDigest, DIGEST_SIZE);
}

ProxyT<ChangeSetRecord> ChangeSetRecord::newChangeSetPtr(AllocatorTraitsI& arAllocator, std::uint32_t aCount) {
  std::uint64_t const bytes = std::uint64_t(sizeOf()) + std::uint64_t(ENTRY_SIZE) * aCount;
  TESSERA_ASSERT(bytes <= 0xFFFFFFFFull);
  ProxyT<ChangeSetRecord> record(0, arAllocator, static_cast<std::uint32_t>(bytes));
  // The handle has zeroed all the bytes, so each address starts as 0. For a count of 2 the record
  // takes 80 bytes: 24 of head, 16 of addresses and 40 reserved.
  record->mCount = aCount;
  return record;
}

std::int64_t ChangeSetRecord::getClusterChangeSetIndex(std::uint32_t aIndex) const {
  if (aIndex >= mCount) {
    TESSERA_THROW(ThrowException, "Illegal index for ChangeSetRecord::getClusterChangeSetIndex: " << aIndex);
  }
  return addresses()[aIndex];
}

void ChangeSetRecord::setClusterChangeSetIndex(std::uint32_t aIndex, std::int64_t aAddress) {
  if (aIndex >= mCount) {
    TESSERA_THROW(ThrowException, "Illegal index for ChangeSetRecord::getClusterChangeSetIndex: " << aIndex);
  }
  addresses()[aIndex] = aAddress;
}

}  // namespace local_management
