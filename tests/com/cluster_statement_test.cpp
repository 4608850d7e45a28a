// Where the statements of a resource live: cache, predicate and object sets, complete field.

#include <gtest/gtest.h>

#include <sstream>

#include "com/common_cluster_big.h"
#include "com/common_cluster_impl.h"
#include "com/common_cluster_small.h"
#include "cluster_statements.h"
#include "cluster_test_util.h"

using namespace cluster_test;
using namespace tessera_cluster;

namespace {

ClusterCode const kOwn(0x70, 0x71);
ClusterCode const kOther(0x70, 0x72);

// Gives the tests a big cluster with resources 1 to aResources and direct access to its tables.
// add and remove take predicate and object from kOwn; tests that need foreign or built-in ones
// call the cluster itself.
struct Big {
  ClusterBig cluster{support(), kOwn};
  explicit Big(int aResources = 40) {
    for (int i = 1; i <= aResources; ++i) cluster.createResource(static_cast<unsigned short>(i));
  }
  ClusterImpl& impl() { return cluster.getImpl(); }
  long* element(int aResource) {
    return impl().mpResourceTable->getTable() + impl().mpResourceTable->checkIndexAndGetRealIndex(aResource);
  }
  int predicateIndex(int aResource) { return ResourceElement::getPredicateIndex(element(aResource), 0); }
  // Slots count from 1 and lie in words 2 and 3 of the element. The upper 32 bits hold the
  // predicate, the lower 32 the object, and a predicate of 0 marks an empty slot. The unsigned
  // cast keeps the shift from dragging in a sign bit.
  std::pair<int, int> slot(int aResource, int aSlot) {
    long word = element(aResource)[1 + aSlot];
    return {static_cast<int>(static_cast<unsigned long>(word) >> 32), static_cast<int>(word)};
  }
  // For an array set the pointer addresses the first pair, and the header, the negated number of
  // pairs there is room for, lies one int before it. For a hash set the header fields are read
  // from the pointer on, by the IntHash names.
  int* set(int aIndex) { return impl().mpPredicateTable->getTable() + impl().mpPredicateTable->position(aIndex); }
  bool add(int s, int p, int o) {
    return cluster.addRelation(static_cast<unsigned short>(s), static_cast<unsigned short>(p), kOwn,
                               static_cast<unsigned short>(o), kOwn);
  }
  bool remove(int s, int p, int o) {
    return cluster.removeRelation(static_cast<unsigned short>(s), static_cast<unsigned short>(p), kOwn,
                                  static_cast<unsigned short>(o), kOwn);
  }
};

// A resource keeps its first two statements in the two cache slots alone, with predicate index 0.
// The third one gives it a predicate set that holds all three, while the slots keep their copies
// of the first two.
TEST(ClusterStatements, ThirdStatementCreatesPredicateSetFromCache) {
  Big b;
  EXPECT_TRUE(b.add(1, 1, 11));
  EXPECT_TRUE(b.add(1, 2, 12));
  EXPECT_EQ(0, b.predicateIndex(1));
  EXPECT_EQ(std::make_pair(1, 11), b.slot(1, 1));
  EXPECT_EQ(std::make_pair(2, 12), b.slot(1, 2));
  EXPECT_TRUE(b.add(1, 3, 13));
  int index = b.predicateIndex(1);
  ASSERT_NE(0, index);
  // The set of two pairs was created first (5 ints), then moved to a capacity-3 element.
  EXPECT_EQ(7, index);
  // The element left behind fills ints 1 to 5; the next header is at 6, which puts the new set at
  // 7. The old contents are still in place after the move.
  EXPECT_EQ((std::vector<int>{-2, 1, 11, 2, 12}), std::vector<int>(b.set(index) - 6, b.set(index) - 1));
  EXPECT_EQ((std::vector<int>{-3, 1, 11, 2, 12, 3, 13}), std::vector<int>(b.set(index) - 1, b.set(index) + 6));
  EXPECT_EQ(std::make_pair(1, 11), b.slot(1, 1));
  EXPECT_EQ(std::make_pair(2, 12), b.slot(1, 2));
  EXPECT_FALSE(b.add(1, 2, 12));
}

// Three statements with one predicate need only one pair: its value is then no plain object but a
// marked index of an object set.
TEST(ClusterStatements, SamePredicateGetsObjectSet) {
  Big b;
  b.add(1, 5, 1);
  b.add(1, 5, 2);
  b.add(1, 5, 3);
  int* set = b.set(b.predicateIndex(1));
  EXPECT_EQ(-1, set[-1]);
  EXPECT_EQ(5, set[0]);
  ASSERT_TRUE(ClusterTraits::isStatementIndex(set[1]));
  int objects = ClusterTraits::statementIndexGet(set[1]);
  int* o = b.impl().mpObjectTable->getTable() + b.impl().mpObjectTable->position(objects);
  // Header -4 gives room for four objects; the 0 is the unused place.
  EXPECT_EQ((std::vector<int>{-4, 1, 2, 3, 0}), std::vector<int>(o - 1, o + 4));
}

// Covers three removals: from three statements to two, where the set goes away and both slots are
// filled; from four to three, where the set stays and the freed slot is refilled from it; and
// without a set, where the second slot moves up.
TEST(ClusterStatements, RemovingCachedStatementRepairsCache) {
  Big b;
  b.add(1, 1, 11);
  b.add(1, 2, 12);
  b.add(1, 3, 13);
  EXPECT_TRUE(b.remove(1, 1, 11));
  EXPECT_EQ(0, b.predicateIndex(1));
  EXPECT_EQ(std::make_pair(2, 12), b.slot(1, 1));
  EXPECT_EQ(std::make_pair(3, 13), b.slot(1, 2));

  b.add(2, 1, 11);
  b.add(2, 2, 12);
  b.add(2, 3, 13);
  b.add(2, 4, 14);
  EXPECT_TRUE(b.remove(2, 2, 12));
  EXPECT_NE(0, b.predicateIndex(2));
  EXPECT_EQ(3, b.impl().mpPredicateTable->getPredicateSetSize(b.predicateIndex(2)));
  EXPECT_EQ(std::make_pair(1, 11), b.slot(2, 1));
  // Either remaining statement, (3, 13) or (4, 14), may take the slot, so the test only asks that
  // it is in use.
  EXPECT_NE(0, b.slot(2, 2).first);
  EXPECT_EQ((std::set<Triple>{{1, ResourceUID(kOwn, 2), ResourceUID(kOwn, 12)},
                              {1, ResourceUID(kOwn, 3), ResourceUID(kOwn, 13)},
                              {2, ResourceUID(kOwn, 1), ResourceUID(kOwn, 11)},
                              {2, ResourceUID(kOwn, 3), ResourceUID(kOwn, 13)},
                              {2, ResourceUID(kOwn, 4), ResourceUID(kOwn, 14)}}),
            statementsOf(b.cluster));
  // Without a set, removing slot 1 moves slot 2 up.
  b.add(3, 1, 1);
  b.add(3, 2, 2);
  EXPECT_TRUE(b.remove(3, 1, 1));
  EXPECT_EQ(std::make_pair(2, 2), b.slot(3, 1));
  EXPECT_EQ(0, b.slot(3, 2).first);
}

// A complete statement, with a built-in predicate such as 1 or 2, lives in a field of its own. One
// alone is stored in the field itself; with two, the field holds the index of a set, and removing
// one puts the last reference back into the field and frees the set.
TEST(ClusterStatements, CompleteStatementsFormSetAndFallBack) {
  Big b;
  EXPECT_TRUE(b.cluster.addRelation(1, 1, ClusterCode::Builtin, 2, kOwn));
  EXPECT_FALSE(b.cluster.addRelation(1, 1, ClusterCode::Builtin, 2, kOwn));
  // Type 1 in the top two bits gives 0x40000000, object index 2 shifted by 16 adds 0x20000, and
  // low bits of 0 stand for the cluster's own resources.
  EXPECT_EQ(0x40020000u, ResourceElement::getComplete(b.element(1), 0));
  EXPECT_TRUE(b.cluster.addRelation(1, 2, ClusterCode::Builtin, 3, kOther));
  unsigned int field = ResourceElement::getComplete(b.element(1), 0);
  // Types start at 1, so a single reference is at least 0x40000000; a smaller value other than 0
  // is a set index.
  ASSERT_LT(field, 0x40000000u);
  EXPECT_EQ(2, b.impl().mpCompleteTable->getCompleteSetSize(static_cast<int>(field)));
  int completeSets = b.impl().mpCompleteTable->getTableCount();
  EXPECT_TRUE(b.cluster.removeRelation(1, 1, ClusterCode::Builtin, 2, kOwn));
  unsigned int single = ResourceElement::getComplete(b.element(1), 0);
  EXPECT_EQ(2u, single >> 30);
  EXPECT_NE(0u, single & 0xFFFF);
  EXPECT_EQ(completeSets - 1, b.impl().mpCompleteTable->getTableCount());
  // The built-in predicate index in another cluster is an ordinary statement.
  EXPECT_TRUE(b.cluster.addRelation(2, 2, kOther, 1, kOwn));
  EXPECT_EQ(0u, ResourceElement::getComplete(b.element(2), 0));
}

// Ten pairs still fit an array set; the eleventh replaces it by a hash set at another index.
TEST(ClusterStatements, ElevenPredicatesTurnSetIntoHash) {
  Big b;
  for (int p = 1; p <= 10; ++p) b.add(1, p, 1);
  int arrayIndex = b.predicateIndex(1);
  EXPECT_LT(b.set(arrayIndex)[-1], 0);
  b.add(1, 11, 1);
  int hashIndex = b.predicateIndex(1);
  EXPECT_NE(arrayIndex, hashIndex);
  // The table has 23 slots, and its used count already equals its maximum of 11, half of 23
  // rounded down.
  EXPECT_EQ(23, b.set(hashIndex)[IntHash::REAL_SIZE]);
  EXPECT_EQ(11, b.set(hashIndex)[IntHash::USED_SIZE]);
  EXPECT_EQ(11, b.set(hashIndex)[IntHash::MAX_SIZE]);
}

TEST(ClusterStatements, ElevenObjectsTurnObjectSetIntoHash) {
  Big b;
  for (int o = 1; o <= 10; ++o) b.add(1, 1, o);
  int value = b.set(b.predicateIndex(1))[1];
  ObjectTable& objects = *b.impl().mpObjectTable;
  EXPECT_TRUE(objects.isArraySet(ClusterTraits::statementIndexGet(value)));
  EXPECT_EQ(0, objects.addObject(ClusterTraits::statementIndexGet(value), 4));
  b.add(1, 1, 11);
  // Read again rather than reused, because the add may have put another set index into the pair.
  value = b.set(b.predicateIndex(1))[1];
  int setIndex = ClusterTraits::statementIndexGet(value);
  EXPECT_FALSE(objects.isArraySet(setIndex));
  EXPECT_EQ(23, objects.getSetCapacity(setIndex));
  EXPECT_EQ(11, objects.getObjectSetSize(setIndex));
}

// Pins down the answers that callers must tell apart. addPredicate gives 0 for a pair already held
// and otherwise the index of the set. removePredicate gives 0 for nothing found, 1 for an object
// removed while others of that predicate remain, and 2 when the predicate went with its last
// object.
TEST(ClusterStatements, RemovePredicateAnswers) {
  Big b;
  PredicateTable& predicates = *b.impl().mpPredicateTable;
  ObjectTable& objects = *b.impl().mpObjectTable;
  int keys[] = {7, 8};
  int values[] = {70, 80};
  // create returns a place that includes the table's offset; the other calls want the index
  // without it.
  int index = TableIntArraySet2::create(keys, values, 2, predicates) - predicates.getOffset();
  EXPECT_EQ(0, predicates.addPredicate(index, 7, 70, objects));
  int again = predicates.addPredicate(index, 7, 71, objects);
  EXPECT_EQ(index, again);
  EXPECT_TRUE(ClusterTraits::isStatementIndex(predicates.getTable()[predicates.position(index) + 1]));
  EXPECT_EQ(0, predicates.removePredicate(index, 7, 72, objects));
  EXPECT_EQ(1, predicates.removePredicate(index, 7, 70, objects));
  EXPECT_EQ(2, predicates.removePredicate(index, 7, 71, objects));
  EXPECT_EQ(2, predicates.removePredicate(index, 8, 80, objects));
  EXPECT_EQ(0, predicates.removePredicate(index, 8, 80, objects));
  EXPECT_EQ(0, predicates.getPredicateSetSize(index));
  EXPECT_EQ(0, objects.removeObject(7, 7));
  EXPECT_EQ(1, objects.removeObject(7, 8));
}

TEST(ClusterStatements, ForeignObjectsShareOneEntryPerCluster) {
  Big b;
  EXPECT_TRUE(b.cluster.addRelation(1, 1, kOwn, 5, kOther));
  EXPECT_TRUE(b.cluster.addRelation(1, 1, kOwn, 6, kOther));
  EXPECT_EQ(1, b.impl().mpForeignTable->getNumberOfEntries());
  // Bit 31 marks the reference as foreign, bits 16 to 29 hold object index 5, and the low 16 bits
  // name foreign table entry 1, which both statements share.
  EXPECT_EQ(static_cast<int>(0x80050001u), b.slot(1, 1).second);
  EXPECT_EQ(static_cast<int>(0x80060001u), b.slot(1, 2).second);
}

TEST(ClusterStatements, OutOfRangeIndexesAnswerFalse) {
  for (bool big : {false, true}) {
    // The casts give both branches one type; pointers to two sibling classes have no common type
    // for the conditional to take.
    std::unique_ptr<ClusterI> cluster(big ? static_cast<ClusterI*>(new ClusterBig(support(), kOwn))
                                          : static_cast<ClusterI*>(new ClusterSmall(support(), kOwn)));
    cluster->createResource(1);
    std::vector<signed char> v = bytesOf("v");
    signed char const* data = nullptr;
    unsigned int length = 0;
    EXPECT_FALSE(cluster->hasValue(2, v.data(), 1));
    EXPECT_FALSE(cluster->hasValue(2, nullptr, 0));
    EXPECT_FALSE(cluster->getValue(2, data, length));
    EXPECT_FALSE(cluster->removeValue(2));
    EXPECT_FALSE(cluster->removeRelation(2, 1, kOwn, 1, kOwn));
    EXPECT_TRUE(cluster->isEmpty() == false);
    EXPECT_EQ("0 != oRef does not hold.", failureOf([&] { cluster->addRelation(1, 1, kOwn, 0, kOwn); }));
    EXPECT_EQ("INDEX <= getTableCount() does not hold.", failureOf([&] { cluster->addRelation(2, 1, kOwn, 1, kOwn); }));
  }
}

// A small cluster keeps foreign references per resource, not per cluster: once 3 of kOther is
// known, 4 of the same cluster is still missing. Such a removal fails instead of answering false,
// except for 0x4000, which lies one above the largest foreign index.
TEST(ClusterStatements, SmallRemoveNamingUnseenForeignResource) {
  ClusterSmall cluster(support(), kOwn);
  cluster.createResource(1);
  EXPECT_EQ("Missing foreign reference.", failureOf([&] { cluster.removeRelation(1, 1, kOwn, 3, kOther); }));
  EXPECT_FALSE(cluster.removeRelation(1, 1, kOwn, 0x4000, kOther));
  cluster.addRelation(1, 1, kOwn, 3, kOther);
  EXPECT_EQ("Missing foreign reference.", failureOf([&] { cluster.removeRelation(1, 1, kOwn, 4, kOther); }));
  EXPECT_TRUE(cluster.removeRelation(1, 1, kOwn, 3, kOther));
}

TEST(ClusterStatements, NewClusterIsEmpty) {
  std::unique_ptr<ClusterI> cluster(ClusterI::make(support(), kOwn));
  EXPECT_TRUE(cluster->isEmpty());
  EXPECT_EQ(0, cluster->getNumberOfResources());
  EXPECT_FALSE(cluster->getImmutable());
  EXPECT_FALSE(cluster->getDeleted());
  EXPECT_FALSE(cluster->hasResource(1));
  EXPECT_NO_THROW(cluster->check());
  cluster->compact();
}

TEST(ClusterStatements, ExternalValues) {
  for (bool big : {false, true}) {
    std::unique_ptr<ClusterI> cluster(big ? static_cast<ClusterI*>(new ClusterBig(support(), kOwn))
                                          : static_cast<ClusterI*>(new ClusterSmall(support(), kOwn)));
    cluster->createResource(1);
    cluster->setValueEx(1);
    std::vector<signed char> v = bytesOf("v");
    EXPECT_TRUE(cluster->hasValue(1, nullptr, 0));
    // Without bytes only the presence is asked; with bytes the contents would have to be compared,
    // and they are not held here.
    EXPECT_EQ("Value stored externally.", failureOf([&] { cluster->hasValue(1, v.data(), 1); }));
    EXPECT_EQ("Value stored externally.", failureOf([&] { valueOf(*cluster, 1); }));
    EXPECT_TRUE(cluster->removeValue(1));
    EXPECT_FALSE(cluster->hasValue(1, nullptr, 0));
  }
}

TEST(ClusterPrinting, ResourceAndPredicates) {
  Big b;
  for (int p = 1; p <= 5; ++p) b.add(1, p + 6, 1);
  std::ostringstream out;
  b.impl().mpResourceTable->printPredicates(out, b.predicateIndex(1), b.impl());
  std::string text = out.str();
  EXPECT_EQ(3, std::count(text.begin(), text.end(), '\n'));
  EXPECT_EQ(0u, text.find("Predicate reference=          7 object index=1\n"));
  std::ostringstream missing;
  b.cluster.printResource(missing, 41);
  EXPECT_EQ("Resource cluster=70.71 index=41 does not exit.\n", missing.str());
  std::ostringstream local;
  b.cluster.printResource(local, 2);
  EXPECT_EQ("Resource cluster=70.71 index=2 is local.\nNo predicates.\nResource  index=2 does not have value.\n",
            local.str());
  b.cluster.addRelation(3, 1, kOwn, 9, kOther);
  std::ostringstream foreign;
  // The slot's object word is negative and passed on as it stands: printResource takes foreign
  // references as well as own indexes.
  b.cluster.printResource(foreign, b.slot(3, 1).second);
  EXPECT_NE(std::string::npos, foreign.str().find("Foreign cluster is 70.72\n"));
  std::ostringstream debug;
  b.cluster.printDebugInfo(debug, "> ", 0);
  EXPECT_EQ("> cluster=70.71\n", debug.str());
}

TEST(ClusterStatistics, CountsValuesSetsAndForeignReferences) {
  ClusterSmall empty(support(), kOwn);
  DebugInfo none;
  empty.getDebugInfo(none);
  EXPECT_EQ(0u, none.resources + none.emptyResources + none.valueBytes + none.foreignReferences);
  EXPECT_EQ(232u, none.fixedBytes);
  EXPECT_EQ(8000u, none.resourceTableBytes);

  ClusterSmall small(support(), kOwn);
  small.createResource(1);
  small.createResource(2);
  std::vector<signed char> v(200, 1);
  small.setValue(1, v.data(), 200);
  DebugInfo info;
  small.getDebugInfo(info);
  EXPECT_EQ(1u, info.resources);
  EXPECT_EQ(1u, info.emptyResources);
  EXPECT_EQ(1u, info.valueResources);
  EXPECT_EQ(202u, info.valueBytes);

  Big b;
  // Three statements share one foreign resource, which makes one foreign reference but three
  // direct objects; the third also creates the predicate set. The two built-in statements after
  // them form the complete set.
  b.cluster.addRelation(1, 1, kOwn, 4, kOther);
  b.cluster.addRelation(1, 2, kOwn, 4, kOther);
  b.cluster.addRelation(1, 3, kOwn, 4, kOther);
  b.cluster.addRelation(2, 1, ClusterCode::Builtin, 1, kOwn);
  b.cluster.addRelation(2, 2, ClusterCode::Builtin, 1, kOwn);
  DebugInfo big;
  b.cluster.getDebugInfo(big);
  EXPECT_EQ(1u, big.foreignReferences);
  EXPECT_EQ(3u, big.directObjects);
  EXPECT_EQ(1u, big.predicateArraySets);
  EXPECT_EQ(1u, big.completeSetResources);
  EXPECT_EQ(1u, big.completeArraySets);
  EXPECT_EQ(8u, big.completeArrayUsedBytes);
  EXPECT_EQ(20u, big.completeArrayAllocatedBytes);
}

// A value too long for a small cluster makes it build a big replacement and answer through that
// from then on. Callers keep their small object, and statements, values and the external mark must
// read the same afterwards.
TEST(ClusterReplay, SmallResourcesReappearInBig) {
  ClusterSmall small(support(), kOwn);
  for (int i = 1; i <= 3; ++i) small.createResource(static_cast<unsigned short>(i));
  small.addRelation(1, 2, kOwn, 3, kOwn);
  small.addRelation(1, 3, kOther, 3, kOwn);
  std::vector<signed char> v(200, 9);
  small.setValue(1, v.data(), 200);
  small.setValueEx(3);
  std::set<Triple> before = statementsOf(small);
  std::vector<signed char> tooLong(33000, 1);
  small.setValue(2, tooLong.data(), 33000);
  ASSERT_TRUE(isBigNow(small));
  EXPECT_EQ(3, small.getNumberOfResources());
  EXPECT_EQ(before, statementsOf(small));
  EXPECT_EQ(v, valueOf(small, 1));
  EXPECT_EQ(tooLong, valueOf(small, 2));
  EXPECT_TRUE(small.hasValue(3, nullptr, 0));
  EXPECT_FALSE(small.addRelation(1, 2, kOwn, 3, kOwn));
}

}  // namespace
