// Serialises a cluster's tables into fresh, compact long, int and byte arrays.

#include <cstring>
#include <memory>

#include "com/common_cluster_impl.h"

namespace tessera_cluster {

namespace {

// Assertion texts for the two variants of sBuild. The checks themselves are shared; only the
// wording that sAssert puts into the exception differs.
template <bool SMALL>
struct BuildTexts;

template <>
struct BuildTexts<true> {
  static constexpr char const* resourceSize = "mpClusterSmallImpl->mpResourceTable->getHeader().getSize() == rt";
  static constexpr char const* foreignSize = "mpClusterSmallImpl->mpForeignTable->getHeader().getSize() == ft";
  static constexpr char const* elementSize = "0 == rt % ResourceElementSmall::getSizeOf()";
  static constexpr char const* byteCapacity = "byteCurrent == mpClusterSmallImpl->mpValueTable->getTableCapacity()";
};

template <>
struct BuildTexts<false> {
  static constexpr char const* resourceSize = "mpClusterImpl->mpResourceTable->getHeader().getSize() == rt";
  static constexpr char const* foreignSize = "mpClusterImpl->mpForeignTable->getHeader().getSize() == ft";
  static constexpr char const* elementSize = "0 == rt % ResourceElement::getSizeOf()";
  static constexpr char const* byteCapacity = "byteCurrent == mpClusterImpl->mpValueTable->getTableCapacity()";
};

void sAssert(bool aCondition, char const* apText) {
  if (!aCondition) {
    TESSERA_THROW(AssertException, apText << " does not hold.");
  }
}

// Small builds refuse a table that would grow.
void sCheckNotBigger(bool aSmall, char const* apTable, int aNew, int aOld) {
  if (aSmall && aNew > aOld) {
    TESSERA_THROW(ThrowException,
                  apTable << " table copy failed. New size=" << aNew << " bigger than old size=" << aOld << ".");
  }
}

// Copies one small value with its prefix; the new byte position.
int sCopyValue(ClusterSmallImpl& arCluster, long* apElement, signed char* apBytes, int aCurrent, int aSize) {
  long* table = apElement;
  int valueIndex = ResourceElementSmall::getValueIndex(table, 0);
  // With either of these indexes nothing is copied, and the element keeps its index as it is.
  if (valueIndex == 0 || valueIndex == SMALL_VALUE_EXTERNAL) return aCurrent;
  unsigned short length = 0;
  signed char const* data = arCluster.mpValueTable->checkIndexAndGetRealIndex(valueIndex, length);
  int stored = ValueTableSmall::storedSize(length);
  // Widened to long so that the sum cannot wrap before it is compared with the room in the new
  // array.
  if (static_cast<long>(aCurrent) + stored > aSize) {
    TESSERA_THROW(ThrowException, "Overflow, can't copy value index=" << valueIndex);
  }
  // data points behind the length prefix, and stored - length is the size of that prefix, so
  // stepping back by it copies prefix and value in one go.
  std::memcpy(apBytes + aCurrent, data - (stored - length), stored);
  // Indexes are 1-based, which keeps 0 free for "no value". The first value is written at byte 0
  // and gets index 1; sBuild later installs the array with base -1, so index 1 leads back to byte
  // 0.
  ResourceElementSmall::setValueIndex(table, 0, aCurrent + 1);
  return aCurrent + stored;
}

// Copies one big value; the new byte position.
int sCopyValue(ClusterImpl& arCluster, long* apElement, signed char* apBytes, int aCurrent, int aSize) {
  // The second long of an element packs the value index into the upper 32 bits and the length into
  // the lower 32. Index 5 with length 3 is 0x0000000500000003.
  long word = apElement[1];
  int index = static_cast<int>(static_cast<unsigned long>(word) >> 32);
  if (word == 0 || word == -1 || index == 0) return aCurrent;
  int length = static_cast<int>(word);
  // The lower half is read as a signed int, so a set bit 31 shows up as a negative length and is
  // refused before it reaches memcpy.
  if (length < 0) {
    TESSERA_THROW(IllegalArgumentException, "Illgal table size " << word);
  }
  int position = arCluster.mpValueTable->checkIndexAndGetRealIndex(index, length);
  sAssert(static_cast<long>(aCurrent) + length <= aSize, "byteCurrent <= b_size");
  if (length > 0) std::memcpy(apBytes + aCurrent, arCluster.mpValueTable->getTable() + position, length);
  // Repacks the word with the new 1-based index. With aCurrent 10 and length 4 it holds index 11
  // and length 4, and the next value starts at 14. A zero-length value also gets a new index but
  // takes no bytes.
  apElement[1] = static_cast<long>((static_cast<unsigned long>(static_cast<unsigned int>(aCurrent + 1)) << 32) |
                                   static_cast<unsigned int>(length));
  return aCurrent + length;
}

// Returns the complete set index, or 0 when there is no set to copy. Only 1 to 0xFFFF count as an
// index: 7 gives 7, while 0x10007 gives 0.
int sCompleteSet(ClusterSmallImpl const&, long const* apElement) {
  int field = ResourceElementSmall::getComplete(apElement, 0);
  return (field != 0 && (field >> 16) == 0) ? field : 0;
}
// The big form accepts 1 to 0x3FFFFFFF, so a field with either of its top two bits set gives 0.
int sCompleteSet(ClusterImpl const&, long const* apElement) {
  unsigned int field = ResourceElement::getComplete(apElement, 0);
  return (field >= 1 && field <= 0x3FFFFFFF) ? static_cast<int>(field) : 0;
}
// The cluster argument serves only to select the overload, which lets sBuild use one body for both
// element layouts.
void sSetCompleteSet(ClusterSmallImpl const&, long* apElement, int aIndex) {
  ResourceElementSmall::setCompleteObjectRef(apElement, 0, aIndex);
}
void sSetCompleteSet(ClusterImpl const&, long* apElement, int aIndex) {
  ResourceElement::setComplete(apElement, 0, static_cast<unsigned int>(aIndex));
}

// Rebuilds the tables in dependency order: resources first, since they hold the indexes, then
// predicate sets and values, then objects, then complete sets. Each table is switched to its new
// array only after its entries have been copied out of the old one.
template <bool SMALL, class Impl, class Element>
void sBuild(Impl& arCluster) {
  using Texts = BuildTexts<SMALL>;
  auto& resources = *arCluster.mpResourceTable;
  auto& foreign = *arCluster.mpForeignTable;
  PredicateTable& predicates = *arCluster.mpPredicateTable;
  ObjectTable& objects = *arCluster.mpObjectTable;
  CompleteTable& completes = *arCluster.mpCompleteTable;
  auto& values = *arCluster.mpValueTable;

  int rt = resources.getHeader().getSize();
  int ft = foreign.getHeader().getSize();
  int pt = predicates.getHeader().getSize();
  int ot = objects.getHeader().getSize();
  int ct = completes.getHeader().getSize();
  int vt = values.getHeader().getSize();
  // Summed as long and checked before narrowing to int. The old table sizes set the room for the
  // new arrays; the unused tail is cut off at the end.
  long iSizeLong = static_cast<long>(INT_HEADER_SIZE) + pt + ot + ct;
  if (iSizeLong > INT_MAX || static_cast<long>(LONG_HEADER_SIZE) + rt + ft > INT_MAX) {
    TESSERA_THROW(ThrowException, "Cluster too large to serialise.");
  }
  int iSize = static_cast<int>(iSizeLong);
  int longCount = LONG_HEADER_SIZE + rt + ft;

  std::unique_ptr<long[]> longs(new long[longCount]());
  std::unique_ptr<int[]> ints(new int[iSize]());
  std::unique_ptr<signed char[]> bytes(new signed char[vt > 0 ? vt : 1]());
  try {
    // 1-3: long array with the resource and foreign tables.
    longs[TYPE_OFFSET] = arCluster.mType;
    longs[VERSION_OFFSET] = VERSION_NUMBER;
    longs[2] = arCluster.mCode.getFirst();
    longs[3] = arCluster.mCode.getSecond();
    sAssert(resources.getHeader().getSize() == rt, Texts::resourceSize);
    resources.copyTable(longs.get(), longCount, LONG_HEADER_SIZE);
    resources.getHeader().setCapacity(rt);
    // The base is one below the first element because table indexes start at 1.
    resources.setNewTable(longs.get(), LONG_HEADER_SIZE - 1);
    sAssert(foreign.getHeader().getSize() == ft, Texts::foreignSize);
    foreign.copyTable(longs.get(), longCount, LONG_HEADER_SIZE + rt);
    foreign.getHeader().setCapacity(ft);
    foreign.setNewTable(longs.get(), LONG_HEADER_SIZE - 1 + rt);

    // 4: int and byte arrays.
    predicates.setCount(0);
    values.setCount(0);
    sAssert(0 == rt % Element::getSizeOf(), Texts::elementSize);

    // 5: predicate sets and values, resource by resource.
    int n = resources.getTableCount();
    // Fetched after setNewTable, so the index changes below go into the new long array.
    long* table = resources.getTable();
    int intCurrent = INT_HEADER_SIZE;
    int byteCurrent = 0;
    for (int i = 1; i <= n; ++i) {
      int position = resources.checkIndexAndGetRealIndex(i);
      int predicateIndex = Element::getPredicateIndex(table, position);
      if (predicateIndex != 0) {
        if (predicates.getPredicateSetSize(predicateIndex) > 0) {
          intCurrent = predicates.copyPredicateSet(predicateIndex, ints.get(), iSize, intCurrent, INT_HEADER_SIZE - 1);
          Element::setPredicateIndex(table, position, predicateIndex);
        } else {
          // An empty predicate set is not copied; clearing the reference makes the object pass
          // below skip this resource.
          Element::setPredicateIndex(table, position, 0);
        }
      }
      byteCurrent = sCopyValue(arCluster, table + position, bytes.get(), byteCurrent, vt);
    }

    // 6-7: predicate and value tables view the new arrays.
    int pt1 = intCurrent - INT_HEADER_SIZE;
    sCheckNotBigger(SMALL, "Predicate", pt1, pt);
    // Switched only after the loop, as later resources still need their predicate sets from the
    // old storage.
    predicates.setSizes(pt1);
    predicates.setNewTable(ints.get(), INT_HEADER_SIZE - 1);
    int vt1 = byteCurrent;
    sCheckNotBigger(SMALL, "Value", vt1, vt);
    values.setSizes(vt1);
    values.setNewTable(bytes.get(), -1);

    // 8: object sets behind the predicate sets.
    objects.setCount(0);
    int objectStart = intCurrent;
    for (int i = 1; i <= n; ++i) {
      int predicateIndex = Element::getPredicateIndex(table, resources.checkIndexAndGetRealIndex(i));
      if (predicateIndex != 0) {
        // Uses the index stored by the first pass, which is valid only now that the predicate
        // table views the new array. Object sets are appended at intCurrent, directly behind the
        // predicate sets.
        intCurrent = predicates.copyObjects(arCluster, predicateIndex, ints.get(), iSize, objectStart - 1, intCurrent);
      }
    }
    int ot1 = intCurrent - objectStart;
    sCheckNotBigger(SMALL, "Object", ot1, ot);
    objects.setSizes(ot1);
    objects.setNewTable(ints.get(), objectStart - 1);

    // 9: complete sets.
    completes.setCount(0);
    int completeStart = intCurrent;
    for (int i = 1; i <= n; ++i) {
      long* element = table + resources.checkIndexAndGetRealIndex(i);
      int setIndex = sCompleteSet(arCluster, element);
      if (setIndex != 0) {
        // objectStart and completeStart play the same part: copied sets are appended at
        // intCurrent, while their indexes count from the start of their own table.
        intCurrent = completes.copyCompleteSet(setIndex, ints.get(), iSize, intCurrent, completeStart - 1);
        sSetCompleteSet(arCluster, element, setIndex);
      }
    }
    int ct1 = intCurrent - completeStart;
    sCheckNotBigger(SMALL, "Complete", ct1, ct);
    completes.setSizes(ct1);
    completes.setNewTable(ints.get(), completeStart - 1);

    // 10: the header block.
    std::memcpy(ints.get(), arCluster.mHeader, sizeof(arCluster.mHeader));
    // A small build must fit table by table, a big one only in total. With pt 10 and ot 20, new
    // sizes of 12 and 17 are fine for a big cluster but refused for a small one.
    if (SMALL) {
      sAssert(pt1 <= pt, "pt1 <= pt");
      sAssert(ot1 <= ot, "ot1 <= ot");
      sAssert(ct1 <= ct, "ct1 <= ct");
      sAssert(intCurrent <= iSize, "intCurrent <= I_SIZE");
    } else {
      sAssert(intCurrent == INT_HEADER_SIZE + pt1 + ot1 + ct1, "intCurrent == INT_HEADER_SIZE + pt + ot + ct");
      sAssert(intCurrent <= iSize, "intCurrent <= i_size");
    }

    // 11-12: shrink to the used lengths.
    if (intCurrent < iSize) {
      // Only the tail is dropped, so table offsets stay valid and setNewTable needs just the new
      // pointer. If 35 ints were reserved behind the header and 28 used, 7 are cut.
      std::unique_ptr<int[]> exact(new int[intCurrent]);
      std::memcpy(exact.get(), ints.get(), sizeof(int) * intCurrent);
      predicates.setNewTable(exact.get());
      objects.setNewTable(exact.get());
      completes.setNewTable(exact.get());
      // This frees the longer array, so all three int tables must have been moved to the copy
      // first.
      ints = std::move(exact);
    }
    sAssert(byteCurrent == values.getTableCapacity(), Texts::byteCapacity);
    // With no value bytes the original allocation is kept and handed over with a count of 0.
    if (byteCurrent > 0 && byteCurrent < vt) {
      std::unique_ptr<signed char[]> exact(new signed char[byteCurrent]);
      std::memcpy(exact.get(), bytes.get(), byteCurrent);
      values.setNewTable(exact.get());
      bytes = std::move(exact);
    }

    // 13: keep the new arrays.
    arCluster.replaceArrays(longs.release(), longCount, ints.release(), intCurrent, bytes.release(), byteCurrent);
  } catch (...) {
    // Some tables may already view the new arrays: they live on with the cluster.
    arCluster.keepFailedArrays(std::move(longs), std::move(ints), std::move(bytes));
    throw;
  }
}

}  // namespace

// The true flag turns on the per-table size limits and selects the small assertion texts.
void ClusterSmallImpl::buildDataTables() { sBuild<true, ClusterSmallImpl, ResourceElementSmall>(*this); }

void ClusterImpl::buildDataTables() { sBuild<false, ClusterImpl, ResourceElement>(*this); }

}  // namespace tessera_cluster
