// The file and page steps of commits, recorded through the engine's file layer: before a commit
// is saved (and so answered), its pages are synced, and every file it created is synced with its
// folder; a commit on clusters that exist takes exactly one sync.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "com/common_constants.h"
#include "engine_test_fixture.h"
#include "loc/local_durable.h"

namespace {

using namespace engine_test;
using local_management::Durable;

class CommitSyncTest : public EngineTest {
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
  void commit(std::vector<ClusterCode> const& arCodes, int aResource) {
    for (ClusterCode const& code : arCodes) {
      update(code, [aResource](tessera_cluster::ClusterChangeSet& arChangeSet) {
        ClusterCode const& c = arChangeSet.getClusterCode();
        arChangeSet.createResource(static_cast<unsigned short>(aResource));
        arChangeSet.addRelation(static_cast<unsigned short>(aResource), 1, c, 1, c);
      });
    }
    accept("sync " + std::to_string(aResource));
  }

  std::mutex mMutex;
  std::vector<Durable::Event> mEvents;
};

bool isSync(Durable::Kind aKind) {
  return Durable::SYNC_FILE == aKind || Durable::SYNC_FOLDER == aKind || Durable::SYNC_PAGES == aKind;
}

TEST_F(CommitSyncTest, EveryCommitIsOnStableStorageBeforeItIsSaved) {
  ClusterCode const a(0x7d, 1), b(0x7d, 2), c(0x7d, 3);
  struct Case {
    std::vector<ClusterCode> mCodes;
    int mNew;  // clusters the commit creates
  };
  std::vector<Case> const cases = {{{a}, 1}, {{a}, 0}, {{a, b, c}, 2}, {{a, b, c}, 0}, {{c}, 0}, {{b, c}, 0}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    commit(cases[i].mCodes, int(i) + 1);
    waitSaved(std::int64_t(i) + 1);
  }
  std::vector<Durable::Event> const all = events();
  std::string const head = tessera_utilities::Constants::CLUSTER_FOLDER_HEAD;
  std::size_t from = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::int64_t const id = std::int64_t(i) + 1;
    auto find = [&all, id](Durable::Kind aKind, std::size_t aFrom) {
      for (std::size_t k = aFrom; k < all.size(); ++k) {
        if (aKind == all[k].mKind && id == all[k].mValue) return k;
      }
      return all.size();
    };
    std::size_t const stored = find(Durable::STORED, from);
    std::size_t const saved = find(Durable::SAVED, from);
    ASSERT_LT(stored, all.size()) << id;
    ASSERT_LT(saved, all.size()) << id;
    ASSERT_LT(stored, saved) << id;
    // The pages of the change set are synced between its entry and its answer.
    bool pages = false;
    for (std::size_t k = stored; k < saved; ++k) pages = pages || Durable::SYNC_PAGES == all[k].mKind;
    EXPECT_TRUE(pages) << "no page sync for commit " << id;
    // Each index file the commit created is synced, and then its folder, before the entry.
    int created = 0;
    for (std::size_t k = from; k < stored; ++k) {
      if (Durable::CREATE_FILE != all[k].mKind) continue;
      ++created;
      std::string const& name = all[k].mName;
      EXPECT_NE(std::string::npos, name.find("ClusterIndex.")) << name;
      std::size_t synced = k + 1;
      while (synced < stored && !(Durable::SYNC_FILE == all[synced].mKind && name == all[synced].mName)) ++synced;
      EXPECT_LT(synced, stored) << name << " not synced before commit " << id;
      std::size_t folder = synced + 1;
      while (folder < stored && !(Durable::SYNC_FOLDER == all[folder].mKind && head == all[folder].mName)) ++folder;
      EXPECT_LT(folder, stored) << "folder of " << name << " not synced before commit " << id;
    }
    EXPECT_EQ(cases[i].mNew, created) << id;
    // A commit on clusters that exist takes one sync: the pages.
    int syncs = 0;
    for (std::size_t k = from; k < saved; ++k) syncs += isSync(all[k].mKind) ? 1 : 0;
    if (0 == cases[i].mNew) {
      EXPECT_EQ(1, syncs) << "commit " << id;
    }
    from = saved + 1;
  }
}

TEST_F(CommitSyncTest, ImagesAndIndexFilesWrittenAfterTheAnswerNeedNoSync) {
  ClusterCode const code(0x7d, 9);
  commit({code}, 1);
  waitSaved(1);
  ASSERT_TRUE(waitFor([this] {
    std::vector<Durable::Event> const all = events();
    return std::any_of(all.begin(), all.end(),
                       [](Durable::Event const& arEvent) { return Durable::REPLACE_FILE == arEvent.mKind; });
  }));
  commit({code}, 2);
  waitSaved(2);
  ASSERT_TRUE(waitFor([this] {
    std::vector<Durable::Event> const all = events();
    return 2 == std::count_if(all.begin(), all.end(),
                              [](Durable::Event const& arEvent) { return Durable::REPLACE_FILE == arEvent.mKind; });
  }));
  // The second commit's steps after its answer: the image replaced, nothing synced.
  std::vector<Durable::Event> const all = events();
  std::size_t saved = 0;
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (Durable::SAVED == all[k].mKind && 2 == all[k].mValue) saved = k;
  }
  ASSERT_GT(saved, 0u);
  for (std::size_t k = saved + 1; k < all.size(); ++k) EXPECT_FALSE(isSync(all[k].mKind)) << all[k].mName;
}

TEST(HeadFolderSyncTest, TheHeadFolderIsSyncedIntoItsParentWhenItIsCreated) {
  page_test::ScopedDirectory directory;
  tessera_resource_file::Util::reset();
  std::mutex mutex;
  std::vector<Durable::Event> events;
  Durable::setObserver([&mutex, &events](Durable::Event const& arEvent) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(arEvent);
  });
  auto parentSyncs = [&mutex, &events] {
    std::lock_guard<std::mutex> lock(mutex);
    return std::count_if(events.begin(), events.end(), [](Durable::Event const& arEvent) {
      return Durable::SYNC_FOLDER == arEvent.mKind && "." == arEvent.mName;
    });
  };
  Engine engine;
  engine.start();
  EXPECT_TRUE(tessera_utilities::File::isFolder(tessera_utilities::Constants::CLUSTER_FOLDER_HEAD));
  EXPECT_EQ(1, parentSyncs());
  // A folder that is there already is not synced again.
  engine.restart();
  EXPECT_EQ(1, parentSyncs());
  engine.stop();
  Durable::setObserver(nullptr);
  tessera_resource_file::Util::reset();
}

}  // namespace
