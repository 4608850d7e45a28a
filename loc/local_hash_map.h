#ifndef TESSERA_LOC_LOCAL_HASH_MAP_H
#define TESSERA_LOC_LOCAL_HASH_MAP_H

#include <cstdint>
#include <set>
#include <vector>

#include "com/common_exception.h"
#include "com/common_prime_finder.h"
#include "loc/local_hash_map_entries.h"
#include "loc/local_record_proxy.h"

namespace local_management {

// Open addressing with double hashing over a prime capacity, kept in the page space. The head
// (this object) lives with its owner; the slot table is a record of its own.
template <class Traits>
class HashMapRecordT {
public:
  using Key = typename Traits::Key;
  using KeyArg = typename Traits::KeyArg;
  using Entry = typename Traits::Entry;
  using Table = ProxyTableT<Entry>;

  class Iterator {
  public:
    Iterator() = default;
    bool hasCurrent() const { return mCurrent <= mCount && mSlot < mCapacity; }
    // The current value; the key too when apKey is not null.
    std::int64_t getCurrent(Key* apKey) const {
      TESSERA_ASSERT(hasCurrent());
      Entry const* pHashTable = mTable.getPointer();
      TESSERA_ASSERT(0 != pHashTable);
      if (apKey) {
        *apKey = pHashTable[mSlot].key;
      }
      return pHashTable[mSlot].value;
    }
    void nextCurrent() {
      if (!hasCurrent()) {
        return;
      }
      ++mCurrent;
      Entry const* pHashTable = mTable.getPointer();
      for (++mSlot; mSlot < mCapacity && !Traits::isHeld(pHashTable[mSlot].key); ++mSlot) {
      }
    }

  private:
    friend class HashMapRecordT;
    Table mTable;
    std::int32_t mCapacity = 0;
    std::int32_t mCount = 0;
    std::int32_t mCurrent = 0;
    std::int32_t mSlot = 0;
  };

  HashMapRecordT()
      : mTable(0), mCapacity(0), mSize(0), mFreeCount(0), mMaxSize(0), mCompactLimit(0), mPadding(0) {}

  // Stores or replaces; true when the key was new.
  bool setValue(KeyArg aKey, std::int64_t aValue, AllocatorTraitsI& arAllocator);
  bool getValue(KeyArg aKey, std::int64_t& arValue) const;
  std::int64_t getValue(KeyArg aKey) const {
    std::int64_t value = 0;
    return getValue(aKey, value) ? value : 0;
  }
  // Removes a key. Without an allocator the compaction that may be due waits for the next
  // insertion; with one it runs at once into a new table.
  bool removeValue(KeyArg aKey);
  bool removeValue(KeyArg aKey, AllocatorTraitsI& arAllocator);
  // True when the key is present.
  bool hasValue(KeyArg aKey) const {
    std::int64_t value = 0;
    return getValue(aKey, value);
  }
  void getIterator(Iterator& arIterator) const;

  std::int32_t getIndexOrMinusOne(KeyArg aKey, Entry const* apHashTable) const;
  std::int32_t getInsertionIndexOrMinusOldIndex(KeyArg aKey, Entry const* apHashTable) const;
  void rehash(Entry const* apOldHashTable, std::int32_t aOldCapacity, Entry* apNewHashTable,
              std::int32_t aNewCapacity);
  // Both build the new table in new space and switch the head to it last, so that a crash
  // leaves the map with either its old or its new table, whole. The old table stays unchanged.
  void rehashRemove(Entry const* apHashTable, AllocatorTraitsI& arAllocator);
  void rehashInsert(std::int32_t aNewCapacity, Entry const* apHashTable, AllocatorTraitsI& arAllocator);
  void postInsertHook(bool aUsedFreeSlot, Entry const* apHashTable, AllocatorTraitsI& arAllocator);
  void debugCheckTable(Entry const* apHashTable, std::int32_t aCapacity) const;

