// Walks over large predicate hash sets while their statements are removed and added.

#include <gtest/gtest.h>

#include <vector>

#include "com/common_cluster_big.h"
#include "com/common_cluster_impl.h"
#include "cluster_test_util.h"

using namespace cluster_test;
using namespace tessera_cluster;

namespace {

ClusterCode const kOwn(0x90, 0x91);

// The predicates of a walk, in the order it visits them.
class Predicates : public ClusterI::PredicateProcedureI {
public:
  explicit Predicates(std::size_t aLimit) : mLimit(aLimit) {}
  bool execute(ClusterI*, int aPredicate, int) override {
    seen.push_back(aPredicate);
    return seen.size() >= mLimit;
  }
  std::vector<int> seen;

private:
  std::size_t mLimit;
};

struct Resource {
  ClusterBig cluster{support(), kOwn};
  Resource() {
    for (int i = 1; i <= 16000; ++i) cluster.createResource(static_cast<unsigned short>(i));
  }
  PredicateTable& predicates() { return *cluster.getImpl().mpPredicateTable; }
  int setIndex() {
    ClusterImpl& impl = cluster.getImpl();
    long* table = impl.mpResourceTable->getTable() + impl.mpResourceTable->checkIndexAndGetRealIndex(1);
    return ResourceElement::getPredicateIndex(table, 0);
  }
  // Every pair of the set from its last slot down, read straight from the table.
  std::vector<int> slotOrder() {
    int const* table = predicates().getTable() + predicates().position(setIndex());
    std::vector<int> order;
    for (int slot = table[IntHash::REAL_SIZE] - 1; slot >= 0; --slot) {
      if (intHashIsFull(table[2 * slot])) order.push_back(table[2 * slot]);
    }
    return order;
  }
  std::vector<int> walk(std::size_t aLimit) {
    Predicates collector(aLimit);
    predicates().foreachPredicate(setIndex(), collector, nullptr);
    return collector.seen;
  }
  bool add(int p) { return cluster.addRelation(1, static_cast<unsigned short>(p), kOwn, 7, kOwn); }
  bool remove(int p) { return cluster.removeRelation(1, static_cast<unsigned short>(p), kOwn, 7, kOwn); }
};

// Removing a resource's statements in walk order, each removal repairing the statement cache
// with a walk: the slots the walks look at grow with the removals, not with their square, and
// every walk still visits exactly the pairs, in slot order from the top.
TEST(PredicateWalks, RemovalsInWalkOrderLookAtEachSlotAboutOnce) {
  Resource r;
  int const count = 10000;
  for (int p = 1; p <= count; ++p) ASSERT_TRUE(r.add(p));
  int const capacity = (r.predicates().getTable() + r.predicates().position(r.setIndex()))[IntHash::REAL_SIZE];
  std::uint64_t const before = r.predicates().getVisitedSlots();
  int removals = 0;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < count / 2; ++i) {
      if (0 == i % 500) {
        ASSERT_EQ(r.slotOrder(), r.walk(~std::size_t(0)));
      }
      std::vector<int> const first = r.walk(1);
      ASSERT_EQ(1u, first.size());
      ASSERT_TRUE(r.remove(first[0]));
      ++removals;
    }
    // New predicates land anywhere, also above what the walks have passed.
    for (int p = count + 1 + round * 3000; p <= count + (round + 1) * 3000; ++p) ASSERT_TRUE(r.add(p));
    ASSERT_EQ(r.slotOrder(), r.walk(~std::size_t(0)));
  }
  std::uint64_t const visited = r.predicates().getVisitedSlots() - before;
  EXPECT_LT(visited, 40u * static_cast<std::uint64_t>(removals) + 8u * static_cast<std::uint64_t>(capacity))
      << removals << " removals over " << capacity << " slots";
  r.cluster.check();
}

}  // namespace
