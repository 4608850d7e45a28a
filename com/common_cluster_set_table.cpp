/*
 * Stores sets of ints inside one shared int array, in two layouts told apart by the word just
 * before the first entry: negative means an array set, whose capacity is that word negated,
 * anything else a hash set with a longer header. Each set operation first goes through position,
 * which validates the index and yields the storage position, then branches on that word to
 * TableIntArraySet or IntHash. Sets start as small arrays and turn into hash sets when full, so an
 * addition can move a set and callers must keep the index it returns.
 */
#include "com/common_cluster_set_table.h"

#include <cstring>

#include "com/common_cluster_util.h"

namespace tessera_cluster {

// A set index names the first entry, not the header, so 0 and 1 are refused: at least one header
// word has to fit in front. Throws unless the set's whole extent lies within the table's size.
int SetTable::position(int aSetIndex) const {
  int size = mHeader.getSize();
  if (aSetIndex <= 1) {
    TESSERA_THROW(IllegalArgumentException, "Underflow, index=" << aSetIndex);
  }
  if (aSetIndex > size) {
    TESSERA_THROW(IllegalArgumentException, "Overflow, index=" << aSetIndex);
  }
  int p = aSetIndex + mOffset;
  int header = mpTable[p - 1];
  long capacity;
  if (header < 0) {
    // Widened before negating, because the smallest int has no positive int counterpart.
    capacity = -static_cast<long>(header);
  } else {
    // Tested before the capacity is read, as that word belongs to the longer header in front of
    // the entries.
    if (aSetIndex <= IntHash::HEADER_SIZE) {
      TESSERA_THROW(IllegalArgumentException, "Underflow, index=" << aSetIndex);
    }
    capacity = mpTable[p + IntHash::REAL_SIZE];
    // This also stops a negative capacity, which would pass the size test below.
    if (capacity < 3) {
      TESSERA_THROW(IllegalArgumentException, "Underflow, index=" << aSetIndex);
    }
  }
  // With stride 1, an array set of capacity 4 at index 2 ends at 2 - 1 + 4 = 5, so a table of size
  // 5 just holds it. The product is computed in long and can't wrap.
  if (aSetIndex - 1 + capacity * mStride > size) {
    TESSERA_THROW(IllegalArgumentException, "Overflow, index=" << aSetIndex);
  }
  return p;
}

int SetTable::getSetSize(int aSetIndex) const {
  int p = position(aSetIndex);
  if (mpTable[p - 1] < 0) return TableIntArraySet::getSize(mpTable, p);
  return IntHash::getUsedSize(mpTable, p);
}

int SetTable::getSetCapacity(int aSetIndex) const {
  int p = position(aSetIndex);
  if (mpTable[p - 1] < 0) return -mpTable[p - 1];
  return IntHash::getRealSize(mpTable, p);
}

// Takes five ints: the header -4, the two values and two zeroed spare entries. The values must be
// nonzero and different. The result points past the header, relative to mOffset.
int SetTable::createArraySet(int aFirst, int aSecond, char const* apArgumentText) {
  if (aFirst == 0 || aFirst == aSecond) {
    TESSERA_THROW(ThrowException, apArgumentText);
  }
  int p = allocate(5);
  int* table = getTable();
  table[p] = -4;
  table[p + 1] = aFirst;
  if (aSecond == 0) {
    TESSERA_THROW(ThrowException, "Illegal value to create TableIntArraySet.");
  }
  table[p + 2] = aSecond;
  table[p + 3] = 0;
  table[p + 4] = 0;
  return p + 1 - mOffset;
}

int SetTable::addToSet(int aSetIndex, int aValue) {
  int p = position(aSetIndex);
  int* table = getTable();
  int result;
  if (table[p - 1] < 0) {
    // A full array set is rebuilt as a hash set; below the limit addInt handles it. A value
    // already present returns 0 and leaves the set untouched.
    if (TableIntArraySet::getSize(table, p) >= ARRAY_SET_MAX) {
      TableIntArraySet::Ints ints;
      TableIntArraySet::getIntsIfValueNotFound(table, p, aValue, ints);
      if (ints.found) return 0;
      // Before anything changes: a corrupt set may repeat an entry.
      IntHash::checkDistinct(ints.items.data(), static_cast<int>(ints.items.size()), "value");
      // The old set can go now because its values are held in ints.
      deleteSet(aSetIndex);
      result = IntHash::create(ints.items.data(), static_cast<int>(ints.items.size()), *this);
    } else {
      result = TableIntArraySet::addInt(table, p, aValue, *this);
    }
  } else {
    result = IntHash::add(table, p, aValue, *this);
  }
  // The helpers return storage positions, so mOffset is taken off, except for 0, which means
  // nothing was added.
  return result == 0 ? 0 : result - mOffset;
}

int SetTable::removeFromSet(int aSetIndex, int aValue) {
  int p = position(aSetIndex);
  if (mpTable[p - 1] < 0) return TableIntArraySet::removeInt(mpTable, p, aValue);
  return IntHash::remove(mpTable, p, aValue);
}

// Meant for a set with one value left, since whatever else it held is dropped with it.
int SetTable::removeLastFromSet(int aSetIndex) {
  int p = position(aSetIndex);
  int value;
  if (mpTable[p - 1] < 0) {
    value = TableIntArraySet::removeIntLast(mpTable, p);
  } else {
    value = IntHash::removeLast(mpTable, p);
  }
  deleteSet(aSetIndex);
  return value;
}

// Only checks the extent and lowers the count; the set's ints stay in place and their space isn't
// reclaimed here.
void SetTable::deleteSet(int aSetIndex) {
  int p = position(aSetIndex);
  if (mpTable[p - 1] < 0) {
    checkIndexAndGetRealIndex(aSetIndex - 1, 1 - mpTable[p - 1]);
  } else {
    checkIndexAndGetRealIndex(aSetIndex - IntHash::HEADER_SIZE, IntHash::HEADER_SIZE + IntHash::getRealSize(mpTable, p));
  }
  setCount(getTableCount() - 1);
}

// Copies header and entries as one block, so the layout and spare capacity carry over unchanged.
// arSetIndex is both input and output.
int SetTable::copySet(int& arSetIndex, int* apTarget, int aCapacity, int aPosition, int aBase) {
  int p = position(arSetIndex);
  int header;
  int length;
  if (mpTable[p - 1] < 0) {
    header = 1;
    length = 1 - mpTable[p - 1];
  } else {
    header = IntHash::HEADER_SIZE;
    length = IntHash::HEADER_SIZE + IntHash::getRealSize(mpTable, p);
  }
  checkIndexAndGetRealIndex(arSetIndex - header, length);
  if (static_cast<long>(aCapacity) < static_cast<long>(aPosition) + length) {
    TESSERA_THROW(ThrowException, "ObjectTable overflow.");
  }
  std::memcpy(apTarget + aPosition, mpTable + p - header, sizeof(int) * length);
  // Rebased for the target, where aBase plays the part of mOffset: an array set copied to position
  // 20 with base 5 gets index 16, and 16 + 5 = 21 is its first entry.
  arSetIndex = aPosition - aBase + header;
  setCount(getTableCount() + 1);
  return aPosition + length;
}

bool SetTable::foreachInSet(int aSetIndex, ObjectProcedureI<int>& arProcedure, int* apContext) {
  int p = position(aSetIndex);
  if (mpTable[p - 1] < 0) return TableIntArraySet::foreachInt(mpTable, p, arProcedure, apContext);
  return IntHash::foreachInt(mpTable, p, arProcedure, apContext) != 0;
}

// Returns how many objects remain. A direct reference holds one object, so a match gives 0 and a
// mismatch 1; nothing is stored here, so the caller must drop the reference itself.
int ObjectTable::removeObject(int aReference, int aObject) {
  if (ClusterTraits::statementIndexIsDirect(aReference)) return aReference != aObject ? 1 : 0;
  return removeFromSet(ClusterTraits::statementIndexGet(aReference), aObject);
}

// A direct value is handed to the procedure as it stands, so callers needn't tell the two forms
// apart.
bool ObjectTable::foreachObject(int aValue, ObjectProcedureI<int>& arProcedure, int* apContext) {
  if (ClusterTraits::statementIndexIsDirect(aValue)) return arProcedure.execute(apContext, aValue);
  return foreachInSet(ClusterTraits::statementIndexGet(aValue), arProcedure, apContext);
}

void CompleteTable::getDebugInfo(int aSetIndex, DebugInfo& arInfo) const {
  int p = position(aSetIndex);
  if (mpTable[p - 1] < 0) {
    int capacity = -mpTable[p - 1];
    arInfo.completeArraySets += 1;
    arInfo.completeArrayUsedBytes += 4L * TableIntArraySet::getSize(mpTable, p);
    // One header int of 4 bytes plus the entries: capacity 4 counts as 20 bytes, however many are
    // in use.
    arInfo.completeArrayAllocatedBytes += 4 + 4L * capacity;
  } else {
    arInfo.completeHashSets += 1;
    arInfo.completeHashUsedBytes += 4L * IntHash::getUsedSize(mpTable, p);
    arInfo.completeHashAllocatedBytes += 4L * IntHash::getRealSize(mpTable, p) + 16;
  }
}

}  // namespace tessera_cluster
