/*
 * Checks the long-to-int hash map against its sizing rules and against a standard map under random
 * load. A small subclass reads the table's protected counters, so that growth, compaction after
 * removals and the reuse of removed slots can be seen as changes of capacity, size limit and free
 * slots.
 */
#include "com/common_hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <unordered_map>

using namespace tessera_utilities;

namespace {

// Exposes the table's bookkeeping to the tests.
class InspectableMap : public TLongIntHashMap {
public:
  explicit InspectableMap(int aInitialCapacity) : TLongIntHashMap(aInitialCapacity) {}
  int maxSize() const { return mMaxSize; }
  int freeSlots() const { return mFree; }
  int removesBeforeCompaction() const { return mAutoCompactRemovesRemaining; }
};

}  // namespace

TEST(Hash, LongIntHashMapStartsWith23Slots) {
  LongIntHashMap map;
  EXPECT_EQ(map.capacity(), 23);
  EXPECT_EQ(map.size(), 0);
  EXPECT_EQ(map.get(5), 0);
  map.put(5, 50);
  map.put(-5, -50);
  map.put(5, 55);
  EXPECT_EQ(map.size(), 2);
  EXPECT_EQ(map.get(5), 55);
  EXPECT_EQ(map.get(-5), -50);
  map.clear();
  EXPECT_EQ(map.size(), 0);
  EXPECT_EQ(map.get(5), 0);
}

TEST(Hash, SetUpFollowsTheLoadFactor) {
  InspectableMap map(20);
  EXPECT_EQ(map.capacity(), 23);
  // The limit is half the capacity rounded down, 23 / 2 = 11, while the ten removals match half of
  // the requested 20.
  EXPECT_EQ(map.maxSize(), 11);
  EXPECT_EQ(map.freeSlots(), 23);
  EXPECT_EQ(map.removesBeforeCompaction(), 10);
}

TEST(Hash, GrowsToTheNextPrimeOfTwiceTheCapacity) {
  InspectableMap map(20);
  for (unsigned long k = 1; k <= 11; ++k) map.put(k, int(k));
  EXPECT_EQ(map.capacity(), 23);
  // The twelfth entry passes the limit of 11: twice 23 is 46, and the next prime is 47.
  map.put(12, 12);
  EXPECT_EQ(map.capacity(), 47);
  EXPECT_EQ(map.maxSize(), 23);
  for (unsigned long k = 1; k <= 12; ++k) EXPECT_EQ(map.get(k), int(k));
}

TEST(Hash, RemovalsCompactTheTable) {
  InspectableMap map(20);
  for (unsigned long k = 1; k <= 11; ++k) map.put(k * 1000, int(k));
  for (unsigned long k = 1; k <= 9; ++k) EXPECT_EQ(map.remove(k * 1000), int(k));
  EXPECT_EQ(map.capacity(), 23);
  // The tenth removal compacts: one entry left, capacity nextPrime(ceil(1 / 0.5) + 1).
  map.remove(10000);
  EXPECT_EQ(map.size(), 1);
  EXPECT_EQ(map.capacity(), 3);
  EXPECT_EQ(map.get(11000), 11);
  EXPECT_EQ(map.remove(1), 0);
}

TEST(Hash, HashCodeFoldsTheHighWord) {
  TLongHashingStrategy strategy;
  // The two 32-bit halves are xored and multiplied by 31: 5 gives 155, equal halves cancel to 0,
  // and all ones over zeros gives -1 * 31.
  EXPECT_EQ(strategy.computeHashCode(5), 155);
  EXPECT_EQ(strategy.computeHashCode(0x100000001ul), 0);
  EXPECT_EQ(strategy.computeHashCode(0xFFFFFFFF00000000ul), -31);
}

TEST(Hash, AgreesWithAStandardMapUnderChurn) {
  InspectableMap map(3);
  std::unordered_map<unsigned long, int> model;
  std::uint64_t x = 12345;
  for (int step = 0; step < 200000; ++step) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Both halves of the key are equal, so every key hashes to 0 and the keys can be told apart
    // only by probing.
    unsigned long key = (x % 500) * 0x100000001ul;
    int value = int(x >> 40);
    switch (x % 3) {
      case 0:
      case 1:
        // put answers the previous value, or 0 for a new key, so the model is compared before it
        // is updated.
        ASSERT_EQ(map.put(key, value), model.count(key) ? model[key] : 0);
        model[key] = value;
        break;
      default:
        ASSERT_EQ(map.remove(key), model.count(key) ? model[key] : 0);
        model.erase(key);
    }
    ASSERT_EQ(map.size(), int(model.size()));
    ASSERT_GT(map.freeSlots(), 0);
  }
  for (auto const& entry : model) EXPECT_EQ(map.get(entry.first), entry.second);
}

TEST(Hash, RemovedSlotsAreReclaimedWithoutCompaction) {
  InspectableMap map(20);
  map.tempDisableAutoCompaction();
  // Every put takes a fresh slot until none is free; then the table is rehashed in place.
  for (unsigned long k = 1; k <= 100; ++k) {
    map.put(k, 1);
    map.remove(k);
    ASSERT_GT(map.freeSlots(), 0);
  }
  EXPECT_EQ(map.size(), 0);
  EXPECT_EQ(map.capacity(), 23);
}
