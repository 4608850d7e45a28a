/*
 * Implements an open-addressing map whose keys, values and slot states lie in parallel arrays, one
 * added by each class level. setUp, clear and removeAt run through the levels, each handling its
 * own array, while the base class keeps the counts and decides when to rebuild. An insertion goes
 * from insertionIndex through the stores to postInsertHook, which may call rehash; a removal may
 * do so through compact. Slot numbers are therefore stale after either. Full, removed and free
 * slots together make up the capacity.
 */
#include "com/common_hash.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "com/common_prime_finder.h"

namespace tessera_utilities {

namespace {

int sGrownCapacity(int aCapacity) {
  // Doubling as long avoids int overflow: a capacity of 1500000000 gives 3000000000, which is cut
  // to INT_MAX.
  return PrimeFinder::nextPrime(static_cast<int>(std::min<long>(2L * aCapacity, INT_MAX)));
}

}  // namespace

void THash::clear() {
  mSize = 0;
  mFree = capacity();
}

void THash::compact() {
  // With 10 entries and load factor 0.5 this requests ceil(20) + 1 = 21 slots, whose limit
  // floor(10.5) = 10 still holds them.
  rehash(PrimeFinder::nextPrime(static_cast<int>(std::ceil(mSize / mLoadFactor)) + 1));
  computeMaxSize(capacity());
  if (mAutoCompactionFactor != 0) {
    computeNextAutoCompactionAmount(mSize);
  }
}

int THash::setUp(int aInitialCapacity) {
  int capacity = PrimeFinder::nextPrime(aInitialCapacity);
  computeMaxSize(capacity);
  if (mAutoCompactionFactor != 0) {
    computeNextAutoCompactionAmount(aInitialCapacity);
  }
  return capacity;
}

void THash::computeMaxSize(int aCapacity) {
  // The bound aCapacity - 1 leaves a slot unfilled at any load factor. For 23 slots and a factor
  // of 0.5 the limit is 11.
  mMaxSize = std::min(aCapacity - 1, static_cast<int>(std::floor(aCapacity * mLoadFactor)));
  mFree = aCapacity - mSize;
}

void THash::computeNextAutoCompactionAmount(int aSize) {
  // Adding 0.5 rounds to nearest: 5 entries at factor 0.5 allow floor(3.0) = 3 removals, the third
  // of which compacts.
  mAutoCompactRemovesRemaining = static_cast<int>(std::floor(aSize * mAutoCompactionFactor + 0.5f));
}

void THash::removeAt(int) {
  --mSize;
  // While compaction is disabled the countdown stands still, so those removals don't count later
  // either.
  if (mAutoCompactionFactor != 0 && !mAutoCompactTemporaryDisable) {
    --mAutoCompactRemovesRemaining;
    if (mAutoCompactRemovesRemaining <= 0) {
      compact();
    }
  }
}

void THash::postInsertHook(bool aUsedFreeSlot) {
  if (aUsedFreeSlot) {
    --mFree;
  }
  ++mSize;
  if (mSize > mMaxSize || mFree == 0) {
    // Too many entries call for a larger table. If only the free slots ran out, a rebuild at the
    // same capacity turns removed markers back into free slots, which the probes need in order to
    // stop.
    rehash(mSize > mMaxSize ? sGrownCapacity(capacity()) : capacity());
    computeMaxSize(capacity());
  }
}

void TPrimitiveHash::clear() {
  THash::clear();
  std::fill(mStates.begin(), mStates.end(), FREE);
}

int TPrimitiveHash::setUp(int aInitialCapacity) {
  int capacity = THash::setUp(aInitialCapacity);
  mStates.assign(static_cast<size_t>(capacity), FREE);
  mFree = capacity - mSize;
  return capacity;
}

void TPrimitiveHash::removeAt(int aIndex) {
  // Marking the slot FREE would end probes here and hide keys stored further along the same path.
  mStates[static_cast<size_t>(aIndex)] = REMOVED;
  THash::removeAt(aIndex);
}

int TLongHashingStrategy::computeHashCode(unsigned long aKey) const {
  // Unsigned arithmetic lets the product wrap. Key 4294967298 has high half 1 and low half 2, so 1
  // xor 2 = 3 gives 93. The result may be negative; hashOf clears the sign bit.
  return static_cast<int>(static_cast<std::uint32_t>((aKey >> 32) ^ aKey) * 31u);
}

void TLongHash::clear() {
  TPrimitiveHash::clear();
  std::fill(mSet.begin(), mSet.end(), 0);
}

int TLongHash::setUp(int aInitialCapacity) {
  int capacity = TPrimitiveHash::setUp(aInitialCapacity);
  mSet.assign(static_cast<size_t>(capacity), 0);
  return capacity;
}

void TLongHash::removeAt(int aIndex) {
  mSet[static_cast<size_t>(aIndex)] = 0;
  TPrimitiveHash::removeAt(aIndex);
}

int TLongHash::index(unsigned long aKey) const {
  int length = capacity();
  int hash = hashOf(aKey);
  int i = hash % length;
  auto passes = [&](int aSlot) {
    return mStates[aSlot] != FREE && (mStates[aSlot] == REMOVED || mSet[aSlot] != aKey);
  };
  if (passes(i)) {
    // The step lies between 1 and length - 2, so with a prime length the probe reaches all slots.
    // Hash 93 in 23 slots starts at 1 with step 10, then visits 14, 4 and 17.
    int probe = 1 + (hash % (length - 2));
    do {
      i -= probe;
      if (i < 0) {
        i += length;
      }
    } while (passes(i));
  }
  return mStates[i] == FREE ? -1 : i;
}

int TLongHash::insertionIndex(unsigned long aKey) const {
  int length = capacity();
  int hash = hashOf(aKey);
  int i = hash % length;
  if (mStates[i] == FREE) {
    return i;
  }
  if (mStates[i] == FULL && mSet[i] == aKey) {
    return -i - 1;
  }
  // A removed slot can be reused, but the search must go on to a free one, since the key may still
  // lie further along.
  int firstRemoved = mStates[i] == REMOVED ? i : -1;
  int probe = 1 + (hash % (length - 2));
  for (;;) {
    i -= probe;
    if (i < 0) {
      i += length;
    }
    if (mStates[i] == FREE) {
      return firstRemoved >= 0 ? firstRemoved : i;
    }
    if (mStates[i] == FULL && mSet[i] == aKey) {
      return -i - 1;
    }
    if (mStates[i] == REMOVED && firstRemoved < 0) {
      firstRemoved = i;
    }
  }
}

TLongIntHashMap::TLongIntHashMap(int aInitialCapacity) {
  setUp(aInitialCapacity);
}

int TLongIntHashMap::setUp(int aInitialCapacity) {
  int capacity = TLongHash::setUp(aInitialCapacity);
  mValues.assign(static_cast<size_t>(capacity), 0);
  return capacity;
}

int TLongIntHashMap::put(unsigned long aKey, int aValue) {
  int i = insertionIndex(aKey);
  bool isNew = i >= 0;
  if (!isNew) {
    i = -i - 1;
  }
  int previous = isNew ? 0 : mValues[i];
  // Must be read before the slot is marked FULL: reusing a removed slot doesn't lower the free
  // count.
  std::uint8_t previousState = mStates[i];
  mSet[i] = aKey;
  mStates[i] = FULL;
  mValues[i] = aValue;
  if (isNew) {
    postInsertHook(previousState == FREE);
  }
  return previous;
}

int TLongIntHashMap::get(unsigned long aKey) const {
  int i = index(aKey);
  return i < 0 ? 0 : mValues[i];
}

int TLongIntHashMap::remove(unsigned long aKey) {
  int i = index(aKey);
  if (i < 0) {
    return 0;
  }
  int previous = mValues[i];
  removeAt(i);
  return previous;
}

void TLongIntHashMap::clear() {
  TLongHash::clear();
  std::fill(mValues.begin(), mValues.end(), 0);
}

void TLongIntHashMap::removeAt(int aIndex) {
  mValues[static_cast<size_t>(aIndex)] = 0;
  // Comes last because the base may compact, after which aIndex no longer names this slot.
  TLongHash::removeAt(aIndex);
}

void TLongIntHashMap::rehash(int aNewCapacity) {
  std::vector<unsigned long> oldSet;
  std::vector<int> oldValues;
  std::vector<std::uint8_t> oldStates;
  oldSet.swap(mSet);
  oldValues.swap(mValues);
  oldStates.swap(mStates);
  // The new arrays must be in place before insertionIndex runs, as it takes the capacity from
  // mStates and probes the new slots. Only FULL entries move, which drops the removed markers.
  mSet.assign(static_cast<size_t>(aNewCapacity), 0);
  mValues.assign(static_cast<size_t>(aNewCapacity), 0);
  mStates.assign(static_cast<size_t>(aNewCapacity), FREE);
  for (size_t i = 0; i < oldStates.size(); ++i) {
    if (oldStates[i] == FULL) {
      int slot = insertionIndex(oldSet[i]);
      mSet[slot] = oldSet[i];
      mValues[slot] = oldValues[i];
      mStates[slot] = FULL;
    }
  }
  mFree = aNewCapacity - mSize;
}

}  // namespace tessera_utilities
