// Table growth, resource creation, small and big values, foreign maps and reference makers.

#include <gtest/gtest.h>

#include "com/common_cluster_foreign_table.h"
#include "com/common_cluster_resource_table.h"
#include "com/common_cluster_value_table.h"
#include "cluster_test_util.h"

using namespace tessera_cluster;
using cluster_test::failureOf;

namespace {

// Both tables share one header block, so the second sees the offset written between the two
// constructors. A size of 0 answers the next free index, 0 + 1 = 1, and adds no element; a
// negative size throws.
TEST(ClusterTable, CreateNewElementOfZeroChangesNothing) {
  int block[INT_HEADER_SIZE] = {};
  Table<int> table(block, OBJECT_HEADER, 10);
  std::vector<int> view(20, 0);
  block[OBJECT_HEADER + 3] = 5;
  Table<int> viewing(block, OBJECT_HEADER, view.data());
  EXPECT_FALSE(viewing.isDirty());
  EXPECT_EQ(1, viewing.createNewElement(0));
  EXPECT_FALSE(viewing.isDirty());
  EXPECT_EQ(0, viewing.getTableCount());
  EXPECT_EQ("Illgal element size -1", failureOf([&] { viewing.createNewElement(-1); }));
}

TEST(ClusterTable, GrowthRule) {
  int block[INT_HEADER_SIZE] = {};
  {
    Table<long> table(block, RESOURCE_HEADER, 1000);
    table.createNewElement(995);
    table.createNewElement(10);
    // The need is 995 + 10 = 1005, which no longer fits in 1000, and the new capacity is that need
    // plus 10000.
    EXPECT_EQ(11005, table.getTableCapacity());
  }
  {
    Table<long> table(block, RESOURCE_HEADER, 200000);
    table.createNewElement(200000);
    table.createNewElement(20000);
    // Here the extra room is a tenth of the need: 220000 + 22000 = 242000. Size counts longs,
    // while count goes up once per createNewElement call.
    EXPECT_EQ(242000, table.getTableCapacity());
    EXPECT_EQ(220000, table.getTableSize());
    EXPECT_EQ(2, table.getTableCount());
  }
}

TEST(ClusterTable, FirstGrowthOfViewCopiesSizeElements) {
  int block[INT_HEADER_SIZE] = {};
  std::vector<long> longs = {9, 9, 9, 9, 9, 9, 9, 1, 2, 3};
  // The four header slots are capacity, size, count and offset. With offset 6, element index 1
  // lands on longs[7], so the live elements are 1, 2, 3 and the 9s lie outside the table.
  block[FOREIGN_HEADER + 0] = 3;
  block[FOREIGN_HEADER + 1] = 3;
  block[FOREIGN_HEADER + 2] = 1;
  block[FOREIGN_HEADER + 3] = 6;
  Table<long> table(block, FOREIGN_HEADER, longs.data());
  EXPECT_EQ(7, table.getTableBase());
  // Capacity 3 is used up, so the append has to move the elements to an array of the table's own.
  // The answer is the old size plus one.
  EXPECT_EQ(4, table.createNewElement(3));
  EXPECT_TRUE(table.isOwned());
  EXPECT_TRUE(table.isDirty());
  EXPECT_EQ(0, table.getTableBase());
  // Position is offset + index, so an offset of -1 puts index 1 at position 0 of the new array.
  EXPECT_EQ(-1, block[FOREIGN_HEADER + 3]);
  EXPECT_EQ((std::vector<long>{1, 2, 3, 0, 0, 0}), std::vector<long>(table.getTable(), table.getTable() + 6));
  EXPECT_EQ(9, longs[6]);
}

TEST(ClusterTable, ResourcesCreatedInOrder) {
  int block[INT_HEADER_SIZE] = {};
  ResourceTableSmall table(block, RESOURCE_HEADER, 1000);
  table.createResource(1);
  // After resource 1 only 2 can follow. The refusal comes before any change, so one entry of two
  // longs remains.
  EXPECT_EQ("Resource index mismatch, asked=3 expected=2", failureOf([&] { table.createResource(3); }));
  EXPECT_EQ(1, table.getTableCount());
  EXPECT_EQ(2, table.getTableSize());
  EXPECT_EQ(1, table.getNumberOfResources());
  EXPECT_EQ("INDEX <= getTableCount() does not hold.", failureOf([&] { table.checkIndexAndGetRealIndex(2); }));
  EXPECT_EQ("INDEX > 0 does not hold.", failureOf([&] { table.checkIndexAndGetRealIndex(0); }));
}

struct SmallValues {
  int block[INT_HEADER_SIZE] = {};
  // Must stay declared after block: members are initialised in declaration order, and zeroing
  // block later would wipe what the table's constructor put into the header.
  ValueTableSmall values{block, VALUE_HEADER, 1000};
  long element[2] = {0, 0};
  void set(int aLength) {
    // The buffer has at least one byte, so a length of 0 still comes with a usable data pointer
    // and is refused for the length alone.
    std::vector<signed char> data(aLength > 0 ? aLength : 1, 'q');
    ResourceElementSmall::setValue(values, element, 0, data.data(), aLength);
  }
};

TEST(ClusterTable, SmallValueSizes) {
  SmallValues v;
  v.set(127);
  // A length of 127 needs one length byte, 127 + 1 = 128 in all, while 128 needs two, 128 + 2 =
  // 130. The second value therefore starts at index 129.
  EXPECT_EQ(128, v.values.getTableSize());
  v.set(128);
  EXPECT_EQ(128 + 130, v.values.getTableSize());
  EXPECT_EQ(129, ResourceElementSmall::getValueIndex(v.element, 0));
  unsigned short length = 0;
  v.values.checkIndexAndGetRealIndex(129, length);
  EXPECT_EQ(128, length);
  // The largest length accepted. A length of 0 is refused as well; a zero length byte is how a
  // removed value is marked.
  v.set(32767);
  EXPECT_EQ("Out of space for value size. Size=32768.", failureOf([&] { v.set(32768); }));
  EXPECT_THROW(v.set(0), tessera_utilities::OutOfSpaceException);
}

TEST(ClusterTable, ReplacedSmallValueIsRemoved) {
  SmallValues v;
  v.set(3);
  int old = ResourceElementSmall::getValueIndex(v.element, 0);
  v.set(4);
  // The first value took 4 bytes, indexes 1 to 4, and its replacement is appended at 5. Removal
  // zeroes the old length byte but does not give the space back.
  EXPECT_EQ(0, v.values.getTable()[old + v.values.getOffset()]);
  EXPECT_EQ(5, ResourceElementSmall::getValueIndex(v.element, 0));
  unsigned short length = 0;
  EXPECT_EQ("Removed, index=1", failureOf([&] { v.values.checkIndexAndGetRealIndex(old, length); }));
  // The table holds 4 + 5 = 9 bytes. Index 9 is the last of them and already counts as overflow.
  EXPECT_EQ("Overflow, index=9 table size=9", failureOf([&] { v.values.checkIndexAndGetRealIndex(9, length); }));
  EXPECT_EQ("Underflow, index=0", failureOf([&] { v.values.checkIndexAndGetRealIndex(0, length); }));
}

TEST(ClusterTable, BigValueShorterKeepsIndexLongerMovesToEnd) {
  int block[INT_HEADER_SIZE] = {};
  ValueTable values(block, VALUE_HEADER, 1000);
  long element[4] = {0, 0, 0, 0};
  std::vector<signed char> data(20, 'w');
  ResourceElement::setValue(values, element, 0, data.data(), 10);
  // The second long packs the value's index into its upper 32 bits and the length into the lower
  // 32.
  EXPECT_EQ((1L << 32) | 10, element[1]);
  ResourceElement::setValue(values, element, 0, data.data(), 4);
  EXPECT_EQ((1L << 32) | 4, element[1]);
  // 20 bytes do not fit in the old place, so the value goes behind the 10 bytes in use, at index
  // 11.
  ResourceElement::setValue(values, element, 0, data.data(), 20);
  EXPECT_EQ((11L << 32) | 20, element[1]);
  // In this field -1 stands for a value kept outside the table. It cannot be read here, and
  // removing it leaves the table's count alone.
  element[1] = -1;
  EXPECT_EQ("Value stored externally.", failureOf([&] {
              signed char const* d;
              unsigned int l;
              ResourceElement::getValue(values, element, 0, d, l);
            }));
  int count = values.getTableCount();
  EXPECT_TRUE(ResourceElement::removeValue(values, element, 0));
  EXPECT_EQ(count, values.getTableCount());
  EXPECT_FALSE(ResourceElement::removeValue(values, element, 0));
}

TEST(ClusterTable, ReferenceMakers) {
  // Bit 31 marks a foreign reference. The limits tested below leave 16 bits for the foreign index
  // and 14 for the resource index.
  EXPECT_EQ(static_cast<int>(0x80010001u), ClusterTraits::createForeignReference(1, 1));
  EXPECT_EQ("Illegal foreign index 65536", failureOf([] { ClusterTraits::createForeignReference(0x10000, 1); }));
  EXPECT_EQ("Illegal resource index 16384", failureOf([] { ClusterTraits::createForeignReference(1, 0x4000); }));
  // Bit 30 is the flag here, so an index of 0x40000000 would run into it and is refused.
  EXPECT_EQ(0x40000001, ClusterTraits::statementIndexMake(1));
  EXPECT_EQ("Illegal statement index 1073741824", failureOf([] { ClusterTraits::statementIndexMake(0x40000000); }));
  // A local index moves to the upper half: 5 << 16 with bit 30 set is 0x40050000. A reference that
  // already has bit 31 set comes back unchanged.
  EXPECT_EQ(0x40050000, ResourceElement::makeCompleteObjectRef(5, 1));
  EXPECT_EQ(static_cast<int>(0x80070003u), ResourceElement::makeCompleteObjectRef(static_cast<int>(0x80070003u), 2));
  EXPECT_EQ("resourceIndex < (1<<14) does not hold.", failureOf([] { ResourceElement::makeCompleteObjectRef(16384, 1); }));
  EXPECT_EQ(0x8000 | 32767, ClusterTraitsSmall::makeForeignRef(32767));
}

// A foreign table filled by hand, so that tests can give it repeated clusters, null entries and a
// wrong extra count.
struct Foreign {
  int block[INT_HEADER_SIZE] = {};
  ForeignTable table{block, FOREIGN_HEADER, 1000};
  void entry(long a, long b, long index) {
    int i = table.createNewElement(3);
    // Fetched after the append, because growth may replace the array. The offset turns the 1-based
    // index into a position.
    long* t = table.getTable() + i + table.getOffset();
    t[0] = a;
    t[1] = b;
    t[2] = index;
  }
};

TEST(ForeignMaps, BuiltFromTable) {
  ClusterCode const a(1, 1), b(2, 2);
  {
    Foreign f;
    f.table.setExtra(0, 0);
    std::unique_ptr<ForeignTable::ClusterCodeMap> map(f.table.getHashMap());
    EXPECT_TRUE(map->empty());
  }
  {
    Foreign f;
    f.entry(1, 1, 5);
    f.entry(2, 2, 6);
    f.entry(1, 1, 7);
    // Extra slot 0 has to equal the number of different clusters. The three entries name two, so 3
    // is refused and 2 is accepted further down.
    f.table.setExtra(0, 3);
    EXPECT_EQ("Foreign table has been corrupted.", failureOf([&] { delete f.table.getHashMap(); }));
    std::unique_ptr<ForeignTable::ResourceUIDMap> small(f.table.getHashMap2());
    EXPECT_EQ(3u, small->size());
    // This map is keyed by cluster and resource index, so each of the three entries has a key, and
    // the value is the entry's position.
    EXPECT_EQ(3, small->at(ResourceUID(a, 7)));
    f.table.setExtra(0, 2);
    std::unique_ptr<ForeignTable::ClusterCodeMap> map(f.table.getHashMap());
    // A cluster maps to its first entry, so a gives 1 although entry 3 names it too.
    EXPECT_EQ(1, map->at(a));
    EXPECT_EQ(2, map->at(b));
  }
  {
    Foreign f;
    f.entry(1, 1, 5);
    // A null entry takes up a position without counting as a cluster: the extra count stays 2, yet
    // b becomes number 3.
    f.entry(0, 0, 0);
    f.entry(2, 2, 6);
    f.table.setExtra(0, 2);
    std::unique_ptr<ForeignTable::ClusterCodeMap> map(f.table.getHashMap());
    EXPECT_EQ(1, map->at(a));
    EXPECT_EQ(3, map->at(b));
  }
}

TEST(ForeignMaps, SmallMapLookupsAndCreates) {
  Foreign f;
  ClusterMapSmall map(f.table);
  ClusterCode const code(3, 4);
  int ref = map.getForeignReferenceOrCreateByResourceIndex(ResourceUID(code, 9));
  // 0x8000 is the foreign flag and 1 the entry number. Asking again has to find that entry and not
  // append another.
  EXPECT_EQ(0x8001, ref);
  EXPECT_EQ(ref, map.getForeignReferenceOrCreateByResourceIndex(ResourceUID(code, 9)));
  EXPECT_EQ(1, f.table.getNumberOfEntries());
  EXPECT_EQ(ref, map.getForeignReferenceOrZero(ResourceUID(code, 9)));
  // An index of 0x4000 is out of range and answers 0, whereas a legal index that is not in the
  // table throws.
  EXPECT_EQ(0, map.getForeignReferenceOrZero(ResourceUID(code, 0x4000)));
  EXPECT_EQ("Missing foreign reference.", failureOf([&] { map.getForeignReferenceOrZero(ResourceUID(code, 10)); }));
  EXPECT_EQ("Illegal resource. resource=3.4.16384.",
            failureOf([&] { map.getForeignReferenceOrCreateByResourceIndex(ResourceUID(code, 0x4000)); }));
}

TEST(ForeignMaps, BigCheckAndForeignClusterLimit) {
  Foreign f;
  ClusterMap map(f.table);
  // check answers true for illegal arguments. The last argument picks how they are told: true
  // returns the result, false throws.
  EXPECT_TRUE(map.check(0x4000, ClusterCode(1, 1), true));
  EXPECT_TRUE(map.check(1, ClusterCode::Null, true));
  EXPECT_FALSE(map.check(1, ClusterCode(1, 1), true));
  EXPECT_EQ("Illegal cluster. cluster=0.0.", failureOf([&] { map.check(1, ClusterCode::Null, false); }));
  EXPECT_EQ("Illegal resource. cluster=1.1 index=16384.",
            failureOf([&] { map.check(0x4000, ClusterCode(1, 1), false); }));
  // Each new cluster gets the next number, so the loop uses up the foreign indexes 1 to 65535.
  // ASSERT_EQ ends the test at the first mismatch.
  for (int i = 1; i <= 0xFFFF; ++i) ASSERT_EQ(i, map.create(ClusterCode(7, i), 1));
  // The 65536th foreign cluster is refused before anything is appended.
  EXPECT_EQ("Illegal foreign index 65536", failureOf([&] { map.create(ClusterCode(8, 8), 1); }));
  EXPECT_EQ(0xFFFF, f.table.getNumberOfEntries());
  EXPECT_EQ(0xFFFF, f.table.getTableCount());
  EXPECT_EQ(0, map.find(ClusterCode(8, 8)));
}

TEST(ForeignMaps, LongArrayChecks) {
  // Position 0 tells the form: 0 is big, -1 is not, and 1 throws. Position 1 has to be 1, and
  // positions 2 and 3 carry the cluster code.
  std::vector<long> longs = {-1, 1, 5, 6, 0, 0, 0};
  EXPECT_FALSE(ClusterBase::isBig(7, longs.data()));
  longs[0] = 0;
  EXPECT_TRUE(ClusterBase::isBig(7, longs.data()));
  longs[0] = 1;
  EXPECT_THROW(ClusterBase::isBig(7, longs.data()), tessera_utilities::AssertException);
  longs[0] = 0;
  longs[1] = 2;
  EXPECT_THROW(ClusterBase::isBig(7, longs.data()), tessera_utilities::AssertException);
  longs[1] = 1;
  EXPECT_EQ("lsize >= LONG_HEADER_SIZE does not hold.", failureOf([&] { ClusterBase::isBig(6, longs.data()); }));
  EXPECT_EQ("0 != longs does not hold.", failureOf([&] { ClusterBase::isBig(7, nullptr); }));
  EXPECT_EQ(ClusterCode(5, 6), ClusterBase::getClusterCode(7, longs.data()));
  EXPECT_EQ("Illegal long table size=6, min=7", failureOf([&] { ClusterBase::getClusterCode(6, longs.data()); }));
}

}  // namespace

namespace {

TEST(ClusterTable, CorruptCountAtIntLimitRefusesGrowth) {
  int block[INT_HEADER_SIZE] = {};
  std::vector<int> view(20, 0);
  block[OBJECT_HEADER] = 10;                // capacity
  block[OBJECT_HEADER + 2] = 2147483647;    // count
  block[OBJECT_HEADER + 3] = 5;             // offset
  Table<int> viewing(block, OBJECT_HEADER, view.data());
  // Capacity 10 has room for 3 elements, so the refusal comes from the count alone, as 2147483647
  // + 1 does not fit in an int. It comes before any copy or header change.
  EXPECT_EQ("Table overflow. size=0 count=2147483647 new=3", failureOf([&] { viewing.createNewElement(3); }));
  EXPECT_FALSE(viewing.isDirty());
  EXPECT_EQ(0, viewing.getHeader().getSize());
}

}  // namespace
