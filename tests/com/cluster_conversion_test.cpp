// A small cluster turns into a big one exactly at the limits of its 16-, 22- and 24-bit encodings,
// and the same object answers with the same content afterwards.

#include <gtest/gtest.h>

#include "com/common_cluster_resource_table.h"
#include "com/common_cluster_small.h"
#include "cluster_statements.h"
#include "cluster_test_util.h"

using namespace cluster_test;
using tessera_cluster::ClusterSmall;

namespace {

ClusterCode const kOwn(0x10, 0x20);
ClusterCode const kOther(0x10, 0x21);

std::unique_ptr<ClusterSmall> newSmall(int aResources) {
  std::unique_ptr<ClusterSmall> cluster(new ClusterSmall(support(), kOwn));
  for (int i = 1; i <= aResources; ++i) cluster->createResource(static_cast<unsigned short>(i));
  return cluster;
}

// Content that must survive a conversion: statements of every kind, values, flags.
void addContent(ClusterI& arCluster) {
  arCluster.addRelation(1, 2, kOwn, 3, kOwn);
  arCluster.addRelation(1, 2, kOwn, 4, kOther);
  arCluster.addRelation(1, 3, kOther, 2, kOwn);
  arCluster.addRelation(1, 1, ClusterCode::Builtin, 3, kOwn);
  arCluster.addRelation(2, 2, ClusterCode::Builtin, 1, kOwn);
  arCluster.addRelation(2, 3, ClusterCode::Builtin, 7, kOther);
  std::vector<signed char> value = bytesOf(std::string(200, 'v'));
  arCluster.setValue(2, value.data(), 200);
  arCluster.setValueEx(3);
  arCluster.setImmutable(true);
  arCluster.setDeleted(true);
}

void expectContent(ClusterI& arCluster, std::set<Triple> const& arStatements) {
  EXPECT_EQ(arStatements, statementsOf(arCluster));
  EXPECT_EQ(bytesOf(std::string(200, 'v')), valueOf(arCluster, 2));
  EXPECT_TRUE(arCluster.hasValue(3, nullptr, 0));
  EXPECT_THROW(valueOf(arCluster, 3), tessera_utilities::ExternalValueException);
  EXPECT_TRUE(arCluster.getImmutable());
  EXPECT_TRUE(arCluster.getDeleted());
}

TEST(ClusterConversion, ValueOf32767BytesStaysSmall32768Converts) {
  std::unique_ptr<ClusterSmall> cluster = newSmall(4);
  addContent(*cluster);
  std::set<Triple> before = statementsOf(*cluster);
  std::vector<signed char> fits(32767, 'a');
  cluster->setValue(4, fits.data(), 32767);
  EXPECT_FALSE(isBigNow(*cluster));
  std::vector<signed char> tooLong(32768, 'b');
  cluster->setValue(4, tooLong.data(), 32768);
  ASSERT_TRUE(isBigNow(*cluster));
  EXPECT_EQ(tooLong, valueOf(*cluster, 4));
  expectContent(*cluster, before);
  EXPECT_NO_THROW(cluster->check());
  // Serialised as big, made back as big.
  Arrays a = arraysOf(*cluster);
  EXPECT_EQ(0L, a.longs[0]);
  std::unique_ptr<ClusterI> back = makeFrom(a);
  expectContent(*back, before);
  EXPECT_EQ(tooLong, valueOf(*back, 4));
}

TEST(ClusterConversion, EmptyValueConvertsThenFailsOnBigWithoutValue) {
  std::unique_ptr<ClusterSmall> cluster = newSmall(2);
  signed char none = 0;
  EXPECT_EQ("Underflow, index=0", failureOf([&] { cluster->setValue(1, &none, 0); }));
  EXPECT_TRUE(isBigNow(*cluster));
  std::vector<signed char> value = bytesOf("abc");
  cluster->setValue(2, value.data(), 3);
  cluster->setValue(2, &none, 0);
  EXPECT_TRUE(valueOf(*cluster, 2).empty());
  signed char const* data = nullptr;
  unsigned int length = 7;
  EXPECT_TRUE(cluster->getValue(2, data, length));
  EXPECT_EQ(0u, length);
}

TEST(ClusterConversion, ValueTableBeyond22BitIndexConverts) {
  std::unique_ptr<ClusterSmall> cluster = newSmall(3);
  addContent(*cluster);
  std::set<Triple> before = statementsOf(*cluster);
  std::vector<signed char> value(32767, 'x');
  // Each value takes 32769 bytes and old ones are not reused: the 129th starts past 0x3FFFFE.
  int sets = 0;
  while (!isBigNow(*cluster)) {
    value[0] = static_cast<signed char>(sets);
    cluster->setValue(1, value.data(), 32767);
    ++sets;
    ASSERT_LT(sets, 200);
  }
  EXPECT_EQ(129, sets);
  EXPECT_EQ(value, valueOf(*cluster, 1));
  expectContent(*cluster, before);
}

TEST(ClusterConversion, ForeignResource32768Converts) {
  std::unique_ptr<ClusterSmall> cluster = newSmall(3);
  addContent(*cluster);
  // The built-in predicates and kOther's resources of addContent are foreign entries already.
  int used = arraysOf(*cluster).ints[52];
  EXPECT_EQ(6, used);
  for (int k = 0; k < 32767 - used; ++k) {
    ClusterCode code(0x30, k / 16383);
    ASSERT_TRUE(cluster->addRelation(3, 1, kOwn, static_cast<unsigned short>(k % 16383 + 1), code));
  }
  EXPECT_FALSE(isBigNow(*cluster));
  std::set<Triple> before = statementsOf(*cluster);
  ASSERT_TRUE(cluster->addRelation(3, 1, kOwn, 16383, ClusterCode(7, 7)));
  ASSERT_TRUE(isBigNow(*cluster));
  before.emplace(3, ResourceUID(kOwn, 1), ResourceUID(ClusterCode(7, 7), 16383));
  expectContent(*cluster, before);
  EXPECT_NO_THROW(cluster->check());
  // One foreign entry per foreign cluster: kOther, Builtin, (0x30, 0), (0x30, 1), (7, 7).
  Arrays a = arraysOf(*cluster);
  EXPECT_EQ(5, a.ints[50]);
  EXPECT_EQ(5, a.ints[52]);
}

TEST(ClusterConversion, CompleteSetIndexBeyond16BitsConverts) {
  std::unique_ptr<ClusterSmall> cluster = newSmall(3);
  addContent(*cluster);
  std::set<Triple> before = statementsOf(*cluster);
  // Each round creates a complete set of 5 ints and deletes it again; the table only grows.
  int rounds = 0;
  while (!isBigNow(*cluster)) {
    ASSERT_TRUE(cluster->addRelation(3, 1, ClusterCode::Builtin, 1, kOwn));
    ASSERT_TRUE(cluster->addRelation(3, 2, ClusterCode::Builtin, 1, kOwn));
    if (isBigNow(*cluster)) break;
    ASSERT_TRUE(cluster->removeRelation(3, 2, ClusterCode::Builtin, 1, kOwn));
    ASSERT_TRUE(cluster->removeRelation(3, 1, ClusterCode::Builtin, 1, kOwn));
    ++rounds;
    ASSERT_LT(rounds, 20000);
  }
  EXPECT_GT(rounds, 13000);
  before.emplace(3, ResourceUID(ClusterCode::Builtin, 1), ResourceUID(kOwn, 1));
  before.emplace(3, ResourceUID(ClusterCode::Builtin, 2), ResourceUID(kOwn, 1));
  expectContent(*cluster, before);
  EXPECT_NO_THROW(cluster->check());
}

TEST(ClusterConversion, PredicateSetIndexBeyond24BitsIsOutOfSpace) {
  long element[2] = {0, 0};
  tessera_cluster::ResourceElementSmall::setPredicateIndex(element, 0, 0xFFFFFF);
  EXPECT_EQ(0xFFFFFFL, element[0]);
  EXPECT_THROW(tessera_cluster::ResourceElementSmall::setPredicateIndex(element, 0, 0x1000000),
               tessera_utilities::OutOfSpaceException);
  EXPECT_EQ(0xFFFFFFL, element[0]);
}

TEST(ClusterConversion, ConvertedClusterForwardsEverything) {
  std::unique_ptr<ClusterI> cluster(ClusterI::make(support(), kOwn));
  cluster->createResource(1);
  std::vector<signed char> big(40000, 'z');
  cluster->setValue(1, big.data(), 40000);
  ASSERT_TRUE(isBigNow(*cluster));
  cluster->createResource(2);
  EXPECT_TRUE(cluster->hasResource(2));
  EXPECT_FALSE(cluster->hasResource(3));
  EXPECT_EQ(2, cluster->getNumberOfResources());
  EXPECT_TRUE(cluster->addRelation(1, 2, kOwn, 1, kOwn));
  EXPECT_FALSE(cluster->addRelation(1, 2, kOwn, 1, kOwn));
  EXPECT_TRUE(cluster->removeValue(1));
  EXPECT_FALSE(cluster->removeValue(1));
  EXPECT_EQ(kOwn, cluster->getClusterCode());
  EXPECT_FALSE(cluster->isEmpty());
  // A foreign cluster never seen answers false on a big cluster.
  EXPECT_FALSE(cluster->removeRelation(1, 2, kOwn, 5, ClusterCode(9, 9)));
}

TEST(ClusterConversion, ResourcesBeyondReferenceRangeRefused) {
  std::unique_ptr<ClusterSmall> cluster = newSmall(0);
  for (int i = 1; i <= 16383; ++i) cluster->createResource(static_cast<unsigned short>(i));
  EXPECT_THROW(cluster->createResource(16384), tessera_utilities::IllegalArgumentException);
  EXPECT_EQ(16383, cluster->getNumberOfResources());
  EXPECT_TRUE(cluster->addRelation(16383, 16383, kOwn, 16383, kOwn));
  EXPECT_EQ("Illegal resource. cluster=10.20 index=16384.",
            failureOf([&] { cluster->addRelation(1, 16384, kOwn, 1, kOwn); }));
}

}  // namespace

