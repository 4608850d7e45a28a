// Several cluster tasks saving commits: whichever task saves, a wait for the commits that one of
// them answers finds every change set it covers counted as saved.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine_test_fixture.h"

namespace {

using namespace engine_test;

std::atomic<std::int64_t> sToldLate(0);

class ClusterTaskTest : public ::testing::Test, public Engine {
protected:
  void SetUp() override {
    local_management::UpdateCache::setTimeOutWait(2000);
    tessera_resource_file::Util::reset();
    local_management::Manager::setTaskCount(4);
    start();
    local_management::Manager::setTaskCount(0);
  }
  void TearDown() override {
    local_management::UpdateCache::setSavedHook(nullptr);
    stop();
    tessera_resource_file::Util::reset();
  }

  page_test::ScopedDirectory mDirectory;
};

TEST_F(ClusterTaskTest, AWaitForCommitsThatATaskAnswersFindsThemSavedWhicheverTaskSaves) {
  local_management::UpdateCache& cache = impl().getUpdateCache();
  ASSERT_EQ(4u, cache.getTaskCount());
  // Two clusters of each task, so that every task applies updates of every commit.
  std::vector<ClusterCode> codes;
  for (long i = 1; codes.size() < 8; ++i) {
    ClusterCode const code(0x41, i);
    std::uint32_t const owner = cache.getOwner(code);
    if (std::count_if(codes.begin(), codes.end(), [&](ClusterCode const& c) { return cache.getOwner(c) == owner; }) < 2) {
      codes.push_back(code);
    }
  }
  // The saving task lingers between counting a change set saved and telling the tasks: a task
  // told first would answer in that time.
  local_management::UpdateCache::setSavedHook([](std::int64_t aChangeSetId) {
    sToldLate = aChangeSetId;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  for (int round = 1; round <= 12; ++round) {
    for (ClusterCode const& code : codes) {
      update(code, [round](tessera_cluster::ClusterChangeSet& arChangeSet) {
        arChangeSet.createResource(static_cast<unsigned short>(round));
      });
    }
    accept();
    std::int64_t const accepted = branch().getLastAcceptedChangeSetId();
    EXPECT_EQ(round, accepted);
    EXPECT_EQ(round, branch().endTransaction()) << round;
    EXPECT_EQ(round, branch().getLastSavedChangeSetId()) << round;
  }
  EXPECT_EQ(12, sToldLate.load());
  EXPECT_TRUE(cache.getFatalError().empty()) << cache.getFatalError();
  for (std::int64_t id = 1; id <= 12; ++id) {
    EXPECT_EQ(8u, impl().getGuard().getChangeSetPtr(id)->mCount) << id;
  }
}

}  // namespace
