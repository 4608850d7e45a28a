// Every page-file size the configuration accepts holds the records of a store: small records
// share runs that fit the page file.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <string>

#include "engine_test_fixture.h"
#include "local_power_loss_files.h"
#include "pag/page_manager.h"
#include "tests/pag/page_test_watchdog.h"

namespace {

using namespace engine_test;

class SmallPageFilesTest : public ::testing::Test, public Engine {
protected:
  void SetUp() override { local_management::UpdateCache::setTimeOutWait(500); }
  void TearDown() override { stop(); }
  page_test::ScopedDirectory mDirectory;
};

// Metadata that does not compress, different for each change set.
std::string metadataOf(int aChangeSet, std::size_t aSize) {
  std::string bytes(aSize, '\0');
  unsigned value = 2166136261u + unsigned(aChangeSet);
  for (char& byte : bytes) {
    value = value * 16777619u + 12345u;
    byte = char(value >> 24);
  }
  return bytes;
}

// What one commit can hold at a page-file size: every record fits one view.
struct ViewLimits {
  std::uint64_t mView;
  std::uint64_t mUpdates;
  explicit ViewLimits(int aBits)
      : mView(((std::uint64_t(1) << (aBits - 16)) - 2) * 65536), mUpdates((mView - 24) / 28) {}
};

// A cluster update that sets a value of the size that does not compress.
std::function<void(tessera_cluster::ClusterChangeSet&)> valueOf(unsigned short aResource, std::size_t aSize) {
  return [aResource, aSize](tessera_cluster::ClusterChangeSet& arChangeSet) {
    std::string const bytes = metadataOf(aResource, aSize);
    arChangeSet.createResource(aResource);
    arChangeSet.setValue(aResource, reinterpret_cast<signed char const*>(bytes.data()),
                         static_cast<unsigned int>(bytes.size()));
  };
}

std::string pageFile(int aId) {
  char name[64];
  std::snprintf(name, sizeof(name), "tessera.page%04d.tessera", aId);
  return name;
}

template <class Call>
std::string refusal(Call aCall) {
  try {
    aCall();
  } catch (tessera_utilities::UpdateException const& e) {
    return e.what();
  }
  return "not refused";
}

// An update, a commit or metadata that would not fit one view is refused when it is sent, with a
// clear failure, and changes nothing; the largest that fits is stored and read back.
TEST_F(SmallPageFilesTest, WhatDoesNotFitOneViewIsRefusedWhenSentAndTheLargestThatFitsIsStored) {
  page_test::Watchdog watchdog(std::chrono::seconds(240), "view limits");
  for (int bits : {18, 19}) {
    std::string const folder = "limits" + std::to_string(bits);
    tessera_utilities::File::makeFolder(folder);
    boost::filesystem::current_path(folder);
    start(bits);
    ViewLimits const limits(bits);
    std::string const size = "page_fileSizeBits=" + std::to_string(bits);
    ClusterCode const code(0x71, 1);
    update(code, createWithStatement);
    accept();
    waitSaved(1);
    // A value that does not compress, larger than a view, at the update.
    std::string failure = refusal([&] { update(code, valueOf(2, limits.mView)); });
    EXPECT_EQ(0u, failure.find("The change set of cluster=71.1 is too large to store: its record takes ")) << failure;
    EXPECT_NE(std::string::npos, failure.find(size + " store at most " + std::to_string(limits.mView) +
                                           " bytes for one cluster update. The update is refused."))
        << failure;
    // Nothing of it reached the cluster: the next update creates resource 2, with the largest
    // such value that fits.
    std::size_t const largest = limits.mView - 200;
    update(code, valueOf(2, largest));
    // Metadata larger than a view, at the accept; the updates wait for the next accept.
    failure = refusal([&] { accept(metadataOf(1, limits.mView - 8 + 1)); });
    EXPECT_EQ(0u, failure.find("The metadata of the commit is too large to store: " + std::to_string(limits.mView - 7) +
                            " bytes, and page files of " + size + " store at most " + std::to_string(limits.mView - 8) +
                            " bytes of it. The accept is refused."))
        << failure;
    accept(metadataOf(1, limits.mView - 8));
    waitSaved(2);
    // As many cluster updates in one commit as its change-set record names, and one more.
    for (std::uint64_t n = 0; n < limits.mUpdates; ++n) {
      update(ClusterCode(0x72, 1 + n % 7), [](tessera_cluster::ClusterChangeSet&) {});
    }
    failure = refusal([&] { update(code, [](tessera_cluster::ClusterChangeSet&) {}); });
    EXPECT_EQ("A commit in page files of " + size + " holds at most " + std::to_string(limits.mUpdates) +
                  " cluster updates. The update is refused.",
              failure);
    accept();
    waitSaved(3);
    EXPECT_TRUE(impl().getUpdateCache().getFatalError().empty()) << impl().getUpdateCache().getFatalError();
    restart();
    EXPECT_EQ(3, branch().getLastSavedChangeSetId()) << bits;
    EXPECT_EQ(limits.mUpdates, impl().getGuard().getChangeSetPtr(3)->mCount) << bits;
    std::unique_ptr<tessera_cluster::ClusterI> const cluster = readCluster(code);
    ASSERT_NE(nullptr, cluster);
    EXPECT_EQ(2, cluster->getNumberOfResources()) << bits;
    std::vector<signed char> value;
    std::int64_t fileSize = 0;
    branch().getResourceSegment(code, 2, 0, 0, value, fileSize);
    EXPECT_EQ(std::int64_t(largest), fileSize) << bits;
    tessera_utilities::ConsoleContext none(nullptr, nullptr);
    Bytes metadata;
    branch().getChangeSetContext(none, 2, metadata);
    EXPECT_EQ(text(metadataOf(1, limits.mView - 8)), metadata) << bits;
    stop();
    boost::filesystem::current_path("..");
  }
}

// A failure while an update is stored (here its page file cannot be created) fails its commit:
// the task stops, the end of the transaction is refused with the failure, and after a restart
// the commits before it are there and it is not.
TEST_F(SmallPageFilesTest, AnUpdateThatCannotBeStoredFailsItsCommitWithAClearFailure) {
  page_test::Watchdog watchdog(std::chrono::seconds(120), "update that cannot be stored");
  start(18);
  ClusterCode const code(0x73, 1);
  update(code, createWithStatement);
  accept();
  update(code, valueOf(2, 70000));
  accept();
  waitSaved(2);
  // At 18 bits every run of records is a page file of its own: folders in the place of the next
  // ones make the next run fail.
  int last = 0;
  while (boost::filesystem::exists(pageFile(last + 1))) ++last;
  for (int id = last + 1; id <= last + 4; ++id) boost::filesystem::create_directory(pageFile(id));
  std::atomic<int> reported(0);
  local_management::UpdateCache::setFatalErrorHandler(
      [&reported](int aErrorClass, std::string const&) { reported = aErrorClass; });
  update(code, valueOf(3, 100000));
  ASSERT_TRUE(waitFor([&] { return 0 != reported.load(); }));
  local_management::UpdateCache::setFatalErrorHandler(nullptr);
  EXPECT_EQ(31, reported.load());
  std::string const failure = refusal([&] {
    accept();
    branch().endTransaction();
  });
  EXPECT_EQ(0u, failure.find("Updates are refused because a cluster task has died.")) << failure;
  EXPECT_NE(std::string::npos, failure.find("Failed to store the update of cluster=73.1 of change set id=3; it is "
                                            "refused. class 14 exception. Could not create file="))
      << failure;
  EXPECT_EQ(2, branch().getLastSavedChangeSetId());
  stop();
  for (int id = last + 1; id <= last + 4; ++id) boost::filesystem::remove(pageFile(id));
  start(18);
  EXPECT_EQ(2, branch().getLastSavedChangeSetId());
  std::unique_ptr<tessera_cluster::ClusterI> cluster = readCluster(code);
  ASSERT_NE(nullptr, cluster);
  EXPECT_EQ(2, cluster->getNumberOfResources());
  update(code, valueOf(3, 100000));
  accept();
  waitSaved(3);
  cluster = readCluster(code);
  ASSERT_NE(nullptr, cluster);
  EXPECT_EQ(3, cluster->getNumberOfResources());
}

TEST_F(SmallPageFilesTest, EveryAcceptedFileSizeStoresAndReopensItsChangeSets) {
  page_test::Watchdog watchdog(std::chrono::seconds(240), "small page files");
  // 60 KiB of metadata per change set: the store needs several runs at every size.
  int const changeSets = 24;
  std::size_t const size = 60 * 1024;
  for (int bits : {18, 19, 20, 21}) {
    std::string const folder = "bits" + std::to_string(bits);
    tessera_utilities::File::makeFolder(folder);
    boost::filesystem::current_path(folder);
    start(bits);
    EXPECT_EQ(bits, mCore->getPageManager()->getManagerInfo().getFileSizeBits());
    for (int n = 1; n <= changeSets; ++n) {
      update(ClusterCode(0x70, n), createWithStatement);
      accept(metadataOf(n, size));
    }
    waitSaved(changeSets);
    EXPECT_TRUE(impl().getUpdateCache().getFatalError().empty()) << bits << ": " << impl().getUpdateCache().getFatalError();
    restart();
    EXPECT_EQ(changeSets, branch().getLastSavedChangeSetId()) << bits;
    tessera_utilities::ConsoleContext none(nullptr, nullptr);
    for (int n = 1; n <= changeSets; ++n) {
      Bytes metadata;
      branch().getChangeSetContext(none, n, metadata);
      EXPECT_EQ(text(metadataOf(n, size)), metadata) << bits << " " << n;
    }
    stop();
    boost::filesystem::current_path("..");
  }
}

// The change-set index is one record: it grows only as far as a run of the page files goes, and
// a store that has filled it refuses further commits with a clear failure and stays readable.
TEST_F(SmallPageFilesTest, TheChangeSetIndexStopsAtTheLargestRunWithAClearFailure) {
  page_test::Watchdog watchdog(std::chrono::seconds(240), "full change-set index");
  for (int bits : {18, 19, 20}) {
    std::string const folder = "index" + std::to_string(bits);
    tessera_utilities::File::makeFolder(folder);
    boost::filesystem::current_path(folder);
    start(bits);
    // (pages per file - 2) pages of 64 KiB, less 8 bytes of head, at 28 bytes per entry:
    // 4680, 14043 and 32767 change sets, the last two after growing in steps of 8191.
    std::int64_t const limit = (((std::int64_t(1) << (bits - 16)) - 2) * 65536 - 8) / 28;
    std::atomic<int> reported(0);
    local_management::UpdateCache::setFatalErrorHandler(
        [&reported](int aErrorClass, std::string const&) { reported = aErrorClass; });
    // Filled without syncs: what is checked is where the index stops, not what survives a crash.
    power_loss::Files::get().skipSyncs(true);
    for (std::int64_t n = 1; n <= limit; ++n) accept();
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    while (branch().getLastSavedChangeSetId() < limit && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    power_loss::Files::get().skipSyncs(false);
    ASSERT_EQ(limit, branch().getLastSavedChangeSetId()) << bits;
    EXPECT_EQ(0, reported.load()) << bits;
    accept();
    ASSERT_TRUE(waitFor([&] { return 0 != reported.load(); })) << bits;
    EXPECT_NE(std::string::npos, impl().getUpdateCache().getFatalError().find(
                                     "The change-set index is full: page files of this size hold at most " +
                                     std::to_string(limit) + " change sets."))
        << impl().getUpdateCache().getFatalError();
    EXPECT_EQ(limit, branch().getLastSavedChangeSetId()) << bits;
    local_management::UpdateCache::setFatalErrorHandler(nullptr);
    restart();
    EXPECT_EQ(limit, branch().getLastSavedChangeSetId()) << bits;
    stop();
    boost::filesystem::current_path("..");
  }
}

}  // namespace
