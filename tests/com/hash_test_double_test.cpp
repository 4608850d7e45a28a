/*
 * Exercises a hash set of ints whose counters and slots share one int vector. The tests drive it
 * through growth, explicit resizing, removal and refusal, and compare its getters with the five
 * header words at the front of the vector. The invariant behind them is that free, removed and
 * occupied slots add up to the capacity.
 */
#include "com/common_hash_test_double.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "com/common_exception.h"

using namespace tessera_utilities;

namespace {

// An empty result means that the call raised no AssertException; other exception types pass
// through and fail the test.
std::string assertText(std::function<void()> const& aCall) {
  try {
    aCall();
  } catch (AssertException const& e) {
    return e.what();
  }
  return "";
}

void expectHeader(HashTest const& arSet, int aCapacity, int aSize, int aFree) {
  EXPECT_EQ(arSet.capacity(), aCapacity);
  EXPECT_EQ(arSet.size(), aSize);
  EXPECT_EQ(arSet.freeSlots(), aFree);
  EXPECT_EQ(arSet.maxInsert(), HashTest::computeMaxInsert(aCapacity));
  EXPECT_EQ(arSet.maxRemove(), HashTest::computeMaxRemove(aCapacity));
  // The same five words at the front of the array.
  std::vector<int> const& ints = arSet.ints();
  ASSERT_EQ(ints.size(), size_t(HashTest::HEADER_SIZE + aCapacity));
  EXPECT_EQ(ints[0], aCapacity);
  EXPECT_EQ(ints[1], aSize);
  EXPECT_EQ(ints[2], aFree);
  EXPECT_EQ(ints[3], arSet.maxInsert());
  EXPECT_EQ(ints[4], arSet.maxRemove());
}

}  // namespace

TEST(HashTest, Limits) {
  struct Case {
    int capacity;
    int maxInsert;
    int maxRemove;
  };
  // The limits equal (capacity - 1) / 2 and (capacity + 1) / 2, so they add up to the capacity.
  // For 2147483647 the sum capacity + 1 would overflow an int, so that case guards how the limit
  // is computed.
  for (Case c : {Case{3, 1, 2}, Case{5, 2, 3}, Case{7, 3, 4}, Case{17, 8, 9}, Case{2147483647, 1073741823, 1073741824}}) {
    EXPECT_EQ(HashTest::computeMaxInsert(c.capacity), c.maxInsert) << c.capacity;
    EXPECT_EQ(HashTest::computeMaxRemove(c.capacity), c.maxRemove) << c.capacity;
  }
  HashTest set(7);
  expectHeader(set, 7, 0, 7);
}

TEST(HashTest, GrowsToTheNextPrimeOfTwiceTheCapacity) {
  HashTest set(7);
  for (int v = 1; v <= 3; ++v) EXPECT_TRUE(set.add(v));
  expectHeader(set, 7, 3, 4);
  // A repeated value changes no counter.
  EXPECT_FALSE(set.add(2));
  expectHeader(set, 7, 3, 4);
  EXPECT_TRUE(set.add(4));  // four inserts, three allowed: nextPrime(14)
  expectHeader(set, 17, 4, 13);
  for (int v = 1; v <= 4; ++v) EXPECT_TRUE(set.contains(v));
  EXPECT_FALSE(set.contains(5));
}

TEST(HashTest, EnsureCapacityAndCompact) {
  HashTest set(7);
  set.add(10);
  set.add(20);
  set.ensureCapacity(1);  // one insert left: enough
  expectHeader(set, 7, 2, 5);
  set.ensureCapacity(5);  // nextPrime(2 * 2 + 2 * 5 + 1) = nextPrime(15)
  expectHeader(set, 17, 2, 15);
  EXPECT_TRUE(set.removeObject(10));
  set.compact();  // nextPrime(2 * 1 + 1)
  // Rebuilding drops the slot of the removed 10, so free is 3 - 1 = 2.
  expectHeader(set, 3, 1, 2);
  EXPECT_TRUE(set.contains(20));
  EXPECT_FALSE(set.contains(10));
}

TEST(HashTest, RemovedSlotsAreRehashedInPlace) {
  HashTest set(7);
  int mostRemoved = 0;
  bool sawRehash = false;
  for (int v = 1; v <= 60; ++v) {
    ASSERT_TRUE(set.add(v));
    int before = set.removedSlots();
    ASSERT_TRUE(set.removeObject(v));
    // The earlier count is taken after the add, so a drop in removed slots can come only from a
    // rehash inside removeObject.
    sawRehash = sawRehash || set.removedSlots() < before;
    mostRemoved = std::max(mostRemoved, set.removedSlots());
    ASSERT_LE(set.removedSlots(), set.maxRemove());
    ASSERT_GT(set.freeSlots(), 0);
    ASSERT_EQ(set.capacity(), 7);
    ASSERT_EQ(set.size(), 0);
  }
  EXPECT_TRUE(sawRehash);
  // The count reaches its limit, 4 for capacity 7, and the assertion in the loop shows that it
  // does not pass it.
  EXPECT_EQ(mostRemoved, set.maxRemove());
}

TEST(HashTest, ChurnAgreesWithAModel) {
  HashTest set(3);
  std::set<int> model;
  unsigned state = 7;
  for (int round = 0; round < 4000; ++round) {
    state = state * 1103515245u + 12345u;
    int value = int((state >> 16) % 100) - 50;
    // Values run from -50 to 49; 0 and -1 are left out because add refuses them.
    if (value == 0 || value == -1) continue;
    if ((state >> 8) % 3 == 0) {
      EXPECT_EQ(set.removeObject(value), model.erase(value) == 1);
    } else {
      EXPECT_EQ(set.add(value), model.insert(value).second);
    }
    ASSERT_EQ(set.size(), int(model.size()));
    ASSERT_LE(set.size(), set.maxInsert());
    ASSERT_EQ(set.freeSlots() + set.removedSlots() + set.size(), set.capacity());
  }
  for (int v = -50; v < 50; ++v) EXPECT_EQ(set.contains(v), model.count(v) == 1) << v;
}

TEST(HashTest, Refusals) {
  // 8 is not prime, so nextPrime(8) is 11 and the check fails.
  EXPECT_EQ(assertText([] { HashTest set(8); }), "capacity == PrimeFinder::nextPrime(capacity) does not hold.");
  HashTest set(7);
  set.add(5);
  EXPECT_EQ(assertText([&] { set.rehash(10); }),
            "newCapacity == PrimeFinder::nextPrime(newCapacity) does not hold.");
  EXPECT_EQ(assertText([&] { set.add(0); }), "value != 0 && value != -1 does not hold.");
  EXPECT_EQ(assertText([&] { set.add(-1); }), "value != 0 && value != -1 does not hold.");
  EXPECT_FALSE(set.removeObject(6));
  // Nothing changed.
  expectHeader(set, 7, 1, 6);
  EXPECT_TRUE(set.contains(5));
}
