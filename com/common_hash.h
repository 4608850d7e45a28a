#ifndef TESSERA_COM_COMMON_HASH_H
#define TESSERA_COM_COMMON_HASH_H

#include <cstdint>
#include <vector>

namespace tessera_utilities {

// Open-addressing hash tables with prime capacities (PrimeFinder), double hashing,
// removed-slot markers and automatic compaction after enough removals.
class THash {
public:
  static constexpr float DEFAULT_LOAD_FACTOR = 0.5f;
  static constexpr float DEFAULT_AUTO_COMPACTION_FACTOR = 0.5f;

  virtual ~THash() = default;

  int size() const { return mSize; }
  bool isEmpty() const { return mSize == 0; }
  virtual int capacity() const = 0;
  virtual void clear();
  // Rehashes to the smallest prime capacity that holds the entries at the load factor.
  void compact();
  void tempDisableAutoCompaction() { mAutoCompactTemporaryDisable = true; }
  void reenableAutoCompaction() { mAutoCompactTemporaryDisable = false; }

protected:
  THash() = default;

  // Returns the capacity for a requested capacity.
  virtual int setUp(int aInitialCapacity);
  void computeMaxSize(int aCapacity);
  void computeNextAutoCompactionAmount(int aSize);
  virtual void removeAt(int aIndex);
  virtual void rehash(int aNewCapacity) = 0;
  // After an insertion that filled a slot; grows or cleans the table when needed.
  void postInsertHook(bool aUsedFreeSlot);

  int mSize = 0;
  int mFree = 0;
  int mMaxSize = 0;
  float mLoadFactor = DEFAULT_LOAD_FACTOR;
  float mAutoCompactionFactor = DEFAULT_AUTO_COMPACTION_FACTOR;
  int mAutoCompactRemovesRemaining = 0;
  bool mAutoCompactTemporaryDisable = false;
};

// Adds one state byte per slot.
class TPrimitiveHash : public THash {
public:
  static constexpr std::uint8_t FREE = 0;
  static constexpr std::uint8_t FULL = 1;
  static constexpr std::uint8_t REMOVED = 2;

  int capacity() const override { return static_cast<int>(mStates.size()); }
  void clear() override;

protected:
  int setUp(int aInitialCapacity) override;
  void removeAt(int aIndex) override;

  std::vector<std::uint8_t> mStates;
};

class TLongHashingStrategy {
public:
  virtual ~TLongHashingStrategy() = default;
  // ((key >> 32) xor key) * 31 as a 32-bit number.
  virtual int computeHashCode(unsigned long aKey) const;
};

// Adds the 64-bit keys.
class TLongHash : public TPrimitiveHash, public TLongHashingStrategy {
public:
  bool contains(unsigned long aKey) const { return index(aKey) >= 0; }
  void clear() override;

protected:
  TLongHash() : mpStrategy(this) {}

  int setUp(int aInitialCapacity) override;
  void removeAt(int aIndex) override;
  // The slot holding aKey, or -1.
  int index(unsigned long aKey) const;
  // A slot to insert aKey into, or -slot - 1 when aKey is already there.
  int insertionIndex(unsigned long aKey) const;

  std::vector<unsigned long> mSet;
  TLongHashingStrategy const* mpStrategy;

private:
  int hashOf(unsigned long aKey) const { return mpStrategy->computeHashCode(aKey) & 0x7fffffff; }
};

// 64-bit keys to 32-bit values.
class TLongIntHashMap : public TLongHash {
public:
  explicit TLongIntHashMap(int aInitialCapacity);

  // The previous value, 0 when the key was new.
  int put(unsigned long aKey, int aValue);
  // 0 when absent.
  int get(unsigned long aKey) const;
  bool containsKey(unsigned long aKey) const { return contains(aKey); }
  // The removed value, 0 when absent.
  int remove(unsigned long aKey);
  void clear() override;
  TLongHash& super() { return *this; }

protected:
  int setUp(int aInitialCapacity) override;
  void removeAt(int aIndex) override;
  void rehash(int aNewCapacity) override;

  std::vector<int> mValues;
};

// A long-to-int map made with requested capacity 20.
class LongIntHashMap {
public:
  LongIntHashMap() : mMap(20) {}

  int size() const { return mMap.size(); }
  int capacity() const { return mMap.capacity(); }
  int get(long aKey) const { return mMap.get(static_cast<unsigned long>(aKey)); }
  void put(long aKey, int aValue) { mMap.put(static_cast<unsigned long>(aKey), aValue); }
  void clear() { mMap.clear(); }

private:
  TLongIntHashMap mMap;
};

}  // namespace tessera_utilities

#endif
