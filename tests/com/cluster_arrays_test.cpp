// Exact layouts of a cluster's long, int and byte arrays, and making clusters from them.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "com/common_cluster_big.h"
#include "com/common_cluster_small.h"
#include "cluster_test_util.h"

using namespace cluster_test;
using tessera_cluster::ClusterBig;
using tessera_cluster::ClusterSmall;

namespace {

// The two parts of this code show up as longs[2] and longs[3] in the layouts below.
ClusterCode const kCode(0x1a, 0x2b);

// An empty cluster still has its fixed headers: 7 longs and 56 ints. The longs start with the type
// word (-1 for small) and the version 1, followed by the cluster code.
TEST(ClusterArrays, EmptySmallClusterLayout) {
  std::unique_ptr<ClusterI> cluster(ClusterI::make(support(), kCode));
  Arrays a = arraysOf(*cluster);
  EXPECT_EQ((std::vector<long>{-1, 1, 0x1a, 0x2b, 0, 0, 0}), a.longs);
  ASSERT_EQ(56u, a.ints.size());
  // The int header is made of groups of 8 words, one group per table, and word 3 of a group is the
  // table's offset. The offset is one less than the position of the first element, because table
  // indexes start at 1: 6 for a table after the 7 longs, 55 for one after the 56 ints, and -1 for
  // one at the start of the bytes.
  for (int i = 0; i < 56; ++i) {
    int expected = 0;
    if (i == 3 || i == 51) expected = 6;
    if (i == 11 || i == 19 || i == 43) expected = 55;
    if (i == 27) expected = -1;
    EXPECT_EQ(expected, a.ints[i]) << "int word " << i;
  }
  EXPECT_TRUE(a.bytes.empty());
}

// A small cluster uses two longs per resource, so one resource makes 7 + 2 = 9 longs. A short
// value is stored with its length in the byte before it.
TEST(ClusterArrays, OneResourceWithShortValue) {
  std::unique_ptr<ClusterI> cluster(ClusterI::make(support(), kCode));
  cluster->createResource(1);
  std::vector<signed char> abc = bytesOf("abc");
  cluster->setValue(1, abc.data(), 3);
  Arrays a = arraysOf(*cluster);
  ASSERT_EQ(9u, a.longs.size());
  // Bits 0-23, the predicate-set index, are 0 because the resource has no relations. The 1 above
  // them is the value's index, which with the offset -1 leads to byte 0.
  EXPECT_EQ(0x1000000L, a.longs[7]);
  EXPECT_EQ(0L, a.longs[8]);
  EXPECT_EQ((std::vector<signed char>{3, 'a', 'b', 'c'}), a.bytes);
  // The resource group reads: size 2 (twice), one resource, offset 6. The value group below it has
  // size 4, for the length byte and the three characters.
  EXPECT_EQ((std::vector<int>{2, 2, 1, 6, 1, 0, 0, 0}), std::vector<int>(a.ints.begin(), a.ints.begin() + 8));
  EXPECT_EQ((std::vector<int>{4, 4, 0, -1}), std::vector<int>(a.ints.begin() + 24, a.ints.begin() + 28));
}

// Immutable is bit 0 and deleted is bit 1 of int word 6, so both give 3 and deleted alone gives 2.
// Clearing one flag must leave the other.
TEST(ClusterArrays, FlagsWord) {
  std::unique_ptr<ClusterI> cluster(ClusterI::make(support(), kCode));
  cluster->setImmutable(true);
  cluster->setDeleted(true);
  EXPECT_EQ(3, arraysOf(*cluster).ints[6]);
  cluster->setImmutable(false);
  EXPECT_EQ(2, arraysOf(*cluster).ints[6]);
  std::unique_ptr<ClusterI> back = roundTrip(*cluster);
  EXPECT_FALSE(back->getImmutable());
  EXPECT_TRUE(back->getDeleted());
}

// Building the arrays copies only values still in use, so the two replaced ones leave no bytes
// behind: 1 length byte and 5 characters remain.
TEST(ClusterArrays, RebuildKeepsOnlyLastValue) {
  std::unique_ptr<ClusterI> cluster(ClusterI::make(support(), kCode));
  cluster->createResource(1);
  for (std::string text : {"first", "second", "third"}) {
    std::vector<signed char> v = bytesOf(text);
    cluster->setValue(1, v.data(), static_cast<unsigned int>(v.size()));
  }
  Arrays a = arraysOf(*cluster);
  EXPECT_EQ((std::vector<signed char>{5, 't', 'h', 'i', 'r', 'd'}), a.bytes);
  EXPECT_EQ(bytesOf("third"), valueOf(*roundTrip(*cluster), 1));
}

// The pointers stay the same as long as nothing changes, so a second call does not build again.
// The byte pointers are not compared, as this cluster has no value.
TEST(ClusterArrays, UnchangedClusterHandsOutSameArrays) {
  std::unique_ptr<ClusterI> cluster(ClusterI::make(support(), kCode));
  cluster->createResource(1);
  long const* l1 = nullptr;
  long const* l2 = nullptr;
  int const* i1 = nullptr;
  int const* i2 = nullptr;
  signed char const* b1 = nullptr;
  signed char const* b2 = nullptr;
  int n1, n2, n3;
  cluster->getClusterDataTables(l1, n1, i1, n2, b1, n3);
  cluster->getClusterDataTables(l2, n1, i2, n2, b2, n3);
  EXPECT_EQ(l1, l2);
  EXPECT_EQ(i1, i2);
}

// Arrays of a big cluster carry type word 0, and that word alone makes the loaded object a
// ClusterBig.
TEST(ClusterArrays, BigArraysMakeBigClusterHandingOutSameArrays) {
  ClusterBig big(support(), kCode);
  big.createResource(1);
  big.createResource(2);
  EXPECT_TRUE(big.addRelation(1, 2, kCode, 2, kCode));
  std::vector<signed char> v = bytesOf("value");
  big.setValue(2, v.data(), 5);
  Arrays a = arraysOf(big);
  EXPECT_EQ(0L, a.longs[0]);
  std::unique_ptr<ClusterI> back = makeFrom(a);
  ASSERT_NE(nullptr, dynamic_cast<ClusterBig*>(back.get()));
  EXPECT_NO_THROW(back->check());
  Arrays again = arraysOf(*back);
  EXPECT_EQ(a.longs, again.longs);
  EXPECT_EQ(a.ints, again.ints);
  EXPECT_EQ(a.bytes, again.bytes);
  long const* p1 = nullptr;
  long const* p2 = nullptr;
  int const* ip = nullptr;
  signed char const* bp = nullptr;
  int n;
  back->getClusterDataTables(p1, n, ip, n, bp, n);
  back->getClusterDataTables(p2, n, ip, n, bp, n);
  EXPECT_EQ(p1, p2);
  // The loaded cluster can be changed: the relation is found and removed once, and the second
  // attempt finds nothing.
  EXPECT_TRUE(back->removeRelation(1, 2, kCode, 2, kCode));
  EXPECT_FALSE(back->removeRelation(1, 2, kCode, 2, kCode));
}

// 0 and -1 are the two accepted type words, and the object's class follows from the word, not from
// the tables.
TEST(ClusterArrays, TypeWordChoosesKind) {
  std::unique_ptr<ClusterI> small(ClusterI::make(support(), kCode));
  Arrays a = arraysOf(*small);
  EXPECT_NE(nullptr, dynamic_cast<ClusterSmall*>(makeFrom(a).get()));
  a.longs[0] = 0;
  EXPECT_NE(nullptr, dynamic_cast<ClusterBig*>(makeFrom(a).get()));
  a.longs[0] = 1;
  EXPECT_EQ("longs[TYPE_OFFSET] == 0 || longs[TYPE_OFFSET] == -1 does not hold.", failureOf([&] { makeFrom(a); }));
  // The type word is made valid again, so the version is the only thing wrong with these arrays.
  a.longs[0] = -1;
  a.longs[1] = 2;
  EXPECT_EQ("longs[VERSION_OFFSET] == VERSION_NUMBER does not hold.", failureOf([&] { makeFrom(a); }));
}

// A cluster needs a code other than 0.0, whether it is loaded from arrays or newly made. This is
// reported as an illegal argument, not as an illegal cluster.
TEST(ClusterArrays, NullCodeRefused) {
  std::unique_ptr<ClusterI> cluster(ClusterI::make(support(), kCode));
  Arrays a = arraysOf(*cluster);
  a.longs[2] = a.longs[3] = 0;
  EXPECT_THROW(makeFrom(a), tessera_utilities::IllegalArgumentException);
  EXPECT_EQ("Illegal cluster. cluster=0.0", failureOf([&] { makeFrom(a); }));
  EXPECT_THROW(ClusterI::make(support(), ClusterCode::Null), tessera_utilities::IllegalArgumentException);
}

// One way to damage sound arrays and the beginning of the message it must cause. The lambdas
// capture nothing, so they convert to the plain function pointer.
struct BadArrays {
  char const* name;
  void (*corrupt)(Arrays&);
  char const* messageStart;
};

class ClusterArraysRefused : public ::testing::TestWithParam<BadArrays> {};

// Resource 1 gets two predicates, one of them with two objects, and resource 2 gets a value, so
// the tables that the cases damage have contents.
TEST_P(ClusterArraysRefused, WithIllegalClusterException) {
  std::unique_ptr<ClusterI> cluster(ClusterI::make(support(), kCode));
  cluster->createResource(1);
  cluster->createResource(2);
  cluster->addRelation(1, 2, kCode, 2, kCode);
  cluster->addRelation(1, 1, kCode, 2, kCode);
  cluster->addRelation(1, 2, kCode, 1, kCode);
  std::vector<signed char> v = bytesOf("abcdef");
  cluster->setValue(2, v.data(), 6);
  Arrays a = arraysOf(*cluster);
  GetParam().corrupt(a);
  try {
    makeFrom(a);
    FAIL() << "accepted";
  } catch (tessera_utilities::IllegalClusterException const& e) {
    // A find result of 0 means that the message begins with the expected text; whatever follows it
    // is not compared.
    EXPECT_EQ(0u, std::string(e.what()).find(GetParam().messageStart)) << e.what();
  }
}

// Sizes are cut to just below a need: 6 of 7 header longs, 55 of 56 header ints, 8 longs where two
// resources need 7 + 2 * 2 = 11, and 3 bytes where the value needs 1 + 6 = 7. The other cases
// change words of a table's group: sizes in words 0 and 1, the count in word 2, the offset in word
// 3. The last argument turns the case name into the test name, which must consist of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClusterArraysRefused,
    ::testing::Values(
        BadArrays{"ShortLongs", [](Arrays& a) { a.longs.resize(6); }, "Illegal long table size=6, min=7"},
        BadArrays{"ShortInts", [](Arrays& a) { a.ints.resize(55); }, "Illegal int table size=55, min=56"},
        BadArrays{"ResourcePastArray", [](Arrays& a) { a.longs.resize(8); }, "Illegal resource table."},
        BadArrays{"PredicateOffset", [](Arrays& a) { a.ints[11] = 1000; }, "Illegal predicate table."},
        BadArrays{"ObjectSize", [](Arrays& a) { a.ints[16] = a.ints[17] = 1 << 20; }, "Illegal object table."},
        BadArrays{"ValuePastBytes", [](Arrays& a) { a.bytes.resize(3); }, "Illegal value table."},
        BadArrays{"NegativeOffset", [](Arrays& a) { a.ints[43] = -5; }, "Illegal complete table."},
        BadArrays{"ResourceCount", [](Arrays& a) { a.ints[2] = 3; }, "Illegal resource table."},
        BadArrays{"ForeignCount", [](Arrays& a) { a.ints[50] = 1; }, "Illegal foreign table."}),
    [](::testing::TestParamInfo<BadArrays> const& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Loading accepts a wrong set index inside a resource; the index is checked when a relation is
// added or removed, and an exception must result instead of a read outside the table.
TEST(ClusterArrays, CorruptSetIndexFailsCleanly) {
  std::unique_ptr<ClusterI> cluster(ClusterI::make(support(), kCode));
  for (int i = 1; i <= 3; ++i) cluster->createResource(static_cast<unsigned short>(i));
  for (unsigned short p = 1; p <= 3; ++p) cluster->addRelation(1, p, kCode, 2, kCode);
  // Only the low 24 bits are replaced, so the value index above them stays as it was.
  Arrays a = arraysOf(*cluster);
  // Resource 1's predicate-set index (bits 0-23 of its word 0) points past the predicate table.
  a.longs[7] = (a.longs[7] & ~0xFFFFFFL) | 5000;
  std::unique_ptr<ClusterI> corrupt = makeFrom(a);
  EXPECT_EQ("Overflow, index=5000", failureOf([&] { corrupt->addRelation(1, 3, kCode, 3, kCode); }));
  EXPECT_EQ("Overflow, index=5000", failureOf([&] { corrupt->removeRelation(1, 3, kCode, 2, kCode); }));
  // Index 1 names the header int of the first set.
  a.longs[7] = (a.longs[7] & ~0xFFFFFFL) | 1;
  corrupt = makeFrom(a);
  // A set's index names its first entry, which follows the header int, so the smallest valid index
  // is 2.
  EXPECT_EQ("Underflow, index=1", failureOf([&] { corrupt->addRelation(1, 3, kCode, 3, kCode); }));
}

}  // namespace

namespace {

// A set read from a corrupt file may hold an entry twice. When the set grows
// into hash form, the repeat is refused as corruption before anything changes
// (the hash form could not hold it). Small and big clusters alike.
TEST(ClusterArrays, RepeatedEntryIsRefusedWhenTheSetTurnsIntoAHashSet) {
  // Both kinds of cluster go through the same cases. ClusterI::make gives the small kind for a new
  // cluster, so the big one is constructed directly.
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big" : "small");
    std::unique_ptr<ClusterI> cluster(big ? static_cast<ClusterI*>(new ClusterBig(support(), kCode))
                                          : ClusterI::make(support(), kCode));
    // Twelve resources, so that the eleventh predicate and its object 12, added later, exist.
    for (int i = 1; i <= 12; ++i) cluster->createResource(static_cast<unsigned short>(i));
    // Resource 1: ten predicates, one object each. Resource 2: one predicate with ten objects.
    for (unsigned short p = 1; p <= 10; ++p) cluster->addRelation(1, p, kCode, p, kCode);
    // Ten entries are the most that a set keeps as a plain list; the eleventh turns it into a hash
    // set.
    for (unsigned short o = 1; o <= 10; ++o) cluster->addRelation(2, 11, kCode, o, kCode);
    Arrays a = arraysOf(*cluster);
    // The predicate sets come first: resource 1's ten pairs, then resource 2's one pair.
    int const predicates = tessera_cluster::INT_HEADER_SIZE;
    // A negative first int marks a list and gives its number of entries. Ten pairs take 1 + 10 * 2
    // = 21 ints and one pair takes 3, which gives the positions used below. A single object is
    // kept in its pair, so resource 2's ten objects form the first object set.
    ASSERT_EQ(-10, a.ints[predicates]);
    ASSERT_EQ(-1, a.ints[predicates + 21]);
    int const objects = predicates + 21 + 3;
    ASSERT_EQ(-10, a.ints[objects]);

    // Copies count ints from position from to position at, so that one entry repeats another. In
    // the second case, predicates + 19 is the tenth pair's predicate (1 + 9 * 2), and its object
    // stays different.
    struct Case {
      char const* name;
      int at;     // first int to overwrite
      int count;  // number of ints overwritten
      int from;   // first int copied there
      std::function<void(ClusterI&)> grow;
      char const* what;
    };
    // Each call adds the eleventh entry to one of the two sets and so forces the change into hash
    // form.
    auto addPredicate = [](ClusterI& c) { c.addRelation(1, 11, kCode, 12, kCode); };
    auto addObject = [](ClusterI& c) { c.addRelation(2, 11, kCode, 11, kCode); };
    Case const cases[] = {
        {"repeated pair", predicates + 3, 2, predicates + 1, addPredicate, "key"},
        {"repeated predicate, other object", predicates + 19, 1, predicates + 1, addPredicate, "key"},
        {"repeated object", objects + 10, 1, objects + 1, addObject, "value"},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.name);
      Arrays corrupt = a;
      for (int i = 0; i < c.count; ++i) corrupt.ints[c.at + i] = corrupt.ints[c.from + i];
      std::unique_ptr<ClusterI> loaded = makeFrom(corrupt);
      // The message gives the repeated int as it is stored in the set.
      std::string const text =
          std::string("Repeated ") + c.what + " in a set. " + c.what + "=" + std::to_string(corrupt.ints[c.from]);
      EXPECT_THROW(c.grow(*loaded), tessera_utilities::IllegalClusterException);
      // Nothing changed: the same refusal again, and the arrays read back as they were.
      EXPECT_EQ(text, failureOf([&] { c.grow(*loaded); }));
      // The refused call must not leave a half-converted set behind, so the ints have to equal the
      // damaged input exactly.
      EXPECT_EQ(corrupt.ints, arraysOf(*loaded).ints);
    }
  }
}

