/*
 * Stores references to resources of other clusters as triples of longs and finds them again
 * through hash maps. The table is the lasting form; a map is built from it on first use and then
 * extended together with it, so an entry appended behind the map's back would be missed by
 * lookups. ClusterMapSmall keys on cluster and resource index, ClusterMap on the cluster alone.
 * Foreign indexes start at 1, which leaves 0 free to mean no entry.
 */
#include "com/common_cluster_foreign_table.h"

#include <cstring>

namespace tessera_cluster {

// Entry f takes three longs from 3 * f - 2 + mOffset. With mOffset at -1, entry 1 starts at 0 and
// entry 2 at 3.
int ForeignTable::checkIndexAndGetRealIndex(int aForeignIndex) const {
  TESSERA_CLUSTER_ASSERT(aForeignIndex > 0, "foreignIndex > 0");
  TESSERA_CLUSTER_ASSERT(aForeignIndex <= getTableCount(), "foreignIndex <= getTableCount()");
  return 3 * aForeignIndex - 2 + mOffset;
}

int ForeignTable::copyTable(long* apTarget, int aCapacity, int aPosition) const {
  int size = mHeader.getSize();
  if (size < 0) {
    TESSERA_THROW(IllegalArgumentException, "Illgal table size " << size);
  }
  if (mHeader.getCapacity() < size) {
    TESSERA_THROW(ThrowException, "ForeignTable overflow.");
  }
  (void)aCapacity;
  // Table data starts one past mOffset, and the target needs room for size longs from aPosition
  // on. An empty table skips memcpy, which must not be given a null pointer even for zero bytes.
  if (size > 0) std::memcpy(apTarget + aPosition, mpTable + mOffset + 1, sizeof(long) * size);
  return size;
}

int ForeignTable::appendEntry(ClusterCode const& arCode, int aResourceIndex) {
  int index = createNewElement(3);
  int p = index + mOffset;
  mpTable[p] = arCode.getFirst();
  mpTable[p + 1] = arCode.getSecond();
  mpTable[p + 2] = static_cast<short>(aResourceIndex);
  // Extra word 0 counts the entries, and the raised count doubles as the new foreign index: after
  // 4 entries this returns 5.
  int count = getExtra(0) + 1;
  setExtra(0, count);
  return count;
}

ClusterCode ForeignTable::getCode(int aForeignIndex) const {
  int p = checkIndexAndGetRealIndex(aForeignIndex);
  return ClusterCode(mpTable[p], mpTable[p + 1]);
}

int ForeignTable::getResourceIndex(int aForeignIndex) const {
  int p = checkIndexAndGetRealIndex(aForeignIndex);
  return static_cast<int>(mpTable[p + 2]);
}

namespace {

// Scans until the expected number of entries is seen. An all-zero triple is passed over but still
// uses up its foreign index. The caller owns the returned map.
template <class Map, class KeyOf>
Map* sBuildMap(ForeignTable const& arTable, KeyOf aKeyOf) {
  std::unique_ptr<Map> map(new Map());
  int expected = arTable.getExtra(0);
  int count = arTable.getTableCount();
  long const* table = arTable.getTable();
  int seen = 0;
  // Entries must lie inside the table's size.
  int entries = arTable.getTableSize() / 3;
  if (count > entries) count = entries;
  for (int f = 1; seen < expected && f <= count; ++f) {
    int p = 3 * f - 2 + arTable.getOffset();
    if (table[p] == 0 && table[p + 1] == 0 && table[p + 2] == 0) continue;
    map->emplace(aKeyOf(table + p), f);
    ++seen;
  }
  // Catches missing entries and duplicate keys alike: emplace ignores a repeated key while seen
  // still counts it, so keys A, B, A give a map of 2 against 3 expected.
  if (static_cast<int>(map->size()) != expected) {
    TESSERA_THROW(ThrowException, "Foreign table has been corrupted.");
  }
  return map.release();
}

}  // namespace

ForeignTable::ClusterCodeMap* ForeignTable::getHashMap() const {
  return sBuildMap<ClusterCodeMap>(*this, [](long const* apEntry) { return ClusterCode(apEntry[0], apEntry[1]); });
}

ForeignTable::ResourceUIDMap* ForeignTable::getHashMap2() const {
  return sBuildMap<ResourceUIDMap>(*this, [](long const* apEntry) {
    return ResourceUID(ClusterCode(apEntry[0], apEntry[1]), static_cast<short>(apEntry[2]));
  });
}

void ClusterMapSmall::build() {
  if (!mpMap) mpMap.reset(mrTable.getHashMap2());
}

int ClusterMapSmall::getForeignReferenceOrZero(ResourceUID const& arId) {
  // The unsigned cast lets one test refuse negative indexes too: -1 becomes 65535.
  if (static_cast<unsigned short>(arId.getIndex()) >= 0x4000 || arId.asCID() == ClusterCode::Null) return 0;
  build();
  auto it = mpMap->find(arId);
  if (it == mpMap->end()) {
    TESSERA_THROW(ThrowException, "Missing foreign reference.");
  }
  return it->second != 0 ? ClusterTraitsSmall::makeForeignRef(static_cast<unsigned short>(it->second)) : 0;
}

int ClusterMapSmall::getForeignReferenceOrCreateByResourceIndex(ResourceUID const& arId) {
  if (static_cast<unsigned short>(arId.getIndex()) >= 0x4000 || arId.asCID() == ClusterCode::Null) {
    TESSERA_THROW(ThrowException, "Illegal resource. resource=" << arId << ".");
  }
  build();
  auto it = mpMap->find(arId);
  if (it != mpMap->end()) return ClusterTraitsSmall::makeForeignRef(static_cast<unsigned short>(it->second));
  int count = mrTable.getExtra(0);
  // Tested before anything is appended. ClusterSmallImpl::addRelation catches the exception and
  // converts the cluster to the big layout.
  if (count > FOREIGN_INDEX_MAX - 1) {
    TESSERA_THROW(OutOfSpaceException, "Out of space for foreign resources. limit=" << count << " resource=" << arId);
  }
  int index = mrTable.appendEntry(arId.asCID(), arId.getIndex());
  mpMap->emplace(arId, index);
  return ClusterTraitsSmall::makeForeignRef(static_cast<unsigned short>(index));
}

void ClusterMap::build() {
  if (!mpMap) mpMap.reset(mrTable.getHashMap());
}

// True means that no reference can exist and the caller should use 0. False means that the pair is
// usable and the map is built. With aAllowZero off, a bad pair throws instead.
bool ClusterMap::check(unsigned short aResourceIndex, ClusterCode const& arCode, bool aAllowZero) {
  if (aResourceIndex < 0x4000) {
    if (arCode != ClusterCode::Null) {
      build();
      return false;
    }
    if (aAllowZero) return true;
    TESSERA_THROW(ThrowException, "Illegal cluster. cluster=" << arCode << ".");
  }
  if (aAllowZero) return true;
  TESSERA_THROW(ThrowException, "Illegal resource. cluster=" << arCode << " index=" << aResourceIndex << ".");
}

int ClusterMap::find(ClusterCode const& arCode) {
  build();
  auto it = mpMap->find(arCode);
  return it == mpMap->end() ? 0 : it->second;
}

// Call it after find has returned 0: a second entry for the same cluster would make a later
// getHashMap throw.
int ClusterMap::create(ClusterCode const& arCode, unsigned short aResourceIndex) {
  build();
  int count = mrTable.getExtra(0);
  // Refused before the entry is appended, so the table and the map stay in step.
  if (count >= BIG_FOREIGN_INDEX_MAX) {
    TESSERA_THROW(ThrowException, "Illegal foreign index " << count + 1);
  }
  int index = mrTable.appendEntry(arCode, aResourceIndex);
  mpMap->emplace(arCode, index);
  return index;
}

bool ClusterBase::isBig(int aLongCount, long const* apLongs) {
  TESSERA_CLUSTER_ASSERT(0 != apLongs, "0 != longs");
  TESSERA_CLUSTER_ASSERT(aLongCount >= LONG_HEADER_SIZE, "lsize >= LONG_HEADER_SIZE");
  TESSERA_CLUSTER_ASSERT(apLongs[TYPE_OFFSET] == 0 || apLongs[TYPE_OFFSET] == -1,
                         "longs[TYPE_OFFSET] == 0 || longs[TYPE_OFFSET] == -1");
  TESSERA_CLUSTER_ASSERT(apLongs[VERSION_OFFSET] == VERSION_NUMBER, "longs[VERSION_OFFSET] == VERSION_NUMBER");
  return apLongs[TYPE_OFFSET] == 0;
}

ClusterCode ClusterBase::getClusterCode(int aLongCount, long const* apLongs) {
  if (aLongCount <= 6) {
    TESSERA_THROW(IllegalClusterException, "Illegal long table size=" << aLongCount << ", min=" << 7);
  }
  return ClusterCode(apLongs[2], apLongs[3]);
}

// Refuses just Null; Reserved and Builtin pass. The result refers to the argument, so it lives no
// longer than that.
ClusterCode const& ClusterBase::checkClusterCode(ClusterCode const& arCode) {
  if (arCode == ClusterCode::Null) {
    TESSERA_THROW(IllegalArgumentException, "Illegal cluster. cluster=" << arCode);
  }
  return arCode;
}

}  // namespace tessera_cluster
