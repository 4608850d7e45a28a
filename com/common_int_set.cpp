/*
 * Keeps sets of ints and int-to-int maps as runs inside one int array, either packed and scanned
 * from the front or hashed with open addressing. The words just before a run's base hold its
 * sizes, and a zero marks a free place, so zero cannot serve as a member or a key. An add without
 * enough room takes a new run from the allocator, copies the old one into it and answers the new
 * base. The caller must then go on with that base and fetch the array again, since the allocation
 * may have moved the table. Both hash forms share one probe routine, whose sign tells found from
 * free.
 */
#include "com/common_int_set.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "com/common_prime_finder.h"

namespace tessera_cluster {

using tessera_utilities::PrimeFinder;

namespace {

// Old position in the table after an allocation that may have moved it.
inline int sRebase(int aPosition, int aOldBase, AllocatorI<int>& arAllocator) {
  // Keeps the offset from the table's start: position 107 with old base 100 and new base 250
  // becomes 257.
  return aPosition - aOldBase + arAllocator.getTableBase();
}

// A header word moved by one; a corrupt word at the end of the int range gives -1, which the setters refuse.
inline int sStep(int aWord, int aDelta) {
  long next = static_cast<long>(aWord) + aDelta;
  return (next < INT_MIN || next > INT_MAX) ? -1 : static_cast<int>(next);
}

// The product is taken unsigned so that it wraps, and the mask clears the sign bit, so the
// remainders in sProbe are never negative. For -1 the product is -31 as an int and the hash
// 2147483617.
inline int sHashOf(int aValue) {
  return static_cast<int>(static_cast<unsigned>(aValue) * 31u) & 0x7FFFFFFF;
}

// Probes a hash run of capacity aCapacity whose slot i is at aBase + aStride * i.
// Bounded by the capacity, so a corrupt run without free slots cannot loop forever.
int sProbe(int const* apTable, int aBase, int aStride, int aValue) {
  // A negative answer is the negated position of the value, a positive one the position where it
  // may be put. The header before the slots keeps positions above 0, so the sign is never in
  // doubt.
  int capacity = apTable[aBase + IntHash::REAL_SIZE];
  // Below 3 the modulus capacity - 2 of the step would be zero or negative.
  if (capacity < 3) {
    TESSERA_THROW(ThrowException, "Illegal hash set capacity=" << capacity);
  }
  int h = sHashOf(aValue);
  int index = h % capacity;
  // The step lies between 1 and capacity - 2, so with a prime capacity the probes reach every slot
  // once. Value 3 in capacity 7 hashes to 93, starts at slot 2 with step 4 and visits 2, 5, 1, 4,
  // 0, 3, 6.
  int step = (h % (capacity - 2)) + 1;
  int removed = -1;
  for (int probes = 0; probes < capacity; ++probes) {
    int slot = apTable[aBase + aStride * index];
    if (slot == 0) return aBase + aStride * (removed >= 0 ? removed : index);
    if (slot == aValue) return -(aBase + aStride * index);
    // The first removed slot is only remembered: the value may still lie further along, so the
    // search goes on until a zero slot or the value itself.
    if (slot == REMOVED_SLOT && removed < 0) removed = index;
    index -= step;
    if (index < 0) index += capacity;
  }
  if (removed >= 0) return aBase + aStride * removed;
  TESSERA_THROW(ThrowException, "Hash set has no free slot. capacity=" << capacity);
}

}  // namespace

// ---- TableIntArraySet ----

int TableIntArraySet::getSize(int const* apTable, int aBase) {
  // The capacity is stored negated; a positive word there gives a negative capacity and so a size
  // of 0.
  int capacity = -apTable[aBase - 1];
  int count = 0;
  while (count < capacity && apTable[aBase + count] != 0) ++count;
  return count;
}

// Answers 0 when the value is already there, the same base when a free place took it, and a new
// base when the run had to grow.
int TableIntArraySet::addInt(int* apTable, int aBase, int aValue, AllocatorI<int>& arAllocator) {
  int capacity = -apTable[aBase - 1];
  if (capacity < 0) capacity = 0;
  for (int i = 0; i < capacity; ++i) {
    int entry = apTable[aBase + i];
    if (entry == aValue) return 0;
    if (entry == 0) {
      apTable[aBase + i] = aValue;
      return aBase;
    }
  }
  // The table base is read before the allocation, as sRebase needs it to find the old run
  // afterwards; from here on apTable may be out of date.
  int oldBase = arAllocator.getTableBase();
  // One header word, the old entries and one more. A full run 4, 5, 6 that gets 7 takes 5 ints:
  // -4, 4, 5, 6, 7. The run grows by a single place, so the next new value allocates again.
  int position = arAllocator.allocate(capacity + 2);
  int* table = arAllocator.getTable();
  int from = sRebase(aBase, oldBase, arAllocator);
  table[position] = -(capacity + 1);
  std::memmove(table + position + 1, table + from, sizeof(int) * capacity);
  table[position + 1 + capacity] = aValue;
  return position + 1;
}

int TableIntArraySet::removeInt(int* apTable, int aBase, int aValue) {
  int capacity = -apTable[aBase - 1];
  if (capacity <= 0) return 0;
  int count = getSize(apTable, aBase);
  if (count == 0) return 0;
  for (int k = 0; k < count; ++k) {
    if (apTable[aBase + k] == aValue) {
      // The last entry fills the gap, so the entries stay packed for getSize but lose their order.
      // When the removed entry is itself the last, it is copied onto itself and then zeroed.
      apTable[aBase + k] = apTable[aBase + count - 1];
      apTable[aBase + count - 1] = 0;
      return count - 1;
    }
  }
  // An absent value leaves the count as it was, so the answer alone does not tell whether
  // something was removed.
  return count;
}

// Takes out the sole entry without the caller naming it; with no entry or more than one it throws.
int TableIntArraySet::removeIntLast(int* apTable, int aBase) {
  int capacity = -apTable[aBase - 1];
  if (capacity <= 0 || getSize(apTable, aBase) != 1) {
    TESSERA_THROW(ThrowException, "Illegal call of TableIntArraySet.removeLastint");
  }
  int value = apTable[aBase];
  apTable[aBase] = 0;
  return value;
}

// Copies the set with the new value at the end, without changing the table: 4, 5 and value 6 give
// 4, 5, 6. When the value is found, items keeps whatever it held before.
void TableIntArraySet::getIntsIfValueNotFound(int* apTable, int aBase, int aValue, Ints& arInts) {
  int capacity = -apTable[aBase - 1];
  TESSERA_CLUSTER_ASSERT(capacity > 0, "REAL_SIZE > 0");
  arInts.found = false;
  int count = getSize(apTable, aBase);
  for (int i = 0; i < count; ++i) {
    if (apTable[aBase + i] == aValue) {
      arInts.found = true;
      return;
    }
  }
  arInts.items.resize(count + 1);
  for (int i = 0; i < count; ++i) arInts.items[i] = apTable[aBase + i];
  arInts.items[count] = aValue;
}

bool TableIntArraySet::foreachInt(int* apTable, int aBase, ObjectProcedureI<int>& arProcedure, int* apContext) {
  int capacity = -apTable[aBase - 1];
  TESSERA_CLUSTER_ASSERT(capacity > 0, "size>0");
  for (int i = 0; i < capacity; ++i) {
    // Entries are read as the loop goes, so if the procedure removes the current one, removeInt
    // moves the last entry into this place and the loop passes it over.
    int entry = apTable[aBase + i];
    if (entry == 0) break;
    if (arProcedure.execute(apContext, entry)) return true;
  }
  return false;
}

// ---- TableIntArraySet2 ----

int TableIntArraySet2::create(int const* apKeys, int const* apValues, int aCount, AllocatorI<int>& arAllocator) {
  if (aCount < 1) {
    TESSERA_THROW(ThrowException, "Illegal argument to create TableIntArraySet2.");
  }
  int position = arAllocator.allocate(2 * aCount + 1);
  int* table = arAllocator.getTable();
  table[position] = -aCount;
  for (int i = 0; i < aCount; ++i) {
    // A zero key would end the run for every later scan and hide the pairs behind it.
    if (apKeys[i] == 0) {
      TESSERA_THROW(ThrowException, "Illegal value to create TableIntArraySet2.");
    }
    table[position + 1 + 2 * i] = apKeys[i];
    table[position + 2 + 2 * i] = apValues[i];
  }
  return position + 1;
}

// Answers 0 only when key and value are both there already. A new value for a known key is written
// in place and answers the same base.
int TableIntArraySet2::addInt(int* apTable, int aBase, int aKey, int aValue, AllocatorI<int>& arAllocator) {
  int capacity = -apTable[aBase - 1];
  if (capacity < 0) capacity = 0;
  for (int i = 0; i < capacity; ++i) {
    int key = apTable[aBase + 2 * i];
    if (key == aKey) {
      if (apTable[aBase + 2 * i + 1] == aValue) return 0;
      apTable[aBase + 2 * i + 1] = aValue;
      return aBase;
    }
    if (key == 0) {
      apTable[aBase + 2 * i] = aKey;
      apTable[aBase + 2 * i + 1] = aValue;
      return aBase;
    }
  }
  int oldBase = arAllocator.getTableBase();
  // Room for one more pair and the header: two full pairs grow into 7 ints, with the new key at
  // position + 5 and its value at position + 6.
  int position = arAllocator.allocate(2 * (capacity + 1) + 1);
  int* table = arAllocator.getTable();
  int from = sRebase(aBase, oldBase, arAllocator);
  table[position] = -(capacity + 1);
  std::memmove(table + position + 1, table + from, sizeof(int) * 2 * capacity);
  table[position + 1 + 2 * capacity] = aKey;
  table[position + 2 + 2 * capacity] = aValue;
  return position + 1;
}

// Answers 1 or 0 for removed or absent, unlike the set's removeInt, which answers the entries
// left.
int TableIntArraySet2::removeInt(int* apTable, int aBase, int aKey) {
  int capacity = -apTable[aBase - 1];
  if (capacity <= 0) return 0;
  int count = getSizeInElements(apTable, aBase);
  for (int k = 0; k < count; ++k) {
    if (apTable[aBase + 2 * k] == aKey) {
      apTable[aBase + 2 * k] = apTable[aBase + 2 * (count - 1)];
      apTable[aBase + 2 * k + 1] = apTable[aBase + 2 * (count - 1) + 1];
      apTable[aBase + 2 * (count - 1)] = 0;
      apTable[aBase + 2 * (count - 1) + 1] = 0;
      return 1;
    }
  }
  return 0;
}

// The value of pair i is at aBase + 2 * i + 1.
int TableIntArraySet2::findKey(int const* apTable, int aBase, int aKey) {
  int capacity = -apTable[aBase - 1];
  for (int i = 0; i < capacity; ++i) {
    int key = apTable[aBase + 2 * i];
    if (key == 0) break;
    if (key == aKey) return i;
  }
  return -1;
}

int TableIntArraySet2::getSizeInElements(int const* apTable, int aBase) {
  int capacity = -apTable[aBase - 1];
  TESSERA_CLUSTER_ASSERT(capacity > 0, "size > 0");
  int count = 0;
  while (count < capacity && apTable[aBase + 2 * count] != 0) ++count;
  return count;
}

void TableIntArraySet2::getInts(int* apTable, int aBase, Tables& arTables) {
  int capacity = -apTable[aBase - 1];
  TESSERA_CLUSTER_ASSERT(capacity > 0, "REAL_SIZE > 0");
  int count = getSizeInElements(apTable, aBase);
  // The caller owns both arrays and must release them with delete[]. They have at least one
  // element even when the map is empty, and pointers already in arTables are overwritten, not
  // released.
  arTables.keys = new int[count > 0 ? count : 1];
  arTables.values = new int[count > 0 ? count : 1];
  arTables.count = count;
  for (int i = 0; i < count; ++i) {
    arTables.keys[i] = apTable[aBase + 2 * i];
    arTables.values[i] = apTable[aBase + 2 * i + 1];
  }
}

// Counts the header and the pairs in use, not the whole run: 3 pairs in a capacity of 5 give 7
// here and 11 from getAllocatedCapacityInInts.
int TableIntArraySet2::getAllocatedSizeInInts(int const* apTable, int aBase) {
  int capacity = -apTable[aBase - 1];
  TESSERA_CLUSTER_ASSERT(capacity > 0, "size > 0");
  return 1 + 2 * getSizeInElements(apTable, aBase);
}

int TableIntArraySet2::getAllocatedCapacityInInts(int const* apTable, int aBase) {
  int capacity = -apTable[aBase - 1];
  TESSERA_CLUSTER_ASSERT(capacity > 0, "size>0");
  return 1 + 2 * capacity;
}

// ---- IntHash ----

void IntHash::setRealSize(int* apTable, int aBase, int aValue) {
  TESSERA_CLUSTER_ASSERT(aValue > 0, "realSize > 0");
  apTable[aBase + REAL_SIZE] = aValue;
}
void IntHash::setUsedSize(int* apTable, int aBase, int aValue) {
  TESSERA_CLUSTER_ASSERT(aValue >= 0, "usedSize >= 0");
  apTable[aBase + USED_SIZE] = aValue;
}
void IntHash::setFreeSize(int* apTable, int aBase, int aValue) {
  TESSERA_CLUSTER_ASSERT(aValue >= 0, "freeSize >= 0");
  apTable[aBase + FREE_SIZE] = aValue;
}
void IntHash::setMaxSize(int* apTable, int aBase, int aValue) {
  // Half of 3, the least capacity sProbe takes, is still 1.
  TESSERA_CLUSTER_ASSERT(aValue > 0, "maxSize > 0");
  apTable[aBase + MAX_SIZE] = aValue;
}

int IntHash::insertionIndex(int const* apTable, int aBase, int aValue) {
  TESSERA_CLUSTER_ASSERT(0 != aBase, "0 != hashBase");
  return sProbe(apTable, aBase, 1, aValue);
}

// Answers 0 when the value is already there, otherwise the base to use from now on, which differs
// from aBase after a rehash.
int IntHash::add(int* apTable, int aBase, int aValue, AllocatorI<int>& arAllocator) {
  TESSERA_CLUSTER_ASSERT(intHashIsFull(aValue), "isFull(a)");
  int index = insertionIndex(apTable, aBase, aValue);
  if (index < 0) return 0;
  // Tested before the slot is overwritten: only a never used slot lowers the free count, since a
  // removed one was taken off it when first filled.
  if (apTable[index] == 0) setFreeSize(apTable, aBase, sStep(getFreeSize(apTable, aBase), -1));
  apTable[index] = aValue;
  setUsedSize(apTable, aBase, sStep(getUsedSize(apTable, aBase), 1));
  int capacity = getRealSize(apTable, aBase);
  // At most half the slots may be in use. Capacity 7 has a maximum of 3, so the fourth value asks
  // nextPrime for 14.
  if (getUsedSize(apTable, aBase) > getMaxSize(apTable, aBase)) {
    return rehash(apTable, aBase, PrimeFinder::nextPrime(2 * capacity), arAllocator);
  }
  // No zero slot is left although few may be in use, so a search for an absent value would visit
  // every slot. Rehashing at the same capacity drops the removed marks.
  if (getFreeSize(apTable, aBase) == 0) return rehash(apTable, aBase, capacity, arAllocator);
  return aBase;
}

int IntHash::rehash(int* /*apTable*/, int aBase, int aNewCapacity, AllocatorI<int>& arAllocator) {
  TESSERA_CLUSTER_ASSERT(PrimeFinder::nextPrime(aNewCapacity) == aNewCapacity,
                         "com::PrimeFinder::nextPrime(newCapacity) == newCapacity");
  int oldBase = arAllocator.getTableBase();
  int position = arAllocator.allocate(HEADER_SIZE + aNewCapacity);
  int* table = arAllocator.getTable();
  int from = sRebase(aBase, oldBase, arAllocator);
  int base = position + HEADER_SIZE;
  // The slots must be zero before the first probe, as sProbe takes zero for free.
  std::memset(table + base, 0, sizeof(int) * aNewCapacity);
  int oldCapacity = table[from + REAL_SIZE];
  int used = table[from + USED_SIZE];
  // The capacity must be in the new header before insertionIndex runs, since sProbe reads it from
  // there.
  setRealSize(table, base, aNewCapacity);
  setUsedSize(table, base, used);
  // Removed marks are not carried over, so every slot not in use is free.
  setFreeSize(table, base, aNewCapacity - used);
  setMaxSize(table, base, aNewCapacity >> 1);
  for (int slot = oldCapacity - 1; slot >= 0; --slot) {
    int value = table[from + slot];
    if (!intHashIsFull(value)) continue;
    int index = insertionIndex(table, base, value);
    if (index > 0) table[index] = value;
  }
  return base;
}

void IntHash::checkDistinct(int const* apValues, int aCount, char const* apWhat) {
  for (int i = 0; i < aCount; ++i) {
    if (!intHashIsFull(apValues[i])) {
      TESSERA_THROW(IllegalClusterException,
                    "Illegal " << apWhat << " for a hash set. " << apWhat << "=" << apValues[i]);
    }
  }
  // Sorting a copy brings equal values together and leaves the caller's order alone: 9, 4, 9
  // becomes 4, 9, 9 and 9 is reported. A negative count gives an empty copy.
  std::vector<int> sorted(apValues, apValues + (aCount > 0 ? aCount : 0));
  std::sort(sorted.begin(), sorted.end());
  auto repeated = std::adjacent_find(sorted.begin(), sorted.end());
  if (repeated != sorted.end()) {
    TESSERA_THROW(IllegalClusterException, "Repeated " << apWhat << " in a set. " << apWhat << "=" << *repeated);
  }
}

int IntHash::create(int const* apValues, int aCount, AllocatorI<int>& arAllocator) {
  // A repeated value would make add answer 0, which is no base.
  checkDistinct(apValues, aCount, "value");
  // More than twice the count keeps add below its growth limit: three values ask for 7, whose
  // maximum is 3, and the third does not exceed it.
  int capacity = PrimeFinder::nextPrime(2 * aCount + 1);
  int position = arAllocator.allocate(capacity + HEADER_SIZE);
  int* table = arAllocator.getTable();
  int base = position + HEADER_SIZE;
  std::memset(table + base, 0, sizeof(int) * capacity);
  setUsedSize(table, base, 0);
  setRealSize(table, base, capacity);
  setMaxSize(table, base, capacity >> 1);
  setFreeSize(table, base, capacity);
  for (int i = 0; i < aCount; ++i) {
    base = add(arAllocator.getTable(), base, apValues[i], arAllocator);
  }
  return base;
}

int IntHash::removeLast(int* apTable, int aBase) {
  if (getUsedSize(apTable, aBase) != 1) {
    TESSERA_THROW(ThrowException, "Illegal call of IntHash.removeLast.");
  }
  for (int slot = getRealSize(apTable, aBase) - 1; slot >= 0; --slot) {
    int value = apTable[aBase + slot];
    if (intHashIsFull(value)) {
      // Marked and not zeroed, in step with the free count, which stays unchanged.
      apTable[aBase + slot] = REMOVED_SLOT;
      setUsedSize(apTable, aBase, 0);
      return value;
    }
  }
  TESSERA_THROW(ThrowException, "IntHash.removeLast call failed.");
}

int IntHash::remove(int* apTable, int aBase, int aValue) {
  int index = insertionIndex(apTable, aBase, aValue);
  int used = getUsedSize(apTable, aBase);
  if (index >= 0) return used;
  // A zero here would cut the probe path of other values. In capacity 7, value 3 sits in slot 2
  // and value 10, which also starts there, in slot 1; zeroing slot 2 would make 10 look absent.
  apTable[-index] = REMOVED_SLOT;
  setUsedSize(apTable, aBase, used - 1);
  return used - 1;
}

// Visits the slots from the highest down and stops once it has seen as many values as were in use
// at the start. Answers 1 when the procedure stopped it, else 0.
int IntHash::foreachInt(int* apTable, int aBase, ObjectProcedureI<int>& arProcedure, int* apContext) {
  int used = getUsedSize(apTable, aBase);
  if (used <= 0) return 0;
  int count = 0;
  for (int slot = getRealSize(apTable, aBase) - 1; slot >= 0; --slot) {
    int value = apTable[aBase + slot];
    if (!intHashIsFull(value)) continue;
    if (arProcedure.execute(apContext, value)) return 1;
    if (++count == used) return 0;
  }
  // Reached when fewer values were met than the header counted, for instance after the procedure
  // removed some not yet visited.
  TESSERA_CLUSTER_ASSERT(false, "size == count");
  return 0;
}

// ---- IntHash2 ----

int IntHash2::insertionIndex(int const* apTable, int aBase, int aKey) { return sProbe(apTable, aBase, 2, aKey); }

int IntHash2::add(int* apTable, int aBase, int aKey, int aValue, AllocatorI<int>& arAllocator) {
  TESSERA_CLUSTER_ASSERT(intHashIsFull(aKey), "isFull(a)");
  int index = insertionIndex(apTable, aBase, aKey);
  if (index < 0) {
    // The negated index is the key's position and the next int its value: -20 means key at 20,
    // value at 21.
    if (apTable[-index + 1] == aValue) return 0;
    apTable[-index + 1] = aValue;
    return aBase;
  }
  if (apTable[index] == 0) IntHash::setFreeSize(apTable, aBase, sStep(IntHash::getFreeSize(apTable, aBase), -1));
  apTable[index] = aKey;
  apTable[index + 1] = aValue;
  IntHash::setUsedSize(apTable, aBase, sStep(IntHash::getUsedSize(apTable, aBase), 1));
  int capacity = IntHash::getRealSize(apTable, aBase);
  if (IntHash::getUsedSize(apTable, aBase) > IntHash::getMaxSize(apTable, aBase)) {
    return rehash(apTable, aBase, PrimeFinder::nextPrime(2 * capacity), arAllocator);
  }
  if (IntHash::getFreeSize(apTable, aBase) == 0) return rehash(apTable, aBase, capacity, arAllocator);
  return aBase;
}

int IntHash2::rehash(int* /*apTable*/, int aBase, int aNewCapacity, AllocatorI<int>& arAllocator) {
  TESSERA_CLUSTER_ASSERT(PrimeFinder::nextPrime(aNewCapacity) == aNewCapacity,
                         "com::PrimeFinder::nextPrime(newCapacity) == newCapacity");
  int oldBase = arAllocator.getTableBase();
  // Capacity counts pairs, so 7 takes 4 + 14 = 18 ints.
  int position = arAllocator.allocate(IntHash::HEADER_SIZE + 2 * aNewCapacity);
  int* table = arAllocator.getTable();
  int from = sRebase(aBase, oldBase, arAllocator);
  int base = position + IntHash::HEADER_SIZE;
  std::memset(table + base, 0, sizeof(int) * 2 * aNewCapacity);
  int oldCapacity = table[from + IntHash::REAL_SIZE];
  int used = table[from + IntHash::USED_SIZE];
  IntHash::setRealSize(table, base, aNewCapacity);
  table[base + IntHash::USED_SIZE] = used;
  IntHash::setFreeSize(table, base, aNewCapacity - used);
  IntHash::setMaxSize(table, base, aNewCapacity >> 1);
  for (int slot = oldCapacity - 1; slot >= 0; --slot) {
    int key = table[from + 2 * slot];
    if (!intHashIsFull(key)) continue;
    int index = insertionIndex(table, base, key);
    if (index > 0) {
      table[index] = key;
      table[index + 1] = table[from + 2 * slot + 1];
    }
  }
  return base;
}

// Answers 1 or 0 for removed or absent, where IntHash::remove answers the elements left.
int IntHash2::remove(int* apTable, int aBase, int aKey) {
  int index = insertionIndex(apTable, aBase, aKey);
  if (index >= 0) return 0;
  apTable[-index] = REMOVED_SLOT;
  apTable[-index + 1] = 0;
  IntHash::setUsedSize(apTable, aBase, sStep(IntHash::getUsedSize(apTable, aBase), -1));
  return 1;
}

int IntHash2::create(int const* apKeys, int const* apValues, int aCount, AllocatorI<int>& arAllocator) {
  // Only the keys are checked; a value may be any int, zero and repeats included.
  IntHash::checkDistinct(apKeys, aCount, "key");
  int capacity = PrimeFinder::nextPrime(2 * aCount + 1);
  int position = arAllocator.allocate(IntHash::HEADER_SIZE + 2 * capacity);
  int* table = arAllocator.getTable();
  int base = position + IntHash::HEADER_SIZE;
  std::memset(table + base, 0, sizeof(int) * 2 * capacity);
  IntHash::setRealSize(table, base, capacity);
  IntHash::setUsedSize(table, base, 0);
  IntHash::setFreeSize(table, base, capacity);
  IntHash::setMaxSize(table, base, capacity >> 1);
  for (int i = 0; i < aCount; ++i) {
    base = add(arAllocator.getTable(), base, apKeys[i], apValues[i], arAllocator);
  }
  return base;
}

}  // namespace tessera_cluster
