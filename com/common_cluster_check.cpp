// Consistency checks of a big cluster's tables.

#include "com/common_cluster_impl.h"

namespace tessera_cluster {

namespace {

void sFail(char const* apText) {
  TESSERA_THROW(AssertException, apText << " does not hold.");
}

}  // namespace

// Walks the sets stored back to back in the table, checks their layout and entries, and records
// where each one starts for checkSetIndex. Indexes count from 1 and mOffset turns them into array
// positions. With aPairs a slot is two ints, otherwise one.
void SetTable::checkSetTable(ClusterImpl const& arCluster, bool aPairs) const {
  if (!mpCheckIndexSet) {
    const_cast<SetTable*>(this)->mpCheckIndexSet.reset(new std::unordered_set<int>());
  }
  std::unordered_set<int>& indexes = *mpCheckIndexSet;
  indexes.clear();
  int size = mHeader.getSize();
  int const* table = mpTable;
  int stride = aPairs ? 2 : 1;
  int count = 0;
  int index = 1;
  while (index <= size) {
    int p = index + mOffset;
    ++count;
    // A negative first int marks the plain array form and holds the negated capacity; anything
    // else is read as a hash header.
    if (table[p] < 0) {
      // Widened before negation, because the smallest int has no positive counterpart.
      long capacity = -static_cast<long>(table[p]);
      // With index 1, capacity 4 and pairs, the slots fill indexes 2 to 9, so size must be at
      // least 9 and the next set starts at 10.
      if (index + capacity * stride > size) {
        TESSERA_THROW(ThrowException, "Illegal set element at index=" << index << " capacity=" << capacity);
      }
      indexes.insert(index);
      bool ended = false;
      for (long e = 0; e < capacity; ++e) {
        int q = p + 1 + static_cast<int>(e) * stride;
        if (!aPairs) {
          // Array entries are packed at the front: after the first empty slot the rest must be
          // empty too.
          if (table[q] == 0) {
            ended = true;
          } else if (ended) {
            sFail("table[p] == 0");
          } else {
            checkEntry(arCluster, table, q);
          }
        } else if (table[q] == 0) {
          if (table[q + 1] != 0) sFail("table[p+1] == 0");
          ended = true;
        } else if (ended) {
          sFail("table[p] == 0");
        } else {
          checkEntry(arCluster, table, q);
        }
      }
      index += 1 + static_cast<int>(capacity) * stride;
      continue;
    }
    // Hash form: capacity, used, free, maximum, then the slots.
    if (index + IntHash::HEADER_SIZE - 1 > size) {
      TESSERA_THROW(ThrowException, "Illegal set element at index=" << index);
    }
    int cap = table[p];
    int use = table[p + 1];
    int fre = table[p + 2];
    int max = table[p + 3];
    // Summed as long so that corrupt counts cannot overflow. For capacity 7 the maximum must be 3
    // and at most 4 slots may be used.
    if (!(static_cast<long>(cap) >= static_cast<long>(use) + fre)) sFail("table[cap] >= table[use] + table[fre]");
    if (!(max == cap >> 1)) sFail("table[max] == table[cap] >> 1");
    if (!(max + 1 >= use)) sFail("table[max]+1 >= table[use]");
    // A capacity below 3, zero included, is refused here, before any slot is read.
    if (cap < 3 || use < 0 || fre < 0 || index + IntHash::HEADER_SIZE - 1 + static_cast<long>(cap) * stride > size) {
      TESSERA_THROW(ThrowException, "Illegal set element at index=" << index << " capacity=" << cap);
    }
    // Set references name the first slot. Both forms record the index just before that slot, which
    // is why checkSetIndex looks up aIndex - 1.
    indexes.insert(index + IntHash::HEADER_SIZE - 1);
    int slots = p + IntHash::HEADER_SIZE;
    for (int s = 0; s < cap; ++s) {
      int q = slots + s * stride;
      if (intHashIsFull(table[q])) {
        checkEntry(arCluster, table, q);
      } else if (aPairs && table[q + 1] != 0) {
        sFail("table[p+1]==0");
      }
    }
    index += IntHash::HEADER_SIZE + cap * stride;
  }
  // The walk may find more sets than the header counts, but not fewer.
  if (!(mHeader.getCount() <= count)) sFail("getHeader().getCount() <= count");
}

// Accepts aIndex only if it is the first slot of a set found by the table walk. An index set that
// already exists is used as it stands, so it reflects the table at the time of that walk.
void SetTable::checkSetIndex(ClusterImpl const& arCluster, int aIndex, char const* apText) const {
  if (!mpCheckIndexSet) {
    // The matching table check fills the index set.
    if (mStride == 2) {
      // The cast relies on a stride of 2 belonging to a PredicateTable.
      static_cast<PredicateTable const*>(this)->check(arCluster);
    } else {
      checkSetTable(arCluster, false);
    }
  }
  TESSERA_CLUSTER_ASSERT(0 != mpCheckIndexSet, "0 != mpCheckIndexSet");
  // Recorded indexes are 1 or more; a corrupt index below that is not looked up (INT_MIN - 1 overflows).
  if (aIndex < 2 || mpCheckIndexSet->count(aIndex - 1) == 0) {
    TESSERA_THROW(ThrowException, apText << aIndex);
  }
}

void PredicateTable::checkEntry(ClusterImpl const& arCluster, int const* apTable, int aPosition) const {
  int predicate = apTable[aPosition];
  TESSERA_CLUSTER_ASSERT(ClusterTraits::statementIndexIsDirect(predicate),
                         "ClusterTraits::statementIndexIsDirect(table[index])");
  arCluster.checkDirectReference(predicate);
  int value = apTable[aPosition + 1];
  TESSERA_CLUSTER_ASSERT(value != 0, "table[index+1] != 0");
  // A value with bit 30 set and bit 31 clear refers to an object set: 0x40000005 means set index
  // 5. Smaller values, negative foreign ones included, are single direct references.
  if (value > 0x3FFFFFFF) {
    arCluster.checkObjectSetReference(value);
  } else {
    arCluster.checkDirectReference(value);
  }
}

void ObjectTable::checkEntry(ClusterImpl const& arCluster, int const* apTable, int aPosition) const {
  int entry = apTable[aPosition];
  // Negative entries pass this signed test too, and checkDirectReference then treats them as
  // foreign.
  if (entry < 0x40000000) {
    arCluster.checkDirectReference(entry);
    return;
  }
  TESSERA_THROW(ThrowException, "Illegal ObjectTable entry. Entry=" << entry << " index=" << aPosition);
}

void CompleteTable::checkEntry(ClusterImpl const& arCluster, int const* apTable, int aPosition) const {
  int entry = apTable[aPosition];
  unsigned int e = static_cast<unsigned int>(entry);
  // Compared unsigned so that entries with bit 31 set are accepted as well.
  if (e < 0x40000000u) {
    TESSERA_THROW(ThrowException, "Illegal CompleteTable entry type. Entry=" << entry << " index=" << aPosition);
  }
  // Bits 16 to 29 hold the resource index and the low 16 bits the foreign index, 0 meaning local.
  // 0x40050002 is resource 5 of foreign cluster 2; 0x40050000 is local resource 5.
  int resourceIndex = static_cast<int>((e >> 16) & 0x3FFF);
  if ((e & 0xFFFF) != 0) {
    arCluster.checkForeingIndex(static_cast<int>(e & 0xFFFF));
    if (resourceIndex == 0) {
      TESSERA_THROW(ThrowException, "Illegal CompleteTable foreign entry. Entry=" << entry << " index=" << aPosition);
    }
    return;
  }
  if (resourceIndex < 1 || resourceIndex > arCluster.getNumberOfResources()) {
    TESSERA_THROW(ThrowException, "Illegal CompleteTable local entry. Entry=" << entry << " index=" << aPosition);
  }
}

void ResourceTable::check(ClusterImpl const& arCluster) const {
  arCluster.checkValueInit();
  int count = getTableCount();
  for (int i = 1; i <= count; ++i) {
    long const* e = mpTable + checkIndexAndGetRealIndex(i);
    // The second long packs two ints, the value's length in the low half and its index in the high
    // half.
    long value = e[1];
    int length = static_cast<int>(value);
    int index = static_cast<int>(static_cast<unsigned long>(value) >> 32);
    if (e[0] != 0) {
      // The high half of the first long is the complete reference and the low half the predicate
      // index: 0x0000000900000005 gives complete set 9 and predicate index 5.
      unsigned int complete = static_cast<unsigned int>(static_cast<unsigned long>(e[0]) >> 32);
      if (complete != 0) {
        // Below 0x40000000 it refers to a set in the complete table; from there on it is a single
        // entry held in place, laid out as in that table.
        if (complete < 0x40000000u) {
          arCluster.checkCompleteSetReference(static_cast<int>(complete));
        } else if ((complete & 0xFFFF) != 0) {
          arCluster.checkForeingIndex(static_cast<int>(complete & 0xFFFF));
        } else {
          int resource = static_cast<int>((complete >> 16) & 0x3FFF);
          if (resource < 1 || resource > arCluster.getNumberOfResources()) {
            TESSERA_THROW(ThrowException, "Illegal resource index=" << resource);
          }
        }
      }
      int predicateIndex = static_cast<int>(e[0]);
      if (predicateIndex != 0) arCluster.checkPredicateIndex(predicateIndex);
      arCluster.checkValue(length, index);
    } else if (e[1] != 0 || e[2] != 0 || e[3] != 0) {
      arCluster.checkValue(length, index);
    }
  }
  arCluster.checkValueFini();
}

// Predicate entries refer to object sets, and resource rows to complete and predicate sets, so the
// tables referred to are checked first. The first failure throws and ends the check.
void ClusterImpl::check() const {
  mpCompleteTable->check(*this);
  mpObjectTable->check(*this);
  mpPredicateTable->check(*this);
  mpResourceTable->check(*this);
}

void ClusterImpl::checkPredicateIndex(int aIndex) const { mpPredicateTable->checkPredicateSetIndex(*this, aIndex); }

// Positive references are local resource indexes, from 1 to the number of resources. Negative ones
// carry the foreign index in the low 16 bits and the resource index in the 15 bits above.
void ClusterImpl::checkDirectReference(int aReference) const {
  if (aReference > 0x3FFFFFFF) {
    TESSERA_THROW(ThrowException, "Reference is not direct. Reference=" << aReference);
  }
  if (ClusterTraits::isFlat(aReference)) {
    TESSERA_THROW(ThrowException, "Reference is flat. Reference=" << aReference);
  }
  if (aReference >= 0) {
    if (aReference < 1 || aReference > getNumberOfResources()) {
      TESSERA_THROW(ThrowException, "Illegal local reference. Reference=" << aReference);
    }
    return;
  }
  int f = aReference & 0xFFFF;
  if (f == 0) {
    TESSERA_THROW(ThrowException, "Illegal foreign index " << 0);
  }
  if (f > mpForeignTable->getTableCount()) {
    TESSERA_THROW(ThrowException, "Illegal foreign reference. Reference=" << aReference << " foreign index=" << f);
  }
  if (((aReference >> 16) & 0x7FFF) == 0) {
    TESSERA_THROW(ThrowException, "Illegal foreign reference. Reference=" << aReference << " resource index=" << 0);
  }
}

void ClusterImpl::checkObjectSetReference(int aReference) const {
  if (aReference >= 0x40000000) {
    // Strips the marker bit, so 0x40000007 asks for set index 7.
    mpObjectTable->checkObjectSetIndex(*this, aReference & 0x3FFFFFFF);
    return;
  }
  TESSERA_THROW(ThrowException, "Illegal object set reference. Reference=" << aReference);
}

void ClusterImpl::checkForeingIndex(int aForeignIndex) const {
  if (aForeignIndex < 1 || aForeignIndex > mpForeignTable->getTableCount()) {
    TESSERA_THROW(ThrowException, "Illegal foreign index=" << aForeignIndex);
  }
}

void ClusterImpl::checkCompleteSetReference(int aReference) const {
  if (aReference > 0 && aReference < 0x40000000) {
    mpCompleteTable->checkCompleteSetIndex(*this, aReference);
    return;
  }
  TESSERA_THROW(ThrowException, "Illegal complete set reference. Reference=" << aReference);
}

}  // namespace tessera_cluster
