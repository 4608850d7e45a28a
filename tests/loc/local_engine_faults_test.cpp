/*
 * Drives a store engine into failures and checks what it reports, which change sets count as saved
 * and what a restart brings back. Most tests send work with update(), close the commit with
 * accept() and call waitSaved() with the expected id before they damage anything, because saving
 * goes on in the background. On-disk damage to page files is done between stop() and start(), so
 * the next start meets it. The fatal-error handler and the pipeline time-out are set through
 * static calls, so tests share them within a process. The page-sync test does its damage in a
 * forked child.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>
#include <fstream>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include "com/common_cluster_util.h"
#include "com/common_external_value.h"
#include "engine_test_fixture.h"
#include "loc/local_cluster_impl.h"
#include "loc/local_durable.h"
#include "loc/local_record_change_sets.h"
#include "loc/local_record_cluster_change_set.h"
#include "loc/local_response_cache.h"
#include "com/fastlz.h"
#include "com/common_sha1.h"
#include "tests/pag/page_test_watchdog.h"

namespace {

using namespace engine_test;
using local_management::ClusterFileNames;

class EngineFaultTest : public EngineTest {};

// A folder where the value file of change set 1 goes makes the update that writes it fail.
void blockFirstValueFile(ClusterCode const& arCode) {
  // The path names resource 1 and change set 1, so the block works on a fresh store whose next
  // commit gets id 1. A folder cannot be opened as a file for writing, which gives the "(open)"
  // error the tests look for.
  tessera_utilities::File::makeFolder(tessera_resource_file::Util::getHeadFileName(arCode.toRID(1), 1));
}

void writeValue(tessera_cluster::ClusterChangeSet& arChangeSet) {
  signed char const data[] = {'v', 'a', 'l', 'u', 'e'};
  // Resource 1 has to be the one named in blockFirstValueFile(), or the write would miss the
  // folder and succeed. The five bytes go in at position 0.
  arChangeSet.createResource(1);
  arChangeSet.modifyValue(1, 0, sizeof(data), data);
}

// The failing value write kills the cluster task after the update was already taken, so the cause
// reaches the test through the handler and getFatalError(). Later calls then throw, and the last
// saved id stays 0.
TEST_F(EngineFaultTest, DeadClusterTaskRefusesFurtherUpdatesAndReportsItsFailure) {
  // Atomic because the handler may run on another thread while the test polls. It starts at 0, so
  // a nonzero error class ends the wait.
  std::atomic<int> reported(0);
  local_management::UpdateCache::setFatalErrorHandler(
      [&reported](int aErrorClass, std::string const&) { reported = aErrorClass; });
  ClusterCode const code(0x2a, 0x01);
  blockFirstValueFile(code);
  update(code, writeValue);
  ASSERT_TRUE(waitFor([&] { return 0 != reported.load(); }));
  EXPECT_EQ(31, reported.load());
  std::string const fatal = impl().getUpdateCache().getFatalError();
  // The stored failure must name both the operation that failed and the I/O error behind it, so
  // that a log entry leads to the resource and the change set.
  EXPECT_NE(std::string::npos, fatal.find("Failed to apply operation type=6 of resource=1 of change set id=1")) << fatal;
  EXPECT_NE(std::string::npos, fatal.find("Resource file I/O error (open)")) << fatal;
  try {
    update(code, createWithStatement);
    FAIL();
  } catch (tessera_utilities::UpdateException const& e) {
    // Position 0 means that the message starts with this sentence; a cause may follow it.
    EXPECT_EQ(0, std::string(e.what()).find("Updates are refused because a cluster task has died."));
  }
  // The accept is refused too. Were it taken, a change set could be saved without the update that
  // failed.
  EXPECT_THROW(accept(), tessera_utilities::UpdateException);
  EXPECT_EQ(0, branch().getLastSavedChangeSetId());
}

// An image that cannot be written is no failure of the commit stored before it: the task goes on,
// reads are answered from the stored change sets, and later commits are stored.
TEST_F(EngineFaultTest, AnImageThatCannotBeWrittenLeavesTheTaskWorking) {
  ClusterCode const code(0x2a, 0x04);
  // A folder where the data file goes makes every image write of the cluster fail.
  tessera_utilities::File::makeFolder(ClusterFileNames::getDataFile(code, false));
  update(code, createWithStatement);
  accept();
  waitSaved(1);
  for (int round = 0; round < 2; ++round) {
    std::unique_ptr<tessera_cluster::ClusterI> const read = readCluster(code);
    ASSERT_TRUE(nullptr != read);
    // Round 0 sees the one resource of the first commit. The second commit then adds resource 2,
    // so round 1 expects 1 + 1 = 2, although no image could be written in between.
    EXPECT_EQ(1 + round, read->getNumberOfResources());
    if (0 == round) {
      update(code, [](tessera_cluster::ClusterChangeSet& arChangeSet) { arChangeSet.createResource(2); });
      accept();
      waitSaved(2);
    }
  }
  EXPECT_TRUE(impl().getUpdateCache().getFatalError().empty()) << impl().getUpdateCache().getFatalError();
  // After a restart the cluster is built from its stored change sets.
  restart();
  // The folder still occupies the data file's path after the restart, so these two resources
  // cannot have come from an image.
  std::unique_ptr<tessera_cluster::ClusterI> const read = readCluster(code);
  ASSERT_TRUE(nullptr != read);
  EXPECT_EQ(2, read->getNumberOfResources());
}

// A transaction question after a task died is answered with the task's failure at once, not
// after the time-outs of a wait for an accept that no task will save.
TEST_F(EngineFaultTest, TransactionsFailAtOnceWithTheFailureOfADeadTask) {
  page_test::Watchdog watchdog(std::chrono::seconds(300), "transactions after a dead task");
  // A time-out long enough that an answer after one cannot pass for an answer at once.
  local_management::UpdateCache::setTimeOutWait(60000);
  std::atomic<int> reported(0);
  local_management::UpdateCache::setFatalErrorHandler(
      [&reported](int aErrorClass, std::string const&) { reported = aErrorClass; });
  ClusterCode const code(0x2a, 0x03);
  blockFirstValueFile(code);
  update(code, writeValue);
  ASSERT_TRUE(waitFor([&] { return 0 != reported.load(); }));
  // Both calls depend on the state of the pending commit, which the dead task will not save. Each
  // is timed by itself in the loop below.
  std::vector<std::function<void()>> const questions = {
      [this] {
        std::uint64_t transaction = 0;
        std::int64_t last = 0;
        branch().askTransaction(transaction, last);
      },
      [this] { branch().endTransaction(); },
  };
  for (std::size_t i = 0; i < questions.size(); ++i) {
    auto const begin = std::chrono::steady_clock::now();
    try {
      questions[i]();
      // ADD_FAILURE lets the loop go on to the next question, where FAIL would leave the test and
      // also skip putting the time-out back.
      ADD_FAILURE() << "question " << i << " did not fail";
    } catch (tessera_utilities::UpdateException const& e) {
      std::string const text = e.what();
      EXPECT_EQ(0u, text.find("Updates are refused because a cluster task has died.")) << text;
      // The resource reads as the cluster's two numbers in hex and then the resource, so 2a.3.1 is
      // resource 1 of the cluster made above.
      EXPECT_NE(std::string::npos, text.find("Resource file I/O error (open). resource=2a.3.1")) << text;
    }
    // Well below one time-out of the pipeline.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(30000)) << i;
  }
  // Reads that wait for commits come back too: with nothing stored (the dead task's answer), or
  // with the last change set started when the task, which goes on reading, served the wait first.
  auto const begin = std::chrono::steady_clock::now();
  // Either 0 or 1 is right, depending on which of the two answers comes first, so the test checks
  // the range and the time taken rather than one value.
  std::int64_t const waited = branch().wait4PendingCommits();
  EXPECT_LE(0, waited);
  EXPECT_GE(1, waited);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(30000));
  EXPECT_EQ(0, branch().getLastSavedChangeSetId());
  // The long time-out was set by a static call and could otherwise carry over into tests that run
  // later in this process.
  local_management::UpdateCache::setTimeOutWait(5000);
}

TEST_F(EngineFaultTest, UnreadableDataFileIsNeverReplacedByAnEmptyCluster) {
  ClusterCode const code(0x2a, 0x02);
  // The bytes are put in place before the cluster is first used, so the update below has to load
  // them to find out what it changes.
  std::string const name = ClusterFileNames::getDataFile(code, false);
  { std::ofstream(name, std::ios::binary) << "not an image at all"; }
  // The update is refused with the reason, and the task lives on.
  try {
    // The refusal comes out of update() itself, not through the fatal-error handler, so the caller
    // learns at once that this update is not part of the commit.
    update(code, createWithStatement);
    FAIL() << "an update of an unreadable cluster was taken";
  } catch (tessera_utilities::UpdateNotAppliedException const& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("Failed to decode cluster data. id=2a.2")) << e.what();
  }
  // The open commit can still be accepted without the refused update and is saved as change set 1,
  // which shows that the pipeline goes on.
  accept();
  waitSaved(1);
  EXPECT_TRUE(impl().getUpdateCache().getFatalError().empty()) << impl().getUpdateCache().getFatalError();
  // The file must still hold the same bytes after the commit. Writing an image of an empty cluster
  // over them would destroy whatever could be recovered.
  std::ifstream in(name, std::ios::binary);
  EXPECT_EQ("not an image at all", std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

// Calls commitUpdate() directly with ids it must reject: 0, the null id, and 5, where the store
// expects 1. Neither call may leave an entry behind, fill the list of last records or use up an
// id.
TEST_F(EngineFaultTest, FailedCommitThrowsAndAdvancesNothing) {
  local_management::BranchImpl::LastRecords last;
  std::int64_t const before = impl().getRoot().mChangeSets;
  try {
    impl().commitUpdate(0, 0, {}, last);
    FAIL();
  } catch (tessera_utilities::UpdateException const& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("com::Null::mChangeSetId != aChangeSetId does not hold."))
        << e.what();
  }
  try {
    impl().commitUpdate(5, 0, {}, last);
    FAIL();
  } catch (tessera_utilities::UpdateException const& e) {
    EXPECT_EQ(0, std::string(e.what()).find("loc.BranchImpl::commitUpdate: class 14 exception. 1==5 does not hold."));
  }
  EXPECT_TRUE(last.empty());
  EXPECT_EQ(0, branch().getLastSavedChangeSetId());
  // A rejected call may have created the index record before it failed. Both outcomes are
  // accepted: a new index that holds no entries, or a root that still has the value read before
  // the calls.
  std::int64_t const index = impl().getRoot().mChangeSets;
  if (0 != index) {
    EXPECT_EQ(0u, local_management::ProxyT<local_management::ChangeSetsRecord>(index)->getSize());
  } else {
    EXPECT_EQ(before, index);
  }
  // The next commit still gets id 1.
  accept();
  waitSaved(1);
}

// Makes every later sync of the page files fail: their descriptors now name a pipe, which cannot
// be synced. The mappings stay.
void breakPageFileSyncs() {
  int pipes[2];
  if (0 != ::pipe(pipes)) ::_exit(30);
  // Starting at 3 leaves standard input, output and error alone, so the child can still print its
  // failure.
  for (int fd = 3; fd < 1024; ++fd) {
    char target[4096];
    std::string const link = "/proc/self/fd/" + std::to_string(fd);
    // readlink() writes no terminating zero, so one byte of the buffer is kept free for the one
    // set below. For a number that is not open it returns -1 and the loop moves on.
    ssize_t const length = ::readlink(link.c_str(), target, sizeof(target) - 1);
    if (length <= 0) continue;
    target[length] = 0;
    // dup2() closes the page file's descriptor and puts the pipe in its place under the same
    // number, so code that kept the number syncs the pipe without noticing.
    if (nullptr != std::strstr(target, "/tessera.page")) ::dup2(pipes[0], fd);
  }
}

// Runs in a child process because replaced descriptors and a dead task would spoil the tests after
// it. The child reports through its exit code: 0 for success, 10 to 16 for the step that failed
// and 30 when the pipe could not be made. Google Test assertions are left to the parent, since a
// failure recorded in the child would be lost.
TEST(EnginePageSyncFaultTest, AFailedPageSyncStopsTheCommitAtOnceWithItsCauseAndNothingCountsAsSaved) {
  page_test::ScopedDirectory directory;
  // Output still buffered at the fork is copied into the child and could be printed twice.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t const child = ::fork();
  ASSERT_GE(child, 0);
  if (0 == child) {
    ::alarm(60);
    // Gives the 4000 millisecond limit below its meaning: an answer that came only after one
    // time-out of 5000 would exceed it.
    local_management::UpdateCache::setTimeOutWait(5000);
    Engine engine;
    engine.start();
    ClusterCode const code(0x2a, 0x09);
    engine.update(code, createWithStatement);
    engine.accept();
    // Change set 1 must be saved before the syncs are broken, so that there is a good state for
    // the last saved id to stay at. The loop gives up after 5000 sleeps of a millisecond.
    for (int i = 0; i < 5000 && engine.branch().getLastSavedChangeSetId() < 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (1 != engine.branch().getLastSavedChangeSetId()) ::_exit(10);
    std::atomic<int> reported(0);
    local_management::UpdateCache::setFatalErrorHandler(
        [&reported](int aErrorClass, std::string const&) { reported = aErrorClass; });
    // The change set is entered in the index; its sync is what fails.
    local_management::Durable::setObserver([](local_management::Durable::Event const& arEvent) {
      // Breaking the syncs on this event places the failure between storing the change set and
      // making it durable, the window in which its fate is uncertain.
      if (local_management::Durable::STORED == arEvent.mKind) breakPageFileSyncs();
    });
    engine.update(code, [](tessera_cluster::ClusterChangeSet& arChangeSet) { arChangeSet.createResource(2); });
    engine.accept();
    auto const begin = std::chrono::steady_clock::now();
    // Well below one time-out of the pipeline: the task does not retry.
    if (!Engine::waitFor([&reported] { return 0 != reported.load(); })) ::_exit(11);
    if (std::chrono::steady_clock::now() - begin > std::chrono::milliseconds(4000)) ::_exit(12);
    std::string const fatal = engine.impl().getUpdateCache().getFatalError();
    // The message has to say that change set 2 may or may not be kept: its entry is already in the
    // mapped pages, and the system can still write those to disk although the sync failed.
    if (31 != reported.load() ||
        std::string::npos == fatal.find("Failed to sync the page files; change set id=2 may or may not be kept: look for it after a restart.") ||
        std::string::npos == fatal.find("Failed to sync page file=")) {
      std::fprintf(stderr, "fatal: %s\n", fatal.c_str());
      ::_exit(13);
    }
    // The index already has the entry for change set 2, yet the last saved id must stay at 1,
    // because a client takes that id as a promise that the data is on disk.
    if (1 != engine.branch().getLastSavedChangeSetId()) ::_exit(14);
    try {
      engine.branch().endTransaction();
      ::_exit(15);
    } catch (tessera_utilities::UpdateException const& e) {
      if (std::string::npos == std::string(e.what()).find("Failed to sync the page files")) ::_exit(16);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by its alarm did not exit normally and fails here, so a hang is told apart from
  // a failed step.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(EngineFaultTest, ABroughtUpImageLeavesOutRecordsOfChangeSetsThatWereNeverStored) {
  // A record between the image and a stored change set, of an update that was never accepted (no
  // change set), or of a commit whose change set never reached the index.
  struct Case {
    ClusterCode mCode;
    bool mUnstoredChangeSet;
  };
  // Each case has its own cluster, so the record chain of one does not affect the other.
  std::vector<Case> const cases = {{ClusterCode(0x2a, 0x0b), false}, {ClusterCode(0x2a, 0x0c), true}};
  for (Case const& c : cases) {
    update(c.mCode, [](tessera_cluster::ClusterChangeSet& arChangeSet) {
      arChangeSet.createResource(1);
      arChangeSet.setValue(1, reinterpret_cast<signed char const*>("one"), 3);
    });
    accept("one");
  }
  waitSaved(2);
  // The stop writes the images, marked with their first records.
  restart();
  // Holds the id of the last stored change set. It goes from 2 to 3 in the first case and to 4 in
  // the second.
  std::int64_t id = 2;
  for (Case const& c : cases) {
    // Stores a record giving the resource the value (created first when asked), chained behind
    // aPrevious.
    auto store = [this, &c](unsigned short aResource, bool aCreate, std::string const& arValue,
                            std::int64_t aPrevious) {
      tessera_cluster::ClusterChangeSet changeSet(c.mCode, 1);
      if (aCreate) changeSet.createResource(aResource);
      changeSet.setValue(aResource, reinterpret_cast<signed char const*>(arValue.data()), unsigned(arValue.size()));
      return impl().saveCCS(changeSet, aPrevious);
    };
    // This is the cluster's latest record, the one its image was marked with at the stop. Bringing
    // the image up to date therefore starts behind it.
    std::int64_t const first = local_management::UpdateStore::loadUpdateData(c.mCode);
    ASSERT_NE(0, first);
    std::int64_t const never = store(1, false, "never", first);
    if (c.mUnstoredChangeSet) {
      local_management::ProxyT<local_management::ChangeSetRecord> unstored =
          local_management::ChangeSetRecord::newChangeSetPtr(impl(), 1);
      // The unstored change set carries the id that the real commit gets further down. In the
      // second case id is 3 here, so both carry 4. The id alone thus cannot show that the record
      // was never stored; what the index holds for that id has to decide.
      unstored->mChangeSetId = id + 1;
      unstored->setClusterChangeSetIndex(0, never);
      local_management::ProxyT<local_management::ClusterChangeSetRecord>(never)->mChangeSet = unstored.getIndex();
    }
    // The chain is now first, never, later. A walk back from the latest record to the image's mark
    // has to pass the middle record, and that one must not be applied.
    std::int64_t const later = store(2, true, "later", never);
    local_management::BranchImpl::LastRecords last;
    ++id;
    // Only the later record is handed to the commit, so the index knows nothing of the one before
    // it.
    ASSERT_EQ(id, impl().commitUpdate(id, 0, {later}, last));
    impl().getGuard().commit(id);
    // Makes the later record the cluster's latest, so that the load after the restart enters the
    // chain there.
    local_management::UpdateStore::saveClusterIndexData(local_management::IndexFiles::Data(c.mCode, later));
  }
  restart();
  ASSERT_EQ(id, branch().getLastSavedChangeSetId());
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mUnstoredChangeSet);
    std::unique_ptr<tessera_cluster::ClusterI> const cluster = readCluster(c.mCode);
    if (nullptr == cluster) {
      ADD_FAILURE() << "no cluster";
      continue;
    }
    EXPECT_EQ(2, cluster->getNumberOfResources());
    // Had the middle record been applied, resource 1 would read "never". Resource 2 shows that the
    // record behind it was still applied.
    for (auto const& expected : {std::make_pair(1, std::string("one")), std::make_pair(2, std::string("later"))}) {
      signed char const* data = nullptr;
      unsigned int length = 0;
      ASSERT_TRUE(cluster->getValue(static_cast<unsigned short>(expected.first), data, length)) << expected.first;
      EXPECT_EQ(expected.second, std::string(reinterpret_cast<char const*>(data), length));
    }
  }
}

TEST_F(EngineFaultTest, CrashBetweenIndexEntryAndIndexDigestCompletesTheWholeChangeSet) {
  for (int i = 1; i <= 2; ++i) {
    update(ClusterCode(0x2a, 0x03), [i](tessera_cluster::ClusterChangeSet& arChangeSet) { arChangeSet.createResource(i); });
    accept();
  }
  waitSaved(2);
  // The digest as it was before the second entry was added.
  std::uint8_t digest[20];
  tessera_utilities::Sha1 sha1;
  std::int64_t const index = impl().getRoot().mChangeSets;
  // Computes the digest of the index over its first entry only. Patched into the root record, it
  // describes one entry while the index holds two, as after a crash between the two writes.
  ASSERT_TRUE(impl().getGuard().checksumPrefix(index, 1, sha1));
  sha1.calculateDigest(digest);
  // The engine has to be down before the page file is patched; a running one could overwrite the
  // bytes or not see them.
  stop();
  // The root record's index digest lies 69 bytes into the record at 0x20000.
  page_test::patchFile(page_test::PAGE_FILE_0, 0x20000 + 69, digest, 20);
  start();
  // The second entry is whole: its commit is completed, not dropped.
  EXPECT_EQ(2, branch().getLastSavedChangeSetId());
  // Adding resource 3 as change set 3 shows that the completed entry can be built on, and the
  // restart that follows shows that the digests agree again.
  update(ClusterCode(0x2a, 0x03), [](tessera_cluster::ClusterChangeSet& arChangeSet) { arChangeSet.createResource(3); });
  accept();
  waitSaved(3);
  restart();
  EXPECT_EQ(3, branch().getLastSavedChangeSetId());
}

TEST_F(EngineFaultTest, AStopBetweenAnIndexSlotAndTheIndexSizeLeavesNoTraceOfTheEntry) {
  for (int i = 1; i <= 2; ++i) {
    update(ClusterCode(0x2a, 0x07), [i](tessera_cluster::ClusterChangeSet& arChangeSet) { arChangeSet.createResource(i); });
    accept();
  }
  waitSaved(2);
  std::int64_t const index = impl().getRoot().mChangeSets;
  // The leftover slot gets the record index of change set 2, a real record, so the slot's content
  // does not give it away. Only the size, still 2, says that the slot is not in use.
  std::int64_t const entry = impl().getGuard().getChangeSetPtr(2).getIndex();
  // The index value is used below as a byte offset into the first page file, which holds only
  // while its upper 32 bits are zero. Slots are 8 bytes each behind an 8-byte start, so the third
  // one lies at index + 24.
  ASSERT_EQ(0, index >> 32);
  stop();
  // The third entry's slot written, the size not yet raised.
  page_test::patchFile(page_test::PAGE_FILE_0, std::uint64_t(index) + 8 + 8 * 2, &entry, 8);
  start();
  EXPECT_EQ(2, branch().getLastSavedChangeSetId());
  update(ClusterCode(0x2a, 0x07), [](tessera_cluster::ClusterChangeSet& arChangeSet) { arChangeSet.createResource(3); });
  // This commit has to take the slot that already holds the stray value, and it must get id 3 and
  // outlast a restart.
  accept();
  waitSaved(3);
  restart();
  EXPECT_EQ(3, branch().getLastSavedChangeSetId());
}

// Differs from the test that completes the change set in one point: the second entry fails its own
// digest too. The start then has no proof that the entry is whole and must fall back to change set
// 1.
TEST_F(EngineFaultTest, CrashBetweenIndexEntryAndIndexDigestDropsACutChangeSet) {
  for (int i = 1; i <= 2; ++i) {
    update(ClusterCode(0x2a, 0x03), [i](tessera_cluster::ClusterChangeSet& arChangeSet) { arChangeSet.createResource(i); });
    accept();
  }
  waitSaved(2);
  std::uint8_t digest[20];
  tessera_utilities::Sha1 sha1;
  std::int64_t const index = impl().getRoot().mChangeSets;
  ASSERT_TRUE(impl().getGuard().checksumPrefix(index, 1, sha1));
  sha1.calculateDigest(digest);
  // The second entry's own digest does not match its record: it was cut short.
  std::uint8_t wrong[20] = {1};
  ASSERT_TRUE(impl().getGuard().setDigest(2, wrong));
  stop();
  page_test::patchFile(page_test::PAGE_FILE_0, 0x20000 + 69, digest, 20);
  start();
  EXPECT_EQ(1, branch().getLastSavedChangeSetId());
  // Id 2 and resource 2 are both used a second time. Resources are created in order, so this
  // succeeds only if the cluster is back at its state of change set 1, without the resource 2 of
  // the dropped commit.
  update(ClusterCode(0x2a, 0x03), [](tessera_cluster::ClusterChangeSet& arChangeSet) { arChangeSet.createResource(2); });
  accept();
  waitSaved(2);
  restart();
  EXPECT_EQ(2, branch().getLastSavedChangeSetId());
  local_management::ResponseBuffer const* buffer = branch().getClusterRawResponse(ClusterCode(0x2a, 0x03));
  ASSERT_NE(nullptr, buffer);
  // The first 4 bytes of the response are not part of the image, so size and read position both
  // leave them out. The bytes are copied before done(), which ends the use of the buffer.
  std::string image(buffer->getSize() - 4, '\0');
  buffer->read(4, &image[0], buffer->getSize() - 4);
  buffer->done();
  std::unique_ptr<tessera_cluster::ClusterI> cluster(local_management::ClusterImpl::decompress(impl().getSupport(), image));
  EXPECT_EQ(2, cluster->getNumberOfResources());
}

// Refused when it is sent, with a clear failure: a commit never goes on without it.
TEST_F(EngineFaultTest, AnUpdateThatDoesNotDecodeIsRefusedBeforeItIsQueued) {
  ClusterCode const code(0x2a, 0x05);
  update(code, createWithStatement);
  accept();
  waitSaved(1);
  // A version-2 set-immutable operation without its flag byte.
  tessera_cluster::ClusterChangeSet header(code, 2);
  Bytes stream = streamOf(header);
  // Keeps the first 20 bytes of the encoded change set and adds the operation's type byte, so the
  // stream ends where the flag would have to follow.
  stream.resize(20);
  stream.push_back(1);
  try {
    branch().updateCommit(UpdateCluster(stream));
    FAIL();
  } catch (tessera_utilities::UpdateException const& e) {
    std::string const text = e.what();
    EXPECT_EQ(0u, text.find("The change set of cluster=2a.5 does not decode.")) << text;
    EXPECT_NE(std::string::npos, text.find("The update is refused.")) << text;
  }
  update(code, [](tessera_cluster::ClusterChangeSet& arChangeSet) { arChangeSet.createResource(2); });
  accept();
  waitSaved(2);
  // Change set 2 holds one cluster change set, that of the good update. The refused one was not
  // counted in, and the cluster did not become immutable.
  EXPECT_EQ(1u, impl().getGuard().getChangeSetPtr(2)->mCount);
  EXPECT_TRUE(impl().getUpdateCache().getFatalError().empty());
  std::unique_ptr<tessera_cluster::ClusterI> const cluster = readCluster(code);
  ASSERT_NE(nullptr, cluster);
  EXPECT_EQ(2, cluster->getNumberOfResources());
  EXPECT_FALSE(cluster->getImmutable());
}

// A data file lost while its cluster's change sets stay stored, as a kill before the image was
// written left it: the cluster is built again from those change sets, never started empty.
TEST_F(EngineFaultTest, AClusterWhoseDataFileIsMissingIsRebuiltFromItsStoredChangeSets) {
  struct Case {
    char const* mName;
    bool mReadFirst;  // the first access after the restart is a get-cluster, else an update
  };
  for (Case const& c : {Case{"read first", true}, Case{"update first", false}}) {
    SCOPED_TRACE(c.mName);
    // Each case uses a cluster of its own, and base is read again in each round because change-set
    // ids run on through the whole store.
    ClusterCode const code(0x2a, c.mReadFirst ? 0x08 : 0x09);
    std::int64_t const base = branch().getLastSavedChangeSetId();
    for (unsigned short resource = 1; resource <= 2; ++resource) {
      update(code, [resource](tessera_cluster::ClusterChangeSet& arChangeSet) {
        arChangeSet.createResource(resource);
        arChangeSet.addRelation(resource, 1, arChangeSet.getClusterCode(), 1, arChangeSet.getClusterCode());
      });
      accept();
      waitSaved(base + resource);
    }
    restart();
    // The result 0 also proves that the data file existed after the restart. It is removed before
    // the cluster is first used, so the next access has to rebuild it.
    ASSERT_EQ(0, std::remove(ClusterFileNames::getDataFile(code, false).c_str()));
    // Returns null when there is no response for the cluster, so that the assertions below can
    // tell an absent cluster from an empty one.
    auto stored = [&]() -> std::unique_ptr<tessera_cluster::ClusterI> {
      local_management::ResponseBuffer const* buffer = branch().getClusterRawResponse(code);
      if (nullptr == buffer) return nullptr;
      std::string image(buffer->getSize() - 4, '\0');
      buffer->read(4, &image[0], buffer->getSize() - 4);
      buffer->done();
      return std::unique_ptr<tessera_cluster::ClusterI>(
          local_management::ClusterImpl::decompress(impl().getSupport(), image));
    };
    if (c.mReadFirst) {
      std::unique_ptr<tessera_cluster::ClusterI> cluster = stored();
      ASSERT_NE(nullptr, cluster);
      EXPECT_EQ(2, cluster->getNumberOfResources());
    }
    // Resources are created in order: resource 3 fails on an empty cluster.
    update(code, [](tessera_cluster::ClusterChangeSet& arChangeSet) { arChangeSet.createResource(3); });
    accept();
    waitSaved(base + 3);
    restart();
    std::unique_ptr<tessera_cluster::ClusterI> cluster = stored();
    ASSERT_NE(nullptr, cluster);
    EXPECT_EQ(3, cluster->getNumberOfResources());
    EXPECT_TRUE(impl().getUpdateCache().getFatalError().empty());
  }
}

TEST_F(EngineFaultTest, AnOpenCommitLeavesTheTaskWaiting) {
  ClusterCode const code(0x2a, 0x06);
  std::string const name = ClusterFileNames::getDataFile(code, false);
  update(code, createWithStatement);
  // The answer is 1, the id of the change set that the update started, although no accept has been
  // sent yet.
  EXPECT_EQ(1, branch().wait4PendingCommits());
  // The open commit's cluster is answered from memory; its data file waits for the commit.
  local_management::ResponseBuffer const* buffer = branch().getClusterRawResponse(code);
  ASSERT_NE(nullptr, buffer);
  buffer->done();
  // A negative size stands for no file, so this expects that nothing has been written for the open
  // commit.
  EXPECT_GT(0, tessera_utilities::File::getFileSize(name, 1));
  auto cpu = [] {
    timespec now;
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
  };
  double const before = cpu();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The clock counts the processor time of all threads in the process. A task that polled without
  // sleeping would use about 0.3 seconds during the pause; a waiting one stays far below 0.1.
  EXPECT_LT(cpu() - before, 0.1);
  EXPECT_GT(0, tessera_utilities::File::getFileSize(name, 1));
  accept();
  waitSaved(1);
  // The image may be written some time after the change set counts as saved, so the test waits for
  // the file instead of looking once.
  ASSERT_TRUE(waitFor([&] { return tessera_utilities::File::getFileSize(name, 1) > 0; }));
}

TEST(ClusterImageTest, CorruptImagesRaiseTheirAssertionsBeforeAnythingIsCopied) {
  tessera_cluster::ClusterSupport support;
  std::unique_ptr<tessera_cluster::ClusterI> cluster(tessera_cluster::ClusterI::make(support, ClusterCode(0x11, 0x22)));
  cluster->createResource(1);
  std::string image;
  local_management::ClusterImpl::compress(cluster.get(), image);
  std::unique_ptr<tessera_cluster::ClusterI> back(local_management::ClusterImpl::decompress(support, image));
  long const* l1 = nullptr;
  long const* l2 = nullptr;
  int const* i1 = nullptr;
  int const* i2 = nullptr;
  signed char const* b1 = nullptr;
  signed char const* b2 = nullptr;
  int n[6];
  cluster->getClusterDataTables(l1, n[0], i1, n[1], b1, n[2]);
  back->getClusterDataTables(l2, n[3], i2, n[4], b2, n[5]);
  // The lengths must agree before the tables are compared, or memcmp() could read past the end of
  // the shorter one.
  ASSERT_EQ(n[0], n[3]);
  ASSERT_EQ(n[1], n[4]);
  ASSERT_EQ(n[2], n[5]);
  EXPECT_EQ(0, std::memcmp(l1, l2, sizeof(long) * n[0]));
  EXPECT_EQ(0, std::memcmp(i1, i2, sizeof(int) * n[1]));
  EXPECT_EQ(0, std::memcmp(b1, b2, n[2]));

  std::string empty;
  local_management::ClusterImpl::compress(nullptr, empty);
  EXPECT_TRUE(empty.empty());

  // An image of a body whose counts are given by the test.
  auto imageOf = [](std::vector<std::int32_t> const& aWords, std::uint32_t aInflateSize) {
    std::string body(reinterpret_cast<char const*>(aWords.data()), aWords.size() * 4);
    // FastLZ needs room for output larger than its input: at least 5 percent more, and no less
    // than 66 bytes. The 8 bytes in front hold the two sizes, inflated first and then compressed.
    std::string out(8 + body.size() + body.size() / 10 + 66, '\0');
    int const size = tessera_fastlz::fastlz_compress(body.data(), int(body.size()), &out[8]);
    std::memcpy(&out[0], &aInflateSize, 4);
    std::memcpy(&out[4], &size, 4);
    out.resize(8 + std::size_t(size));
    return out;
  };
  struct Case {
    std::string mImage;
    char const* mMessage;
  };
  std::string const good = imageOf({0, 0, 0, 0, 0, 0}, 24);
  std::string longDeflate = good;
  std::uint32_t const tooLong = 1000;
  std::memcpy(&longDeflate[4], &tooLong, 4);
  // In order: 7 bytes are less than the 8-byte header; a compressed size of 1000 exceeds what is
  // there; 16 is less than 12 + 8. The last three claim 24 bytes, but their counts do not add up
  // to that: -1 gives less, all zeros give 12, and 0x40000000 times 4 is 2 to the 32nd, which must
  // not pass by wrapping round to 0.
  std::vector<Case> const cases = {
      {"1234567", "static_cast<com::Int32>(arIn.size()) >= headerSize does not hold."},
      {longDeflate, "arIn.size() >= headerSize + ccs.deflateSize does not hold."},
      {imageOf({0, 0, 0, 0}, 16), "ccs.inflateSize >= 12 + 8 does not hold."},
      {imageOf({-1, 0, 0, 0, 0, 0}, 24), "bufferSize == 12 + lsize*8 + isize*4 + bsize does not hold."},
      {imageOf({0, 0x40000000, 0, 0, 0, 0}, 24), "bufferSize == 12 + lsize*8 + isize*4 + bsize does not hold."},
      {imageOf({0, 0, 0, 0, 0, 0}, 24), "bufferSize == 12 + lsize*8 + isize*4 + bsize does not hold."},
  };
  for (Case const& c : cases) {
    try {
      // Deleting the result keeps an image that was wrongly accepted from leaking before the
      // failure is recorded.
      delete local_management::ClusterImpl::decompress(support, c.mImage);
      ADD_FAILURE() << c.mMessage;
    } catch (tessera_utilities::AssertException const& e) {
      EXPECT_STREQ(c.mMessage, e.what());
    }
  }
}

TEST_F(EngineFaultTest, AnImageBehindCutOrMissingIsBroughtUpFromTheStoredChangeSets) {
  auto readAll = [](std::string const& arName) {
    std::ifstream in(arName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  auto resources = [this](ClusterCode const& arCode) {
    // Gives -1 for a cluster that is not there, so that this differs from a cluster with 0
    // resources.
    std::unique_ptr<tessera_cluster::ClusterI> const cluster = readCluster(arCode);
    return nullptr == cluster ? -1 : cluster->getNumberOfResources();
  };
  enum Damage { BEHIND, CUT, FLIPPED, EMPTY, MISSING };
  for (Damage damage : {BEHIND, CUT, FLIPPED, EMPTY, MISSING}) {
    // Each kind of damage gets its own cluster, from 0x40 for BEHIND to 0x44 for MISSING, so a
    // repaired image does not help the next round.
    ClusterCode const code(0x2a, 0x40 + damage);
    std::string const name = ClusterFileNames::getDataFile(code, false);
    std::int64_t const base = branch().getLastSavedChangeSetId();
    std::string first;
    for (int i = 1; i <= 3; ++i) {
      update(code, [i](tessera_cluster::ClusterChangeSet& arChangeSet) { arChangeSet.createResource(i); });
      accept();
      waitSaved(base + i);
      // Reading the cluster writes its image back.
      ASSERT_EQ(i, resources(code));
      // Keeps the image that holds resource 1 only. For BEHIND it is put back later: it is whole
      // and readable, but two change sets late.
      if (1 == i) first = readAll(name);
    }
    // The stop comes before the damage because it writes images itself and could replace the
    // damaged file.
    stop();
    std::string bytes = readAll(name);
    switch (damage) {
      case BEHIND: bytes = first; break;
      case CUT: bytes.resize(bytes.size() / 2); break;
      case FLIPPED: bytes[10] ^= 0x5a; break;
      case EMPTY: bytes.clear(); break;
      case MISSING: break;
    }
    // EMPTY leaves a file of length 0 while MISSING leaves no file, two states that the load has
    // to handle separately.
    if (MISSING == damage) {
      std::remove(name.c_str());
    } else {
      std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
    }
    start();
    EXPECT_EQ(3, resources(code)) << damage;
    // The data file is written again, marked with the cluster's latest record.
    std::string stored = readAll(name);
    std::int64_t marked = -1;
    EXPECT_EQ(local_management::ImageMark::MARKED, local_management::ImageMark::strip(stored, marked)) << damage;
    // The mark tells a later load where in the record chain to go on. Were it older than the
    // latest record, change sets already in the image would be applied again.
    EXPECT_EQ(local_management::UpdateStore::loadUpdateData(code), marked) << damage;
  }
}

}  // namespace
