// Rewrites of a hash map's table and of a cluster change set, killed part way.

#include <set>

#include "com/common_cluster_change_set.h"
#include "loc/local_hash_map.h"
#include "loc/local_record_blob.h"
#include "loc/local_record_cluster_change_set.h"
#include "local_crash_point.h"
#include "local_record_test_fixture.h"

using namespace local_test;
using namespace local_management;
using tessera_cluster::ClusterCode;

namespace {

using RecordCrashes = RecordTest;

// A map whose head lies in the page space, so that a child's changes reach the parent.
struct StoredMap {
  ProxyT<BlobRecord> head;
  HashMapRecord* pMap;
};

StoredMap storedMap(AllocatorTraitsI& arAllocator) {
  StoredMap stored{BlobRecord::newBlobRecord(arAllocator, sizeof(HashMapRecord), nullptr), nullptr};
  stored.pMap = new (const_cast<char*>(stored.head->getData())) HashMapRecord();
  return stored;
}

// Every key the map holds is found with its value, none is there twice, and the size agrees.
void expectWhole(HashMapRecord const& arMap, std::set<std::int64_t> const& arKeys) {
  ProxyTableT<HashTable> table(arMap.getTableAddress());
  EXPECT_EQ("", failureText([&] { arMap.debugCheckTable(table.getPointer(), arMap.getCapacity()); }));
  int held = 0;
  for (std::int32_t slot = 0; slot < arMap.getCapacity(); ++slot) {
    held += table.getPointer()[slot].key > 0 ? 1 : 0;
  }
  EXPECT_EQ(static_cast<int>(arKeys.size()), held);
  EXPECT_EQ(static_cast<int>(arKeys.size()), arMap.getSize());
  int found = 0;
  for (std::int64_t key : arKeys) {
    found += 3 * key == arMap.getValue(key) ? 1 : 0;
  }
  EXPECT_EQ(static_cast<int>(arKeys.size()), found);
}

// The removal that compacts the table is killed at 10 % to 90 % of any rewrite of the live
// table: the map must come out whole, since the new table is built elsewhere.
TEST_F(RecordCrashes, CompactionKilledPartWayLeavesTheMapWhole) {
  for (double const fraction : {0.1, 0.5, 0.9}) {
    StoredMap stored = storedMap(mAllocator);
    HashMapRecord& map = *stored.pMap;
    // Scattered keys, so that probe chains cross and a rebuilt table differs from the old one.
    std::vector<std::int64_t> order;
    std::set<std::int64_t> keys;
    std::uint64_t seed = 99;
    while (keys.size() < 6000) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      std::int64_t const key = static_cast<std::int64_t>(seed >> 24) | 1;
      if (keys.insert(key).second) {
        map.setValue(key, 3 * key, mAllocator);
        order.push_back(key);
      }
    }
    // Remove keys until one more removal compacts; that last one lies in the first tenth of the table.
    ProxyTableT<HashTable> live(map.getTableAddress());
    std::int32_t const capacity = map.getCapacity();
    std::int64_t last = 0;
    for (auto it = order.rbegin(); it != order.rend() && 0 == last; ++it) {
      std::int64_t const key = *it;
      bool const early = map.getIndexOrMinusOne(key, live.getPointer()) < capacity / 10;
      bool const due = map.getCapacity() - map.getFreeCount() - map.getSize() == map.getCompactLimit();
      if (early && due) {
        last = key;
      } else if (!early && !due) {
        ASSERT_TRUE(map.removeValue(key, mAllocator));
        keys.erase(key);
      }
    }
    ASSERT_NE(0, last);
    ASSERT_EQ(map.getTableAddress(), live.getIndex());
    ChildEnd const end = runUntilWriteInto(live.getPointer(), capacity * sizeof(HashTable), fraction,
                                           [&] { map.removeValue(last, mAllocator); });
    EXPECT_EQ(ChildEnd::Finished, end) << fraction;
    keys.erase(last);
    expectWhole(map, keys);
    EXPECT_NE(live.getIndex(), map.getTableAddress());
  }
}

std::unique_ptr<tessera_cluster::ClusterChangeSetI> changeSetWithValue(ClusterCode const& arCode, std::size_t aSize,
                                                                       std::uint32_t aSeed) {
  auto changeSet = tessera_cluster::Factory::newClusterChangeSet(arCode, 1);
  changeSet->createResource(1);
  std::vector<signed char> value(aSize);
  for (std::size_t i = 0; i < aSize; ++i) {
    aSeed = aSeed * 1103515245u + 12345u;  // incompressible bytes
    value[i] = static_cast<signed char>(aSeed >> 24);
  }
  changeSet->setValue(1, value.data(), static_cast<unsigned int>(value.size()));
  return changeSet;
}

std::vector<signed char> dataOf(tessera_cluster::ClusterChangeSetI const& arChangeSet) {
  signed char* pBytes = nullptr;
  unsigned int const size = arChangeSet.getData(pBytes);
  std::vector<signed char> bytes(pBytes, pBytes + size);
  delete[] pBytes;
  return bytes;
}

// Storing a smaller change set for a cluster, killed at 10 % to 90 % of any rewrite of the old
// record's image: the old record must still load as the old change set.
TEST_F(RecordCrashes, StoringAChangeSetKilledPartWayLeavesTheOldRecordWhole) {
  ClusterCode const code(0x77, 0x88);
  auto const first = changeSetWithValue(code, 60000, 1);
  auto const second = changeSetWithValue(code, 50000, 2);
  for (double const fraction : {0.1, 0.5, 0.9}) {
    ProxyT<ClusterChangeSetRecord> old = ClusterChangeSetRecord::newClusterChangeSetPtr(mAllocator, 0x60000, *first);
    ChildEnd const end = runUntilWriteInto(old->getImage(), old->mSize - ClusterChangeSetRecord::HEAD_SIZE, fraction, [&] {
      ClusterChangeSetRecord::reallocClusterChangeSetPtr(mAllocator, old, *second);
    });
    EXPECT_EQ(ChildEnd::Finished, end) << fraction;
    EXPECT_EQ(dataOf(*first), dataOf(*ClusterChangeSetRecord::loadClusterChangeSet(old))) << fraction;
  }
}

}  // namespace
