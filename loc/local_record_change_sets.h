#ifndef TESSERA_LOC_LOCAL_RECORD_CHANGE_SETS_H
#define TESSERA_LOC_LOCAL_RECORD_CHANGE_SETS_H

#include <cstdint>

#include "loc/local_record_proxy.h"

namespace local_management {

// The change-set index: size, capacity, then capacity addresses and capacity 20-byte digests.
class ChangeSetsRecord {
public:
  static constexpr std::uint32_t DIGEST_SIZE = 20;
  static constexpr std::uint32_t ENTRY_SIZE = 8 + DIGEST_SIZE;

  ChangeSetsRecord() : mSize(0), mCapacity(0) {}

  static std::uint32_t sizeOf() { return 8; }
  // The bytes the record claims: head, addresses and digests.
  std::uint64_t getStoredSize() const { return sizeOf() + std::uint64_t(ENTRY_SIZE) * mCapacity; }

  // A new index of aCapacity entries holding the old index's entries; the old record stays as it is.
  static ProxyT<ChangeSetsRecord> newChangeSetsPtr(AllocatorTraitsI& arAllocator, std::uint32_t aCapacity,
                                                   ProxyT<ChangeSetsRecord> const& arOld);

  // Entry i, or 0 when i is not below the size.
  std::int64_t getChangeSetIndex(std::uint32_t aChangeSetIndex) const;
  // Appends; returns the new size, or 0 when the index is full.
  std::uint32_t addChangeSetIndex(std::int64_t aAddress);
  void getDigest(std::uint32_t aChangeSetIndex, std::uint8_t (&arDigest)[DIGEST_SIZE]) const;
  void setDigest(std::uint32_t aChangeSetIndex, std::uint8_t const (&arDigest)[DIGEST_SIZE]);

  std::uint32_t getSize() const { return mSize; }
  std::uint32_t getCapacity() const { return mCapacity; }

private:
  // A size beyond the capacity is refused as corruption.
  void checkSize() const;
  std::int64_t* addresses() { return reinterpret_cast<std::int64_t*>(this + 1); }
  std::int64_t const* addresses() const { return reinterpret_cast<std::int64_t const*>(this + 1); }
  std::uint8_t* digests() { return reinterpret_cast<std::uint8_t*>(addresses() + mCapacity); }
  std::uint8_t const* digests() const { return reinterpret_cast<std::uint8_t const*>(addresses() + mCapacity); }

  std::uint32_t mSize;
  std::uint32_t mCapacity;
};
static_assert(sizeof(ChangeSetsRecord) == 8, "change-set index head is 8 bytes");

// One change set: id, metadata blob, the cluster change-set addresses and reserved bytes.
class ChangeSetRecord {
public:
  static constexpr std::uint32_t FILL = 0x06060606u;
  static constexpr std::uint32_t ENTRY_SIZE = 8 + 20;

  ChangeSetRecord() : mChangeSetId(0), mMeta(0), mCount(0), mFill(FILL) {}

  static std::uint32_t sizeOf() { return 24; }
  // The bytes the record claims: head, addresses and reserved bytes.
  std::uint64_t getStoredSize() const { return sizeOf() + std::uint64_t(ENTRY_SIZE) * mCount; }

  static ProxyT<ChangeSetRecord> newChangeSetPtr(AllocatorTraitsI& arAllocator, std::uint32_t aCount);

  std::int64_t getClusterChangeSetIndex(std::uint32_t aIndex) const;
  void setClusterChangeSetIndex(std::uint32_t aIndex, std::int64_t aAddress);

  std::int64_t mChangeSetId;
  std::int64_t mMeta;
  std::uint32_t mCount;
  std::uint32_t mFill;

private:
  std::int64_t* addresses() { return reinterpret_cast<std::int64_t*>(this + 1); }
  std::int64_t const* addresses() const { return reinterpret_cast<std::int64_t const*>(this + 1); }
};
static_assert(sizeof(ChangeSetRecord) == 24, "change-set record head is 24 bytes");

}  // namespace local_management

#endif
