/*
 * Checks an open-addressing set of positive 64-bit keys that lives in a plain array of longs, with
 * two packed header words just below a caller-chosen base. The set object is the array itself:
 * adding, growing, compacting and rehashing return the array to use from then on, taken from an
 * allocator the tests supply. A scripted run compares every header count after each step, and a
 * random run checks the counts against each other, both with std::set as the model. The remaining
 * tests pin the hash values and the refusals, which must leave the array as it was.
 */
#include "com/common_long_hash.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "com/common_exception.h"
#include "com/common_prime_finder.h"

using namespace tessera_utilities;

namespace {

// Hands out zero-filled arrays with the set at a chosen base; keeps the previous one
// alive like a table does until the caller is done with the old slots.
class VectorAllocator : public LongHash::AllocatorI {
public:
  explicit VectorAllocator(int aBase) : mBase(aBase) {}
  // The order matters: the swap moves the array in use to mPrevious without moving its elements,
  // so the caller's old pointer stays valid while keys are copied out of it. Assigning first would
  // wipe the slots still to be read. Just one older array survives, and the next call overwrites
  // it. The length includes the aBase words that precede the first slot.
  int64_t* allocateSet(int aCapacity) override {
    mPrevious.swap(mLongs);
    mLongs.assign(static_cast<size_t>(mBase + aCapacity), 0);
    ++mAllocations;
    return mLongs.data();
  }
  int getHashBase() const override { return mBase; }
  int allocations() const { return mAllocations; }

private:
  int mBase;
  int mAllocations = 0;
  std::vector<int64_t> mLongs;
  std::vector<int64_t> mPrevious;
};

// Counts expected after a step. Slots holding a removed mark are in neither size nor freeSize, so
// {7, 2, 4} means one removed slot: 7 - 2 - 4 = 1.
struct Header {
  int capacity;
  int size;
  int freeSize;
};

// Checks the two header words bit by bit.
void expectHeader(int64_t const* apLongs, int aBase, Header const& arExpected) {
  // The first word has the capacity in bits 0 to 30 and the size in bits 32 to 62, with bits 31
  // and 63 set. The second has the largest size in its upper half and the free slots in its lower
  // half. For {7, 3, 4} the largest size is 7 >> 1 = 3.
  uint64_t first = static_cast<uint64_t>(apLongs[aBase - 2]);
  uint64_t second = static_cast<uint64_t>(apLongs[aBase - 1]);
  EXPECT_EQ(first & 0x7FFFFFFFull, uint64_t(arExpected.capacity));
  EXPECT_EQ((first >> 32) & 0x7FFFFFFFull, uint64_t(arExpected.size));
  EXPECT_NE(first & (1ull << 31), 0u);
  EXPECT_NE(first & (1ull << 63), 0u);
  EXPECT_EQ(second >> 32, uint64_t(arExpected.capacity >> 1));
  EXPECT_EQ(second & 0xFFFFFFFFull, uint64_t(arExpected.freeSize));
  EXPECT_EQ(LongHash::getCapacity(apLongs, aBase), arExpected.capacity);
  EXPECT_EQ(LongHash::getSize(apLongs, aBase), arExpected.size);
  EXPECT_EQ(LongHash::getMaxSize(apLongs, aBase), arExpected.capacity >> 1);
  EXPECT_EQ(LongHash::getFreeSize(apLongs, aBase), arExpected.freeSize);
}

// Returns the assertion text, or an empty string when the call goes through, so a missing refusal
// shows up as a failed comparison. Other exception types pass on to the test framework.
std::string assertText(std::function<void()> const& aCall) {
  try {
    aCall();
  } catch (AssertException const& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(LongHash, StepsAgainstAModel) {
  enum Op { ADD, REMOVE, ENSURE, COMPACT, REHASH };
  struct Step {
    Op op;
    // The key for ADD and REMOVE, the room wanted for further keys for ENSURE, the exact new
    // capacity for REHASH; COMPACT ignores it.
    int64_t argument;
    bool answer;  // added or removed
    Header header;
  };
  const int64_t high = int64_t(1) << 32;
  // From an empty set of capacity nextPrime(0) = 3 (largest size 1, so the second key
  // grows it to nextPrime(6) = 7).
  const std::vector<Step> steps = {
      {ADD, 1, true, {3, 1, 2}},
      {ADD, 1, false, {3, 1, 2}},
      {ADD, INT64_MAX, true, {7, 2, 5}},
      {ADD, high, true, {7, 3, 4}},
      {REMOVE, 1, true, {7, 2, 4}},
      {REMOVE, 1, false, {7, 2, 4}},
      {ADD, 1, true, {7, 3, 4}},  // back into its removed slot: no free slot used
      {ENSURE, 10, true, {31, 3, 28}},  // nextPrime(2 * 3 + 2 * 10 + 1)
      {ENSURE, 5, true, {31, 3, 28}},   // room enough
      {COMPACT, 0, true, {7, 3, 4}},    // nextPrime(2 * 3 + 1)
      {REHASH, 11, true, {11, 3, 8}},
      {ADD, high + 1, true, {11, 4, 7}},  // (1 xor 1) * 31: hash 0
      {REMOVE, INT64_MAX, true, {11, 3, 7}},
      {ADD, 2, true, {11, 4, 6}},
      {ADD, 3, true, {11, 5, 5}},
      {ADD, 4, true, {23, 6, 17}},  // size 6 above 5: nextPrime(22)
  };
  // Base 2 leaves room for the header words alone; base 12 puts ten more words in front of them,
  // so an offset that forgets the base shows up.
  for (int base : {2, 12}) {
    VectorAllocator allocator(base);
    int64_t* longs = LongHash::create(0, allocator);
    std::set<int64_t> model;
    for (size_t i = 0; i < steps.size(); ++i) {
      Step const& s = steps[i];
      SCOPED_TRACE("base " + std::to_string(base) + " step " + std::to_string(i));
      // Stays true for the operations that report no answer, which is why their steps list true.
      bool answer = true;
      switch (s.op) {
        case ADD:
          // The result must replace the old pointer, because a growing add moves the keys to a new
          // array.
          longs = LongHash::add(longs, base, s.argument, allocator, &answer);
          model.insert(s.argument);
          break;
        case REMOVE:
          answer = LongHash::remove(longs, base, s.argument);
          model.erase(s.argument);
          break;
        case ENSURE:
          longs = LongHash::ensureCapacity(longs, base, int(s.argument), allocator);
          break;
        case COMPACT:
          longs = LongHash::compact(longs, base, allocator);
          break;
        case REHASH:
          longs = LongHash::rehash(longs, base, int(s.argument), allocator);
          break;
      }
      EXPECT_EQ(answer, s.answer);
      expectHeader(longs, base, s.header);
      std::set<int64_t> keys;
      // The insert result catches a key visited twice, which comparing the finished sets would
      // hide.
      LongHash::forEach(longs, base, [&](int64_t aKey) { EXPECT_TRUE(keys.insert(aKey).second); });
      EXPECT_EQ(keys, model);
      // Present and absent keys are both probed. Some share a hash: 1 and high both give 31, while
      // high + 1 and INT64_MAX both give 0, so lookups must tell colliding keys apart.
      for (int64_t key : {int64_t(1), int64_t(2), int64_t(3), int64_t(4), high, high + 1, INT64_MAX}) {
        EXPECT_EQ(LongHash::contains(longs, base, key), model.count(key) == 1) << key;
        int position = LongHash::index(longs, base, key);
        if (model.count(key)) {
          ASSERT_GE(position, base);
          EXPECT_EQ(longs[position], key);
          // A present key is reported by its negated position. Positions start at base, at least
          // 2, so the sign alone separates this from a slot where the key could go.
          EXPECT_EQ(LongHash::insertionIndex(longs, base, key), -position);
        } else {
          EXPECT_EQ(position, -1);
          EXPECT_GE(LongHash::insertionIndex(longs, base, key), base);
        }
      }
    }
  }
}

// The upper and lower 32-bit words are xored, multiplied by 31 and cut to 31 bits. For 5 << 32
// that is (5 xor 0) * 31 = 155, while equal words cancel to 0.
TEST(LongHash, HashFoldsTheHighWord) {
  EXPECT_EQ(LongHash::hashOf(1), 31);
  EXPECT_EQ(LongHash::hashOf((int64_t(1) << 32) + 1), 0);
  EXPECT_EQ(LongHash::hashOf(int64_t(5) << 32), 155);
  // The product wraps in 32 bits and loses its sign bit.
  EXPECT_EQ(LongHash::hashOf(0x7FFFFFFF), int((0x7FFFFFFFu * 31u) & 0x7FFFFFFFu));
  // The words 0x7FFFFFFF and 0xFFFFFFFF xor to 0x80000000. Times 31 this wraps to 0x80000000
  // again, and dropping the top bit leaves 0.
  EXPECT_EQ(LongHash::hashOf(INT64_MAX), int((0x80000000u * 31u) & 0x7FFFFFFFu));
}

TEST(LongHash, ChurnAgreesWithAModel) {
  VectorAllocator allocator(12);
  const int base = 12;
  int64_t* longs = LongHash::create(20, allocator);
  std::set<int64_t> model;
  uint64_t state = 12345;
  for (int round = 0; round < 5000; ++round) {
    // Unsigned arithmetic wraps by definition, so the fixed seed gives the same sequence on every
    // run. Keys fall in 1 to 200, few enough for repeated adds and for removals that hit.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    int64_t key = 1 + int64_t((state >> 33) % 200);
    if ((state >> 20) % 3 == 0) {
      EXPECT_EQ(LongHash::remove(longs, base, key), model.erase(key) == 1);
    } else {
      bool added = false;
      longs = LongHash::add(longs, base, key, allocator, &added);
      EXPECT_EQ(added, model.insert(key).second);
    }
    int capacity = LongHash::getCapacity(longs, base);
    int removed = 0;
    for (int i = 0; i < capacity; ++i) removed += longs[base + i] == LongHash::REMOVED_SLOT;
    ASSERT_EQ(LongHash::getSize(longs, base), int(model.size()));
    // Each slot is free, removed or occupied, so the three counts must add up to the capacity,
    // however often keys were removed and added again.
    ASSERT_EQ(LongHash::getFreeSize(longs, base) + removed + int(model.size()), capacity);
    ASSERT_GT(LongHash::getFreeSize(longs, base), 0);
    ASSERT_LE(LongHash::getSize(longs, base), capacity >> 1);
    ASSERT_EQ(capacity, PrimeFinder::nextPrime(capacity));
  }
  for (int64_t key : model) EXPECT_TRUE(LongHash::contains(longs, base, key));
}

TEST(LongHash, Refusals) {
  VectorAllocator allocator(2);
  int64_t* longs = LongHash::create(5, allocator);
  EXPECT_EQ(assertText([&] { LongHash::add(longs, 2, 0, allocator); }), "key > 0 does not hold.");
  EXPECT_EQ(assertText([&] { LongHash::add(longs, 2, -7, allocator); }), "key > 0 does not hold.");
  // 12 lies between the table entries 11 and 17, so nextPrime(12) is 17 and the capacity is turned
  // down.
  EXPECT_EQ(assertText([&] { LongHash::rehash(longs, 2, 12, allocator); }),
            "newCapacity == PrimeFinder::nextPrime(newCapacity) does not hold.");
  // Nothing changed.
  EXPECT_EQ(allocator.allocations(), 1);
  expectHeader(longs, 2, {5, 0, 5});
}
