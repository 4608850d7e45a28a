/*
 * Runs a whole engine through starts, stops and restarts and checks what its manager keeps: the
 * status values, the next free id, the binding of record kinds to the page manager and the
 * numbering of commits across tasks. What a start must find, such as the legacy file or the task
 * count, is put in place before start(); the checks then go through manager(), branch() and
 * impl(), and TearDown stops the engine. The task count and the allocator bindings are static, so
 * they outlast one engine unless they are put back.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <vector>

#include "engine_test_fixture.h"
#include "loc/local_record_blob.h"
#include "loc/local_record_kinds.h"
#include "loc/local_response_cache.h"
#include <algorithm>

namespace {

using namespace engine_test;

class ManagerTest : public ::testing::Test, public Engine {
protected:
  void SetUp() override { local_management::UpdateCache::setTimeOutWait(500); }
  void TearDown() override { stop(); }
  page_test::ScopedDirectory mDirectory;
};

TEST_F(ManagerTest, NewDatabaseRootRecordAndStatusValues) {
  start();
  local_management::BranchRecord& root = impl().getRoot();
  EXPECT_EQ(0x20060, root.mAllocationPointer);
  EXPECT_EQ(1, root.mNextFreeId);
  EXPECT_EQ(-1, manager().getExitStatus());
  EXPECT_FALSE(manager().getUpdateStatus());
  EXPECT_EQ(0, manager().getCommitStatus());
  EXPECT_EQ(0, manager().getTransactionStatus());
  manager().setUpdateStatus(true);
  manager().setCommitStatus(4);
  manager().setTransactionStatus(5);
  manager().setExitStatus(0);
  EXPECT_EQ(0x20000, branch().getBranchId());
  // The values read after the restart must have come from the store. The exit status of 0 also
  // shows that starting on an existing database does not put it back to the -1 of a new one.
  restart();
  EXPECT_TRUE(manager().getUpdateStatus());
  EXPECT_EQ(4, manager().getCommitStatus());
  EXPECT_EQ(5, manager().getTransactionStatus());
  EXPECT_EQ(0, manager().getExitStatus());
}

TEST_F(ManagerTest, StatusAccessAfterFinalizeFailsWithTheNullHandleText) {
  start();
  manager().finalize();
  std::vector<std::function<void()>> const accesses = {
      [this] { manager().getExitStatus(); },
      [this] { manager().setExitStatus(1); },
      [this] { manager().getUpdateStatus(); },
      [this] { manager().setUpdateStatus(true); },
      [this] { manager().getCommitStatus(); },
      [this] { manager().setCommitStatus(1); },
      [this] { manager().getTransactionStatus(); },
      [this] { manager().setTransactionStatus(1); },
      [this] { manager().reserveIds(1); },
      [this] { manager().saveCritical(); },
  };
  for (std::size_t i = 0; i < accesses.size(); ++i) {
    try {
      accesses[i]();
      // ADD_FAILURE neither throws nor returns, so the loop still tries the remaining accesses. An
      // exception of another type is not caught here and ends the test as a failure.
      ADD_FAILURE() << "access " << i << " did not fail";
    } catch (tessera_utilities::ThrowException const& e) {
      EXPECT_STREQ("ProxyT: trying to access null object.", e.what()) << i;
    }
  }
  EXPECT_TRUE(manager().getBranchPtr().isNull());
  // The stop after an early finalize goes through.
  stop();
}

TEST_F(ManagerTest, LegacyIdentifierFileReservesIdsOnceOnANewDatabase) {
  {
    // The enclosing block closes the stream, so all 8 bytes are in the file before start() looks
    // for it.
    std::ofstream file(local_management::Manager::NEXT_ID_FILE, std::ios::binary);
    unsigned char const bytes[8] = {0, 0, 0, 0, 0, 0, 0x03, 0xE8};  // 1000, most significant first
    file.write(reinterpret_cast<char const*>(bytes), 8);
  }
  start();
  // The bytes 03 E8 are 3 * 256 + 232 = 1000, so the next free id is 1001. Reserving 0 ids returns
  // that id without using it up, which is why the second start sees 1001 again.
  EXPECT_EQ(1001u, manager().reserveIds(0));
  EXPECT_FALSE(tessera_utilities::File::exists(local_management::Manager::NEXT_ID_FILE, 1));
  stop();
  { std::ofstream(local_management::Manager::NEXT_ID_FILE, std::ios::binary) << "12345678"; }
  start();  // an existing database never reads it
  // The text written above is 8 bytes long too, so its length is not what keeps it from being
  // read.
  EXPECT_EQ(1001u, manager().reserveIds(0));
  EXPECT_TRUE(tessera_utilities::File::exists(local_management::Manager::NEXT_ID_FILE, 1));
}

TEST_F(ManagerTest, ShortLegacyFileIsLeftAlone) {
  { std::ofstream(local_management::Manager::NEXT_ID_FILE, std::ios::binary) << "123"; }
  start();
  // Three bytes fall short of the 8 an identifier takes, so numbering begins at 1 as without a
  // file, and the file is not removed.
  EXPECT_EQ(1u, manager().reserveIds(0));
  EXPECT_TRUE(tessera_utilities::File::exists(local_management::Manager::NEXT_ID_FILE, 1));
}

TEST_F(ManagerTest, RecordKindsAreBoundOnceWithTheirNames) {
  start();
  EXPECT_STREQ("Blob", local_management::ProxyAllocatorT<local_management::BlobRecord>::msClassName);
  EXPECT_STREQ("Branch", local_management::ProxyAllocatorT<local_management::BranchRecord>::msClassName);
  try {
    // start() has already bound the kinds, so mpPage is not null and a second binding fails. The
    // check after the catch shows that the first binding survives the failed attempt.
    manager().initializeAllocators(mCore);
    FAIL();
  } catch (tessera_utilities::AssertException const& e) {
    EXPECT_STREQ("0 == ProxyAllocatorT<Kind>::mpPage does not hold.", e.what());
  }
  EXPECT_EQ(mCore->getPageManager(), local_management::ProxyAllocatorT<local_management::BlobRecord>::mpPage);
  stop();
  // The bindings are static: if stop() left them in place, the next start in this process would
  // fail on the assertion seen above.
  EXPECT_STREQ("class name", local_management::ProxyAllocatorT<local_management::BlobRecord>::msClassName);
}

TEST_F(ManagerTest, TwoTasksKeepTheirCommitNumberingInStep) {
  local_management::Manager::setTaskCount(2);
  start();
  // The running engine has already taken the count of 2; setting it back to 0 here keeps the
  // setting from reaching the engines of later tests.
  local_management::Manager::setTaskCount(0);
  ASSERT_EQ(2u, impl().getUpdateCache().getTaskCount());
  std::vector<ClusterCode> codes;
  for (long i = 1; codes.size() < 4; ++i) {
    ClusterCode const code(0x40, i);
    std::size_t const owner = impl().getUpdateCache().getOwner(code);
    // Takes a code only while its owner has fewer than two, so the four codes are split two and
    // two. If codes 1, 2 and 3 all had the same owner, 3 would be skipped.
    if (std::count_if(codes.begin(), codes.end(),
                      [&](ClusterCode const& c) { return impl().getUpdateCache().getOwner(c) == owner; }) < 2) {
      codes.push_back(code);
    }
  }
  for (int round = 0; round < 3; ++round) {
    for (ClusterCode const& code : codes) {
      update(code, [round](tessera_cluster::ClusterChangeSet& arChangeSet) { arChangeSet.createResource(round + 1); });
    }
    accept();
  }
  waitSaved(3);
  for (std::int64_t id = 1; id <= 3; ++id) {
    // Each round updates all four clusters before one accept, so change sets 1 to 3 must count 4
    // each. If one task numbered its commits a step apart from the other, its two updates would
    // land in a different change set.
    EXPECT_EQ(4u, impl().getGuard().getChangeSetPtr(id)->mCount) << id;
  }
  for (ClusterCode const& code : codes) {
    local_management::ResponseBuffer const* buffer = branch().getClusterRawResponse(code);
    ASSERT_NE(nullptr, buffer);
    buffer->done();
  }
}

}  // namespace