// The count of -2^30 ints is -2^32 bytes, which would wrap to 0 in 32-bit arithmetic; the expected
// value holds only if the product is formed in 64 bits.
TEST(ClusterArrays, StatisticsOfCorruptSetCountsIn64Bits) {
  std::unique_ptr<ClusterI> cluster(ClusterI::make(support(), kCode));
  for (int i = 1; i <= 11; ++i) cluster->createResource(static_cast<unsigned short>(i));
  for (unsigned short o = 1; o <= 11; ++o) cluster->addRelation(1, 1, kCode, o, kCode);
  Arrays a = arraysOf(*cluster);
  // The only object set is a hash set of 23 slots; its used-size word says -2^30.
  int objects = a.ints[19] + 1;
  ASSERT_EQ(23, a.ints[objects]);
  a.ints[objects + 1] = -(1 << 30);
  std::unique_ptr<ClusterI> corrupt = makeFrom(a);
  tessera_cluster::DebugInfo info;
  corrupt->getDebugInfo(info);
  EXPECT_EQ(1u, info.objectHashSets);
  EXPECT_EQ(static_cast<std::uint64_t>(-(4L << 30)), info.objectHashUsedBytes);
  // 23 slots of 4 bytes and 16 bytes besides, 108 in all.
  EXPECT_EQ(4u * 23 + 16, info.objectHashAllocatedBytes);
}

}  // namespace

