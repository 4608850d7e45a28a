// Stops inside the commits that used to leave a root digest matching no state of the change-set
// index: the first commit of a database and the commit that grows the index. The next start
// completes or drops the commit and opens the store.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "com/common_sha1.h"
#include "engine_test_fixture.h"
#include "loc/local_cluster_files.h"
#include "loc/local_cluster_impl.h"
#include "loc/local_durable.h"
#include "loc/local_record_change_sets.h"
#include "loc/local_response_cache.h"

namespace {

using namespace engine_test;
using local_management::Durable;
using local_management::ProxyT;

// Runs aWork in a child process; its exit status, or 100 + the signal that ended it.
int inChild(std::function<void()> const& arWork) {
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t const child = ::fork();
  if (0 == child) {
    ::alarm(120);
    try {
      local_management::UpdateCache::setTimeOutWait(500);
      arWork();
    } catch (std::exception const& e) {
      std::fprintf(stderr, "child failed: %s\n", e.what());
      std::fflush(stderr);
      ::_exit(2);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) ? 100 + WTERMSIG(status) : WEXITSTATUS(status);
}

// Kills the process at the aStep-th file or page step of the engine.
void killAtStep(int aStep) {
  auto steps = std::make_shared<std::atomic<int>>(0);
  Durable::setObserver([steps, aStep](Durable::Event const&) {
    if (++*steps == aStep) ::kill(::getpid(), SIGKILL);
  });
}

// Kills the process at the first file or page step of the given kind.
void killAtFirst(Durable::Kind aKind) {
  Durable::setObserver([aKind](Durable::Event const& arEvent) {
    if (aKind == arEvent.mKind) ::kill(::getpid(), SIGKILL);
  });
}

void commitResource(Engine& arEngine, ClusterCode const& arCode, int aResource) {
  arEngine.update(arCode, [aResource](tessera_cluster::ClusterChangeSet& arChangeSet) {
    ClusterCode const& code = arChangeSet.getClusterCode();
    arChangeSet.createResource(static_cast<unsigned short>(aResource));
    arChangeSet.addRelation(static_cast<unsigned short>(aResource), 1, code, 1, code);
  });
  arEngine.accept("cs " + std::to_string(aResource));
}

int resourcesOf(Engine& arEngine, ClusterCode const& arCode) {
  std::unique_ptr<tessera_cluster::ClusterI> const cluster = arEngine.readCluster(arCode);
  return nullptr == cluster ? 0 : cluster->getNumberOfResources();
}

// Opens the store, which must not refuse, and checks that it holds at least aLeast change sets,
// that the commits after aBase (each adding one resource) are whole or absent, and that the next
// one is saved: exit 0 when all holds.
void checkAndCommit(std::int64_t aBase, std::int64_t aLeast, ClusterCode const& arCode) {
  Engine engine;
  engine.start();
  std::int64_t const last = engine.branch().getLastSavedChangeSetId();
  if (last < aLeast || last > aBase + 2) ::_exit(10);
  int const resources = resourcesOf(engine, arCode);
  if (resources != int(last - aBase)) ::_exit(11);
  if (engine.branch().getLastCorrectChangeSetId(last) != last) ::_exit(12);
  commitResource(engine, arCode, resources + 1);
  engine.waitSaved(last + 1);
  engine.restart();
  if (engine.branch().getLastSavedChangeSetId() != last + 1) ::_exit(13);
  if (resourcesOf(engine, arCode) != resources + 1) ::_exit(14);
  engine.stop();
}

class CommitRecoveryTest : public ::testing::Test {};

TEST_F(CommitRecoveryTest, AStopAtAnyStepOfTheFirstCommitOfADatabaseIsRecovered) {
  ClusterCode const code(0x7c, 0x01);
  // The first commit takes eight steps: index file written and synced, folder, entry, pages,
  // index file, saved, image. Step 9 is in the next commit.
  for (int step = 1; step <= 9; ++step) {
    page_test::ScopedDirectory directory;
    int const killed = inChild([&code, step] {
      Engine engine;
      engine.start();
      killAtStep(step);
      commitResource(engine, code, 1);
      engine.waitSaved(1);
      commitResource(engine, code, 2);
      engine.waitSaved(2);
      ::_exit(3);
    });
    ASSERT_EQ(100 + SIGKILL, killed) << "step " << step;
    EXPECT_EQ(0, inChild([&code] { checkAndCommit(0, 0, code); })) << "step " << step;
  }
}

TEST_F(CommitRecoveryTest, TheFirstSavedCommitOfAClusterWhoseFirstCommitWasDroppedIsKeptAtTheNextStart) {
  page_test::ScopedDirectory directory;
  ClusterCode const code(0x7c, 0x05);
  // The index file of the new cluster is on disk, the change set that names it is not.
  ASSERT_EQ(100 + SIGKILL, inChild([&code] {
    Engine engine;
    engine.start();
    killAtFirst(Durable::SYNC_FOLDER);
    commitResource(engine, code, 1);
    engine.waitSaved(1);
    ::_exit(3);
  }));
  // The next commit of the cluster is saved, and stopped before its index file is written.
  ASSERT_EQ(100 + SIGKILL, inChild([&code] {
    Engine engine;
    engine.start();
    if (0 != engine.branch().getLastSavedChangeSetId()) ::_exit(4);
    killAtFirst(Durable::SYNC_PAGES);
    commitResource(engine, code, 1);
    engine.waitSaved(1);
    ::_exit(3);
  }));
  EXPECT_EQ(0, inChild([&code] { checkAndCommit(0, 1, code); }));
}

TEST_F(CommitRecoveryTest, AStopWhileTheFirstDigestIsWrittenIsRecovered) {
  page_test::ScopedDirectory directory;
  ClusterCode const code(0x7c, 0x02);
  std::uint8_t digest[20];
  ASSERT_EQ(0, inChild([&code] {
    Engine engine;
    engine.start();
    commitResource(engine, code, 1);
    engine.waitSaved(1);
    engine.stop();
  }));
  // Half of the digest written over the zeros a new root record holds.
  std::vector<unsigned char> const file = page_test::readFile(page_test::PAGE_FILE_0);
  std::memcpy(digest, file.data() + 0x20000 + 69, 20);
  std::memset(digest + 9, 0, 11);
  page_test::patchFile(page_test::PAGE_FILE_0, 0x20000 + 69, digest, 20);
  EXPECT_EQ(0, inChild([&code] { checkAndCommit(0, 1, code); }));
}

TEST_F(CommitRecoveryTest, TheRecordsOfACommitCompletedFromAnOlderRootAreNotAllocatedAgain) {
  page_test::ScopedDirectory directory;
  ClusterCode const code(0x7c, 0x08);
  ASSERT_EQ(0, inChild([&code] {
    Engine engine;
    engine.start();
    commitResource(engine, code, 1);
    engine.waitSaved(1);
    engine.stop();
  }));
  std::vector<unsigned char> const before = page_test::readFile(page_test::PAGE_FILE_0);
  ASSERT_EQ(100 + SIGKILL, inChild([&code] {
    Engine engine;
    engine.start();
    commitResource(engine, code, 2);
    engine.waitSaved(2);
    ::kill(::getpid(), SIGKILL);
  }));
  // What a power loss leaves when the commit's records and index entry reached the disk and the
  // root's page did not: its digest and allocation pointer are from before the commit.
  page_test::patchFile(page_test::PAGE_FILE_0, 0x20000, before.data() + 0x20000, 96);
  EXPECT_EQ(0, inChild([&code] {
    checkAndCommit(0, 2, code);
    Engine engine;
    engine.start();
    if (engine.branch().getLastSavedChangeSetId() != 3) ::_exit(15);
    if (engine.branch().getLastCorrectChangeSetId(3) != 3) ::_exit(16);
    engine.stop();
  }));
}

// Fills the index to its first capacity with change sets that hold no cluster change sets.
void fillIndex(std::int64_t aCount) {
  Engine engine;
  engine.start();
  local_management::BranchImpl& impl = engine.impl();
  for (std::int64_t id = 1; id <= aCount; ++id) {
    local_management::BranchImpl::LastRecords last;
    impl.commitUpdate(id, 0, {}, last);
    impl.getGuard().commit(id);
  }
  impl.saveChangeSets();
  engine.stop();
}

TEST_F(CommitRecoveryTest, AStopAtAnyStepOfTheCommitThatGrowsTheIndexIsRecovered) {
  ClusterCode const code(0x7c, 0x03);
  std::int64_t const full = 8191;
  page_test::ScopedDirectory filled;
  ASSERT_EQ(0, inChild([full] { fillIndex(full); }));
  std::string const folder = filled.path();
  for (int step = 1; step <= 8; ++step) {
    page_test::ScopedDirectory directory;
    // A copy of the filled store for each stop.
    ASSERT_EQ(0, std::system(("cp -r " + folder + "/. .").c_str()));
    ASSERT_EQ(100 + SIGKILL, inChild([&code, full, step] {
      Engine engine;
      engine.start();
      if (engine.branch().getLastSavedChangeSetId() != full) ::_exit(4);
      killAtStep(step);
      commitResource(engine, code, 1);
      engine.waitSaved(full + 1);
      commitResource(engine, code, 2);
      engine.waitSaved(full + 2);
      ::_exit(3);
    })) << "step " << step;
    EXPECT_EQ(0, inChild([&code, full] {
      checkAndCommit(full, full, code);
      Engine engine;
      engine.start();
      std::int64_t const index = engine.impl().getRoot().mChangeSets;
      if (ProxyT<local_management::ChangeSetsRecord>(index)->getCapacity() != 2 * full) ::_exit(15);
      if (0 != engine.impl().getRoot().mPreviousChangeSets) ::_exit(16);
      engine.stop();
    })) << "step " << step;
  }
}

// The index's digest and address as the root on the first page file holds them.
void readRoot(std::uint8_t (&arDigest)[20], std::int64_t& arIndex) {
  std::vector<unsigned char> const file = page_test::readFile(page_test::PAGE_FILE_0);
  std::memcpy(arDigest, file.data() + 0x20000 + 69, 20);
  std::memcpy(&arIndex, file.data() + 0x20000, 8);
}

// The commit that grows the full index, in a child killed once it is saved; the child's status.
int killedAfterGrowing(ClusterCode const& arCode, std::int64_t aFull) {
  return inChild([&arCode, aFull] {
    Engine engine;
    engine.start();
    commitResource(engine, arCode, 1);
    engine.waitSaved(aFull + 1);
    ::kill(::getpid(), SIGKILL);
  });
}

TEST_F(CommitRecoveryTest, AStopWhileTheDigestOfTheGrownIndexIsWrittenIsRecovered) {
  page_test::ScopedDirectory directory;
  ClusterCode const code(0x7c, 0x04);
  std::int64_t const full = 8191;
  ASSERT_EQ(0, inChild([full] { fillIndex(full); }));
  std::uint8_t before[20];
  std::int64_t oldIndex = 0;
  readRoot(before, oldIndex);
  // The growing commit, stopped right after it is saved, before the store is closed.
  ASSERT_EQ(100 + SIGKILL, killedAfterGrowing(code, full));
  std::vector<unsigned char> const file = page_test::readFile(page_test::PAGE_FILE_0);
  std::uint8_t torn[20];
  std::memcpy(torn, file.data() + 0x20000 + 69, 20);
  ASSERT_NE(0, std::memcmp(before, torn, 20));
  // Old bytes from the eighth on, and the replaced index still named in the root, as the root is
  // written: the digest first, then the replaced index's address cleared.
  std::memcpy(torn + 8, before + 8, 12);
  page_test::patchFile(page_test::PAGE_FILE_0, 0x20000 + 69, torn, 20);
  page_test::patchFile(page_test::PAGE_FILE_0, 0x20000 + 16, &oldIndex, 8);
  EXPECT_EQ(0, inChild([&code, full] { checkAndCommit(full, full + 1, code); }));
}

}  // namespace

namespace {

TEST_F(CommitRecoveryTest, TheGrownIndexIsOnStableStorageBeforeTheRootNamesIt) {
  ClusterCode const code(0x7c, 0x06);
  std::int64_t const full = 8191;
  page_test::ScopedDirectory directory;
  ASSERT_EQ(0, inChild([full] { fillIndex(full); }));
  EXPECT_EQ(0, inChild([&code, full] {
    Engine engine;
    engine.start();
    local_management::BranchRecord& root = engine.impl().getRoot();
    std::int64_t const old = root.mChangeSets;
    // The index the root names at each page sync of the growing commit.
    auto named = std::make_shared<std::vector<std::int64_t>>();
    Durable::setObserver([named, &root](Durable::Event const& arEvent) {
      if (Durable::SYNC_PAGES == arEvent.mKind) named->push_back(root.mChangeSets);
    });
    commitResource(engine, code, 1);
    engine.waitSaved(full + 1);
    Durable::setObserver(nullptr);
    std::int64_t const grown = root.mChangeSets;
    if (grown == old) ::_exit(20);
    // The grown index was synced while the root still named the old one; the commit's own sync
    // follows.
    if (named->size() < 2 || named->front() != old || named->back() != grown) ::_exit(21);
    engine.stop();
  }));
}

TEST_F(CommitRecoveryTest, AGrownIndexWhosePagesDidNotReachTheDiskGivesWayToTheIndexItReplaced) {
  ClusterCode const code(0x7c, 0x07);
  std::int64_t const full = 8191;
  page_test::ScopedDirectory directory;
  ASSERT_EQ(0, inChild([full] { fillIndex(full); }));
  std::uint8_t digest[20];
  std::int64_t oldIndex = 0;
  readRoot(digest, oldIndex);
  // The growing commit, stopped once it is saved.
  ASSERT_EQ(100 + SIGKILL, killedAfterGrowing(code, full));
  std::int64_t grown = 0;
  {
    std::vector<unsigned char> const file = page_test::readFile(page_test::PAGE_FILE_0);
    std::memcpy(&grown, file.data() + 0x20000, 8);
  }
  ASSERT_NE(oldIndex, grown);
  ASSERT_LT(grown, std::int64_t(1) << 30);
  // What a power loss leaves when the root's page reached the disk and the grown index's did not:
  // the root names the grown index and the one it replaced, with the digest of the old one.
  std::vector<unsigned char> const lost(8 + 8 * std::size_t(2 * full), 0);
  page_test::patchFile(page_test::PAGE_FILE_0, std::size_t(grown), lost.data(), lost.size());
  page_test::patchFile(page_test::PAGE_FILE_0, 0x20000 + 69, digest, 20);
  page_test::patchFile(page_test::PAGE_FILE_0, 0x20000 + 16, &oldIndex, 8);
  // The image written back after the growing commit is no more synced than the grown index.
  std::remove(local_management::ClusterFileNames::getDataFile(code, false).c_str());
  EXPECT_EQ(0, inChild([&code, full] {
    checkAndCommit(full, full, code);
    Engine engine;
    engine.start();
    if (engine.branch().getLastSavedChangeSetId() != full + 1) ::_exit(15);
    std::int64_t const index = engine.impl().getRoot().mChangeSets;
    if (ProxyT<local_management::ChangeSetsRecord>(index)->getCapacity() != 2 * full) ::_exit(16);
    if (0 != engine.impl().getRoot().mPreviousChangeSets) ::_exit(17);
    engine.stop();
  }));
}

}  // namespace
