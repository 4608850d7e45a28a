/*
 * Keeps sets of predicate and value pairs in one int array, small sets as packed arrays and larger
 * ones as hash sets. A value is either a direct object or a tagged index into the object table, so
 * adding or removing a statement may change both tables. Inner methods work with absolute
 * positions, while callers get set indexes, which are positions less mOffset. An insertion may
 * move a set, so the caller has to store the index it gets back. For hash sets, walks leave behind
 * a bound on the highest full slot, which insertions must keep up to date.
 */
#include "com/common_cluster_predicate_table.h"

#include <cstring>
#include <vector>

#include "com/common_cluster_impl.h"

namespace tessera_cluster {

// The int just before the first pair tells the form: negative means the array form, with the
// capacity negated, and otherwise the set is a hash set. The other methods branch on the same
// test.
int PredicateTable::getPredicateSetSize(int aSetIndex) const {
  int p = position(aSetIndex);
  if (mpTable[p - 1] < 0) return TableIntArraySet2::getSizeInElements(mpTable, p);
  return IntHash::getUsedSize(mpTable, p);
}

int PredicateTable::getPredicateSetCapacity(int aSetIndex) const {
  int p = position(aSetIndex);
  // The capacity counts pairs, not ints: -4 means room for four keys with their values, eight
  // ints.
  if (mpTable[p - 1] < 0) return -mpTable[p - 1];
  return IntHash::getRealSize(mpTable, p);
}

// Answers 0 when the statement was there already, otherwise the index of the set after the
// insertion. That index can differ from aSetIndex.
int PredicateTable::addPredicate(int aSetIndex, int aPredicate, int aObject, ObjectTable& arObjects) {
  int p = position(aSetIndex);
  int result;
  if (mpTable[p - 1] < 0) {
    result = addPredicateArray(aSetIndex, p, aPredicate, aObject, arObjects);
  } else {
    result = addPredicateSet(p, aPredicate, aObject, arObjects);
  }
  return result == 0 ? 0 : result - mOffset;
}

int PredicateTable::addPredicateArray(int aSetIndex, int aPosition, int aPredicate, int aObject,
                                      ObjectTable& arObjects) {
  int* table = getTable();
  int found = TableIntArraySet2::findKey(table, aPosition, aPredicate);
  int newPosition;
  if (found >= 0) {
    int value = table[aPosition + 2 * found + 1];
    int newValue;
    if (ClusterTraits::isStatementIndex(value)) {
      int index = arObjects.addObject(ClusterTraits::statementIndexGet(value), aObject);
      if (index == 0) return 0;
      newValue = ClusterTraits::statementIndexMake(index);
      int changed = TableIntArraySet2::addInt(table, aPosition, aPredicate, newValue, *this);
      // addInt answers 0 if the stored value did not change, which happens when the object set
      // kept its index. The object is new all the same, so the answer must not be 0.
      if (changed == 0) return aPosition;
      newPosition = changed;
    } else {
      if (value == aObject) return 0;
      newValue = ClusterTraits::statementIndexMake(arObjects.createObjectSet(value, aObject));
      newPosition = TableIntArraySet2::addInt(table, aPosition, aPredicate, newValue, *this);
    }
  } else {
    newPosition = TableIntArraySet2::addInt(table, aPosition, aPredicate, aObject, *this);
  }
  // The table is fetched again because addInt may have replaced it while making room.
  if (TableIntArraySet2::getSizeInElements(getTable(), newPosition) > ARRAY_SET_MAX) {
    return convertToPredicateSet(aSetIndex, newPosition);
  }
  return newPosition;
}

int PredicateTable::addPredicateSet(int aPosition, int aPredicate, int aObject, ObjectTable& arObjects) {
  int* table = getTable();
  int index = IntHash2::insertionIndex(table, aPosition, aPredicate);
  // A negative index means that the key was found, at the position -index, with its value one int
  // further.
  if (index < 0) {
    // The predicate keeps its slot; only its value changes.
    int value = table[-index + 1];
    if (ClusterTraits::isStatementIndex(value)) {
      int setIndex = arObjects.addObject(ClusterTraits::statementIndexGet(value), aObject);
      if (setIndex == 0) return 0;
      int base = IntHash2::add(table, aPosition, aPredicate, ClusterTraits::statementIndexMake(setIndex), *this);
      return base == 0 ? aPosition : base;
    }
    if (value == aObject) return 0;
    int setIndex = arObjects.createObjectSet(value, aObject);
    int base = IntHash2::add(table, aPosition, aPredicate, ClusterTraits::statementIndexMake(setIndex), *this);
    // The value turns from a direct object into a set reference here, so add has to report a
    // change.
    TESSERA_CLUSTER_ASSERT(0 != base, "0 != newHashBase");
    return base;
  }
  int setIndex = aPosition - mOffset;
  int base = IntHash2::add(table, aPosition, aPredicate, aObject, *this);
  if (base == setIndex + mOffset) {
    raiseTopSlot(base, aPredicate);
  } else {
    // Rehashed into a new element: nothing is known about its slots yet.
    mTopSlots.erase(setIndex);
    // The new index may still carry a bound from a set that lay there before, and a bound that is
    // too low would mislead the next walk.
    forgetTopSlot(base);
  }
  return base;
}

// Without a stored bound there is nothing to raise, as the next walk then starts at the last slot.
// Keys lie two ints apart: with the set at 100 and the key at 114, the slot is (114 - 100) / 2 =
// 7.
void PredicateTable::raiseTopSlot(int aPosition, int aPredicate) {
  auto found = mTopSlots.find(aPosition - mOffset);
  if (found == mTopSlots.end()) return;
  int index = IntHash2::insertionIndex(mpTable, aPosition, aPredicate);
  int slot = (-index - aPosition) / 2;
  if (index < 0 && slot > found->second) found->second = slot;
}

void PredicateTable::setNewTable(int* apTable, int aOffset) {
  mTopSlots.clear();
  SetTable::setNewTable(apTable, aOffset);
}

int PredicateTable::convertToPredicateSet(int aSetIndex, int aPosition) {
  TableIntArraySet2::Tables pairs;
  TableIntArraySet2::getInts(getTable(), aPosition, pairs);
  // The pointers take over both arrays, so they are freed even if checkDistinct throws. The pairs
  // are copied out first because deleteSet gives up the set they come from.
  std::unique_ptr<int[]> keys(pairs.keys);
  std::unique_ptr<int[]> values(pairs.values);
  // Before anything changes: a corrupt set may repeat a predicate.
  IntHash::checkDistinct(keys.get(), pairs.count, "key");
  deleteSet(aSetIndex);
  int base = IntHash2::create(keys.get(), values.get(), pairs.count, *this);
  forgetTopSlot(base);
  return base;
}

// Callers have just found the predicate, so removing nothing is an internal error. The answer 2 is
// passed on by removePredicate and means that the predicate is gone.
int PredicateTable::removePair(int aPosition, bool aArray, int aPredicate, char const* apArrayText,
                               char const* apHashText) {
  int removed = aArray ? TableIntArraySet2::removeInt(mpTable, aPosition, aPredicate)
                       : IntHash2::remove(mpTable, aPosition, aPredicate);
  if (removed == 0) {
    TESSERA_THROW(ThrowException, (aArray ? apArrayText : apHashText));
  }
  return 2;
}

// Answers 0 if the statement was not found, 1 if the predicate keeps other objects, and 2 if the
// predicate went with its last object. An object set that shrinks to one object stays a set and is
// not turned back into a direct value.
int PredicateTable::removePredicate(int aSetIndex, int aPredicate, int aObject, ObjectTable& arObjects) {
  int p = position(aSetIndex);
  bool array = mpTable[p - 1] < 0;
  int value;
  if (array) {
    int found = TableIntArraySet2::findKey(mpTable, p, aPredicate);
    if (found < 0) return 0;
    value = mpTable[p + 2 * found + 1];
  } else {
    int index = IntHash2::insertionIndex(mpTable, p, aPredicate);
    if (index >= 0) return 0;
    value = mpTable[-index + 1];
  }
  if (ClusterTraits::statementIndexIsDirect(value)) {
    if (value != aObject) return 0;
    return removePair(p, array, aPredicate, "Internal error during remove.", "Internal error during remove (3).");
  }
  int setIndex = ClusterTraits::statementIndexGet(value);
  int size = arObjects.getObjectSetSize(setIndex);
  if (size < 1) {
    TESSERA_THROW(ThrowException, "Illegal object set size=" << size);
  }
  int left = arObjects.removeObject(value, aObject);
  // An unchanged size means that the object was not in the set: of three objects, two left gives 1
  // and three left gives 0.
  if (left > 0) return left != size ? 1 : 0;
  arObjects.deleteObjectSet(setIndex);
  return removePair(p, array, aPredicate, "Internal error during remove (2).", "Internal error during remove (4).");
}

// Copies one set to aPosition, changes arSetIndex to its index relative to aBase, and answers the
// first free position behind it.
int PredicateTable::copyPredicateSet(int& arSetIndex, int* apTarget, int aCapacity, int aPosition, int aBase) {
  int p = position(arSetIndex);
  if (mpTable[p - 1] < 0) {
    int pairs = TableIntArraySet2::getSizeInElements(mpTable, p);
    TESSERA_CLUSTER_ASSERT(pairs > 0, "capacity>HeaderSize");
    int length = 1 + 2 * pairs;
    TESSERA_CLUSTER_ASSERT((length - 1) % 2 == 0, "t % 2 == 0");
    if (static_cast<long>(aCapacity) < static_cast<long>(aPosition) + length) {
      TESSERA_THROW(ThrowException, "PredicateTable overflow.");
    }
    std::memcpy(apTarget + aPosition, mpTable + p - 1, sizeof(int) * length);
    // Unused room is left behind, so the capacity shrinks to the pairs copied: a set with capacity
    // 4 and 3 pairs takes 7 ints and starts with -3.
    apTarget[aPosition] = -pairs;
    arSetIndex = aPosition - aBase + 1;
    setCount(getTableCount() + 1);
    return aPosition + length;
  }
  // A hash set is copied with its free slots, since a key's place depends on the capacity.
  int length = IntHash::HEADER_SIZE + 2 * IntHash::getRealSize(mpTable, p);
  checkIndexAndGetRealIndex(arSetIndex - IntHash::HEADER_SIZE, length);
  if (static_cast<long>(aCapacity) < static_cast<long>(aPosition) + length) {
    TESSERA_THROW(ThrowException, "PredicateTable overflow.");
  }
  std::memcpy(apTarget + aPosition, mpTable + p - IntHash::HEADER_SIZE, sizeof(int) * length);
  arSetIndex = aPosition - aBase + IntHash::HEADER_SIZE;
  setCount(getTableCount() + 1);
  return aPosition + length;
}

// The position is worked out once, so the procedure must not move this set or change its keys.
// Array pairs are packed, which is why a zero key ends that walk; the hash walk ends once the used
// count is reached.
void PredicateTable::modifyPredicates(int aSetIndex, IntModiProcedureI& arProcedure) {
  int p = position(aSetIndex);
  if (mpTable[p - 1] < 0) {
    int capacity = -mpTable[p - 1];
    for (int i = 0; i < capacity; ++i) {
      int key = mpTable[p + 2 * i];
      if (key == 0) break;
      mpTable[p + 2 * i + 1] = arProcedure.execute(this, key, mpTable[p + 2 * i + 1]);
    }
    return;
  }
  int used = IntHash::getUsedSize(mpTable, p);
  int seen = 0;
  for (int slot = IntHash::getRealSize(mpTable, p) - 1; slot >= 0 && seen < used; --slot) {
    int key = mpTable[p + 2 * slot];
    if (!intHashIsFull(key)) continue;
    ++seen;
    mpTable[p + 2 * slot + 1] = arProcedure.execute(this, key, mpTable[p + 2 * slot + 1]);
  }
}

// Rewrites the references in this set to the copied object sets. A second run would take the new
// indexes for old ones.
int PredicateTable::copyObjects(ObjectTable& arObjects, int aSetIndex, int* apTarget, int aCapacity, int aBase,
                                int aPosition) {
  PredicateTableCopyObjects procedure(arObjects, apTarget, aCapacity, aBase, aPosition);
  modifyPredicates(aSetIndex, procedure);
  return procedure.getPosition();
}

int PredicateTable::copyObjects(ClusterImpl& arCluster, int aSetIndex, int* apTarget, int aCapacity, int aBase,
                                int aPosition) {
  return copyObjects(*arCluster.mpObjectTable, aSetIndex, apTarget, aCapacity, aBase, aPosition);
}

int PredicateTable::copyObjects(ClusterSmallImpl& arCluster, int aSetIndex, int* apTarget, int aCapacity, int aBase,
                                int aPosition) {
  return copyObjects(*arCluster.mpObjectTable, aSetIndex, apTarget, aCapacity, aBase, aPosition);
}

int PredicateTableCopyObjects::execute(PredicateTable* /*apTable*/, int /*aPredicate*/, int aValue) {
  if (ClusterTraits::statementIndexIsDirect(aValue)) return aValue;
  int setIndex = ClusterTraits::statementIndexGet(aValue);
  // The end of one copy is the start of the next, so the object sets lie one behind the other.
  mPosition = mrObjects.copyObjectSet(setIndex, mpTarget, mCapacity, mPosition, mBase);
  ++mCount;
  return ClusterTraits::statementIndexMake(setIndex);
}

// Answers true if the procedure stopped the walk. With 16 slots of which 3 and 5 are full, a first
// walk looks at slots 15 down to 3 and stores 5; the next one starts at 5 and looks at three
// slots.
bool PredicateTable::foreachPredicate(int aSetIndex, ClusterI::PredicateProcedureI& arProcedure,
                                      ClusterI* apCluster) {
  int p = position(aSetIndex);
  if (mpTable[p - 1] < 0) {
    int capacity = -mpTable[p - 1];
    for (int i = 0; i < capacity; ++i) {
      int key = mpTable[p + 2 * i];
      if (key == 0) break;
      if (arProcedure.execute(apCluster, key, mpTable[p + 2 * i + 1])) return true;
    }
    return false;
  }
  int used = IntHash::getUsedSize(mpTable, p);
  int capacity = IntHash::getRealSize(mpTable, p);
  int start = capacity - 1;
  auto hint = mTopSlots.find(aSetIndex);
  if (hint != mTopSlots.end() && hint->second < start) start = hint->second;
  int seen = 0;
  int top = -1;
  bool stopped = false;
  for (int slot = start; slot >= 0 && seen < used && !stopped; --slot) {
    ++mVisitedSlots;
    int key = mpTable[p + 2 * slot];
    if (!intHashIsFull(key)) continue;
    if (top < 0) top = slot;
    ++seen;
    stopped = arProcedure.execute(apCluster, key, mpTable[p + 2 * slot + 1]);
  }
  // Pairs above the start would mean a wrong bound: they are visited all the same.
  for (int slot = capacity - 1; slot > start && seen < used && !stopped; --slot) {
    ++mVisitedSlots;
    int key = mpTable[p + 2 * slot];
    if (!intHashIsFull(key)) continue;
    if (slot > top) top = slot;
    ++seen;
    stopped = arProcedure.execute(apCluster, key, mpTable[p + 2 * slot + 1]);
  }
  // The first full slot met is the highest, so the bound holds even after an early stop. An empty
  // set stores -1.
  mTopSlots[aSetIndex] = top;
  return stopped;
}

}  // namespace tessera_cluster
