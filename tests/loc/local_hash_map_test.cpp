/*
 * Checks two persistent hash maps, HashMapRecord with 64-bit keys and HashMapRecord2 with
 * ClusterCode keys, through their results and through the slots of their tables. The map object
 * holds the address of a table that lies outside it, and insertions take the fixture's allocator
 * because they may have to build a new table. A removal only marks its slot, so the free count
 * tells live keys and removed markers together from empty slots. The tests use that count and the
 * table address to tell when a table was grown, compacted or left in place.
 */
#include <map>

#include "loc/local_hash_map.h"
#include "loc/local_record_blob.h"
#include "local_record_test_fixture.h"

using namespace local_test;
using local_management::HashMapRecord;
using local_management::HashMapRecord2;
using tessera_cluster::ClusterCode;

namespace {

using HashMaps = RecordTest;

// setValue returns true for a new key and false when it replaces the value of a present one, which
// leaves the size at 1. With 11 slots the map holds at most 5 keys, and one used slot leaves 10
// free.
TEST_F(HashMaps, FirstValueCreatesATableOfElevenSlots) {
  HashMapRecord map;
  EXPECT_TRUE(map.setValue(42, 1, mAllocator));
  EXPECT_EQ(11, map.getCapacity());
  EXPECT_EQ(5, map.getMaxSize());
  EXPECT_EQ(2, map.getCompactLimit());
  EXPECT_EQ(10, map.getFreeCount());
  EXPECT_GE(map.getTableAddress(), 0x20000);
  EXPECT_FALSE(map.setValue(42, 2, mAllocator));
  EXPECT_EQ(1, map.getSize());
  EXPECT_EQ(2, map.getValue(42));
  EXPECT_TRUE(map.hasValue(42));
  EXPECT_FALSE(map.hasValue(43));
}

TEST_F(HashMaps, TableGrowsFromElevenToTwentyThreeToFortySeven) {
  HashMapRecord map;
  std::vector<std::int32_t> capacities;
  std::vector<std::int64_t> tables;
  for (std::int64_t key = 1; key <= 12; ++key) {
    map.setValue(key * 1000, key, mAllocator);
    capacities.push_back(map.getCapacity());
    tables.push_back(map.getTableAddress());
  }
  // The table grows when a new key would exceed half the capacity, rounded down: the 6th key
  // exceeds 11 / 2 = 5 and the 12th exceeds 23 / 2 = 11. The new capacity is the next prime from
  // twice the old one, so 22 gives 23 and 46 gives 47.
  EXPECT_EQ(std::vector<std::int32_t>({11, 11, 11, 11, 11, 23, 23, 23, 23, 23, 23, 47}), capacities);
  EXPECT_NE(tables[4], tables[5]);
  EXPECT_EQ(tables[5], tables[10]);
  EXPECT_NE(tables[10], tables[11]);
  EXPECT_EQ(23, map.getMaxSize());
  EXPECT_EQ(11, map.getCompactLimit());
  EXPECT_EQ(47 - 12, map.getFreeCount());
  for (std::int64_t key = 1; key <= 12; ++key) {
    EXPECT_EQ(key, map.getValue(key * 1000));
  }
}

// Compaction builds a table of the same capacity in new space and leaves the old one unchanged.
TEST_F(HashMaps, ThirdRemovalCompactsIntoANewTable) {
  HashMapRecord map;
  for (std::int64_t key = 1; key <= 5; ++key) {
    map.setValue(key, key * 10, mAllocator);
  }
  std::int64_t const table = map.getTableAddress();
  EXPECT_TRUE(map.removeValue(1, mAllocator));
  EXPECT_TRUE(map.removeValue(2, mAllocator));
  EXPECT_FALSE(map.removeValue(2, mAllocator));
  EXPECT_EQ(6, map.getFreeCount());  // two removed markers stay
  EXPECT_EQ(table, map.getTableAddress());
  // Three removed markers exceed the compact limit of 2, so this removal builds the new table.
  // Only the keys 4 and 5 move into it, which leaves 11 - 2 = 9 slots free.
  EXPECT_TRUE(map.removeValue(3, mAllocator));
  EXPECT_EQ(9, map.getFreeCount());  // compacted: no removed marker left
  EXPECT_EQ(11, map.getCapacity());
  EXPECT_NE(table, map.getTableAddress());
  EXPECT_EQ(2, map.getSize());
  EXPECT_EQ(40, map.getValue(4));
  EXPECT_EQ(50, map.getValue(5));
  EXPECT_EQ(0, map.getValue(1));
  // The old table is left as the removal marked it: three removed markers and the two keys.
  local_management::ProxyTableT<local_management::HashTable> old(table);
  int removed = 0;
  int held = 0;
  for (int slot = 0; slot < 11; ++slot) {
    // A removed slot has the key -1 and a live one here a positive key, so empty slots count as
    // neither.
    removed += -1 == old.getPointer()[slot].key ? 1 : 0;
    held += old.getPointer()[slot].key > 0 ? 1 : 0;
  }
  EXPECT_EQ(3, removed);
  EXPECT_EQ(2, held);
}

// Without an allocator a removal cannot compact; the next insertion catches up.
TEST_F(HashMaps, CompactionThatARemovalLeftRunsAtTheNextInsertion) {
  HashMapRecord map;
  for (std::int64_t key = 1; key <= 5; ++key) {
    map.setValue(key, key * 10, mAllocator);
  }
  for (std::int64_t key = 1; key <= 3; ++key) {
    EXPECT_TRUE(map.removeValue(key));
  }
  EXPECT_EQ(6, map.getFreeCount());
  EXPECT_TRUE(map.setValue(9, 90, mAllocator));
  // The two keys left and the new one take 3 of 11 slots. Had the three markers stayed, at most 6
  // slots could be free.
  EXPECT_EQ(8, map.getFreeCount());
  EXPECT_EQ(3, map.getSize());
  EXPECT_EQ(90, map.getValue(9));
  EXPECT_EQ(40, map.getValue(4));
}

TEST_F(HashMaps, AbsentKeysAndMapsWithoutTable) {
  HashMapRecord map;
  // A value that no lookup would produce here, to show that a failed lookup leaves the output
  // argument untouched.
  std::int64_t value = 7;
  EXPECT_FALSE(map.getValue(5, value));
  EXPECT_EQ(7, value);
  EXPECT_EQ(0, map.getValue(5));
  HashMapRecord::Iterator iterator;
  map.getIterator(iterator);
  EXPECT_FALSE(iterator.hasCurrent());
  EXPECT_EQ("15:aIndex >= LOWEST_LEGAL_ADDRESS does not hold.", failureText([&] { map.removeValue(5); }));
  map.setValue(9, 1, mAllocator);
  EXPECT_FALSE(map.getValue(5, value));
  // Unlike the removal above, this one finds a table. It leaves a table without live keys, and the
  // iterator has to pass over the removed marker.
  map.removeValue(9);
  map.getIterator(iterator);
  EXPECT_FALSE(iterator.hasCurrent());
}

TEST_F(HashMaps, KeysThatCannotBeStoredAreRefused) {
  HashMapRecord map;
  EXPECT_EQ("15:0 != aKey does not hold.", failureText([&] { map.setValue(0, 1, mAllocator); }));
  HashMapRecord2 map2;
  for (ClusterCode const& code : {ClusterCode(0, 0), ClusterCode(0, 1), ClusterCode(0, 2)}) {
    EXPECT_EQ("15:Key::isLegal(arKey) does not hold.", failureText([&] { map2.setValue(code, 1, mAllocator); }));
  }
  EXPECT_TRUE(map2.setValue(ClusterCode(0, -1), 1, mAllocator));
}

TEST_F(HashMaps, IteratorVisitsEveryKeyOnceInSlotOrder) {
  HashMapRecord2 map;
  std::map<ClusterCode, std::int64_t> expected;
  for (int i = 1; i <= 30; ++i) {
    ClusterCode const code(i, i * 3);
    map.setValue(code, i, mAllocator);
    expected[code] = i;
  }
  // Removes the 8 keys 1, 5, up to 29 without an allocator, so the table cannot be compacted and
  // the iteration below meets their markers.
  for (int i = 1; i <= 30; i += 4) {
    map.removeValue(ClusterCode(i, i * 3));
    expected.erase(ClusterCode(i, i * 3));
  }
  std::map<ClusterCode, std::int64_t> seen;
  std::vector<ClusterCode> order;
  HashMapRecord2::Iterator iterator;
  for (map.getIterator(iterator); iterator.hasCurrent(); iterator.nextCurrent()) {
    ClusterCode code;
    std::int64_t const value = iterator.getCurrent(&code);
    // emplace reports false for a code already seen, so a key visited twice fails here and not
    // only in the comparison of the maps.
    EXPECT_TRUE(seen.emplace(code, value).second) << code;
    order.push_back(code);
  }
  EXPECT_EQ(expected, seen);
  local_management::ProxyTableT<local_management::HashTable2> table(map.getTableAddress());
  std::vector<ClusterCode> slots;
  for (std::int32_t i = 0; i < map.getCapacity(); ++i) {
    if (ClusterCode::isLegal(table.getPointer()[i].key)) {
      slots.push_back(table.getPointer()[i].key);
    }
  }
  EXPECT_EQ(slots, order);
  EXPECT_EQ("15:hasCurrent() does not hold.", failureText([&] { iterator.getCurrent(nullptr); }));
}

TEST_F(HashMaps, CollidingKeysAreFoundAfterCompaction) {
  // Equal hashes: (low xor high) is 1 for both 64-bit keys; 31 * 0 + 36 and 31 * 1 + 5 for the codes.
  HashMapRecord map;
  HashMapRecord2 map2;
  map.setValue(1, 11, mAllocator);
  map.setValue(std::int64_t(1) << 32, 22, mAllocator);
  map2.setValue(ClusterCode(0, 36), 11, mAllocator);
  map2.setValue(ClusterCode(1, 5), 22, mAllocator);
  // With the colliding pair these three keys make 5, the most that 11 slots take without growing.
  // Removing them again brings the third marker and so the compaction, which has to place both
  // colliding keys where a lookup finds them.
  for (std::int64_t key = 100; key < 103; ++key) {
    map.setValue(key, key, mAllocator);
    map2.setValue(ClusterCode(key, key), key, mAllocator);
  }
  for (std::int64_t key = 100; key < 103; ++key) {
    map.removeValue(key, mAllocator);
    map2.removeValue(ClusterCode(key, key), mAllocator);
  }
  EXPECT_EQ(9, map.getFreeCount());
  EXPECT_EQ(9, map2.getFreeCount());
  EXPECT_EQ(11, map.getValue(1));
  EXPECT_EQ(22, map.getValue(std::int64_t(1) << 32));
  EXPECT_EQ(11, map2.getValue(ClusterCode(0, 36)));
  EXPECT_EQ(22, map2.getValue(ClusterCode(1, 5)));
}

TEST_F(HashMaps, MapInARecordSurvivesARestart) {
  std::int64_t blob = 0;
  {
    local_management::ProxyT<local_management::BlobRecord> head =
        local_management::BlobRecord::newBlobRecord(mAllocator, sizeof(HashMapRecord2), nullptr);
    // Only this index is carried over the restart; the handle and the map pointer end with the
    // block, before reopen().
    blob = head.getIndex();
    HashMapRecord2* pMap = new (const_cast<char*>(head->getData())) HashMapRecord2();
    for (int i = 1; i <= 100; ++i) {
      pMap->setValue(ClusterCode(i, -i), i * i, mAllocator);
    }
  }
  reopen();
  local_management::ProxyT<local_management::BlobRecord> head(blob);
  HashMapRecord2 const* pMap = reinterpret_cast<HashMapRecord2 const*>(head->getData());
  EXPECT_EQ(100, pMap->getSize());
  // Replays the growth rule one insertion at a time: 11, 23, 47, 97, 197 and, from the 99th key
  // on, 397.
  std::int32_t capacity = 11;
  for (int size = 1; size <= 100; ++size) {
    capacity = size > capacity / 2 ? tessera_utilities::PrimeFinder::nextPrime(2 * capacity) : capacity;
  }
  EXPECT_EQ(capacity, pMap->getCapacity());
  for (int i = 1; i <= 100; ++i) {
    ASSERT_EQ(i * i, pMap->getValue(ClusterCode(i, -i)));
  }
}

}  // namespace
