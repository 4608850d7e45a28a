// The memory budget of a cluster task: waits for released memory, and the release of loaded
// clusters when a task holds more than its budget.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>

#include "engine_test_fixture.h"
#include "loc/local_cluster_impl.h"
#include "loc/local_cluster_task_data.h"
#include "loc/local_response_cache.h"
#include "tests/pag/page_test_watchdog.h"

namespace {

using namespace engine_test;
using local_management::ClusterTaskData;
using local_management::Space;

class SpaceTest : public EngineTest {
protected:
  // A budget of a task that runs no thread: high limit 1000, low limit 2.
  std::unique_ptr<ClusterTaskData> newTask(std::uint32_t aState) {
    std::unique_ptr<ClusterTaskData> task(new ClusterTaskData(9, 1, 1000, impl().getSupport()));
    task->mState = aState;
    return task;
  }
  static std::string printed(Space const& arSpace) {
    std::ostringstream text;
    arSpace.print(text);
    return text.str();
  }
};

// Runs wait4Space on a thread of its own; done() tells when it returned.
class Waiter {
public:
  explicit Waiter(Space const& arSpace) : mThread([this, &arSpace] {
      arSpace.wait4Space();
      mDone = true;
    }) {}
  ~Waiter() { mThread.join(); }
  bool done() const { return mDone; }

private:
  std::atomic<bool> mDone{false};
  std::thread mThread;
};

TEST_F(SpaceTest, NoWaitWhileTheUsedBytesStayWithinTheHighLimit) {
  std::unique_ptr<ClusterTaskData> task = newTask(ClusterTaskData::RUNNING);
  Space& space = task->mSpace;
  space.add(1000);
  space.wait4Space();
  EXPECT_EQ(0u, space.getWaitCount());
  EXPECT_EQ(" used=1000 max=1000 low limit=2 high limit=1000 wait count=0 time count=0", printed(space));
  space.release(1000);
}

TEST_F(SpaceTest, AWaitEndsWhenTheRunningTaskHasReleasedDownToTheLowLimit) {
  page_test::Watchdog watchdog(std::chrono::seconds(60), "space wait");
  local_management::UpdateCache::setTimeOutWait(30000);
  std::unique_ptr<ClusterTaskData> task = newTask(ClusterTaskData::RUNNING);
  Space& space = task->mSpace;
  space.add(1500);
  {
    Waiter waiter(space);
    ASSERT_TRUE(waitFor([&] { return 1u == space.getWaitCount(); }));
    // Down to 2 bytes: still at the low limit, the wait goes on.
    space.release(1498);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(waiter.done());
    space.release(1);
    ASSERT_TRUE(waitFor([&] { return waiter.done(); }));
  }
  EXPECT_EQ(1u, space.getWaitCount());
  EXPECT_EQ(0u, space.getTimeCount());
  EXPECT_EQ(" used=1 max=1500 low limit=2 high limit=1000 wait count=1 time count=0", printed(space));
  space.release(1);
}

TEST_F(SpaceTest, TimeOutsAreCountedAndAStoppedTaskWakesNobody) {
  page_test::Watchdog watchdog(std::chrono::seconds(60), "space time-outs");
  local_management::UpdateCache::setTimeOutWait(100);
  std::unique_ptr<ClusterTaskData> task = newTask(ClusterTaskData::STOPPING);
  Space& space = task->mSpace;
  space.add(5000);
  {
    Waiter waiter(space);
    ASSERT_TRUE(waitFor([&] { return space.getTimeCount() >= 2u; }));
    EXPECT_FALSE(waiter.done());
    // The release of a task that does not run notifies nobody: the next time-out ends the wait.
    space.release(5000);
    ASSERT_TRUE(waitFor([&] { return waiter.done(); }));
  }
  EXPECT_EQ(1u, space.getWaitCount());
  EXPECT_GE(space.getTimeCount(), 3u);
}

TEST_F(SpaceTest, ABadDecrementIsClampedAndWakesTheWaiter) {
  page_test::Watchdog watchdog(std::chrono::seconds(60), "space clamp");
  local_management::UpdateCache::setTimeOutWait(30000);
  std::unique_ptr<ClusterTaskData> task = newTask(ClusterTaskData::RUNNING);
  Space& space = task->mSpace;
  space.add(2000);
  {
    Waiter waiter(space);
    ASSERT_TRUE(waitFor([&] { return 1u == space.getWaitCount(); }));
    space.release(2001);
    ASSERT_TRUE(waitFor([&] { return waiter.done(); }));
  }
  EXPECT_EQ(0u, space.getUsed());
}

// A pipeline whose tasks may hold only a few KiB: every update drops the task's clusters again,
// writing the modified ones back first, and the stored state is still the sum of all updates.
class SmallBudgetTest : public EngineTest {
protected:
  void SetUp() override {
    local_management::UpdateCache::setMemoryLimit(4096);
    EngineTest::SetUp();
  }
  void TearDown() override {
    EngineTest::TearDown();
    local_management::UpdateCache::setMemoryLimit(0);
  }
};

TEST_F(SmallBudgetTest, ClustersAreReleasedAndReloadedUnderASmallBudget) {
  std::vector<ClusterCode> codes;
  for (long k = 1; k <= 6; ++k) codes.emplace_back(0x71, k);
  // Each cluster gets 40 resources in its first change set and 40 more in a later one.
  for (int round = 0; round < 2; ++round) {
    for (ClusterCode const& code : codes) {
      update(code, [round](tessera_cluster::ClusterChangeSet& arChangeSet) {
        ClusterCode const& self = arChangeSet.getClusterCode();
        for (unsigned short i = 1; i <= 40; ++i) {
          unsigned short const resource = static_cast<unsigned short>(round * 40 + i);
          arChangeSet.createResource(resource);
          arChangeSet.addRelation(resource, 1, self, 1, self);
        }
      });
      accept();
    }
  }
  waitSaved(12);
  branch().wait4PendingCommits();
  std::ostringstream statistics;
  impl().getUpdateCache().printStatistics(statistics);
  // Tasks went above their budget and came back within it.
  std::istringstream lines(statistics.str());
  std::string line;
  int tasksAbove = 0;
  while (std::getline(lines, line) && line.find("Memory reserved for cluster response:") == std::string::npos) {
    if (line.compare(0, 7, "thread=") != 0) continue;
    EXPECT_NE(std::string::npos, line.find(" high limit=4096 ")) << line;
    std::size_t const used = line.find(" used=");
    std::size_t const max = line.find(" max=");
    ASSERT_NE(std::string::npos, used) << line;
    ASSERT_NE(std::string::npos, max) << line;
    EXPECT_LE(std::stoull(line.substr(used + 6)), 4096u) << line;
    if (std::stoull(line.substr(max + 5)) > 4096) ++tasksAbove;
  }
  EXPECT_GT(tasksAbove, 0) << statistics.str();
  // The images hold both rounds.
  for (ClusterCode const& code : codes) {
    local_management::ResponseBuffer const* buffer = branch().getClusterRawResponse(code);
    ASSERT_NE(nullptr, buffer) << code;
    std::string image(buffer->getSize() - 4, '\0');
    buffer->read(4, &image[0], buffer->getSize() - 4);
    buffer->done();
    std::unique_ptr<tessera_cluster::ClusterI> cluster(
        local_management::ClusterImpl::decompress(impl().getSupport(), image));
    EXPECT_EQ(80, cluster->getNumberOfResources()) << code;
  }
  EXPECT_TRUE(impl().getUpdateCache().getFatalError().empty());
}

}  // namespace
