// Big values live in value files beside the clusters: every value file a commit writes is synced,
// and then its folder, before the commit is stored and answered; a cluster task syncs the folder
// once for all the value files it wrote for a commit.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "com/common_constants.h"
#include "engine_test_fixture.h"
#include "loc/local_durable.h"
#include "value_history.h"

namespace {

using namespace engine_test;
using local_management::Durable;

class ValueFileSyncTest : public EngineTest {
protected:
  void SetUp() override {
    EngineTest::SetUp();
    Durable::setObserver([this](Durable::Event const& arEvent) {
      std::lock_guard<std::mutex> lock(mMutex);
      mEvents.push_back(arEvent);
    });
  }
  void TearDown() override {
    Durable::setObserver(nullptr);
    EngineTest::TearDown();
  }
  std::vector<Durable::Event> events() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
  }

  std::mutex mMutex;
  std::vector<Durable::Event> mEvents;
};

void modify(tessera_cluster::ClusterChangeSet& arChangeSet, unsigned short aResource, std::int64_t aOffset,
            std::string const& arData) {
  arChangeSet.modifyValue(aResource, static_cast<unsigned long>(aOffset), static_cast<unsigned int>(arData.size()),
                          reinterpret_cast<signed char const*>(arData.data()));
}

TEST_F(ValueFileSyncTest, ValueFilesAndTheirFolderAreSyncedBeforeTheCommitIsStored) {
  ClusterCode const a(0x7e, 1), b(0x7e, 2);
  std::string const big = value_history::bytes(40000, 1);
  struct Case {
    std::vector<ClusterCode> mCodes;
    std::vector<unsigned short> mResources;  // each written in each cluster
    std::int64_t mOffset;
  };
  std::vector<Case> const cases = {
      {{a}, {1}, 0},                                                 // a new value file in a new cluster
      {{a}, {1}, 100},                                               // a copy of the earlier file, written
      {{a, b}, {1, 2}, 0},                                           // four files in two clusters
      {{a}, {1}, tessera_resource_file::Util::CARRY_OVER_OFFSET},    // a carried-over copy
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (ClusterCode const& code : cases[i].mCodes) {
      update(code, [&](tessera_cluster::ClusterChangeSet& arChangeSet) {
        for (unsigned short r : cases[i].mResources) {
          if (0 == i || (2 == i && (code == b || r == 2))) arChangeSet.createResource(r);
          modify(arChangeSet, r, cases[i].mOffset,
                 tessera_resource_file::Util::CARRY_OVER_OFFSET == cases[i].mOffset ? "" : big);
        }
      });
    }
    accept();
    waitSaved(std::int64_t(i) + 1);
  }
  std::vector<Durable::Event> const all = events();
  std::string const head = tessera_utilities::Constants::CLUSTER_FOLDER_HEAD;
  std::size_t from = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::int64_t const id = std::int64_t(i) + 1;
    SCOPED_TRACE("commit " + std::to_string(id));
    std::size_t stored = from;
    while (stored < all.size() && !(Durable::STORED == all[stored].mKind && id == all[stored].mValue)) ++stored;
    ASSERT_LT(stored, all.size());
    std::vector<std::string> files;
    for (ClusterCode const& code : cases[i].mCodes) {
      for (unsigned short r : cases[i].mResources) {
        files.push_back(tessera_resource_file::Util::getHeadFileName(code.toRID(r), id));
      }
    }
    std::size_t lastSync = from;
    for (std::string const& name : files) {
      std::size_t k = from;
      while (k < stored && !(Durable::SYNC_FILE == all[k].mKind && name == all[k].mName)) ++k;
      EXPECT_LT(k, stored) << name << " not synced before the commit is stored";
      lastSync = std::max(lastSync, k);
    }
    int folders = 0;
    bool folderAfter = false;
    for (std::size_t k = from; k < stored; ++k) {
      if (Durable::SYNC_FOLDER != all[k].mKind || head != all[k].mName) continue;
      ++folders;
      folderAfter = folderAfter || k > lastSync;
    }
    EXPECT_TRUE(folderAfter) << "the folder is not synced after the value files";
    // Once for the commit's files of each cluster task at most.
    EXPECT_LE(folders, int(cases[i].mCodes.size()));
    from = stored + 1;
  }
}

}  // namespace
