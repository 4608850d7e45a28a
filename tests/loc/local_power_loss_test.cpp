// Rounds of writer processes whose syncs are recorded (local_power_loss_files.h); the power of each
// goes at a given sync: that sync and everything after it never reach the disk. The store is then
// rebuilt from what the completed syncs cover, and the next process opens it and checks it
// against what was answered (local_commit_rounds.h): every answered commit is kept; one that was
// not answered is whole or absent. It makes again at once what was dropped, with its records at
// other addresses, checks everything, and commits on until its own power goes.
//
// The page files are small (1 MiB), so that a commit spans several of them. By default the syncs
// of one pass over the page files complete together; rows that split them say so. By default
// nothing written after the last sync of its file survives; rows that let a random subset of
// those 4 KiB blocks reach the disk say so.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "com/common_constants.h"
#include "com/common_sha1.h"
#include "local_commit_rounds.h"
#include "loc/local_change_sets_guard.h"
#include "loc/local_cluster_files.h"
#include "loc/local_durable.h"
#include "loc/local_record_branch.h"
#include "pag/page_space.h"
#include "local_power_loss_files.h"

namespace {

using namespace commit_rounds;

constexpr int sFileSizeBits = 20;

struct Row {
  char const* mName;
  Shape mShape;
  bool mMarkUpdates;       // updates are marked in the update status, as the journal does
  std::int64_t mPrepared;  // commits stored before the first round, filled without syncs
  bool mEachFromPrepared;  // every round starts again from the prepared store
  int mRounds;
  long mMostSyncs;         // the power goes at a sync from 1 to this, counted from the writer's start
  long mCutStep;           // if not 0, the power goes at sync 1 + round * step instead
  bool mSplitPageSyncs;    // the power may go between the syncs of the page files that one pass makes
  char const* mMissing;    // the behaviour the row waits for; null when it runs
  bool mUnsyncedBlocks = false;  // a random subset of the blocks written after their file's last sync reaches the disk
  int mFileSizeBits = sFileSizeBits;
  // If not 0, every other round cuts the start that follows a cut: at sync 1 + (round / 2) % span,
  // counted from the start, in turn. The power then goes at a sync of the start or of the first
  // commits after it; a rename or removal that no sync has covered yet is undone with it. The
  // rounds between cut a commit right after a sync of the head folder, so that the start after
  // them has value files to set aside.
  int mStartCutSpan = 0;
};

std::ostream& operator<<(std::ostream& arStream, Row const& arRow) { return arStream << arRow.mName; }

Shape shape(int aNewClusterEvery, int aBigValueEvery) {
  Shape result;
  result.mNewClusterEvery = aNewClusterEvery;
  result.mBigValueEvery = aBigValueEvery;
  return result;
}

std::vector<Row> const& rows() {
  static std::vector<Row> const sRows = {
      // Commits on a few clusters, from the creation of the store on.
      {"SmallValues", shape(0, 0), false, 0, false, 24, 40, 0, false, nullptr},
      // The same, with the power going between the page files of one commit as well.
      {"BetweenPageFiles", shape(0, 0), false, 0, false, 24, 40, 0, true, nullptr},
      // Every other commit creates a cluster: a new index file, synced with its folder.
      {"NewClusters", shape(2, 0), false, 0, false, 24, 40, 0, false, nullptr},
      // Every other commit writes value files (values of 32 KiB or more).
      {"BigValues", shape(0, 2), false, 0, false, 24, 40, 0, false, nullptr},
      // The update status is set while updates are pending and cleared on accept.
      {"UpdateStatus", shape(0, 0), true, 0, false, 24, 40, 0, false, nullptr},
      // The change-set index grows with commit 8,192: the power goes at each pass over the page files
      // from commit 8,190 on.
      {"IndexGrowth", shape(0, 0), false, 8189, true, 7, 0, 4, false, nullptr},
      // The same, with the power going between the page files of one pass as well.
      {"IndexGrowthBetweenPageFiles", shape(0, 0), false, 8189, true, 24, 0, 1, true, nullptr},
      // Some of the blocks written after the last sync of their file reach the disk as well: the
      // allocation saved in the page files may then lie behind records that reached it.
      {"UnsyncedBlocks", shape(0, 0), false, 0, false, 24, 40, 0, true, nullptr, true},
      {"UnsyncedBlocksNewClustersAndBigValues", shape(2, 3), true, 0, false, 24, 40, 0, true, nullptr, true},
      {"UnsyncedBlocksIndexGrowth", shape(0, 0), false, 8189, true, 12, 0, 2, true, nullptr, true},
      // Page files of 256 KiB: records of a commit lie across views, and a new run starts often.
      {"UnsyncedBlocksSmallPageFiles", shape(2, 3), false, 0, false, 40, 40, 0, true, nullptr, true, 18},
      // A start after a cut sets aside the value files and cluster images of the commit the cut
      // dropped, and syncs what it moved; the next power loss comes at each of its syncs in turn.
      {"CutsInTheStartAfterACut", shape(2, 2), false, 0, false, 32, 40, 0, true, nullptr, false, sFileSizeBits, 8},
      {"UnsyncedBlocksCutsInTheStartAfterACut", shape(2, 2), true, 0, false, 32, 40, 0, true, nullptr, true,
       sFileSizeBits, 8},
  };
  return sRows;
}

// Ends the process on the first failure, with its text for the parent.
void failIf(Shared& arShared, std::string const& arFault) {
  if (arFault.empty()) return;
  report(arShared, arFault);
  ::_exit(1);
}

class PowerLossTest : public ::testing::TestWithParam<Row> {
protected:
  void SetUp() override {
    local_management::UpdateCache::setTimeOutWait(500);
    mpShared = power_loss::newShared<Shared>();
    ASSERT_NE(nullptr, mpShared);
    std::string const real = power_loss::resolvedPath(mDirectory.path());
    ASSERT_FALSE(real.empty());
    mRoot = real + "/db";
    mShadow = real + "/shadow";
    mPrepared = real + "/prepared";
    ASSERT_EQ(0, ::mkdir(mRoot.c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(mShadow.c_str(), 0755));
  }
  void TearDown() override { power_loss::releaseShared(mpShared); }

  // Runs the work in a child process in the store's folder; the child ends with _exit. Returns
  // the wait status.
  template <class Work>
  int inChild(Work aWork) {
    pid_t const child = ::fork();
    if (child < 0) return -1;
    if (0 == child) {
      ::alarm(120);
      try {
        if (0 != ::chdir(mRoot.c_str())) failIf(*mpShared, "chdir");
        aWork();
      } catch (std::exception const& e) {
        report(*mpShared, e.what());
        ::_exit(1);
      }
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
  }
  bool exitedCleanly(int aStatus) const { return WIFEXITED(aStatus) && 0 == WEXITSTATUS(aStatus); }

  // Opens the store; a start refused because updates were pending at the power loss is a right
  // answer then, and the store is opened past it.
  void open(Store& arStore, bool aPendingAtCut, int aFileSizeBits) {
    try {
      arStore.start(aFileSizeBits);
    } catch (tessera_utilities::LastCommitNotCleanException const&) {
      if (!aPendingAtCut) failIf(*mpShared, "the start refused with 39 where no update was pending");
      arStore.stop();
      { std::ofstream ignored("recovery.ignored"); }
      std::remove("recovery.needed");
      arStore.start(aFileSizeBits);
      std::remove("recovery.ignored");
    }
  }

  // Opens the store, checks it and makes again what the power loss dropped, in a child process.
  bool verify(Row const& arRow, bool aPendingAtCut) {
    return exitedCleanly(inChild([&] {
      Store store(*mpShared);
      if (arRow.mMarkUpdates) store.markUpdates();
      open(store, aPendingAtCut, arRow.mFileSizeBits);
      failIf(*mpShared, store.tally());
      store.commit(store.branch().getLastSavedChangeSetId() + 1, true);
      failIf(*mpShared, store.checkStored());
      store.stop();
    }));
  }

  Shared* mpShared = nullptr;
  std::string mRoot;
  std::string mShadow;
  std::string mPrepared;
  page_test::ScopedDirectory mDirectory;
};

TEST_P(PowerLossTest, APowerLossAtAnySyncKeepsEveryAnsweredCommitAndLeavesTheOthersWholeOrAbsent) {
  Row const& row = GetParam();
  if (nullptr != row.mMissing) GTEST_SKIP() << "waits for: " << row.mMissing;
  // The watchdog is an alarm, not a thread: the test forks.
  ::alarm(300);
  setPlan(row.mShape);
  Shared& shared = *mpShared;
  power_loss::Files& files = power_loss::Files::get();
  if (row.mPrepared > 0) {
    int const status = inChild([&] {
      files.skipSyncs(true);
      Store store(shared);
      store.start(row.mFileSizeBits);
      for (std::int64_t n = 1; n <= row.mPrepared; ++n) store.commit(n);
      store.stop();
    });
    ASSERT_TRUE(exitedCleanly(status)) << shared.failure;
    ASSERT_EQ(0, std::system(("cp -a '" + mRoot + "' '" + mPrepared + "'").c_str()));
  }
  std::mt19937 random(1717);
  std::mt19937 blocks(4096);
  bool pendingAtCut = false;
  long lastCut = 0;
  for (int round = 0; round < row.mRounds; ++round) {
    if (row.mEachFromPrepared) {
      ASSERT_EQ(0, std::system(("rm -rf '" + mRoot + "' && cp -a '" + mPrepared + "' '" + mRoot + "'").c_str()));
      shared.begun = shared.answered = shared.opened = row.mPrepared;
      pendingAtCut = false;
    }
    // Syncs in turn, or one at random.
    long cut = 0 != row.mCutStep ? 1 + round * row.mCutStep : 1 + long(random() % std::uint32_t(row.mMostSyncs));
    if (0 != row.mStartCutSpan && 1 == round % 2) cut = 1 + (round / 2) % row.mStartCutSpan;
    shared.stopped = 0;
    shared.pending = 0;
    int const status = inChild([&] {
      files.record(mRoot, mShadow);
      files.cutAt(cut, &shared.stopped);
      files.keepTogether(row.mSplitPageSyncs ? "" : "tessera.page");
      // The rounds between the start cuts drop a commit whose value files are on the disk: the
      // power goes at the sync after a folder sync of the head folder, counted after the start.
      bool const cutAfterValueFiles = 0 != row.mStartCutSpan && 0 == round % 2;
      int const folderSyncs = 1 + (round / 2) % 3;
      std::atomic<bool> opened{false};
      std::atomic<int> folderSynced{0};
      // One pass over the page files ends with its report.
      local_management::Durable::setObserver([&](local_management::Durable::Event const& arEvent) {
        if (local_management::Durable::SYNC_PAGES == arEvent.mKind) files.endTogether();
        if (cutAfterValueFiles && opened && local_management::Durable::SYNC_FOLDER == arEvent.mKind &&
            ++folderSynced == folderSyncs) {
          files.cutAt(1, &shared.stopped);
        }
      });
      Store store(shared);
      if (row.mMarkUpdates) store.markUpdates();
      open(store, pendingAtCut, row.mFileSizeBits);
      opened = true;
      std::int64_t next = store.branch().getLastSavedChangeSetId() + 1;
      if (!row.mEachFromPrepared) {
        failIf(shared, store.tally());
        shared.opened.store(next - 1);
        // What the last power loss dropped is made again at once, its records at other addresses.
        store.commit(next++, true);
        failIf(shared, store.checkStored());
      }
      for (; next <= sMostCommits && files.syncs() < cut + 1000; ++next) store.commit(next);
      failIf(shared, "the power never went at sync " + std::to_string(cut));
    });
    ASSERT_TRUE(WIFSIGNALED(status) && SIGKILL == WTERMSIG(status))
        << "round " << round << " (power lost at sync " << lastCut << " before): " << shared.failure;
    ASSERT_EQ(1, shared.stopped.load()) << "round " << round;
    lastCut = cut;
    pendingAtCut = 0 != shared.pending.load();
    power_loss::Files::rebuild(mRoot, mShadow, row.mUnsyncedBlocks ? &blocks : nullptr);
    // The next round starts from the prepared store again: this one's outcome is checked now.
    if (row.mEachFromPrepared) {
      ASSERT_TRUE(verify(row, pendingAtCut)) << "round " << round << " (power lost at sync " << cut
                                             << "): " << shared.failure;
    }
  }
  // What the last power loss left.
  EXPECT_TRUE(verify(row, pendingAtCut)) << "after the last round (power lost at sync " << lastCut
                                         << "): " << shared.failure;
  std::printf("answered %lld, not answered but whole %d, not answered and absent %d\n",
              static_cast<long long>(shared.answered.load()), shared.completed.load(), shared.dropped.load());
  // The power went inside commits that were not answered yet.
  EXPECT_GT(shared.completed.load() + shared.dropped.load(), 0);
  // The starts after those cuts had value files to set aside, and kept them aside.
  if (0 != row.mStartCutSpan) {
    std::string const side = mRoot + "/" + tessera_utilities::Constants::CLUSTER_FOLDER_HEAD + "/SetAsideAtStart";
    int kept = 0;
    boost::system::error_code error;
    for (boost::filesystem::directory_iterator it(side, error), end; !error && it != end; ++it) {
      kept += 0 == it->path().filename().string().rfind("ExternalValue.", 0) ? 1 : 0;
    }
    EXPECT_GT(kept, 0);
  }
  ::alarm(0);
}

INSTANTIATE_TEST_SUITE_P(Rows, PowerLossTest, ::testing::ValuesIn(rows()),
                         [](::testing::TestParamInfo<Row> const& arInfo) { return arInfo.param.mName; });

// Two power losses: the first drops a commit that set a big value of an existing resource after
// its value file was synced; the start that follows sets that file aside and gives its id out
// again; the commit that takes the id writes no value file and is answered; then the power goes
// again. The value read afterwards is the answered one, never the one of the dropped commit.
class TwoCutsTest : public PowerLossTest {
protected:
  static constexpr std::uint32_t VALUE_SIZE = 33000;

  static void setBigValue(Engine& arEngine, ClusterCode const& arCode, bool aCreate, char aFill) {
    arEngine.update(arCode, [aCreate, aFill](tessera_cluster::ClusterChangeSet& arChangeSet) {
      if (aCreate) arChangeSet.createResource(1);
      std::vector<signed char> const value(VALUE_SIZE, static_cast<signed char>(aFill));
      arChangeSet.setValue(1, value.data(), VALUE_SIZE);
    });
  }
  static void setSmallValue(Engine& arEngine, ClusterCode const& arCode, bool aCreate) {
    arEngine.update(arCode, [aCreate](tessera_cluster::ClusterChangeSet& arChangeSet) {
      if (aCreate) arChangeSet.createResource(1);
      signed char const value[] = {1, 2, 3};
      arChangeSet.setValue(1, value, 3);
    });
  }
  // The id of the file that holds the resource's value and its first byte; empty when unreadable.
  static std::string valueOf(ClusterCode const& arCode) {
    std::vector<signed char> bytes;
    std::int64_t size = 0;
    std::int64_t const id = tessera_resource_file::ResourceFile::getResourceFileSegment(arCode.toRID(1), 0, 1, bytes, size);
    if (std::int64_t(VALUE_SIZE) != size || bytes.empty()) return std::string();
    return std::to_string(id) + ":" + std::to_string(int(bytes[0]));
  }
};

TEST_F(TwoCutsTest, AValueOfACommitThatWasNeverAnsweredDoesNotComeBackAfterASecondPowerLoss) {
  ::alarm(300);
  Shared& shared = *mpShared;
  power_loss::Files& files = power_loss::Files::get();
  ClusterCode const valued = clusterOf(0);
  ClusterCode const other = clusterOf(1);
  std::mt19937 blocks(4096);
  for (bool const unsyncedBlocks : {false, true}) {
    SCOPED_TRACE(unsyncedBlocks ? "unsynced blocks reach the disk" : "only synced data");
    ASSERT_EQ(0, std::system(("rm -rf '" + mRoot + "' && mkdir '" + mRoot + "'").c_str()));
    // Commit 1 creates the resource with its value, in order.
    ASSERT_TRUE(exitedCleanly(inChild([&] {
      Engine engine;
      engine.start(sFileSizeBits);
      setBigValue(engine, valued, true, 0x11);
      setSmallValue(engine, other, true);
      engine.accept();
      engine.waitSaved(1);
      engine.stop();
    }))) << shared.failure;
    // Commit 2 sets another value; the power goes at the page sync that follows its value file's.
    shared.stopped = 0;
    int status = inChild([&] {
      files.record(mRoot, mShadow);
      Engine engine;
      engine.start(sFileSizeBits);
      local_management::Durable::setObserver([&files, &shared](local_management::Durable::Event const& arEvent) {
        if (local_management::Durable::SYNC_FOLDER == arEvent.mKind) files.cutAt(1, &shared.stopped);
      });
      setBigValue(engine, valued, false, 0x22);
      engine.accept();
      for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    ASSERT_TRUE(WIFSIGNALED(status) && 1 == shared.stopped.load()) << shared.failure;
    power_loss::Files::rebuild(mRoot, mShadow, unsyncedBlocks ? &blocks : nullptr);
    // The start sets the file of commit 2 aside; the next commit takes id 2 without a value file,
    // is answered, and the power goes.
    status = inChild([&] {
      files.record(mRoot, mShadow);
      Engine engine;
      engine.start(sFileSizeBits);
      if (1 != engine.branch().getLastSavedChangeSetId()) failIf(shared, "commit 2 was kept");
      if ("1:17" != valueOf(valued)) failIf(shared, "value after the first cut: " + valueOf(valued));
      setSmallValue(engine, other, false);
      engine.accept();
      engine.waitSaved(2);
      shared.stopped = 1;
      ::kill(::getpid(), SIGKILL);
    });
    ASSERT_TRUE(WIFSIGNALED(status) && 1 == shared.stopped.load()) << shared.failure;
    power_loss::Files::rebuild(mRoot, mShadow, unsyncedBlocks ? &blocks : nullptr);
    ASSERT_TRUE(exitedCleanly(inChild([&] {
      Engine engine;
      engine.start(sFileSizeBits);
      if (2 != engine.branch().getLastSavedChangeSetId()) failIf(shared, "the answered commit 2 was lost");
      failIf(shared, "1:17" == valueOf(valued) ? std::string() : "value after the second cut: " + valueOf(valued));
      engine.stop();
    }))) << shared.failure;
  }
  ::alarm(0);
}

// A start completes a commit whose entry reached the disk without the links to its records, and
// stores a digest that covers the commit; a later start takes everything the digest covers as
// whole. The power goes at each sync of that start in turn, while every block written to page
// file 0, which holds the digest, reaches the disk and none of another file does: the start after
// it still finds each cluster's records from the index files along one chain.
class CompletedCommitTest : public PowerLossTest {
protected:
  static constexpr int FILE_SIZE_BITS = 18;

  // Whether a record of the change set follows one in a page file other than file 0.
  static bool linksBeyondFileZero(Store& arStore, std::int64_t aId) {
    ProxyT<local_management::ChangeSetRecord> const changeSet = arStore.impl().getGuard().getChangeSetPtr(aId);
    for (std::uint32_t i = 0; i < changeSet->mCount; ++i) {
      ProxyT<local_management::ClusterChangeSetRecord> const record(changeSet->getClusterChangeSetIndex(i));
      if (0 != (record->mPrevious >> 32)) return true;
    }
    return false;
  }

  // Leaves the last change set as a power loss during its syncs may: its entry whole, the links
  // of the records before it and the index files not yet at its records, the digest before it.
  // False when the digest cannot be made.
  static bool cutShort(Store& arStore, std::int64_t aId) {
    local_management::BranchImpl& impl = arStore.impl();
    ProxyT<local_management::ChangeSetRecord> const changeSet = impl.getGuard().getChangeSetPtr(aId);
    for (std::uint32_t i = 0; i < changeSet->mCount; ++i) {
      ProxyT<local_management::ClusterChangeSetRecord> const record(changeSet->getClusterChangeSetIndex(i));
      std::int64_t const previous = record->mPrevious;
      if (0 == previous) continue;
      ProxyT<local_management::ClusterChangeSetRecord>(previous)->mNext = 0;
      local_management::UpdateStore::saveClusterIndexData(local_management::IndexFiles::Data(record->mCode, previous));
    }
    local_management::BranchRecord& root = impl.getRoot();
    tessera_utilities::Sha1 sha1;
    if (!impl.getGuard().checksumPrefix(root.mChangeSets, std::uint32_t(aId - 1), sha1)) return false;
    sha1.calculateDigest(root.mDigest);
    return true;
  }
};

TEST_F(CompletedCommitTest, APowerLossAtAnySyncOfTheStartThatCompletesItKeepsTheLinksItsDigestCovers) {
  ::alarm(300);
  setPlan(shape(0, 0));
  Shared& shared = *mpShared;
  power_loss::Files& files = power_loss::Files::get();
  std::string const crafted = mDirectory.path() + "/crafted";
  ASSERT_TRUE(exitedCleanly(inChild([&] {
    files.skipSyncs(true);
    Store store(shared);
    store.start(FILE_SIZE_BITS);
    std::int64_t id = 1;
    for (store.commit(id); !linksBeyondFileZero(store, id); store.commit(++id)) {
      if (id >= 5000) failIf(shared, "no record follows one beyond page file 0");
    }
    if (!cutShort(store, id)) failIf(shared, "no digest of the index before change set " + std::to_string(id));
    // No stop: it would store the digest again.
    ::_exit(0);
  }))) << shared.failure;
  ASSERT_EQ(0, std::system(("cp -a '" + mRoot + "' '" + crafted + "'").c_str()));
  std::int64_t const last = shared.answered.load();
  bool cut = true;
  for (long sync = 1; cut && sync < 200; ++sync) {
    SCOPED_TRACE("power lost at sync " + std::to_string(sync) + " of the start");
    ASSERT_EQ(0, std::system(("rm -rf '" + mRoot + "' && cp -a '" + crafted + "' '" + mRoot + "'").c_str()));
    shared.begun = last;
    shared.answered = last - 1;
    shared.opened = last - 1;
    shared.stopped = 0;
    int const status = inChild([&] {
      files.record(mRoot, mShadow);
      files.cutAt(sync, &shared.stopped);
      Store store(shared);
      open(store, false, FILE_SIZE_BITS);
      ::_exit(0);
    });
    cut = 1 == shared.stopped.load();
    ASSERT_TRUE(cut ? WIFSIGNALED(status) : exitedCleanly(status)) << shared.failure;
    power_loss::Files::rebuildWhere(mRoot, mShadow, [](std::string const& arName) {
      return arName == page_management::Space::getFileName(0, tessera_utilities::Constants::TESSERA_PREFIX);
    });
    ASSERT_TRUE(exitedCleanly(inChild([&] {
      Store store(shared);
      open(store, false, FILE_SIZE_BITS);
      if (last != store.branch().getLastSavedChangeSetId()) failIf(shared, "the completed change set is not kept");
      failIf(shared, store.checkStored());
      store.stop();
    }))) << shared.failure;
  }
  EXPECT_FALSE(cut) << "the start never ended";
  ::alarm(0);
}

}  // namespace