namespace {

// The first sum counts 1000 elements each for one table of longs, three of ints and one of bytes,
// 21000 bytes in all.
TEST(ClusterArrays, UsedSpaceCountsArraysAndOwnedTables) {
  std::unique_ptr<ClusterI> cluster(ClusterI::make(support(), kCode));
  // No arrays yet; every table owns 1000 elements, the foreign table is not counted.
  EXPECT_EQ(8000 + 4000 + 4000 + 1000 + 4000, cluster->getUsedSpace());
  // Called for its effect: after the build the tables use the new arrays and own no memory, so
  // only the 280 bytes of the two headers remain.
  arraysOf(*cluster);
  EXPECT_EQ(7 * 8 + 56 * 4, cluster->getUsedSpace());
  cluster->createResource(1);
  // The resource table grew out of its array: 2 + 10000 longs of its own.
  EXPECT_EQ(7 * 8 + 56 * 4 + 8 * 10002, cluster->getUsedSpace());
}

}  // namespace

namespace {

// A big cluster uses four longs per resource and three per foreign entry, so the longs come to 7 +
// 2 * 4 + 2 * 3 = 21. With one statement per resource, everything fits into the resource entries,
// and the int array is its header alone.
TEST(ClusterArrays, BigClusterLayout) {
  ClusterCode const other(0x1a, 0x2c);
  ClusterBig big(support(), kCode);
  big.createResource(1);
  big.createResource(2);
  ASSERT_TRUE(big.addRelation(1, 2, kCode, 3, other));
  ASSERT_TRUE(big.addRelation(2, 1, ClusterCode::Builtin, 1, kCode));
  std::vector<signed char> abc = bytesOf("abc");
  big.setValue(2, abc.data(), 3);
  Arrays a = arraysOf(big);
  std::vector<long> const longs = {
      0, 1, 0x1a, 0x2b, 0, 0, 0,
      // Resource 1: the statement in cache slot 1, predicate high, foreign object reference low.
      0, 0, (2L << 32) | 0x80030001L, 0,
      // Resource 2: one complete object reference of type 1 (local index 1), value at byte 1 of length 3.
      static_cast<long>(0x40010000UL << 32), (1L << 32) | 3, 0, 0,
      // Foreign entries: the object's cluster with the resource index that made it, then Builtin.
      0x1a, 0x2c, 3, ClusterCode::Builtin.getFirst(), ClusterCode::Builtin.getSecond(), 1};
  EXPECT_EQ(longs, a.longs);
  std::vector<int> header(56, 0);
  // Each row gives a table's first header word, its size (stored twice), its count and its offset.
  // The foreign table's offset is 14, as it begins after 7 + 8 longs.
  int const words[][4] = {{0, 8, 2, 6}, {8, 0, 0, 55}, {16, 0, 0, 55}, {24, 3, 0, -1}, {40, 0, 0, 55}, {48, 6, 2, 14}};
  for (auto const& w : words) {
    header[w[0]] = header[w[0] + 1] = w[1];
    header[w[0] + 2] = w[2];
    header[w[0] + 3] = w[3];
  }
  header[4] = 2;
  header[52] = 2;
  EXPECT_EQ(header, a.ints);
  // The value has no length byte here, unlike in a small cluster, because the resource entry holds
  // its length.
  EXPECT_EQ(abc, a.bytes);
}

}  // namespace

