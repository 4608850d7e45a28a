// check() of a big cluster on hand-corrupted arrays: each inconsistency is named with its text.

#include <gtest/gtest.h>

#include <functional>

#include "com/common_cluster_big.h"
#include "cluster_test_util.h"

using namespace cluster_test;
using tessera_cluster::ClusterBig;

namespace {

ClusterCode const kOwn(0x44, 0x55);
ClusterCode const kOther(0x44, 0x56);

// Resource 1: array predicate set of three pairs; 2: hash predicate set of 11 foreign predicates;
// 3: one predicate with an object set of three; 4: a complete set of two. Values on 1 and 2, 3 external.
Arrays sampleArrays() {
  ClusterBig big(support(), kOwn);
  for (int i = 1; i <= 4; ++i) big.createResource(static_cast<unsigned short>(i));
  for (unsigned short p = 2; p <= 4; ++p) big.addRelation(1, p, kOwn, 1, kOwn);
  // Eleven pairs are exactly the maximum of a hash set with 23 slots, 23 >> 1.
  for (unsigned short p = 1; p <= 11; ++p) big.addRelation(2, p, kOther, 2, kOwn);
  for (unsigned short o = 1; o <= 3; ++o) big.addRelation(3, 1, kOwn, o, kOwn);
  // Built-in predicates go to the complete table, not into a predicate set.
  big.addRelation(4, 1, ClusterCode::Builtin, 1, kOwn);
  big.addRelation(4, 2, ClusterCode::Builtin, 2, kOwn);
  std::vector<signed char> abcd = bytesOf("abcd");
  std::vector<signed char> xy = bytesOf("xy");
  big.setValue(1, abcd.data(), 4);
  big.setValue(2, xy.data(), 2);
  // An external value puts no bytes into the value table, which therefore holds 4 + 2 = 6.
  big.setValueEx(3);
  return arraysOf(big);
}

// Storage positions of the int tables' index 1.
int predicateStart(Arrays const& a) { return a.ints[11] + 1; }
// The header int tells where the table's storage begins; index 1, one further, holds the header of
// the first set.
int objectStart(Arrays const& a) { return a.ints[19] + 1; }
int completeStart(Arrays const& a) { return a.ints[43] + 1; }
// Each resource takes four longs from long 7 on, so word 1 of resource 2 is long 12. Word 0 holds
// the predicate set index in its low half and the complete reference in its high half; word 1
// holds the value's length low and its index high. The result is a reference so that the cases can
// write through it.
long& resourceWord(Arrays& a, int aResource, int aWord) { return a.longs[7 + 4 * (aResource - 1) + aWord]; }

// Gives the text of the exception from check(), or an empty string if it passes. The cluster is
// made outside the guarded call, so corrupted arrays must still load.
std::string checkFailure(Arrays const& a) {
  std::unique_ptr<ClusterI> cluster = makeFrom(a);
  return failureOf([&] { cluster->check(); });
}

// Pins the offsets the corruptions below rely on. If the layout changes, this test shows it, and
// the offsets there must change too.
TEST(ClusterCheck, SampleLayoutAsExpected) {
  Arrays a = sampleArrays();
  int p = predicateStart(a);
  // Header -3 stands for three pairs, followed by predicate and object: (2,1), (3,1), (4,1).
  EXPECT_EQ((std::vector<int>{-3, 2, 1, 3, 1, 4, 1}), std::vector<int>(a.ints.begin() + p, a.ints.begin() + p + 7));
  // The first set takes 1 + 2 * 3 = 7 ints, so the hash set of resource 2 starts here with its
  // capacity.
  EXPECT_EQ(23, a.ints[p + 7]);
  EXPECT_EQ(11, a.ints[p + 7 + 3]);
  int o = objectStart(a);
  // Room for four objects, three of them used; the trailing 0 is a free entry.
  EXPECT_EQ((std::vector<int>{-4, 1, 2, 3, 0}), std::vector<int>(a.ints.begin() + o, a.ints.begin() + o + 5));
  EXPECT_EQ(-4, a.ints[completeStart(a)]);
  EXPECT_EQ("", checkFailure(a));
}

TEST(ClusterCheck, EmptyBigClusterPasses) {
  ClusterBig big(support(), kOwn);
  EXPECT_NO_THROW(big.check());
  EXPECT_EQ("", checkFailure(arraysOf(big)));
}

// Removing statements can leave sets in the tables that no resource refers to any more, and
// check() must accept them.
TEST(ClusterCheck, DeletedSetNoResourceNamesStillPasses) {
  ClusterBig big(support(), kOwn);
  for (int i = 1; i <= 3; ++i) big.createResource(static_cast<unsigned short>(i));
  for (unsigned short o = 1; o <= 3; ++o) big.addRelation(1, 1, kOwn, o, kOwn);
  for (unsigned short o = 1; o <= 3; ++o) big.removeRelation(1, 1, kOwn, o, kOwn);
  big.addRelation(2, 1, ClusterCode::Builtin, 1, kOwn);
  big.addRelation(2, 2, ClusterCode::Builtin, 1, kOwn);
  big.removeRelation(2, 2, ClusterCode::Builtin, 1, kOwn);
  EXPECT_NO_THROW(big.check());
}

// The name becomes part of the test name, so it must be unique and made of letters and digits. The
// expected text comes from the function because some texts contain positions known only once the
// arrays exist.
struct Corruption {
  char const* name;
  std::function<std::string(Arrays&)> apply;  // corrupts, answers the expected text
};

class ClusterCheckFails : public ::testing::TestWithParam<Corruption> {};

// Every case corrupts its own fresh arrays. The corruption runs in a statement of its own, because
// it must be done before checkFailure() reads them.
TEST_P(ClusterCheckFails, WithItsText) {
  Arrays a = sampleArrays();
  std::string expected = GetParam().apply(a);
  EXPECT_EQ(expected, checkFailure(a));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClusterCheckFails,
    ::testing::Values(
        Corruption{"PairAfterFreePair",
                   [](Arrays& a) {
                     // Clears the second pair while the third, (4,1), still stands. Free pairs may
                     // only follow the used ones.
                     int p = predicateStart(a);
                     a.ints[p + 3] = 0;
                     a.ints[p + 4] = 0;
                     return "table[p] == 0 does not hold.";
                   }},
        Corruption{"FreePairWithValue",
                   [](Arrays& a) {
                     // Uses the last pair, so no used pair follows the free one and only the
                     // leftover value 5 is wrong.
                     int p = predicateStart(a);
                     a.ints[p + 5] = 0;
                     a.ints[p + 6] = 5;
                     return "table[p+1] == 0 does not hold.";
                   }},
        Corruption{"HashMaximum",
                   [](Arrays& a) {
                     // The maximum must be half the capacity: 23 >> 1 is 11, not 12.
                     a.ints[predicateStart(a) + 7 + 3] = 12;
                     return "table[max] == table[cap] >> 1 does not hold.";
                   }},
        Corruption{"HashUsedAndFree",
                   [](Arrays& a) {
                     // With 23 slots, 20 here plus the other count goes above the capacity.
                     a.ints[predicateStart(a) + 7 + 2] = 20;
                     return "table[cap] >= table[use] + table[fre] does not hold.";
                   }},
        Corruption{"PredicateIndexInsideSet",
                   [](Arrays& a) {
                     // A resource names the int behind the set's header, here 2; adding 2 gives 4,
                     // in the middle of the pairs.
                     resourceWord(a, 1, 0) += 2;
                     return "Illegal predicate set index=4";
                   }},
        Corruption{"PredicateIndexAtTheIntLimit",
                   [](Arrays& a) {
                     // The mask keeps the complete reference in the high half; the low half read
                     // as an int is the smallest one.
                     resourceWord(a, 1, 0) = (resourceWord(a, 1, 0) & ~0xFFFFFFFFL) | 0x80000000L;
                     return "Illegal predicate set index=-2147483648";
                   }},
        Corruption{"PredicateIndexNegative",
                   [](Arrays& a) {
                     resourceWord(a, 1, 0) = (resourceWord(a, 1, 0) & ~0xFFFFFFFFL) | 0xFFFFFFFFL;
                     return "Illegal predicate set index=-1";
                   }},
        Corruption{"OverlappingValues",
                   [](Arrays& a) {
                     // Value indexes start at 1: "abcd" takes 1 to 4 and "xy" 5 to 6, so index 4
                     // runs into the last byte of "abcd".
                     resourceWord(a, 2, 1) = (4L << 32) | 2;
                     return "Index error with resource value c=2 i=4 ts=6 off=-1";
                   }},
        Corruption{"ValuePastTable",
                   [](Arrays& a) {
                     // Two bytes from index 6 would end at 7, but the table has six.
                     resourceWord(a, 2, 1) = (6L << 32) | 2;
                     return "Illegal resource value c=2 i=6 ts=6 off=-1";
                   }},
        Corruption{"CompleteEntryType",
                   [](Arrays& a) {
                     int c = completeStart(a);
                     // Has a 5 where local entries keep their resource, but lacks the 0x40000000
                     // bit that marks them.
                     a.ints[c + 1] = 0x50000;
                     return "Illegal CompleteTable entry type. Entry=327680 index=" + std::to_string(c + 1);
                   }},
        Corruption{"CompleteLocalEntry",
                   [](Arrays& a) {
                     int c = completeStart(a);
                     // A well-formed local entry, but resource 9 does not exist among the four.
                     a.ints[c + 2] = static_cast<int>(0x40000000u | 9u << 16);
                     return "Illegal CompleteTable local entry. Entry=" + std::to_string(0x40000000 | 9 << 16) +
                            " index=" + std::to_string(c + 2);
                   }},
        Corruption{"ObjectLocalReference",
                   [](Arrays& a) {
                     a.ints[objectStart(a) + 2] = 99;
                     return "Illegal local reference. Reference=99";
                   }},
        Corruption{"ObjectEntryNotDirect",
                   [](Arrays& a) {
                     int o = objectStart(a);
                     // Bit 0x40000000 has no place in an object set, so the text names the whole
                     // entry and not resource 5.
                     a.ints[o + 3] = 0x40000005;
                     return "Illegal ObjectTable entry. Entry=" + std::to_string(0x40000005) + " index=" +
                            std::to_string(o + 3);
                   }},
        Corruption{"ObjectSetReference",
                   [](Arrays& a) {
                     // Resource 3's pair points one int into its object set.
                     int p = predicateStart(a) + 7 + 50;
                     // The 50 is the size of the hash set, 4 header ints and 23 pairs. The
                     // reference goes from 2, just behind the object set's header, to 3.
                     a.ints[p + 2] += 1;
                     return "Illegal object set index=3";
                   }},
        Corruption{"ForeignIndex",
                   [](Arrays& a) {
                     // Skips the array set and the four header ints of the hash set to reach its
                     // first slot.
                     int p = predicateStart(a) + 7 + 4;
                     for (int s = 0; s < 23; ++s) {
                       // A foreign predicate has a negative key. Its slot depends on the hash, so
                       // the first one found is taken.
                       if (a.ints[p + 2 * s] < 0) {
                         // The low 16 bits select the foreign cluster; the sample uses only kOther
                         // and Builtin, so 7 is out of range.
                         a.ints[p + 2 * s] = (a.ints[p + 2 * s] & ~0xFFFF) | 7;
                         return "Illegal foreign reference. Reference=" + std::to_string(a.ints[p + 2 * s]) +
                                " foreign index=7";
                       }
                     }
                     // No check gives this text, so the case fails if nothing was corrupted. It is
                     // a std::string because all returns of the lambda must have one type.
                     return std::string("no foreign predicate");
                   }},
        Corruption{"CompleteSetReference",
                   [](Arrays& a) {
                     // Moves only the high half, from 2 to 3; the predicate index below stays as
                     // it is.
                     resourceWord(a, 4, 0) += 1L << 32;
                     return "Illegal object set index=3";
                   }},
        Corruption{"SingleCompleteResource",
                   [](Arrays& a) {
                     // A single complete statement is kept in the resource word itself instead of
                     // a set, so its resource 9 is checked there.
                     resourceWord(a, 4, 0) = static_cast<long>((0x40000000ul | 9ul << 16) << 32);
                     return "Illegal resource index=9";
                   }},
        Corruption{"CountAboveElements",
                   [](Arrays& a) {
                     // The stored count may be lower than what check() counts, but not higher.
                     a.ints[18] = 2;
                     return "getHeader().getCount() <= count does not hold.";
                   }}),
    [](::testing::TestParamInfo<Corruption> const& info) { return std::string(info.param.name); });

}  // namespace
