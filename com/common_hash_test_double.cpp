/*
 * Keeps a set of nonzero ints and its bookkeeping in one vector, so that the whole state can be
 * read as a plain array. Lookup, insertion and removal share the probe in insertionIndex, and the
 * negative header names count back from the first slot. Adding or removing updates the header
 * counts first and then checks them, which may rebuild the table through rehash and reallocate.
 * Slot numbers don't outlive such a rebuild.
 */
#include "com/common_hash_test_double.h"

#include <algorithm>
#include <climits>

#include "com/common_exception.h"
#include "com/common_prime_finder.h"

namespace tessera_utilities {

namespace {

int sHashOf(int aValue) {
  // Clearing the sign bit keeps the later remainder from being negative: -2 gives -62, which
  // becomes 2147483586.
  return static_cast<int>(static_cast<unsigned>(aValue) * 31u) & 0x7FFFFFFF;
}

int sPrimeAtLeast(long aValue) {
  return PrimeFinder::nextPrime(static_cast<int>(std::min<long>(aValue, INT_MAX)));
}

}  // namespace

HashTest::HashTest(int aCapacity) {
  reallocate(aCapacity);
}

int HashTest::computeMaxInsert(int aCapacity) {
  return std::min(aCapacity >> 1, aCapacity - 1);
}

int HashTest::computeMaxRemove(int aCapacity) {
  return (aCapacity >> 1) + 1;
}

std::vector<int> HashTest::reallocate(int aCapacity) {
  int capacity = aCapacity;
  // Checked before mInts is swapped, so a refused capacity leaves the set as it was.
  if (capacity != PrimeFinder::nextPrime(capacity)) {
    TESSERA_THROW(AssertException, "capacity == PrimeFinder::nextPrime(capacity) does not hold.");
  }
  std::vector<int> old(static_cast<size_t>(HEADER_SIZE) + static_cast<size_t>(capacity), FREE_SLOT);
  old.swap(mInts);
  setHeader(CAPACITY, capacity);
  setHeader(SIZE, 0);
  setHeader(FREE, capacity);
  setHeader(MAX_INSERT, computeMaxInsert(capacity));
  setHeader(MAX_REMOVE, computeMaxRemove(capacity));
  return old;
}

void HashTest::rehash(int aNewCapacity) {
  int newCapacity = aNewCapacity;
  if (newCapacity != PrimeFinder::nextPrime(newCapacity)) {
    TESSERA_THROW(AssertException, "newCapacity == PrimeFinder::nextPrime(newCapacity) does not hold.");
  }
  std::vector<int> old = reallocate(newCapacity);
  int count = 0;
  for (size_t i = HEADER_SIZE; i < old.size(); ++i) {
    int value = old[i];
    if (value != FREE_SLOT && value != REMOVED_SLOT) {
      // The new array has no removed markers and the old values are distinct, so the index is a
      // free slot and not negative.
      mInts[HEADER_SIZE + static_cast<size_t>(insertionIndex(value))] = value;
      ++count;
    }
  }
  setHeader(SIZE, count);
  setHeader(FREE, newCapacity - count);
}

int HashTest::index(int aValue) const {
  int i = insertionIndex(aValue);
  // Undoes the -i - 1 coding, which lets slot 0 be reported as found (-1) apart from slot 0 as
  // vacant (0).
  return i < 0 ? -i - 1 : -1;
}

int HashTest::insertionIndex(int aValue) const {
  int c = capacity();
  int h = sHashOf(aValue);
  int i = h % c;
  // The step is at least 1. For value 5 and 23 slots, h is 155, so the probe starts at 17 with
  // step 9 and goes on to 8 and 22.
  int step = (h % (c - 2)) + 1;
  int removed = -1;
  // At most c probes: the step is below the prime c, so the probe visits every slot.
  for (int probes = 0; probes < c; ++probes) {
    int value = slot(i);
    if (value == FREE_SLOT) {
      return removed >= 0 ? removed : i;
    }
    if (value == aValue) {
      return -i - 1;
    }
    if (value == REMOVED_SLOT && removed < 0) {
      removed = i;
    }
    i -= step;
    if (i < 0) {
      i += c;
    }
  }
  return removed;
}

bool HashTest::add(int aValue) {
  if (aValue == FREE_SLOT || aValue == REMOVED_SLOT) {
    TESSERA_THROW(AssertException, "value != 0 && value != -1 does not hold.");
  }
  int i = insertionIndex(aValue);
  if (i < 0) {
    return false;
  }
  // Read before the store overwrites it; only a formerly free slot lowers the free count.
  bool usedFreeSlot = slot(i) == FREE_SLOT;
  mInts[HEADER_SIZE + static_cast<size_t>(i)] = aValue;
  postInsertHook(usedFreeSlot);
  return true;
}

void HashTest::postInsertHook(bool aUsedFreeSlot) {
  if (aUsedFreeSlot) {
    setHeader(FREE, freeSlots() - 1);
  }
  setHeader(SIZE, size() + 1);
  if (size() > maxInsert()) {
    rehash(sPrimeAtLeast(2L * capacity()));
  } else if (freeSlots() == 0) {
    rehash(capacity());
  }
}

bool HashTest::removeObject(int aValue) {
  int i = index(aValue);
  if (i < 0) {
    return false;
  }
  // A free marker here would cut the probe path to values stored beyond it.
  mInts[HEADER_SIZE + static_cast<size_t>(i)] = REMOVED_SLOT;
  setHeader(SIZE, size() - 1);
  rehashRemove();
  return true;
}

void HashTest::rehashRemove() {
  // With 23 slots the maximum is 12, so the thirteenth marker triggers a rebuild that clears them.
  if (removedSlots() > maxRemove()) {
    rehash(capacity());
  }
}

void HashTest::ensureCapacity(int aCount) {
  if (maxInsert() - size() < aCount) {
    // A capacity of 2n + 1 admits n values: size 5 and aCount 10 request 31 slots, and 31 >> 1 =
    // 15. The long arithmetic keeps large counts from overflowing before the cut to INT_MAX.
    rehash(sPrimeAtLeast(2L * size() + 2L * aCount + 1));
  }
}

void HashTest::compact() {
  // The same rule with no spare room: 5 values request 11 slots, whose maximum is 5.
  rehash(sPrimeAtLeast(2L * size() + 1));
}

}  // namespace tessera_utilities
