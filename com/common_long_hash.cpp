/*
 * Keeps a set of positive 64-bit keys in a caller's array by double hashing, its counts packed
 * into the two words before the slots. add, index and rehash all probe through insertionIndex,
 * whose sign tells a present key from an absent one. add stores the key and header first and may
 * then call rehash, which copies the live keys into an array from the allocator, so callers must
 * go on with the returned pointer.
 */
#include "com/common_long_hash.h"

#include <algorithm>
#include <climits>

#include "com/common_exception.h"
#include "com/common_prime_finder.h"

namespace tessera_utilities {

namespace {

constexpr uint64_t sLow31 = 0x7FFFFFFFull;
constexpr uint64_t sMarkers = (1ull << 31) | (1ull << 63);

int sPrimeAtLeast(long aValue) {
  // Doubling can pass the int range, hence the long: 2 * 1500000000 is cut to 2147483647, the
  // largest table prime.
  return PrimeFinder::nextPrime(static_cast<int>(std::min<long>(aValue, INT_MAX)));
}

}  // namespace

int LongHash::getCapacity(int64_t const* apLongs, int aBase) {
  return static_cast<int>(static_cast<uint64_t>(apLongs[aBase - 2]) & sLow31);
}

int LongHash::getSize(int64_t const* apLongs, int aBase) {
  // The shift brings marker bit 63 down to bit 31; without the mask the int would be negative.
  return static_cast<int>((static_cast<uint64_t>(apLongs[aBase - 2]) >> 32) & sLow31);
}

int LongHash::getMaxSize(int64_t const* apLongs, int aBase) {
  return static_cast<int>(static_cast<uint64_t>(apLongs[aBase - 1]) >> 32);
}

int LongHash::getFreeSize(int64_t const* apLongs, int aBase) {
  return static_cast<int>(static_cast<uint64_t>(apLongs[aBase - 1]) & 0xFFFFFFFFull);
}

void LongHash::setHeader(int64_t* apLongs, int aBase, int aCapacity, int aSize, int aFreeSize) {
  uint64_t first = sMarkers | (static_cast<uint64_t>(aSize) << 32) | static_cast<uint64_t>(aCapacity);
  uint64_t second = (static_cast<uint64_t>(aCapacity >> 1) << 32) | static_cast<uint32_t>(aFreeSize);
  apLongs[aBase - 2] = static_cast<int64_t>(first);
  apLongs[aBase - 1] = static_cast<int64_t>(second);
}

int LongHash::hashOf(int64_t aKey) {
  uint64_t key = static_cast<uint64_t>(aKey);
  return static_cast<int>(static_cast<uint32_t>((key >> 32) ^ key) * 31u) & 0x7FFFFFFF;
}

// Probes downwards from h % c. With capacity 7, keys 5 and 12 hash to 155 and 372 and both start
// at slot 1; 12 then steps by 372 % 5 + 1 = 3, to -2 and so round to slot 5. The two header words
// keep the base at 2 or more, so a position is never 0 and its sign is unambiguous.
int LongHash::insertionIndex(int64_t const* apLongs, int aBase, int64_t aKey) {
  int c = getCapacity(apLongs, aBase);
  int h = hashOf(aKey);
  int i = h % c;
  int step = (h % (c - 2)) + 1;
  int removed = -1;
  // At most c probes: the step is below the prime c, so the probe visits every slot.
  for (int probes = 0; probes < c; ++probes) {
    int64_t value = apLongs[aBase + i];
    if (value == FREE_SLOT) {
      return aBase + (removed >= 0 ? removed : i);
    }
    if (value == aKey) {
      return -(aBase + i);
    }
    // Remembered for reuse, but the probe goes on: the key itself may lie beyond a removed slot.
    if (value == REMOVED_SLOT && removed < 0) {
      removed = i;
    }
    i -= step;
    if (i < 0) {
      i += c;
    }
  }
  if (removed < 0) {
    TESSERA_THROW(ThrowException, "LongHash has no free slot. capacity=" << c);
  }
  return aBase + removed;
}

int LongHash::index(int64_t const* apLongs, int aBase, int64_t aKey) {
  int position = insertionIndex(apLongs, aBase, aKey);
  return position < 0 ? -position : -1;
}

int64_t* LongHash::create(int aCapacity, AllocatorI& arAllocator) {
  int capacity = PrimeFinder::nextPrime(aCapacity);
  int64_t* longs = arAllocator.allocateSet(capacity);
  setHeader(longs, arAllocator.getHashBase(), capacity, 0, capacity);
  return longs;
}

int64_t* LongHash::add(int64_t* apLongs, int aBase, int64_t aKey, AllocatorI& arAllocator, bool* apAdded) {
  if (aKey <= 0) {
    TESSERA_THROW(AssertException, "key > 0 does not hold.");
  }
  int position = insertionIndex(apLongs, aBase, aKey);
  if (apAdded != nullptr) {
    *apAdded = position > 0;
  }
  if (position < 0) {
    return apLongs;
  }
  int capacity = getCapacity(apLongs, aBase);
  int freeSize = getFreeSize(apLongs, aBase);
  if (apLongs[position] == FREE_SLOT) {
    --freeSize;
  }
  apLongs[position] = aKey;
  int size = getSize(apLongs, aBase) + 1;
  setHeader(apLongs, aBase, capacity, size, freeSize);
  // At capacity 7 the limit is 3, so the fourth key moves the set to a prime of at least 14.
  if (size > getMaxSize(apLongs, aBase)) {
    return rehash(apLongs, aBase, sPrimeAtLeast(2L * capacity), arAllocator);
  }
  // Removed slots can use up the free ones while the size stays low. Rehashing at the same
  // capacity drops them, so probes for absent keys end early again.
  if (freeSize == 0) {
    return rehash(apLongs, aBase, capacity, arAllocator);
  }
  return apLongs;
}

int64_t* LongHash::rehash(int64_t* apLongs, int aBase, int aNewCapacity, AllocatorI& arAllocator) {
  int newCapacity = aNewCapacity;
  if (newCapacity != PrimeFinder::nextPrime(newCapacity)) {
    TESSERA_THROW(AssertException, "newCapacity == PrimeFinder::nextPrime(newCapacity) does not hold.");
  }
  int oldCapacity = getCapacity(apLongs, aBase);
  int64_t* longs = arAllocator.allocateSet(newCapacity);
  int base = arAllocator.getHashBase();
  // insertionIndex reads the capacity from this header, so it must be written before the first key
  // goes in.
  setHeader(longs, base, newCapacity, 0, newCapacity);
  int count = 0;
  for (int i = 0; i < oldCapacity; ++i) {
    int64_t key = apLongs[aBase + i];
    if (key != FREE_SLOT && key != REMOVED_SLOT) {
      longs[insertionIndex(longs, base, key)] = key;
      ++count;
    }
  }
  setHeader(longs, base, newCapacity, count, newCapacity - count);
  return longs;
}

bool LongHash::remove(int64_t* apLongs, int aBase, int64_t aKey) {
  int position = index(apLongs, aBase, aKey);
  if (position < 0) {
    return false;
  }
  // Marking the slot free would cut off keys whose probe path runs through it; hence the free
  // count does not rise either.
  apLongs[position] = REMOVED_SLOT;
  setHeader(apLongs, aBase, getCapacity(apLongs, aBase), getSize(apLongs, aBase) - 1,
            getFreeSize(apLongs, aBase));
  return true;
}

int64_t* LongHash::ensureCapacity(int64_t* apLongs, int aBase, int aCount, AllocatorI& arAllocator) {
  int size = getSize(apLongs, aBase);
  if (getMaxSize(apLongs, aBase) - size < aCount) {
    // Size 10 and 5 more keys ask for at least 31 slots, whose half, 15, just holds them.
    return rehash(apLongs, aBase, sPrimeAtLeast(2L * size + 2L * aCount + 1), arAllocator);
  }
  return apLongs;
}

int64_t* LongHash::compact(int64_t* apLongs, int aBase, AllocatorI& arAllocator) {
  return rehash(apLongs, aBase, sPrimeAtLeast(2L * getSize(apLongs, aBase) + 1), arAllocator);
}

}  // namespace tessera_utilities