  std::int64_t getTableAddress() const { return mTable; }
  std::int32_t getCapacity() const { return mCapacity; }
  std::int32_t getSize() const { return mSize; }
  std::int32_t getFreeCount() const { return mFreeCount; }
  std::int32_t getMaxSize() const { return mMaxSize; }
  std::int32_t getCompactLimit() const { return mCompactLimit; }

private:
  // Reserves the table; false only when the map has none yet (an address below the legal
  // range). Any failure to reserve it, and a head that does not fit its table, propagate.
  bool reserveTable(Table& arTable) const;
  static std::int32_t insertionIndex(KeyArg aKey, Entry const* apHashTable, std::int32_t aCapacity);
  // Puts every held key of the old table into the new one, which must be all free; the head is not touched.
  static void fill(Entry const* apOldHashTable, std::int32_t aOldCapacity, Entry* apNewHashTable,
                   std::int32_t aNewCapacity);
  // Makes a filled table the map's table: address and capacity change with one store, the counts after.
  void switchTable(std::int64_t aAddress, std::int32_t aCapacity);
  // Writes a key and its value into a slot: the value first, so that a key never shows without it.
  static void storeSlot(Entry& arSlot, KeyArg aKey, std::int64_t aValue) {
    arSlot.value = aValue;
    Traits::storeKey(arSlot.key, aKey);
  }
  std::int32_t getRemovedCount() const { return mCapacity - mFreeCount - mSize; }
  static std::int32_t firstSlot(std::int32_t aHash, std::int32_t aCapacity) { return aHash % aCapacity; }
  static std::int32_t step(std::int32_t aHash, std::int32_t aCapacity) { return aHash % (aCapacity - 2) + 1; }
  static std::int32_t nextSlot(std::int32_t aSlot, std::int32_t aStep, std::int32_t aCapacity) {
    aSlot -= aStep;
    return aSlot < 0 ? aSlot + aCapacity : aSlot;
  }
  void setLimits(std::int32_t aCapacity) {
    mMaxSize = aCapacity / 2;
    mCompactLimit = aCapacity / 4;
  }

