// Reads beside a commit step: while the saving task waits for the page files' sync, clusters the
// commit does not change are read at once, also the first time since the start (loaded from the
// store by the reader), whichever task owns them; a cluster the commit changes is read only once
// the commit is stored.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "delayed_calls.h"
#include "engine_test_fixture.h"

namespace {

using namespace engine_test;

constexpr auto DEADLINE = std::chrono::seconds(60);

class ClusterTaskReadsTest : public ::testing::Test, public Engine {
protected:
  static constexpr std::uint32_t TASKS = 4;

  void SetUp() override {
    local_management::UpdateCache::setTimeOutWait(2000);
    tessera_resource_file::Util::reset();
    startTasks();
    mGate = mDirectory.path() + "/held.gate";
  }
  void TearDown() override {
    openGate();
    failing_calls::releaseHolds();
    stop();
    tessera_resource_file::Util::reset();
  }
  void startTasks() {
    local_management::Manager::setTaskCount(TASKS);
    start();
    local_management::Manager::setTaskCount(0);
  }
  void closeGate() {
    failing_calls::holdWhileGate(failing_calls::Kind::SYNC, mGate, "tessera.page");
    std::ofstream(mGate.c_str()) << "held";
  }
  void openGate() { std::remove(mGate.c_str()); }
  bool reached() {
    std::string const marker = mGate + ".reached";
    auto const deadline = std::chrono::steady_clock::now() + DEADLINE;
    while (std::chrono::steady_clock::now() < deadline) {
      if (0 == ::access(marker.c_str(), F_OK)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  int resources(ClusterCode const& arCode) {
    std::unique_ptr<tessera_cluster::ClusterI> const cluster = readCluster(arCode);
    return nullptr == cluster ? -1 : cluster->getNumberOfResources();
  }

  page_test::ScopedDirectory mDirectory;
  std::string mGate;
};

TEST_F(ClusterTaskReadsTest, ClustersTheHeldCommitDoesNotChangeAreReadAtOnce) {
  local_management::UpdateCache& setupCache = impl().getUpdateCache();
  ASSERT_EQ(TASKS, setupCache.getTaskCount());
  // Two stored clusters of each task, the first with 1 resource, the next with 2, and so on.
  std::vector<ClusterCode> stored;
  for (long i = 1; stored.size() < 2 * TASKS; ++i) {
    ClusterCode const code(0x43, i);
    std::uint32_t const owner = setupCache.getOwner(code);
    std::size_t mine = 0;
    for (ClusterCode const& other : stored) mine += setupCache.getOwner(other) == owner ? 1 : 0;
    if (mine < 2) stored.push_back(code);
  }
  for (std::size_t i = 0; i < stored.size(); ++i) {
    update(stored[i], [i](tessera_cluster::ClusterChangeSet& arChangeSet) {
      for (unsigned short r = 1; r <= i + 1; ++r) arChangeSet.createResource(r);
    });
  }
  accept();
  ASSERT_EQ(1, branch().endTransaction());
  // None of them in memory.
  stop();
  startTasks();

  // The commit changes the first stored cluster and creates a new one.
  ClusterCode const created(0x43, 1000);
  update(stored[0], [](tessera_cluster::ClusterChangeSet& arChangeSet) { arChangeSet.createResource(2); });
  update(created, [](tessera_cluster::ClusterChangeSet& arChangeSet) { arChangeSet.createResource(1); });
  closeGate();
  accept();
  std::future<std::int64_t> ended = std::async(std::launch::async, [this] { return branch().endTransaction(); });
  ASSERT_TRUE(reached()) << "the commit's page sync never came";

  std::atomic<bool> opened(false);
  std::atomic<bool> changedEarly(false);
  std::future<int> changed = std::async(std::launch::async, [&] {
    int const count = resources(stored[0]);
    if (!opened) changedEarly = true;
    return count;
  });
  std::future<std::vector<int>> reads = std::async(std::launch::async, [&] {
    std::vector<int> counts;
    for (std::size_t i = 1; i < stored.size(); ++i) counts.push_back(resources(stored[i]));
    // Again, from what the first reads left.
    for (std::size_t i = 1; i < stored.size(); ++i) counts.push_back(resources(stored[i]));
    return counts;
  });
  bool const answered = std::future_status::ready == reads.wait_for(DEADLINE);
  EXPECT_TRUE(answered) << "reads of stored clusters waited for the commit's sync";
  EXPECT_EQ(1, branch().getLastSavedChangeSetId());
  if (answered) {
    std::vector<int> const counts = reads.get();
    ASSERT_EQ(2 * (stored.size() - 1), counts.size());
    for (std::size_t i = 1; i < stored.size(); ++i) {
      EXPECT_EQ(static_cast<int>(i + 1), counts[i - 1]) << i;
      EXPECT_EQ(static_cast<int>(i + 1), counts[stored.size() - 2 + i]) << i;
    }
  }
  EXPECT_FALSE(changedEarly) << "a cluster the held commit changes was read before its sync";

  opened = true;
  openGate();
  ASSERT_EQ(std::future_status::ready, ended.wait_for(DEADLINE));
  EXPECT_EQ(2, ended.get());
  ASSERT_EQ(std::future_status::ready, changed.wait_for(DEADLINE));
  EXPECT_FALSE(changedEarly) << "a cluster the held commit changes was read before its sync";
  EXPECT_EQ(2, changed.get());
  EXPECT_EQ(1, resources(created));
  EXPECT_TRUE(impl().getUpdateCache().getFatalError().empty()) << impl().getUpdateCache().getFatalError();

  // Restarted: the reads beside the step wrote nothing that a start does not take.
  stop();
  startTasks();
  for (std::size_t i = 1; i < stored.size(); ++i) EXPECT_EQ(static_cast<int>(i + 1), resources(stored[i])) << i;
  EXPECT_EQ(2, resources(stored[0]));
  EXPECT_EQ(1, resources(created));
}

}  // namespace
