// The file and page steps of commits, recorded through the engine's file layer and through the
// syncs themselves (local_power_loss_files.h): before a commit is saved (and so answered), its
// pages are synced in every page file it wrote, and every file it created (index and value files)
// is synced with its folder; a commit on clusters that exist and without big values takes exactly
// one sync.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "com/common_constants.h"
#include "engine_test_fixture.h"
#include "loc/local_durable.h"
#include "local_power_loss_files.h"

namespace {

using namespace engine_test;
using local_management::Durable;

class CommitSyncTest : public EngineTest {
protected:
  void SetUp() override {
    EngineTest::SetUp();
    char shadow[] = "/tmp/tessera-shadow-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(shadow));
    mShadow = shadow;
    char* root = ::realpath(".", nullptr);
    ASSERT_NE(nullptr, root);
    power_loss::Files::get().record(root, mShadow);
    std::free(root);
    Durable::setObserver([this](Durable::Event const& arEvent) {
      std::lock_guard<std::mutex> lock(mMutex);
      mEvents.push_back(arEvent);
      power_loss::Files& files = power_loss::Files::get();
      std::string const commit = "commit " + std::to_string(arEvent.mValue) + ": ";
      if (Durable::STORED == arEvent.mKind) {
        // The page files the commit wrote: each is synced before the answer.
        mWritten = files.exposed({"tessera.page"});
        mSyncs = files.completed();
      } else if (Durable::SAVED == arEvent.mKind) {
        std::map<std::string, long> const syncs = files.completed();
        for (std::string const& written : mWritten) {
          std::string const name = written.substr(0, written.find(':'));
          auto const now = syncs.find(name);
          if (syncs.end() == now || now->second == mSyncs[name]) mExposed.push_back(commit + written);
        }
        // What a power loss at the answer would lose of the value files.
        for (std::string const& file : files.exposed({mValueFiles})) mExposed.push_back(commit + file);
      }
    });
  }
  void TearDown() override {
    Durable::setObserver(nullptr);
    EngineTest::TearDown();
    power_loss::Files::get().stop();
    if (!mShadow.empty()) std::system(("rm -rf '" + mShadow + "'").c_str());
  }

  std::vector<Durable::Event> events() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
  }
  // With a value size, the commit also sets a value of that many bytes on the resource aValueOn.
  void commit(std::vector<ClusterCode> const& arCodes, int aResource, unsigned aValueSize = 0, int aValueOn = 0) {
    for (ClusterCode const& code : arCodes) {
      int& held = mResources[code];
      update(code, [aResource, aValueSize, aValueOn, &held](tessera_cluster::ClusterChangeSet& arChangeSet) {
        ClusterCode const& c = arChangeSet.getClusterCode();
        // Resources are created in their order, up to aResource.
        for (; held < aResource; ++held) arChangeSet.createResource(static_cast<unsigned short>(held + 1));
        arChangeSet.addRelation(static_cast<unsigned short>(aResource), 1, c, 1, c);
        if (0 != aValueSize) {
          std::vector<signed char> const value(aValueSize, static_cast<signed char>(aResource));
          arChangeSet.setValue(static_cast<unsigned short>(aValueOn), value.data(), aValueSize);
        }
      });
    }
    accept("sync " + std::to_string(aResource));
  }

  std::vector<std::string> exposed() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mExposed;
  }

  std::map<ClusterCode, int> mResources;  // the resources each cluster holds
  std::mutex mMutex;
  std::vector<Durable::Event> mEvents;
  std::string mShadow;
  std::string const mValueFiles =
      tessera_utilities::Constants::CLUSTER_FOLDER_HEAD + "/" + tessera_resource_file::Util::PREFIX;
  std::vector<std::string> mWritten;    // page files that differ from their last synced bytes
  std::map<std::string, long> mSyncs;   // the syncs of each file then
  std::vector<std::string> mExposed;    // what the answers would have lost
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
    // The pages of the change set are synced between its entry and its answer, in every page file.
    bool pages = false;
    for (std::size_t k = stored; k < saved; ++k) {
      if (Durable::SYNC_PAGES != all[k].mKind) continue;
      pages = true;
      EXPECT_GT(all[k].mValue, 0) << "a page sync of no file for commit " << id;
    }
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
  // Each page file that a commit wrote was synced between its entry and its answer.
  EXPECT_EQ(std::vector<std::string>(), exposed());
}