  std::int64_t mTable;
  std::int32_t mCapacity;
  std::int32_t mSize;
  std::int32_t mFreeCount;
  std::int32_t mMaxSize;
  std::int32_t mCompactLimit;
  std::int32_t mPadding;
};

// A persistent map from positive 64-bit keys to 64-bit values.
class HashMapRecord : public HashMapRecordT<LongKeyTraits> {};
static_assert(sizeof(HashMapRecord) == 32, "a map head is 32 bytes");

// A persistent map from legal cluster codes to 64-bit values.
class HashMapRecord2 : public HashMapRecordT<ClusterCodeKeyTraits> {
public:
  static tessera_cluster::ClusterCode const FREE_KEY;
  static tessera_cluster::ClusterCode const REMOVED_KEY;
};
static_assert(sizeof(HashMapRecord2) == 32, "a map head is 32 bytes");

template <class Traits>
bool HashMapRecordT<Traits>::reserveTable(Table& arTable) const {
  if (mTable < LOWEST_LEGAL_ADDRESS) {
    return false;
  }
  arTable = Table(mTable);
  std::uint64_t const bytes = std::uint64_t(mCapacity < 0 ? 0 : mCapacity) * sizeof(Entry);
  if (mCapacity < 3 || bytes > arTable.getAvailable() || mSize < 0 || mSize > mCapacity || mFreeCount < 0 ||
      mFreeCount > mCapacity) {
    TESSERA_THROW(DatabaseCorruptedException, "Database has been corrupted.\nHash map with table address=0x"
                                                  << std::hex << mTable << std::dec << " capacity=" << mCapacity
                                                  << " size=" << mSize << " free=" << mFreeCount
                                                  << " does not fit its table.");
  }
  return true;
}

template <class Traits>
std::int32_t HashMapRecordT<Traits>::getIndexOrMinusOne(KeyArg aKey, Entry const* apHashTable) const {
  std::int32_t const capacity = mCapacity;
  std::int32_t const hash = Traits::hash(aKey);
  std::int32_t slot = firstSlot(hash, capacity);
  std::int32_t const probe = step(hash, capacity);
  // A table always keeps a free slot; the bound only guards a damaged one.
  for (std::int32_t tested = 0; tested < capacity; ++tested) {
    Key const& key = apHashTable[slot].key;
    if (Traits::isFree(key)) {
      return -1;
    }
    if (key == aKey) {
      return slot;
    }
    slot = nextSlot(slot, probe, capacity);
  }
  return -1;
}

template <class Traits>
std::int32_t HashMapRecordT<Traits>::getInsertionIndexOrMinusOldIndex(KeyArg aKey, Entry const* apHashTable) const {
  return insertionIndex(aKey, apHashTable, mCapacity);
}

template <class Traits>
std::int32_t HashMapRecordT<Traits>::insertionIndex(KeyArg aKey, Entry const* apHashTable, std::int32_t aCapacity) {
  std::int32_t const capacity = aCapacity;
  std::int32_t const hash = Traits::hash(aKey);
  std::int32_t slot = firstSlot(hash, capacity);
  if (Traits::isFree(apHashTable[slot].key)) {
    return slot;
  }
  if (apHashTable[slot].key == aKey) {
    return -slot - 1;
  }
  std::int32_t const probe = step(hash, capacity);
  std::int32_t tested = 1;
  if (!Traits::isRemoved(apHashTable[slot].key)) {
    do {
      slot = nextSlot(slot, probe, capacity);
      ++tested;
    } while (tested <= capacity && !Traits::isFree(apHashTable[slot].key) &&
             !Traits::isRemoved(apHashTable[slot].key) && !(apHashTable[slot].key == aKey));
  }
  if (Traits::isRemoved(apHashTable[slot].key)) {
    std::int32_t const removed = slot;
    while (tested <= capacity && !Traits::isFree(apHashTable[slot].key) && !(apHashTable[slot].key == aKey)) {
      slot = nextSlot(slot, probe, capacity);
      ++tested;
    }
    return apHashTable[slot].key == aKey ? -slot - 1 : removed;
  }
  return apHashTable[slot].key == aKey ? -slot - 1 : slot;
}

template <class Traits>
bool HashMapRecordT<Traits>::setValue(KeyArg aKey, std::int64_t aValue, AllocatorTraitsI& arAllocator) {
  if (!Traits::isHeld(aKey)) {
    if (std::is_same<Key, std::int64_t>::value) {
      TESSERA_THROW(AssertException, "0 != aKey does not hold.");
    }
    TESSERA_THROW(AssertException, "Key::isLegal(arKey) does not hold.");
  }
  Table table;
  if (!reserveTable(table)) {
    std::int32_t const capacity = tessera_utilities::PrimeFinder::nextPrime(10);
    table = Table(arAllocator, static_cast<std::uint32_t>(capacity));
    Entry* pHashTable = table.getPointer();
    TESSERA_ASSERT(0 != pHashTable);
    // The counts go first: the map has a table only once its address is there.
    mCapacity = capacity;
    mSize = 0;
    mFreeCount = capacity;
    setLimits(capacity);
    mTable = table.getIndex();
  }
  Entry* pHashTable = table.getPointer();
  std::int32_t const index = getInsertionIndexOrMinusOldIndex(aKey, pHashTable);
  if (index < 0) {
    pHashTable[-index - 1].value = aValue;
    return false;
  }
  bool const usedFreeSlot = Traits::isFree(pHashTable[index].key);
  storeSlot(pHashTable[index], aKey, aValue);
  postInsertHook(usedFreeSlot, pHashTable, arAllocator);
  return true;
}

template <class Traits>
void HashMapRecordT<Traits>::postInsertHook(bool aUsedFreeSlot, Entry const* apHashTable,
                                            AllocatorTraitsI& arAllocator) {
  if (aUsedFreeSlot) {
    TESSERA_ASSERT(mFreeCount > 0);
    --mFreeCount;
  }
  ++mSize;
  if (mSize > mMaxSize) {
    rehashInsert(tessera_utilities::PrimeFinder::nextPrime(2 * mCapacity), apHashTable, arAllocator);
  } else if (0 == mFreeCount || getRemovedCount() > mCompactLimit) {
    // The second case catches up on a compaction that a removal without an allocator left.
    rehashRemove(apHashTable, arAllocator);
  }
}

template <class Traits>
void HashMapRecordT<Traits>::fill(Entry const* apOldHashTable, std::int32_t aOldCapacity, Entry* apNewHashTable,
                                  std::int32_t aNewCapacity) {
  for (std::int32_t i = 0; i < aNewCapacity; ++i) {
    if (!Traits::isFree(apNewHashTable[i].key)) {
      TESSERA_THROW(AssertException, "isKeyFree(apNewHashTable[i].key) does not hold.");
    }
  }
  for (std::int32_t i = aOldCapacity - 1; i >= 0; --i) {
    if (Traits::isHeld(apOldHashTable[i].key)) {
      std::int32_t const index = insertionIndex(apOldHashTable[i].key, apNewHashTable, aNewCapacity);
      std::int32_t const slot = index < 0 ? -index - 1 : index;
      apNewHashTable[slot] = apOldHashTable[i];
    }
  }
}

template <class Traits>
void HashMapRecordT<Traits>::switchTable(std::int64_t aAddress, std::int32_t aCapacity) {
  struct Switch {
    std::int64_t table;
    std::int32_t capacity;
    std::int32_t size;
  } const next{aAddress, aCapacity, mSize};
  static_assert(sizeof(Switch) == 16, "address, capacity and size are 16 bytes");
  storeAtOnce16(&mTable, &next);
  // Until these follow, the counts are those of the smaller or fuller old table: a crash here
  // costs an early rehash, never a key.
  setLimits(aCapacity);
  mFreeCount = aCapacity - mSize;
}

template <class Traits>
void HashMapRecordT<Traits>::rehashInsert(std::int32_t aNewCapacity, Entry const* apHashTable,
                                          AllocatorTraitsI& arAllocator) {
  Table newTable(arAllocator, static_cast<std::uint32_t>(aNewCapacity));
  fill(apHashTable, mCapacity, newTable.getPointer(), aNewCapacity);
  switchTable(newTable.getIndex(), aNewCapacity);
}

template <class Traits>
void HashMapRecordT<Traits>::rehash(Entry const* apOldHashTable, std::int32_t aOldCapacity, Entry* apNewHashTable,
                                    std::int32_t aNewCapacity) {
  fill(apOldHashTable, aOldCapacity, apNewHashTable, aNewCapacity);
  mCapacity = aNewCapacity;
  setLimits(aNewCapacity);
  mFreeCount = aNewCapacity - mSize;
}

template <class Traits>
void HashMapRecordT<Traits>::rehashRemove(Entry const* apHashTable, AllocatorTraitsI& arAllocator) {
  rehashInsert(mCapacity, apHashTable, arAllocator);
}

template <class Traits>
bool HashMapRecordT<Traits>::getValue(KeyArg aKey, std::int64_t& arValue) const {
  Table table;
  if (!reserveTable(table)) {
    return false;
  }
  std::int32_t const index = getIndexOrMinusOne(aKey, table.getPointer());
  if (index < 0) {
    return false;
  }
  arValue = table.getPointer()[index].value;
  return true;
}

template <class Traits>
bool HashMapRecordT<Traits>::removeValue(KeyArg aKey) {
  std::int64_t const aIndex = mTable;
  TESSERA_ASSERT(aIndex >= LOWEST_LEGAL_ADDRESS);
  Table table;
  reserveTable(table);
  Entry* pHashTable = table.getPointer();
  std::int32_t const index = getIndexOrMinusOne(aKey, pHashTable);
  if (index < 0) {
    return false;
  }
  Traits::storeKey(pHashTable[index].key, Traits::removedKey());
  --mSize;
  return true;
}

template <class Traits>
bool HashMapRecordT<Traits>::removeValue(KeyArg aKey, AllocatorTraitsI& arAllocator) {
  if (!removeValue(aKey)) {
    return false;
  }
  if (getRemovedCount() > mCompactLimit) {
    Table table;
    reserveTable(table);
    rehashRemove(table.getPointer(), arAllocator);
  }
  return true;
}

template <class Traits>
void HashMapRecordT<Traits>::getIterator(Iterator& arIterator) const {
  arIterator = Iterator();
  Table table;
  if (!reserveTable(table)) {
    return;
  }
  Entry const* pHashTable = table.getPointer();
  for (std::int32_t slot = 0; slot < mCapacity; ++slot) {
    if (Traits::isHeld(pHashTable[slot].key)) {
      arIterator.mTable = table;
      arIterator.mCapacity = mCapacity;
      arIterator.mCount = mSize;
      arIterator.mCurrent = 1;
      arIterator.mSlot = slot;
      return;
    }
  }
}

template <class Traits>
void HashMapRecordT<Traits>::debugCheckTable(Entry const* apHashTable, std::int32_t aCapacity) const {
  TESSERA_ASSERT(0 != apHashTable);
  TESSERA_ASSERT(aCapacity > 0);
  std::set<Key> keys;
  for (std::int32_t i = 0; i < aCapacity; ++i) {
    if (Traits::isHeld(apHashTable[i].key) && !keys.insert(apHashTable[i].key).second) {
      TESSERA_THROW(ThrowException, "Duplicate entry, key=" << apHashTable[i].key);
    }
  }
}

}  // namespace local_management

#endif
