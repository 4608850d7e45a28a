// Every page-file size the configuration accepts holds the records of a store: small records
// share runs that fit the page file.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <string>

#include "engine_test_fixture.h"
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
      update(ClusterCode(0x70, n % 5 + 1), createWithStatement);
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

}  // namespace
