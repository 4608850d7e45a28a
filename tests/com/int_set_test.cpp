// Int sets and maps inside a table's int array: array forms, hash forms and their growth.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "com/common_int_set.h"
#include "com/common_prime_finder.h"
#include "cluster_test_util.h"

using namespace tessera_cluster;
using cluster_test::failureOf;

namespace {

// An owning int table as allocator, over its own header block.
struct IntTable {
  // Declared before table, because members are initialised in order and table is built over these
  // words.
  int block[INT_HEADER_SIZE] = {};
  Table<int> table{block, PREDICATE_HEADER, 100};
  int* t() { return table.getTable(); }
  // Places ints at the end of the table; the position of the first.
  int put(std::vector<int> const& arInts) {
    // Allocation may move the storage, so t() is called only after it; a pointer fetched earlier
    // could be stale.
    int p = table.allocate(static_cast<int>(arInts.size()));
    std::copy(arInts.begin(), arInts.end(), t() + p);
    return p;
  }
};

TEST(TableIntArraySet, AddsInPlaceThenMovesOneLarger) {
  IntTable it;
  // The word before the set holds its capacity, negated. The base points past it, at 3 and one
  // free slot, marked 0; 5 fills that slot and the base stays.
  int b = it.put({-2, 3, 0}) + 1;
  EXPECT_EQ(b, TableIntArraySet::addInt(it.t(), b, 5, it.table));
  EXPECT_EQ(0, TableIntArraySet::addInt(it.t(), b, 5, it.table));
  // The set is now full, so the elements move to a new run with room for one more, and the new
  // base is returned.
  int moved = TableIntArraySet::addInt(it.t(), b, 7, it.table);
  ASSERT_NE(b, moved);
  EXPECT_EQ((std::vector<int>{-3, 3, 5, 7}), std::vector<int>(it.t() + moved - 1, it.t() + moved + 3));
  // The old ints stay behind.
  EXPECT_EQ((std::vector<int>{-2, 3, 5}), std::vector<int>(it.t() + b - 1, it.t() + b + 2));
}

TEST(TableIntArraySet, RemoveMovesLastIntoHole) {
  IntTable it;
  int b = it.put({-3, 3, 5, 7}) + 1;
  // The answer is the number of elements left, so an absent 9 gives 3 and removing 3 gives 2.
  EXPECT_EQ(3, TableIntArraySet::removeInt(it.t(), b, 9));
  EXPECT_EQ(2, TableIntArraySet::removeInt(it.t(), b, 3));
  EXPECT_EQ((std::vector<int>{7, 5, 0}), std::vector<int>(it.t() + b, it.t() + b + 3));
  // removeIntLast insists on exactly one element; two are still there.
  EXPECT_EQ("Illegal call of TableIntArraySet.removeLastint", failureOf([&] { TableIntArraySet::removeIntLast(it.t(), b); }));
  TableIntArraySet::removeInt(it.t(), b, 7);
  EXPECT_EQ(5, TableIntArraySet::removeIntLast(it.t(), b));
}

TEST(TableIntArraySet2, AddSameValueAnswersZeroOtherValueReplaces) {
  IntTable it;
  int keys[] = {4, 6};
  int values[] = {40, 60};
  // Keys and values alternate as 4, 40, 6, 60, and the word in front counts pairs, so b + 3 is the
  // value of key 6.
  int b = TableIntArraySet2::create(keys, values, 2, it.table);
  EXPECT_EQ(-2, it.t()[b - 1]);
  EXPECT_EQ(0, TableIntArraySet2::addInt(it.t(), b, 6, 60, it.table));
  EXPECT_EQ(b, TableIntArraySet2::addInt(it.t(), b, 6, 61, it.table));
  EXPECT_EQ(61, it.t()[b + 3]);
  EXPECT_EQ(1, TableIntArraySet2::removeInt(it.t(), b, 4));
  // One pair is still stored, so this 0 means that nothing was removed; it is not a count of what
  // is left, as it is in TableIntArraySet.
  EXPECT_EQ(0, TableIntArraySet2::removeInt(it.t(), b, 4));
  EXPECT_EQ((std::vector<int>{6, 61, 0, 0}), std::vector<int>(it.t() + b, it.t() + b + 4));
  EXPECT_EQ(1, TableIntArraySet2::getSizeInElements(it.t(), b));
  // Both sizes include the word in front: one used pair takes 1 + 2 = 3 ints, two allocated pairs
  // 1 + 4 = 5.
  EXPECT_EQ(3, TableIntArraySet2::getAllocatedSizeInInts(it.t(), b));
  EXPECT_EQ(5, TableIntArraySet2::getAllocatedCapacityInInts(it.t(), b));
  int zero[] = {0};
  EXPECT_EQ("Illegal value to create TableIntArraySet2.", failureOf([&] { TableIntArraySet2::create(zero, values, 1, it.table); }));
  EXPECT_EQ("Illegal argument to create TableIntArraySet2.", failureOf([&] { TableIntArraySet2::create(keys, values, 0, it.table); }));
}

TEST(TableIntArraySet2, FindKeyStopsAtTheFirstFreePair) {
  IntTable it;
  // Capacity 4: two pairs, a free one, then a stale key that must not be found.
  int b = it.put({-4, 4, 40, 6, 60, 0, 0, 8, 80}) + 1;
  EXPECT_EQ(0, TableIntArraySet2::findKey(it.t(), b, 4));
  // The answer is the index of the pair, not a position in the table: 6 is in pair 1 although it
  // sits at b + 2.
  EXPECT_EQ(1, TableIntArraySet2::findKey(it.t(), b, 6));
  EXPECT_EQ(-1, TableIntArraySet2::findKey(it.t(), b, 5));
  EXPECT_EQ(-1, TableIntArraySet2::findKey(it.t(), b, 8));
  // A full set: the ints after its capacity are not its own.
  int full = it.put({-1, 9, 90, 7, 70}) + 1;
  EXPECT_EQ(0, TableIntArraySet2::findKey(it.t(), full, 9));
  EXPECT_EQ(-1, TableIntArraySet2::findKey(it.t(), full, 7));
}

TEST(IntHash, CreateAddRehash) {
  IntTable it;
  int values[] = {11, 22, 33};
  // Three entries ask for nextPrime(2 * 3 + 1) = 7 slots, of which at most (7 - 1) / 2 = 3 may be
  // used, leaving 4 free.
  int b = IntHash::create(values, 3, it.table);
  ASSERT_EQ(7, tessera_utilities::PrimeFinder::nextPrime(7));
  EXPECT_EQ(7, IntHash::getRealSize(it.t(), b));
  EXPECT_EQ(3, IntHash::getUsedSize(it.t(), b));
  EXPECT_EQ(3, IntHash::getMaxSize(it.t(), b));
  EXPECT_EQ(4, IntHash::getFreeSize(it.t(), b));
  // Present: 0 and no header change.
  EXPECT_EQ(0, IntHash::add(it.t(), b, 22, it.table));
  EXPECT_EQ(3, IntHash::getUsedSize(it.t(), b));
  EXPECT_EQ(4, IntHash::getFreeSize(it.t(), b));
  // A fourth entry passes the maximum of 3, so the set is rebuilt at nextPrime(14) and the base
  // changes.
  int grown = IntHash::add(it.t(), b, 44, it.table);
  ASSERT_NE(b, grown);
  EXPECT_EQ(tessera_utilities::PrimeFinder::nextPrime(14), IntHash::getRealSize(it.t(), grown));
  EXPECT_EQ(4, IntHash::getUsedSize(it.t(), grown));
  // A negative index means found; a positive one is the slot where the value could go.
  for (int v : {11, 22, 33, 44}) EXPECT_LT(IntHash::insertionIndex(it.t(), grown, v), 0) << v;
  EXPECT_GT(IntHash::insertionIndex(it.t(), grown, 55), 0);
}

TEST(IntHash, ZeroAndRemovedMarkAreRefused) {
  IntTable it;
  int values[] = {1};
  int b = IntHash::create(values, 1, it.table);
  // 0 marks a free slot and INT_MIN a removed one, so neither can be stored as a value.
  EXPECT_EQ("isFull(a) does not hold.", failureOf([&] { IntHash::add(it.t(), b, 0, it.table); }));
  EXPECT_EQ("isFull(a) does not hold.", failureOf([&] { IntHash::add(it.t(), b, INT_MIN, it.table); }));
}

TEST(IntHash, LastFreeSlotRehashesAtSameCapacity) {
  IntTable it;
  int values[] = {1};
  int b = IntHash::create(values, 1, it.table);  // capacity nextPrime(3) = 3, max 1
  ASSERT_EQ(3, IntHash::getRealSize(it.t(), b));
  // Remove and add other values until the free slots run out.
  int current = 1;
  int next = 2;
  int rehashes = 0;
  for (int round = 0; round < 6; ++round) {
    EXPECT_EQ(0, IntHash::remove(it.t(), b, current));
    // Removal leaves a mark and does not give back a free slot. Here the set is rebuilt only when
    // an add takes the last free one, hence this count must then be 1; afterwards one value and no
    // marks leave 3 - 1 = 2 free.
    int before = IntHash::getFreeSize(it.t(), b);
    int nb = IntHash::add(it.t(), b, next, it.table);
    if (nb != b) {
      ++rehashes;
      EXPECT_EQ(0, before - 1);
      EXPECT_EQ(3, IntHash::getRealSize(it.t(), nb));
      EXPECT_EQ(2, IntHash::getFreeSize(it.t(), nb));
      int removedSlots = 0;
      for (int s = 0; s < 3; ++s) removedSlots += it.t()[nb + s] == INT_MIN;
      EXPECT_EQ(0, removedSlots);
      b = nb;
    }
    current = next++;
  }
  EXPECT_GT(rehashes, 0);
}

TEST(IntHash, ProbeOfCorruptFullSetEnds) {
  IntTable it;
  // Capacity 3, no free slot, none holds the value.
  int b = it.put({3, 3, 0, 1, 5, 6, 7}) + 4;
  EXPECT_NE("", failureOf([&] { IntHash::insertionIndex(it.t(), b, 9); }));
  it.t()[b + 1] = INT_MIN;
  // A removed slot can take the value, so the same probe now has an answer.
  EXPECT_EQ(b + 1, IntHash::insertionIndex(it.t(), b, 9));
}

TEST(IntHash, RemoveLastAndForeach) {
  IntTable it;
  int values[] = {8, 9};
  int b = IntHash::create(values, 2, it.table);
  EXPECT_EQ("Illegal call of IntHash.removeLast.", failureOf([&] { IntHash::removeLast(it.t(), b); }));
  struct Collect : ObjectProcedureI<int> {
    std::vector<int> seen;
    bool execute(int*, int aValue) override {
      seen.push_back(aValue);
      // Returning false lets the walk go on, which is how both values get collected.
      return false;
    }
  } collect;
  EXPECT_EQ(0, IntHash::foreachInt(it.t(), b, collect, nullptr));
  std::sort(collect.seen.begin(), collect.seen.end());
  EXPECT_EQ((std::vector<int>{8, 9}), collect.seen);
  IntHash::remove(it.t(), b, 8);
  EXPECT_EQ(9, IntHash::removeLast(it.t(), b));
  EXPECT_EQ(0, IntHash::getUsedSize(it.t(), b));
}

TEST(IntHash2, ReplacesValueOfPresentKey) {
  IntTable it;
  int keys[] = {5, 6};
  int values[] = {50, 60};
  int b = IntHash2::create(keys, values, 2, it.table);
  EXPECT_EQ(0, IntHash2::add(it.t(), b, 5, 50, it.table));
  EXPECT_EQ(b, IntHash2::add(it.t(), b, 5, 51, it.table));
  int index = IntHash2::insertionIndex(it.t(), b, 5);
  ASSERT_LT(index, 0);
  // The negated index is the key's position, and its value is the next int.
  EXPECT_EQ(51, it.t()[-index + 1]);
  EXPECT_EQ(1, IntHash2::remove(it.t(), b, 5));
  EXPECT_EQ(0, IntHash2::remove(it.t(), b, 5));
}

TEST(IntSets, MoveOfViewedTableKeepsPositionsRelativeToBase) {
  // A table viewing an array with offset 55 grows into its own storage with offset -1.
  int block[INT_HEADER_SIZE] = {};
  std::vector<int> storage(60, 0);
  block[PREDICATE_HEADER + 0] = 3;  // capacity
  block[PREDICATE_HEADER + 1] = 3;  // size
  // With offset 55 the table starts at storage[56], which holds the set's capacity word, so the
  // set's base is 57.
  block[PREDICATE_HEADER + 3] = 55;
  storage[56] = -2;
  storage[57] = 3;
  storage[58] = 4;
  Table<int> table(block, PREDICATE_HEADER, storage.data());
  EXPECT_EQ(56, table.getTableBase());
  int moved = TableIntArraySet::addInt(table.getTable(), 57, 5, table);
  EXPECT_TRUE(table.isOwned());
  EXPECT_EQ(0, table.getTableBase());
  EXPECT_EQ((std::vector<int>{-2, 3, 4, -3, 3, 4, 5}), std::vector<int>(table.getTable(), table.getTable() + 7));
  // The three old ints are copied to positions 0 to 2, the new capacity word goes to 3, and the
  // set starts at 4.
  EXPECT_EQ(4, moved);
}

}  // namespace

