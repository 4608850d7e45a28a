#ifndef TESSERA_COM_COMMON_HASH_TEST_DOUBLE_H
#define TESSERA_COM_COMMON_HASH_TEST_DOUBLE_H

#include <vector>

namespace tessera_utilities {

// A test double of the int sets kept in cluster arrays: an open-addressing set of ints in
// an array of its own, five header ints before the slots (capacity, size, free slots,
// maximum inserts, maximum removed slots). Slot value 0 is free and -1 removed, so
// neither can be stored. Capacities are primes of PrimeFinder.
class HashTest {
public:
  static constexpr int CAPACITY = -5;
  static constexpr int SIZE = -4;
  static constexpr int FREE = -3;
  static constexpr int MAX_INSERT = -2;
  static constexpr int MAX_REMOVE = -1;
  static constexpr int HEADER_SIZE = 5;
  static constexpr int FREE_SLOT = 0;
  static constexpr int REMOVED_SLOT = -1;

  // aCapacity must be a PrimeFinder prime.
  explicit HashTest(int aCapacity);

  // False when the value was already there.
  bool add(int aValue);
  bool contains(int aValue) const { return index(aValue) >= 0; }
  // False when the value was not there.
  bool removeObject(int aValue);
  // Grows so that aCount more values fit without growing again.
  void ensureCapacity(int aCount);
  // Shrinks to the smallest capacity for the present size.
  void compact();
  // Rebuilds the set at aNewCapacity, which must be a PrimeFinder prime.
  void rehash(int aNewCapacity);

  int capacity() const { return header(CAPACITY); }
  int size() const { return header(SIZE); }
  int freeSlots() const { return header(FREE); }
  int maxInsert() const { return header(MAX_INSERT); }
  int maxRemove() const { return header(MAX_REMOVE); }
  int removedSlots() const { return capacity() - size() - freeSlots(); }
  // The whole array, header first.
  std::vector<int> const& ints() const { return mInts; }

  static int computeMaxInsert(int aCapacity);
  static int computeMaxRemove(int aCapacity);

private:
  int header(int aWord) const { return mInts[HEADER_SIZE + aWord]; }
  void setHeader(int aWord, int aValue) { mInts[HEADER_SIZE + aWord] = aValue; }
  int slot(int aIndex) const { return mInts[HEADER_SIZE + aIndex]; }
  // The slot holding the value, or -1.
  int index(int aValue) const;
  // A slot for a new value, or -slot - 1 when the value is there.
  int insertionIndex(int aValue) const;
  // After an insertion: grows when the size passes its maximum, rehashes when no free
  // slot is left.
  void postInsertHook(bool aUsedFreeSlot);
  // After a removal: rehashes in place when too many slots are marked removed.
  void rehashRemove();
  // A new empty array for aCapacity slots; answers the old one.
  std::vector<int> reallocate(int aCapacity);

  std::vector<int> mInts;
};

}  // namespace tessera_utilities

#endif