namespace {

TEST(ClusterConversion, PredicateSetIndexBeyond24BitsConverts) {
  std::unique_ptr<ClusterSmall> cluster = newSmall(3);
  addContent(*cluster);
  ASSERT_TRUE(cluster->addRelation(3, 1, kOwn, 1, kOwn));
  ASSERT_TRUE(cluster->addRelation(3, 2, kOwn, 1, kOwn));
  std::set<Triple> before = statementsOf(*cluster);
  // A third statement puts all three into a new predicate set; removing a cached one empties the
  // set again. Every round leaves 12 ints behind in the predicate table.
  unsigned short cached[2] = {1, 2};
  unsigned short missing = 3;
  long rounds = 0;
  while (true) {
    ASSERT_TRUE(cluster->addRelation(3, missing, kOwn, 1, kOwn));
    if (isBigNow(*cluster)) break;
    ASSERT_TRUE(cluster->removeRelation(3, cached[0], kOwn, 1, kOwn));
    unsigned short removed = cached[0];
    cached[0] = cached[1];
    cached[1] = missing;
    missing = removed;
    ++rounds;
    ASSERT_LT(rounds, 2000000);
  }
  EXPECT_GT(rounds, 1000000);
  for (auto it = before.begin(); it != before.end();) {
    it = std::get<0>(*it) == 3 ? before.erase(it) : std::next(it);
  }
  for (unsigned short p : {cached[0], cached[1], missing}) {
    before.emplace(3, ResourceUID(kOwn, static_cast<short>(p)), ResourceUID(kOwn, 1));
  }
  expectContent(*cluster, before);
  EXPECT_NO_THROW(cluster->check());
}

}  // namespace

