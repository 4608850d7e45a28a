/*
 * Holds the content of a cluster, in a small and a big layout, and carries out edits and lookups
 * on it. ClusterTablesT gives both layouts six tables that share mHeader and either own their
 * storage or view the cluster's long, int and byte arrays. The content classes turn pairs of
 * resource index and cluster code into integer references, adding foreign entries through mpMap
 * when a relation is added, and then work on the tables with those. A small cluster that runs out
 * of space converts itself with toBig and repeats the failed call on mpBig.
 */
#include "com/common_cluster_impl.h"

#include <cstring>

#include "com/common_cluster_big.h"
#include "com/common_cluster_small.h"
#include "com/common_prime_finder.h"

namespace tessera_cluster {

namespace {

// Refuses a header whose table would reach past its array.
void sCheckHeader(char const* apName, int const* apHeader, int aFirst, long aArrayLength) {
  // A header is read from aFirst on as capacity, size, count and offset, in that order. A fifth
  // word, used by the resource and foreign tables, is checked in the constructor.
  int capacity = apHeader[aFirst];
  int size = apHeader[aFirst + 1];
  int count = apHeader[aFirst + 2];
  int offset = apHeader[aFirst + 3];
  // Data starts at offset + 1, so -1 is the lowest offset. With offset -1, a capacity of 12 fits
  // an array of 12; with offset 0 it needs 13 and is refused. The cast to long keeps the sum from
  // overflowing int.
  if (size < 0 || capacity < size || count < 0 || offset < -1 ||
      static_cast<long>(offset) + 1 + capacity > aArrayLength) {
    TESSERA_THROW(IllegalClusterException, "Illegal " << apName << " table. capacity=" << capacity << " size=" << size
                                                      << " count=" << count << " offset=" << offset
                                                      << " array size=" << aArrayLength);
  }
}

}  // namespace

template <class RT, class VT>
ClusterTablesT<RT, VT>::ClusterTablesT(ClusterSupport const& arSupport, long aType, ClusterCode const& arCode)
    : mrSupport(arSupport), mType(aType), mCode(arCode) {
  // Cleared before the tables are built on it; done later, it would wipe the sizes and counts they
  // keep there.
  std::memset(mHeader, 0, sizeof(mHeader));
  mpResourceTable.reset(new RT(mHeader, RESOURCE_HEADER, INITIAL_TABLE_CAPACITY));
  mpPredicateTable.reset(new PredicateTable(mHeader, PREDICATE_HEADER, INITIAL_TABLE_CAPACITY));
  mpObjectTable.reset(new ObjectTable(mHeader, OBJECT_HEADER, INITIAL_TABLE_CAPACITY));
  mpValueTable.reset(new VT(mHeader, VALUE_HEADER, INITIAL_TABLE_CAPACITY));
  mpCompleteTable.reset(new CompleteTable(mHeader, COMPLETE_HEADER, INITIAL_TABLE_CAPACITY));
  mpForeignTable.reset(new ForeignTable(mHeader, FOREIGN_HEADER, INITIAL_TABLE_CAPACITY));
}

template <class RT, class VT>
ClusterTablesT<RT, VT>::ClusterTablesT(ClusterSupport const& arSupport, long aType, long* apLongs, int aLongCount,
                                       int* apInts, int aIntCount, signed char* apBytes, int aByteCount)
    : mrSupport(arSupport), mType(aType) {
  // Each length is tested before the words it covers are read: first the long array, then its type
  // and code, then the int array and the headers in it. No table is built until these checks have
  // passed.
  if (apLongs != nullptr && aLongCount < LONG_HEADER_SIZE) {
    TESSERA_THROW(IllegalClusterException, "Illegal long table size=" << aLongCount << ", min=" << LONG_HEADER_SIZE);
  }
  if (ClusterBase::isBig(aLongCount, apLongs) != (aType == TYPE_BIG)) {
    TESSERA_THROW(IllegalClusterException, "Illegal cluster type=" << apLongs[TYPE_OFFSET]);
  }
  // getClusterCode returns a temporary and checkClusterCode a reference to it, so the code is
  // copied into mCode within this one statement.
  mCode = ClusterBase::checkClusterCode(ClusterBase::getClusterCode(aLongCount, apLongs));
  if (apInts == nullptr || aIntCount < INT_HEADER_SIZE) {
    TESSERA_THROW(IllegalClusterException, "Illegal int table size=" << aIntCount << ", min=" << INT_HEADER_SIZE);
  }
  if (aByteCount < 0 || (apBytes == nullptr && aByteCount > 0)) {
    TESSERA_THROW(IllegalClusterException, "Illegal byte table size=" << aByteCount);
  }
  // The tables keep their sizes and counts in this copy and not in apInts.
  std::memcpy(mHeader, apInts, sizeof(mHeader));
  // Resource and foreign tables lie in the long array, predicate, object and complete tables in
  // the int array, values in the byte array. Each header is measured against its own array.
  sCheckHeader("resource", mHeader, RESOURCE_HEADER, aLongCount);
  sCheckHeader("predicate", mHeader, PREDICATE_HEADER, aIntCount);
  sCheckHeader("object", mHeader, OBJECT_HEADER, aIntCount);
  sCheckHeader("value", mHeader, VALUE_HEADER, aByteCount);
  sCheckHeader("complete", mHeader, COMPLETE_HEADER, aIntCount);
  sCheckHeader("foreign", mHeader, FOREIGN_HEADER, aLongCount);
  int resources = mHeader[RESOURCE_HEADER + 2];
  int elementSize = RT::elementSize();
  // Resources fill their table without gaps: the size must be count times element size, and the
  // extra word must repeat the count. If an element took 2 longs, 5 resources would need a size of
  // exactly 10.
  if (static_cast<long>(resources) * elementSize != mHeader[RESOURCE_HEADER + 1] ||
      mHeader[RESOURCE_HEADER + 4] != resources || resources > MAX_RESOURCE_INDEX) {
    TESSERA_THROW(IllegalClusterException, "Illegal resource table. size=" << mHeader[RESOURCE_HEADER + 1]
                                               << " count=" << resources
                                               << " resources=" << mHeader[RESOURCE_HEADER + 4]);
  }
  int foreign = mHeader[FOREIGN_HEADER + 2];
  // A foreign entry takes 3 longs, so a size of 12 allows a count of at most 4. Fewer entries than
  // the count are accepted, because the map builder skips all-zero triples.
  if (static_cast<long>(foreign) * 3 > mHeader[FOREIGN_HEADER + 1] || mHeader[FOREIGN_HEADER + 4] < 0 ||
      mHeader[FOREIGN_HEADER + 4] > foreign) {
    TESSERA_THROW(IllegalClusterException, "Illegal foreign table. size=" << mHeader[FOREIGN_HEADER + 1]
                                               << " count=" << foreign
                                               << " entries=" << mHeader[FOREIGN_HEADER + 4]);
  }
  mpResourceTable.reset(new RT(mHeader, RESOURCE_HEADER, apLongs));
  mpPredicateTable.reset(new PredicateTable(mHeader, PREDICATE_HEADER, apInts));
  mpObjectTable.reset(new ObjectTable(mHeader, OBJECT_HEADER, apInts));
  mpValueTable.reset(new VT(mHeader, VALUE_HEADER, apBytes));
  mpCompleteTable.reset(new CompleteTable(mHeader, COMPLETE_HEADER, apInts));
  mpForeignTable.reset(new ForeignTable(mHeader, FOREIGN_HEADER, apLongs));
  // Ownership passes here, after the checks. If the constructor throws earlier, its destructor
  // does not run and the arrays still belong to the caller.
  mpLongs = apLongs;
  mLongCount = aLongCount;
  mpInts = apInts;
  mIntCount = aIntCount;
  mpBytes = apBytes;
  mByteCount = aByteCount;
}

template <class RT, class VT>
ClusterTablesT<RT, VT>::~ClusterTablesT() {
  // Tables first: they may view the arrays.
  mpResourceTable.reset();
  mpPredicateTable.reset();
  mpObjectTable.reset();
  mpValueTable.reset();
  mpCompleteTable.reset();
  mpForeignTable.reset();
  // The arrays must have come from new[]. A null pointer, as in a cluster whose arrays were not
  // built yet, is fine for delete[].
  delete[] mpLongs;
  delete[] mpInts;
  delete[] mpBytes;
}

template <class RT, class VT>
bool ClusterTablesT<RT, VT>::needToBuildDataTables() const {
  // mpBytes is not tested for null, since the constructor accepts a missing byte array when its
  // count is 0.
  return mpLongs == nullptr || mpInts == nullptr || mpResourceTable->isDirty() || mpPredicateTable->isDirty() ||
         mpObjectTable->isDirty() || mpValueTable->isDirty() || mpCompleteTable->isDirty() ||
         mpForeignTable->isDirty();
}

template <class RT, class VT>
std::int64_t ClusterTablesT<RT, VT>::getUsedSpace() const {
  // Sizes are in bytes: 100 longs, 50 ints and 30 bytes give 800 + 200 + 30 = 1030. The tables
  // below add their capacity just while they own storage, as a viewing table is already counted in
  // the arrays.
  std::int64_t space = 8L * mLongCount + 4L * mIntCount + mByteCount;
  if (mpResourceTable->isOwned()) space += 8L * mpResourceTable->getTableCapacity();
  if (mpPredicateTable->isOwned()) space += 4L * mpPredicateTable->getTableCapacity();
  if (mpObjectTable->isOwned()) space += 4L * mpObjectTable->getTableCapacity();
  if (mpValueTable->isOwned()) space += mpValueTable->getTableCapacity();
  if (mpCompleteTable->isOwned()) space += 4L * mpCompleteTable->getTableCapacity();
  return space;
}

template <class RT, class VT>
void ClusterTablesT<RT, VT>::fillTableBytes(DebugInfo& arInfo) const {
  arInfo.fixedBytes = 232;
  // Capacity counts here whether a table owns its storage or views an array, unlike in
  // getUsedSpace.
  arInfo.resourceTableBytes = 8UL * mpResourceTable->getTableCapacity();
  arInfo.predicateTableBytes = 4UL * mpPredicateTable->getTableCapacity();
  arInfo.objectTableBytes = 4UL * mpObjectTable->getTableCapacity();
  arInfo.valueTableBytes = mpValueTable->getTableCapacity();
  arInfo.foreignTableBytes = 8UL * mpForeignTable->getTableCapacity();
  arInfo.completeTableBytes = 4UL * mpCompleteTable->getTableCapacity();
}

// Takes over arrays made with new[]. The tables must already view them, because the old ones are
// freed at once.
template <class RT, class VT>
void ClusterTablesT<RT, VT>::replaceArrays(long* apLongs, int aLongCount, int* apInts, int aIntCount,
                                           signed char* apBytes, int aByteCount) {
  // An array that is passed in again is kept; freeing it would leave the new pointer dangling.
  if (mpLongs != apLongs) delete[] mpLongs;
  if (mpInts != apInts) delete[] mpInts;
  if (mpBytes != apBytes) delete[] mpBytes;
  mpLongs = apLongs;
  mLongCount = aLongCount;
  mpInts = apInts;
  mIntCount = aIntCount;
  mpBytes = apBytes;
  mByteCount = aByteCount;
  // Every table views the new arrays now.
  mFailedLongs.clear();
  mFailedInts.clear();
  mFailedBytes.clear();
}

// Keeps the arrays of an unfinished build alive, since some tables may already view them. The next
// replaceArrays releases them. Null pointers are skipped.
template <class RT, class VT>
void ClusterTablesT<RT, VT>::keepFailedArrays(std::unique_ptr<long[]> apLongs, std::unique_ptr<int[]> apInts,
                                              std::unique_ptr<signed char[]> apBytes) {
  if (apLongs) mFailedLongs.push_back(std::move(apLongs));
  if (apInts) mFailedInts.push_back(std::move(apInts));
  if (apBytes) mFailedBytes.push_back(std::move(apBytes));
}

// The layouts differ in their resource and value tables and share the other four. Both lines must
// stay below the member definitions they compile.
template class ClusterTablesT<ResourceTableSmall, ValueTableSmall>;
template class ClusterTablesT<ResourceTable, ValueTable>;

namespace {

// An own-code reference must name a resource a reference can hold.
void sCheckLocalIndex(unsigned short aIndex, ClusterCode const& arCode) {
  if (aIndex > MAX_RESOURCE_INDEX) {
    TESSERA_THROW(ThrowException, "Illegal resource. cluster=" << arCode << " index=" << aIndex << ".");
  }
}

void sCheckNewResource(unsigned short aIndex) {
  if (aIndex > MAX_RESOURCE_INDEX) {
    TESSERA_THROW(IllegalArgumentException, "Illegal resource index=" << aIndex);
  }
}

}  // namespace

// ======== small ========

ClusterSmallImpl::ClusterSmallImpl(ClusterSupport const& arSupport, ClusterCode const& arCode,
                                   ClusterSmall* apHandle)
    : ClusterTablesT(arSupport, TYPE_SMALL, arCode), mpHandle(apHandle), mpMap(new ClusterMapSmall(*mpForeignTable)) {}

// The base class builds the tables before mpMap is made. The map keeps a reference to the foreign
// table object, so that object must stay in place for as long as the map is used.
ClusterSmallImpl::ClusterSmallImpl(ClusterSupport const& arSupport, long* apLongs, int aLongCount, int* apInts,
                                   int aIntCount, signed char* apBytes, int aByteCount, ClusterSmall* apHandle)
    : ClusterTablesT(arSupport, TYPE_SMALL, apLongs, aLongCount, apInts, aIntCount, apBytes, aByteCount),
      mpHandle(apHandle),
      mpMap(new ClusterMapSmall(*mpForeignTable)) {}

ClusterSmallImpl::~ClusterSmallImpl() = default;

int ClusterSmallImpl::getReferenceOrZero(ResourceUID const& arId) {
  if (arId.asCID() == mCode) {
    int index = arId.getIndex();
    // A local reference is the plain index, valid up to the resource count: with 5 resources, 5
    // stays 5, while 6, 0 and negative indexes give 0.
    return (index > 0 && index <= getNumberOfResources()) ? index : 0;
  }
  return mpMap->getForeignReferenceOrZero(arId);
}

int ClusterSmallImpl::getReferenceOrCreateIfForeign(ResourceUID const& arId) {
  if (arId.asCID() == mCode) {
    // The resource need not exist yet, so index 9 is accepted in a cluster of 5 resources. Taken
    // as unsigned, -1 becomes 65535 and is refused.
    sCheckLocalIndex(static_cast<unsigned short>(arId.getIndex()), mCode);
    return static_cast<unsigned short>(arId.getIndex());
  }
  return mpMap->getForeignReferenceOrCreateByResourceIndex(arId);
}

// Expects the reference as an unsigned 16-bit value: 0 is no resource, a value below 0x4000 a
// local index, and the rest foreign with the table index in the low 15 bits. So 0x8003 yields
// foreign entry 3.
ResourceUID ClusterSmallImpl::getResourceUIDByReference(int aReference) const {
  if (aReference == 0) return ResourceUID::Null;
  if (aReference < 0x4000) return ResourceUID(mCode, static_cast<short>(aReference));
  int f = aReference & 0x7FFF;
  return ResourceUID(mpForeignTable->getCode(f), static_cast<short>(mpForeignTable->getResourceIndex(f)));
}

bool ClusterSmallImpl::addRelation(unsigned short aSubject, unsigned short aPredicate,
                                   ClusterCode const& arPredicateCluster, unsigned short aObject,
                                   ClusterCode const& arObjectCluster) {
  // Space can run out in the foreign table or while the statement is stored. Either way the small
  // content is converted and the call repeated on the big cluster. Other exceptions go to the
  // caller.
  try {
    int predicate = getReferenceOrCreateIfForeign(arPredicateCluster.toRID(aPredicate));
    int object = getReferenceOrCreateIfForeign(arObjectCluster.toRID(aObject));
    return addRelationInternal(aSubject, predicate, object, completeTypeOf(aPredicate, arPredicateCluster));
  } catch (OutOfSpaceException const&) {
    toBig();
  }
  // The failed attempt must leave no trace of the relation, or the repeated call would find it
  // present, return false and end in this exception.
  if (!mpBig->addRelation(aSubject, aPredicate, arPredicateCluster, aObject, arObjectCluster)) {
    TESSERA_THROW(ThrowException, "AddRelation() failed after conversion. s=" << aSubject << " p=" << aPredicate
                                      << " pc=" << arPredicateCluster << " o=" << aObject
                                      << " oc=" << arObjectCluster);
  }
  return true;
}

// The result of addStatement steers the rest: 0 means done, a negative value that nothing was
// added, and a positive one is the index of the predicate set that must take the pair.
// addPredicate then returns 0 for no change, or the index of the set, which differs from r when
// the set has moved.
bool ClusterSmallImpl::addRelationInternal(unsigned short aSubject, int aPredicate, int aObject, int aType) {
  int position = mpResourceTable->checkIndexAndGetRealIndex(aSubject);
  int r = ResourceElementSmall::addStatement(mpResourceTable->getTable(), position,
                                             static_cast<unsigned short>(aPredicate),
                                             static_cast<unsigned short>(aObject), *mpPredicateTable, *mpObjectTable,
                                             static_cast<unsigned char>(aType), *mpCompleteTable);
  if (r == 0) return true;
  if (r < 0) return false;
  int n = mpPredicateTable->addPredicate(r, aPredicate, aObject, *mpObjectTable);
  if (n == 0) return false;
  if (n != r) {
    try {
      ResourceElementSmall::setPredicateIndex(mpResourceTable->getTable(), position, n);
    } catch (OutOfSpaceException const&) {
      // A set only moves for a new predicate. A hash set stored the new pair in its old place
      // before it moved; take it out again, so that the conversion replays the old content only.
      int old = mpPredicateTable->position(r);
      int* table = mpPredicateTable->getTable();
      // A negative word just before the set marks an array set; otherwise it is a hash set. The
      // two need different removal routines.
      if (table[old - 1] < 0) {
        TableIntArraySet2::removeInt(table, old, aPredicate);
      } else {
        IntHash2::remove(table, old, aPredicate);
      }
      // Passed on so that addRelation can convert the cluster.
      throw;
    }
  }
  return true;
}

bool ClusterSmallImpl::removeRelation(unsigned short aSubject, unsigned short aPredicate,
                                      ClusterCode const& arPredicateCluster, unsigned short aObject,
                                      ClusterCode const& arObjectCluster) {
  // References are looked up here without creating foreign entries, so a removal does not grow the
  // foreign table. A zero reference ends the call with false.
  int subject = getReferenceOrZero(mCode.toRID(aSubject));
  if (subject == 0) return false;
  int predicate = getReferenceOrZero(arPredicateCluster.toRID(aPredicate));
  if (predicate == 0) return false;
  int object = getReferenceOrZero(arObjectCluster.toRID(aObject));
  if (object == 0) return false;
  return removeRelationInternal(aSubject, predicate, object, completeTypeOf(aPredicate, arPredicateCluster));
}

bool ClusterSmallImpl::removeRelationInternal(unsigned short aSubject, int aPredicate, int aObject, int aType) {
  int position = mpResourceTable->checkIndexAndGetRealIndex(aSubject);
  int predicateIndex = ResourceElementSmall::getPredicateIndex(mpResourceTable->getTable(), position);
  unsigned short predicate = static_cast<unsigned short>(aPredicate);
  unsigned short object = static_cast<unsigned short>(aObject);
  // Without a predicate set, or with a non-zero type, the statement is not in the predicate table,
  // so the resource and complete tables deal with it.
  if (predicateIndex == 0 || aType != 0) {
    return mpResourceTable->removeStatementFromCache(aSubject, predicate, object, static_cast<unsigned char>(aType),
                                                     *mpCompleteTable);
  }
  int r = mpPredicateTable->removePredicate(predicateIndex, aPredicate, aObject, *mpObjectTable);
  if (r == 0) return false;
  // Result 2 calls for a look at the size. An emptied set is unlinked by storing 0, which readers
  // of the index take for no predicates.
  if (r == 2 && mpPredicateTable->getPredicateSetSize(predicateIndex) == 0) {
    ResourceElementSmall::setPredicateIndex(mpResourceTable->getTable(), position, 0);
  }
  mpResourceTable->removeStatement(aSubject, predicate, object, 0, *this);
  return true;
}

void ClusterSmallImpl::createResource(unsigned short aIndex) {
  sCheckNewResource(aIndex);
  mpResourceTable->createResource(aIndex);
}

void ClusterSmallImpl::setValue(unsigned short aIndex, signed char const* apData, unsigned int aLength) {
  try {
    int position = mpResourceTable->checkIndexAndGetRealIndex(aIndex);
    // A length that int cannot hold is passed as -1 rather than as whatever the cast would give:
    // 3000000000 would typically turn into -1294967296.
    int length = aLength > static_cast<unsigned int>(INT_MAX) ? -1 : static_cast<int>(aLength);
    ResourceElementSmall::setValue(*mpValueTable, mpResourceTable->getTable(), position, apData, length);
    return;
  } catch (OutOfSpaceException const&) {
    toBig();
  }
  // Repeats the call with the original aLength, not the converted one, so the big cluster does its
  // own conversion.
  mpBig->setValue(aIndex, apData, aLength);
}

void ClusterSmallImpl::setValueEx(unsigned short aIndex) {
  int position = mpResourceTable->checkIndexAndGetRealIndex(aIndex);
  // A marker in place of a table index says that the value is kept elsewhere; getValue and
  // removeValue test for it.
  ResourceElementSmall::setValueIndex(mpResourceTable->getTable(), position, SMALL_VALUE_EXTERNAL);
}

// Returns false and leaves the outputs alone when the resource or its value is missing. On success
// arData points into the value table, so use it before the next change to the cluster.
bool ClusterSmallImpl::getValue(unsigned short aIndex, signed char const*& arData, unsigned int& arLength) {
  if (getReferenceOrZero(mCode.toRID(aIndex)) == 0) return false;
  int position = mpResourceTable->checkIndexAndGetRealIndex(aIndex);
  int valueIndex = ResourceElementSmall::getValueIndex(mpResourceTable->getTable(), position);
  if (valueIndex == 0) return false;
  // The marker must be caught before the lookup below, since it is no index into the value table.
  if (valueIndex == SMALL_VALUE_EXTERNAL) {
    tessera_utilities::throwValueStoredExternally();
  }
  unsigned short length = 0;
  arData = mpValueTable->checkIndexAndGetRealIndex(valueIndex, length);
  arLength = length;
  return true;
}

bool ClusterSmallImpl::hasValue(unsigned short aIndex, signed char const* apData, unsigned int aLength) {
  if (getReferenceOrZero(mCode.toRID(aIndex)) == 0) return false;
  int position = mpResourceTable->checkIndexAndGetRealIndex(aIndex);
  int valueIndex = ResourceElementSmall::getValueIndex(mpResourceTable->getTable(), position);
  // Null data asks whether there is a value at all, an external one included.
  if (apData == nullptr) return valueIndex != 0;
  signed char const* data = nullptr;
  unsigned int length = 0;
  if (!getValue(aIndex, data, length)) return false;
  // The lengths are compared first, so memcmp reads no more than the aLength bytes the caller
  // supplied.
  return length == aLength && std::memcmp(data, apData, length) == 0;
}

bool ClusterSmallImpl::removeValue(unsigned short aIndex) {
  if (getReferenceOrZero(mCode.toRID(aIndex)) == 0) return false;
  int position = mpResourceTable->checkIndexAndGetRealIndex(aIndex);
  long* table = mpResourceTable->getTable();
  int valueIndex = ResourceElementSmall::getValueIndex(table, position);
  if (valueIndex == 0) return false;
  // The external marker has no slot in the value table, so there is nothing to release for it.
  if (valueIndex != SMALL_VALUE_EXTERNAL) mpValueTable->release(valueIndex);
  ResourceElementSmall::setValueIndex(table, position, 0);
  return true;
}

void ClusterSmallImpl::getDebugInfo(DebugInfo& arInfo) {
  mpResourceTable->getDebugInfo(arInfo, *this);
  fillTableBytes(arInfo);
}

std::ostream& ClusterSmallImpl::printResourceDetails(std::ostream& arStream, long aReference) {
  if (aReference < 0) {
    // Masking turns the negative long into the 16-bit form: -32765 becomes 0x8003, which is
    // foreign entry 3.
    arStream << "Foreign resource is " << getResourceUIDByReference(static_cast<int>(aReference & 0xFFFF)) << "."
             << std::endl;
    return arStream;
  }
  int position = mpResourceTable->checkIndexAndGetRealIndex(static_cast<int>(aReference & 0xFFFF));
  int predicateIndex = ResourceElementSmall::getPredicateIndex(mpResourceTable->getTable(), position);
  if (predicateIndex != 0) {
    arStream << "Predicate set size is " << mpPredicateTable->getPredicateSetSize(predicateIndex);
  } else {
    arStream << "No predicates";
  }
  return arStream;
}

void ClusterSmallImpl::test() {
  // The expected answer is 17 and not 13, so nextPrime does not give the very next prime; callers
  // get a larger step.
  int a = tessera_utilities::PrimeFinder::nextPrime(12);
  TESSERA_CLUSTER_ASSERT(17 == a, "17 == a");
  // INT_MAX is 2147483647, itself a prime, so it can serve as the largest one an int holds.
  int b = tessera_utilities::PrimeFinder::getLargest();
  TESSERA_CLUSTER_ASSERT(INT_MAX == b, "INT_MAX == b");
}

// ======== big ========

ClusterImpl::ClusterImpl(ClusterSupport const& arSupport, ClusterCode const& arCode, ClusterBig* apHandle)
    : ClusterTablesT(arSupport, TYPE_BIG, arCode), mpHandle(apHandle), mpMap(new ClusterMap(*mpForeignTable)) {}

// Same order as in the small content: the tables first, then the map that refers to the foreign
// table.
ClusterImpl::ClusterImpl(ClusterSupport const& arSupport, long* apLongs, int aLongCount, int* apInts, int aIntCount,
                         signed char* apBytes, int aByteCount, ClusterBig* apHandle)
    : ClusterTablesT(arSupport, TYPE_BIG, apLongs, aLongCount, apInts, aIntCount, apBytes, aByteCount),
      mpHandle(apHandle),
      mpMap(new ClusterMap(*mpForeignTable)) {}

ClusterImpl::~ClusterImpl() = default;

// Foreign lookups go by cluster, not by resource: once a cluster has an entry, an index below
// 0x4000 yields a reference whether or not that resource was seen before.
int ClusterImpl::getReferenceOrZero(unsigned short aIndex, ClusterCode const& arCode) {
  if (arCode == mCode) return (aIndex == 0 || aIndex > getNumberOfResources()) ? 0 : aIndex;
  if (mpMap->check(aIndex, arCode, true)) return 0;
  int f = mpMap->find(arCode);
  return f == 0 ? 0 : ClusterTraits::createForeignReference(f, aIndex);
}

int ClusterImpl::getReferenceOrCreateIfForeign(unsigned short aIndex, ClusterCode const& arCode) {
  if (arCode == mCode) {
    sCheckLocalIndex(aIndex, mCode);
    return aIndex;
  }
  // Throws for a Null cluster and for indexes from 0x4000 on, before an entry could be made for
  // them.
  mpMap->check(aIndex, arCode, false);
  int f = mpMap->find(arCode);
  if (f != 0) return ClusterTraits::createForeignReference(f, aIndex);
  if (aIndex < 1 || aIndex > MAX_RESOURCE_INDEX) {
    TESSERA_CLUSTER_TRACE("Illegal resource index=" << aIndex << " cluster=" << arCode);
  }
  // Reached after find gave 0, which create relies on to avoid duplicates. aIndex is stored with
  // the entry, but later references to the same cluster carry their own index.
  f = mpMap->create(arCode, aIndex);
  return ClusterTraits::createForeignReference(f, aIndex);
}

// The sign tells the kind: 0 is none, positive is local, negative is foreign with the foreign
// index in the low 16 bits. The stored resource index is read for the trace alone and does not
// affect the result.
ClusterCode ClusterImpl::getClusterIdByResourceIndex(int aReference) const {
  if (aReference == 0) return ClusterCode::Null;
  if (aReference > 0) return mCode;
  int f = aReference & 0xFFFF;
  int index = mpForeignTable->getResourceIndex(f);
  if (index < 1 || index > MAX_RESOURCE_INDEX) {
    TESSERA_CLUSTER_TRACE("Illegal resource index=" << index << " cluster=" << mpForeignTable->getCode(f));
  }
  return mpForeignTable->getCode(f);
}

bool ClusterImpl::addRelation(unsigned short aSubject, unsigned short aPredicate,
                              ClusterCode const& arPredicateCluster, unsigned short aObject,
                              ClusterCode const& arObjectCluster) {
  // There is no larger layout to fall back on here, so exceptions from the map and the tables
  // reach the caller, unlike in the small content.
  int predicate = getReferenceOrCreateIfForeign(aPredicate, arPredicateCluster);
  int object = getReferenceOrCreateIfForeign(aObject, arObjectCluster);
  return addRelationInternal(aSubject, predicate, object, completeTypeOf(aPredicate, arPredicateCluster));
}

bool ClusterImpl::addRelationInternal(int aSubject, int aPredicate, int aObject, int aType) {
  int position = mpResourceTable->checkIndexAndGetRealIndex(aSubject);
  // The return codes are the same as in the small content, but the references are full ints
  // instead of unsigned shorts.
  int r = ResourceElement::addStatement(mpResourceTable->getTable(), position, aPredicate, aObject, *mpPredicateTable,
                                        *mpObjectTable, aType, *mpCompleteTable);
  if (r == 0) return true;
  if (r < 0) return false;
  int n = mpPredicateTable->addPredicate(r, aPredicate, aObject, *mpObjectTable);
  if (n == 0) return false;
  // The set has moved, so the resource must be pointed at its new place, or later reads would use
  // the old one.
  if (n != r) ResourceElement::setPredicateIndex(mpResourceTable->getTable(), position, n);
  return true;
}

bool ClusterImpl::removeRelation(unsigned short aSubject, unsigned short aPredicate,
                                 ClusterCode const& arPredicateCluster, unsigned short aObject,
                                 ClusterCode const& arObjectCluster) {
  // An unknown subject gives 0 and ends the call here, before removeRelationInternal works out its
  // table position.
  int subject = getReferenceOrZero(aSubject, mCode);
  if (subject == 0) return false;
  int predicate = getReferenceOrZero(aPredicate, arPredicateCluster);
  if (predicate == 0) return false;
  int object = getReferenceOrZero(aObject, arObjectCluster);
  if (object == 0) return false;
  return removeRelationInternal(aSubject, predicate, object, completeTypeOf(aPredicate, arPredicateCluster));
}

bool ClusterImpl::removeRelationInternal(int aSubject, int aPredicate, int aObject, int aType) {
  int position = mpResourceTable->checkIndexAndGetRealIndex(aSubject);
  int predicateIndex = ResourceElement::getPredicateIndex(mpResourceTable->getTable(), position);
  // As in the small content, a non-zero type or a missing predicate set means that the predicate
  // table does not hold the statement.
  if (predicateIndex == 0 || aType != 0) {
    return mpResourceTable->removeStatementFromCache(static_cast<unsigned short>(aSubject), aPredicate, aObject, aType,
                                                     *mpCompleteTable);
  }
  int r = mpPredicateTable->removePredicate(predicateIndex, aPredicate, aObject, *mpObjectTable);
  if (r == 0) return false;
  if (r == 2 && mpPredicateTable->getPredicateSetSize(predicateIndex) == 0) {
    // Index 0 unlinks the emptied set, so that the resource counts as having no predicates.
    ResourceElement::setPredicateIndex(mpResourceTable->getTable(), position, 0);
  }
  mpResourceTable->removeStatement(static_cast<unsigned short>(aSubject), aPredicate, aObject, 0, *this);
  return true;
}

void ClusterImpl::createResource(unsigned short aIndex) {
  sCheckNewResource(aIndex);
  mpResourceTable->createResource(aIndex);
}

void ClusterImpl::setValue(unsigned short aIndex, signed char const* apData, unsigned int aLength) {
  int position = mpResourceTable->checkIndexAndGetRealIndex(aIndex);
  // As in the small content, -1 stands for a length that int cannot hold.
  int length = aLength > static_cast<unsigned int>(INT_MAX) ? -1 : static_cast<int>(aLength);
  ResourceElement::setValue(*mpValueTable, mpResourceTable->getTable(), position, apData, length);
}

void ClusterImpl::setValueEx(unsigned short aIndex) {
  int position = mpResourceTable->checkIndexAndGetRealIndex(aIndex);
  // The second word of the element describes the value: 0 for none, -1 for one that is kept
  // elsewhere.
  mpResourceTable->getTable()[position + 1] = -1;
}

bool ClusterImpl::getValue(unsigned short aIndex, signed char const*& arData, unsigned int& arLength) {
  // The existence test comes first, so a missing resource gives false and does not reach the index
  // check of the table.
  if (getReferenceOrZero(aIndex, mCode) == 0) return false;
  int position = mpResourceTable->checkIndexAndGetRealIndex(aIndex);
  return ResourceElement::getValue(*mpValueTable, mpResourceTable->getTable(), position, arData, arLength);
}

bool ClusterImpl::hasValue(unsigned short aIndex, signed char const* apData, unsigned int aLength) {
  if (getReferenceOrZero(aIndex, mCode) == 0) return false;
  int position = mpResourceTable->checkIndexAndGetRealIndex(aIndex);
  // A non-zero word is enough, so the mark -1 of an external value counts as a value too.
  if (apData == nullptr) return mpResourceTable->getTable()[position + 1] != 0;
  return ResourceElement::hasValue(*mpValueTable, mpResourceTable->getTable(), position, apData,
                                   static_cast<int>(aLength));
}

bool ClusterImpl::removeValue(unsigned short aIndex) {
  if (getReferenceOrZero(aIndex, mCode) == 0) return false;
  int position = mpResourceTable->checkIndexAndGetRealIndex(aIndex);
  return ResourceElement::removeValue(*mpValueTable, mpResourceTable->getTable(), position);
}

void ClusterImpl::getDebugInfo(DebugInfo& arInfo) {
  mpResourceTable->getDebugInfo(arInfo, *this);
  fillTableBytes(arInfo);
}

std::ostream& ClusterImpl::printResourceDetails(std::ostream& arStream, long aReference) {
  if (aReference < 0) {
    // The reference is passed whole, not masked as in the small content, because
    // getClusterIdByResourceIndex needs its sign.
    arStream << "Foreign cluster is " << getClusterIdByResourceIndex(static_cast<int>(aReference)) << std::endl;
    return arStream;
  }
  int position = mpResourceTable->checkIndexAndGetRealIndex(static_cast<int>(aReference & 0xFFFF));
  int predicateIndex = ResourceElement::getPredicateIndex(mpResourceTable->getTable(), position);
  if (predicateIndex != 0) {
    int size = mpPredicateTable->getPredicateSetSize(predicateIndex);
    // The predicates are listed ahead of the size line; an empty set prints just its size.
    if (size > 0) mpResourceTable->printPredicates(arStream, predicateIndex, *this);
    arStream << "Predicate set size is " << size;
  } else {
    arStream << "No predicates";
  }
  return arStream;
}

}  // namespace tessera_cluster
