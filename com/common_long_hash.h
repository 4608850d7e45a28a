#ifndef TESSERA_COM_COMMON_LONG_HASH_H
#define TESSERA_COM_COMMON_LONG_HASH_H

#include <cstdint>

namespace tessera_utilities {

// An open-addressing set of positive 64-bit keys inside a caller's array of 64-bit ints.
// The set's slots start at a base index; two header words come before them:
// - base - 2: capacity in bits 0 to 30, size in bits 32 to 62, bits 31 and 63 set;
// - base - 1: the largest size (half the capacity) in the high half, the free-slot count
//   in the low half.
// Slot value 0 is free, -1 removed. Capacities are PrimeFinder primes; the set grows and
// rehashes through the caller's allocator, which hands out a whole new array.
class LongHash {
public:
  static constexpr int HEADER_SIZE = 2;
  static constexpr int64_t FREE_SLOT = 0;
  static constexpr int64_t REMOVED_SLOT = -1;

  class AllocatorI {
  public:
    // A zero-filled array with room for a set of aCapacity slots at getHashBase(). The
    // previous array stays readable until the caller frees it.
    virtual int64_t* allocateSet(int aCapacity) = 0;
    virtual int getHashBase() const = 0;

  protected:
    ~AllocatorI() = default;
  };

  // A new empty set of capacity nextPrime(aCapacity); answers its array.
  static int64_t* create(int aCapacity, AllocatorI& arAllocator);

  static int getCapacity(int64_t const* apLongs, int aBase);
  static int getSize(int64_t const* apLongs, int aBase);
  static int getMaxSize(int64_t const* apLongs, int aBase);
  static int getFreeSize(int64_t const* apLongs, int aBase);
  static void setHeader(int64_t* apLongs, int aBase, int aCapacity, int aSize, int aFreeSize);

  // ((k >> 32) xor k) * 31 as a 32-bit number, masked to 31 bits.
  static int hashOf(int64_t aKey);
  // The position of the key's slot, or -1.
  static int index(int64_t const* apLongs, int aBase, int64_t aKey);
  // The position a new key goes to, or minus the position of the key when present.
  static int insertionIndex(int64_t const* apLongs, int aBase, int64_t aKey);

  // Each answers the set's array, which is new after a rehash; the base stays the
  // allocator's hash base.
  // Adds a positive key; apAdded tells whether it was new.
  static int64_t* add(int64_t* apLongs, int aBase, int64_t aKey, AllocatorI& arAllocator,
                      bool* apAdded = nullptr);
  static int64_t* rehash(int64_t* apLongs, int aBase, int aNewCapacity, AllocatorI& arAllocator);
  // Grows so that aCount more keys fit without growing again.
  static int64_t* ensureCapacity(int64_t* apLongs, int aBase, int aCount, AllocatorI& arAllocator);
  // Shrinks to the smallest capacity for the present size.
  static int64_t* compact(int64_t* apLongs, int aBase, AllocatorI& arAllocator);

  static bool contains(int64_t const* apLongs, int aBase, int64_t aKey) {
    return index(apLongs, aBase, aKey) >= 0;
  }
  // False when the key was not there.
  static bool remove(int64_t* apLongs, int aBase, int64_t aKey);

  // Calls aVisit(key) for every key, from the first slot to the last.
  template <class F>
  static void forEach(int64_t const* apLongs, int aBase, F aVisit) {
    int capacity = getCapacity(apLongs, aBase);
    for (int i = 0; i < capacity; ++i) {
      int64_t key = apLongs[aBase + i];
      if (key != FREE_SLOT && key != REMOVED_SLOT) {
        aVisit(key);
      }
    }
  }
};

}  // namespace tessera_utilities

#endif