namespace {

// Header words at the ends of the int range, as a corrupt cluster may hold them, are refused by
// the setters instead of wrapping around.
TEST(IntHash, CorruptCountsAtTheIntLimitsAreRefused) {
  IntTable it;
  int values[] = {5, 6};
  int b = IntHash::create(values, 2, it.table);
  it.t()[b + IntHash::USED_SIZE] = INT_MAX;
  EXPECT_EQ("usedSize >= 0 does not hold.", failureOf([&] { IntHash::add(it.t(), b, 7, it.table); }));
  // The used count is put back so that the free count is the one refused.
  it.t()[b + IntHash::USED_SIZE] = 2;
  it.t()[b + IntHash::FREE_SIZE] = INT_MIN;
  // Wrapped, INT_MIN - 1 would become INT_MAX and pass a check for negatives, so the refusal shows
  // that the decrement does not wrap.
  EXPECT_EQ("freeSize >= 0 does not hold.", failureOf([&] { IntHash::add(it.t(), b, 8, it.table); }));

  int keys[] = {5, 6};
  int b2 = IntHash2::create(keys, values, 2, it.table);
  it.t()[b2 + IntHash::USED_SIZE] = INT_MIN;
  EXPECT_EQ("usedSize >= 0 does not hold.", failureOf([&] { IntHash2::remove(it.t(), b2, 5); }));
  it.t()[b2 + IntHash::USED_SIZE] = INT_MAX;
  EXPECT_EQ("usedSize >= 0 does not hold.", failureOf([&] { IntHash2::add(it.t(), b2, 9, 90, it.table); }));
}

}  // namespace