namespace {

// A build that fails half-way leaves some tables viewing its new arrays; they must stay valid.
TEST(ClusterArrays, FailedBuildLeavesClusterSafeToUse) {
  std::unique_ptr<ClusterI> cluster(ClusterI::make(support(), kCode));
  cluster->createResource(1);
  cluster->createResource(2);
  std::vector<signed char> abc = bytesOf("abc");
  std::vector<signed char> xy = bytesOf("xy");
  cluster->setValue(1, abc.data(), 3);
  cluster->setValue(2, xy.data(), 2);
  Arrays a = arraysOf(*cluster);
  ASSERT_EQ((std::vector<signed char>{3, 'a', 'b', 'c', 2, 'x', 'y'}), a.bytes);
  a.bytes[4] = 0;  // resource 2's value reads as released
  std::unique_ptr<ClusterI> corrupt = makeFrom(a);
  // Unchanged clusters hand out their existing arrays, so a change is needed to make the next call
  // build.
  corrupt->setImmutable(true);
  // Resource 2's value has index 5, which the offset -1 turns into byte 4, the one set to 0.
  // Resource 1's value is copied before the build reaches it.
  EXPECT_EQ("Removed, index=5", failureOf([&] { arraysOf(*corrupt); }));
  // Both calls work on tables that the failed build may already have moved, so they would show a
  // view of freed memory.
  EXPECT_TRUE(corrupt->addRelation(1, 2, kCode, 1, kCode));
  EXPECT_EQ(abc, valueOf(*corrupt, 1));
  // Replacing the value has to release the old one first, which already reads as released.
  EXPECT_EQ("Removed, index=5", failureOf([&] { corrupt->setValue(2, abc.data(), 3); }));
  // A second build reads the tables again, partly in the arrays the first one left.
  EXPECT_EQ("Removed, index=5", failureOf([&] { arraysOf(*corrupt); }));
  EXPECT_TRUE(corrupt->getImmutable());
  // False because the relation added after the first failed build is still there; the second
  // failure did not lose it.
  EXPECT_FALSE(corrupt->addRelation(1, 2, kCode, 1, kCode));
}

}  // namespace