namespace {

// A hash predicate set keeps a new pair in its old place before it moves; when the move runs out of
// 24-bit indexes the replay already holds the statement, and the add still succeeds.
TEST(ClusterConversion, HashPredicateSetMovedBeyond24BitsConverts) {
  std::unique_ptr<ClusterSmall> cluster = newSmall(12);
  std::set<Triple> expected;
  for (unsigned short p = 1; p <= 11; ++p) {
    ASSERT_TRUE(cluster->addRelation(1, p, kOwn, 1, kOwn));
    expected.emplace(1, ResourceUID(kOwn, static_cast<short>(p)), ResourceUID(kOwn, 1));
  }
  // Pad the predicate table so that the set's rehash lands just past index 0xFFFFFF.
  tessera_cluster::PredicateTable& predicates = *cluster->getImpl().mpPredicateTable;
  predicates.allocate(0xFFFFFB - predicates.getHeader().getSize());
  ASSERT_TRUE(cluster->addRelation(1, 12, kOwn, 1, kOwn));
  ASSERT_TRUE(isBigNow(*cluster));
  expected.emplace(1, ResourceUID(kOwn, 12), ResourceUID(kOwn, 1));
  EXPECT_EQ(expected, statementsOf(*cluster));
  EXPECT_FALSE(cluster->addRelation(1, 12, kOwn, 1, kOwn));
  EXPECT_NO_THROW(cluster->check());
}

}  // namespace

namespace {

TEST(ClusterConversion, HashCompleteSetMovedBeyond16BitsConverts) {
  std::unique_ptr<ClusterSmall> cluster = newSmall(200);
  std::set<Triple> expected;
  auto add = [&](unsigned short aObject) {
    ASSERT_TRUE(cluster->addRelation(1, 1, ClusterCode::Builtin, aObject, kOwn));
    expected.emplace(1, ResourceUID(ClusterCode::Builtin, 1), ResourceUID(kOwn, static_cast<short>(aObject)));
  };
  unsigned short object = 1;
  for (; object <= 30; ++object) ASSERT_NO_FATAL_FAILURE(add(object));
  // Every later move of the complete set lands past index 0xFFFF.
  tessera_cluster::CompleteTable& completes = *cluster->getImpl().mpCompleteTable;
  completes.allocate(0xFFFF - completes.getHeader().getSize());
  while (!isBigNow(*cluster)) {
    ASSERT_NO_FATAL_FAILURE(add(object));
    ++object;
    ASSERT_LT(object, 200);
  }
  EXPECT_EQ(expected, statementsOf(*cluster));
  EXPECT_NO_THROW(cluster->check());
}

}  // namespace