TEST_F(CommitSyncTest, ValueFilesAreOnStableStorageBeforeTheAnswer) {
  ClusterCode const a(0x7d, 4), b(0x7d, 5);
  struct Case {
    std::vector<ClusterCode> mCodes;
    unsigned mSize;
    int mOn;  // the resource that takes the value: one the commit creates (its number) or resource 1
  };
  // A value file in a new cluster, in a cluster that exists, beside a small value in a new cluster,
  // and the value of resource 1 replaced by a larger one.
  std::vector<Case> const cases = {{{a}, 40000, 1}, {{a}, 33000, 2}, {{b}, 100, 1}, {{a}, 70000, 1}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::int64_t const id = std::int64_t(i) + 1;
    commit(cases[i].mCodes, int(id), cases[i].mSize, cases[i].mOn);
    waitSaved(id);
    if (cases[i].mSize < 32768) continue;
    // Answered: the value files are there for a client to read.
    for (ClusterCode const& code : cases[i].mCodes) {
      std::vector<signed char> bytes;
      std::int64_t size = 0;
      std::int64_t latest = 0;
      try {
        latest = tessera_resource_file::ResourceFile::getResourceFileSegment(
            code.toRID(static_cast<unsigned short>(cases[i].mOn)), 0, 0, bytes, size);
      } catch (std::exception const& e) {
        ADD_FAILURE() << code << " commit " << id << ": " << e.what();
        continue;
      }
      EXPECT_EQ(id, latest) << code << " commit " << id;
      EXPECT_EQ(std::int64_t(cases[i].mSize), size) << code << " commit " << id;
    }
  }
  // At each answer, the value files and their names were on the disk.
  EXPECT_EQ(std::vector<std::string>(), exposed());
}

// A value of 32 KiB or more gets its file whichever resource of the cluster takes it, in the
// commit that creates the cluster as in later ones. A cluster's resources are numbered from 1 in
// the order they are created, so each commit creates those the cluster lacks up to its resource.
TEST_F(CommitSyncTest, AValueOnAnyResourceOfANewClusterHasItsFile) {
  struct Case {
    ClusterCode mCode;
    int mResource;
  };
  // New clusters, then clusters that exist.
  std::vector<Case> const cases = {{ClusterCode(0x7e, 1), 1}, {ClusterCode(0x7e, 2), 2}, {ClusterCode(0x7e, 3), 5},
                                   {ClusterCode(0x7e, 1), 2}, {ClusterCode(0x7e, 2), 1}, {ClusterCode(0x7e, 3), 7}};
  std::map<ClusterCode, int> created;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::int64_t const id = std::int64_t(i) + 1;
    int const resource = cases[i].mResource;
    int& count = created[cases[i].mCode];
    update(cases[i].mCode, [&count, resource](tessera_cluster::ClusterChangeSet& arChangeSet) {
      ClusterCode const& c = arChangeSet.getClusterCode();
      for (; count < resource; ++count) {
        arChangeSet.createResource(static_cast<unsigned short>(count + 1));
        arChangeSet.addRelation(static_cast<unsigned short>(count + 1), 1, c, 1, c);
      }
      std::vector<signed char> const value(33000, static_cast<signed char>(resource));
      arChangeSet.setValue(static_cast<unsigned short>(resource), value.data(), 33000);
    });
    accept("value " + std::to_string(id));
    waitSaved(id);
    std::vector<signed char> bytes;
    std::int64_t size = 0;
    try {
      EXPECT_EQ(id, tessera_resource_file::ResourceFile::getResourceFileSegment(
                        cases[i].mCode.toRID(static_cast<unsigned short>(resource)), 0, 0, bytes, size));
      EXPECT_EQ(33000, size) << id;
    } catch (std::exception const& e) {
      ADD_FAILURE() << "commit " << id << ": " << e.what();
    }
  }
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