namespace {

// Contents a hash run cannot hold are refused before anything is allocated:
// a repeat would make an add answer 0, which is no base.
TEST(IntHash, CreateRefusesRepeatedAndUnstorableEntries) {
  struct Case {
    // In the third case both 4 and -3 repeat; -3 is named although the second 4 comes sooner than
    // the second -3.
    std::vector<int> entries;
    char const* setText;
    char const* mapText;
  };
  Case const cases[] = {
      {{5, 6, 5}, "Repeated value in a set. value=5", "Repeated key in a set. key=5"},
      {{7, 7}, "Repeated value in a set. value=7", "Repeated key in a set. key=7"},
      {{-3, 4, 9, 4, -3}, "Repeated value in a set. value=-3", "Repeated key in a set. key=-3"},
      {{5, 0}, "Illegal value for a hash set. value=0", "Illegal key for a hash set. key=0"},
      {{INT_MIN, 5}, "Illegal value for a hash set. value=-2147483648",
       "Illegal key for a hash set. key=-2147483648"},
  };
  for (Case const& c : cases) {
    IntTable it;
    int const n = static_cast<int>(c.entries.size());
    std::vector<int> values(c.entries.size(), 1);
    // Taken before the refused calls; the same size afterwards shows that nothing was allocated.
    int const size = it.table.getHeader().getSize();
    EXPECT_THROW(IntHash::create(c.entries.data(), n, it.table), tessera_utilities::IllegalClusterException);
    EXPECT_EQ(c.setText, failureOf([&] { IntHash::create(c.entries.data(), n, it.table); }));
    EXPECT_EQ(c.mapText, failureOf([&] { IntHash2::create(c.entries.data(), values.data(), n, it.table); }));
    EXPECT_EQ(size, it.table.getHeader().getSize());
  }
  // Distinct entries pass, in any order.
  IntTable it;
  int distinct[] = {9, -3, 4, 11};
  // Only the keys have to differ; equal values are accepted.
  int ones[] = {1, 1, 1, 1};
  EXPECT_NO_THROW(IntHash::checkDistinct(distinct, 4, "value"));
  int b = IntHash2::create(distinct, ones, 4, it.table);
  EXPECT_EQ(4, IntHash::getUsedSize(it.t(), b));
}

}  // namespace
