// What updates not yet accepted may hold: refused past the limit, let go once their commit is saved.
#include <gtest/gtest.h>

#include <string>

#include "engine_test_fixture.h"
#include "loc/local_update_queue.h"

using namespace engine_test;
using local_management::UpdateCache;

namespace {

class UnacceptedLimitTest : public EngineTest {
protected:
  void SetUp() override {
    UpdateCache::setUnacceptedLimit(LIMIT);
    EngineTest::SetUp();
  }
  void TearDown() override {
    EngineTest::TearDown();
    UpdateCache::setUnacceptedLimit(UpdateCache::UNACCEPTED_LIMIT);
  }
  UpdateCache& cache() { return impl().getUpdateCache(); }
  // Updates of new clusters from aFirst on until one is refused; how many were taken, and the
  // refusal's text.
  int updateUntilRefused(int aFirst, std::string& arRefusal) {
    for (int i = 0; i < 1000; ++i) {
      try {
        update(ClusterCode(0x51, aFirst + i), createWithStatement);
      } catch (tessera_utilities::AbstractException const& e) {
        EXPECT_EQ(31, e.getErrorClass());
        arRefusal = e.what();
        return i;
      }
    }
    return 1000;
  }

  static constexpr std::uint64_t LIMIT = 20 * local_management::UpdateQueue::CLUSTER_OVERHEAD;
};

TEST_F(UnacceptedLimitTest, UpdatesPastTheLimitAreRefusedUntilAnAcceptIsSaved) {
  std::string refusal;
  int const taken = updateUntilRefused(1, refusal);
  EXPECT_GT(taken, 5);
  EXPECT_LT(taken, 21);
  EXPECT_EQ(0u, refusal.find("Update refused: updates not yet accepted hold ")) << refusal;
  EXPECT_NE(std::string::npos, refusal.find("the limit is " + std::to_string(LIMIT) + " bytes")) << refusal;
  EXPECT_LE(cache().getUnacceptedBytes(), LIMIT);
  // Still refused: nothing was accepted.
  std::string again;
  EXPECT_EQ(0, updateUntilRefused(100, again));
  accept("all of them");
  waitSaved(1);
  EXPECT_TRUE(waitFor([this] { return 0 == cache().getUnacceptedBytes(); })) << cache().getUnacceptedBytes();
  // The refused updates were not applied; the taken ones are stored.
  EXPECT_NE(nullptr, readCluster(ClusterCode(0x51, 1)));
  EXPECT_EQ(nullptr, readCluster(ClusterCode(0x51, 100)));
  std::string later;
  EXPECT_GT(updateUntilRefused(1000, later), 5);
}

// Updates of clusters that are loaded already count again only for what they add.
TEST_F(UnacceptedLimitTest, UpdatesOfOneClusterCountItOnce) {
  ClusterCode const code(0x52, 1);
  update(code, createWithStatement);
  // A read is answered after the updates queued before it are applied.
  ASSERT_NE(nullptr, readCluster(code));
  std::uint64_t const one = cache().getUnacceptedBytes();
  EXPECT_GT(one, local_management::UpdateQueue::CLUSTER_OVERHEAD);
  for (unsigned short resource = 2; resource < 40; ++resource) {
    update(code, [resource](tessera_cluster::ClusterChangeSet& arChangeSet) { arChangeSet.createResource(resource); });
  }
  ASSERT_NE(nullptr, readCluster(code));
  EXPECT_LT(cache().getUnacceptedBytes(), one + 2 * local_management::UpdateQueue::CLUSTER_OVERHEAD);
  accept();
  waitSaved(1);
  EXPECT_TRUE(waitFor([this] { return 0 == cache().getUnacceptedBytes(); }));
}

}  // namespace
