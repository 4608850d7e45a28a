// A cluster's files in the head folder lost, cut, written for another cluster or behind its
// stored change sets: the stored change sets stay the truth. The cluster is read, updated, listed
// and printed in its latest state, or refused with its files left as they are.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "com/common_cluster_util.h"
#include "engine_test_fixture.h"
#include "loc/local_cluster_impl.h"
#include "loc/local_response_cache.h"

namespace {

using namespace engine_test;
using local_management::ClusterFileNames;
using local_management::ImageMark;
using local_management::IndexFiles;
using local_management::UpdateStore;

std::string readAll(std::string const& arName) {
  std::ifstream in(arName, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(std::string const& arName, std::string const& arBytes) {
  std::ofstream(arName, std::ios::binary | std::ios::trunc) << arBytes;
}

class ClusterFileDamageTest : public EngineTest {
protected:
  // The resources of the cluster as a client reads it; -1 when the read is refused.
  int resources(ClusterCode const& arCode) {
    std::unique_ptr<tessera_cluster::ClusterI> const cluster = readCluster(arCode);
    return nullptr == cluster ? -1 : cluster->getNumberOfResources();
  }
  // One commit that creates the next resource of the cluster.
  void create(ClusterCode const& arCode, int aResource) {
    std::int64_t const next = branch().getLastSavedChangeSetId() + 1;
    update(arCode, [aResource](tessera_cluster::ClusterChangeSet& arChangeSet) {
      arChangeSet.createResource(static_cast<unsigned short>(aResource));
    });
    accept();
    waitSaved(next);
  }
  std::vector<ClusterCode> listed() {
    std::vector<std::int64_t> first;
    std::vector<std::int64_t> second;
    std::int32_t const total = branch().listClusters(0, first, second);
    EXPECT_EQ(std::size_t(total), first.size());
    std::vector<ClusterCode> codes;
    for (std::size_t i = 0; i < first.size(); ++i) codes.emplace_back(first[i], second[i]);
    return codes;
  }
  std::string printed(ClusterCode const& arCode) {
    std::ostringstream out;
    impl().getUpdateCache().printCluster(out, arCode);
    return out.str();
  }
  bool fatal() { return !impl().getUpdateCache().getFatalError().empty(); }
};

// The cluster has three stored commits; its image was written at the first. After a stop its
// index file or its image's mark is damaged as a kill, a power loss or a hand would leave it.
TEST_F(ClusterFileDamageTest, AClusterWithoutAUsableIndexFileOrWithADamagedMarkKeepsItsStoredChangeSets) {
  ClusterCode const other(0x2c, 0x01);
  create(other, 1);
  enum Damage {
    INDEX_MISSING,
    INDEX_SHORT,  // a new file cut short
    INDEX_EMPTY,  // emptied and not yet written again
    INDEX_OF_ANOTHER_CLUSTER,
    INDEX_NAMES_ANOTHER_CLUSTERS_RECORD,
    INDEX_NAMES_NO_RECORD,
    MARK_CUT,
    MARK_ZEROED,
    MARK_CUT_AND_INDEX_MISSING
  };
  char const* const names[] = {"index missing", "index short", "index empty", "index of another cluster",
                               "index names another cluster's record", "index names no record", "mark cut",
                               "mark zeroed", "mark cut and index missing"};
  for (Damage damage : {INDEX_MISSING, INDEX_SHORT, INDEX_EMPTY, INDEX_OF_ANOTHER_CLUSTER,
                        INDEX_NAMES_ANOTHER_CLUSTERS_RECORD, INDEX_NAMES_NO_RECORD, MARK_CUT, MARK_ZEROED,
                        MARK_CUT_AND_INDEX_MISSING}) {
    SCOPED_TRACE(names[damage]);
    ClusterCode const code(0x2c, 0x10 + damage);
    std::string const data = ClusterFileNames::getDataFile(code, false);
    std::string const index = ClusterFileNames::getIndexFile(code);
    create(code, 1);
    ASSERT_EQ(1, resources(code));
    std::string const first = readAll(data);
    create(code, 2);
    create(code, 3);
    stop();
    std::int64_t const latest = UpdateStore::loadUpdateData(code);
    std::int64_t const otherRecord = UpdateStore::loadUpdateData(other);
    ASSERT_NE(0, latest);
    std::string marked = first;
    switch (damage) {
      case INDEX_MISSING: std::remove(index.c_str()); break;
      case INDEX_SHORT: tessera_utilities::File::truncateFile(index, 20); break;
      case INDEX_EMPTY: tessera_utilities::File::truncateFile(index, 0); break;
      case INDEX_OF_ANOTHER_CLUSTER: IndexFiles::save(code, IndexFiles::Data(other, otherRecord)); break;
      case INDEX_NAMES_ANOTHER_CLUSTERS_RECORD: IndexFiles::save(code, IndexFiles::Data(code, otherRecord)); break;
      case INDEX_NAMES_NO_RECORD: IndexFiles::save(code, IndexFiles::Data(code, latest + 4)); break;
      case MARK_CUT:
      case MARK_CUT_AND_INDEX_MISSING:
        marked.resize(marked.size() - 1);
        writeAll(data, marked);
        if (MARK_CUT_AND_INDEX_MISSING == damage) std::remove(index.c_str());
        break;
      case MARK_ZEROED:
        std::fill(marked.end() - std::ptrdiff_t(ImageMark::SIZE), marked.end(), '\0');
        writeAll(data, marked);
        break;
    }
    start();
    EXPECT_EQ(3, resources(code));
    // The index file names the latest record again, and the image written back holds it.
    EXPECT_EQ(latest, UpdateStore::loadUpdateData(code));
    std::string image = readAll(data);
    std::int64_t record = -1;
    EXPECT_EQ(ImageMark::MARKED, ImageMark::strip(image, record));
    EXPECT_EQ(latest, record);
    create(code, 4);
    restart();
    EXPECT_EQ(4, resources(code));
    EXPECT_EQ(1, resources(other));
    EXPECT_FALSE(fatal());
  }
}

// The stored change sets are where a cluster without a usable index file finds its latest
// record. A lookup after more commits finds the records saved since the one before.
TEST_F(ClusterFileDamageTest, TheLookupInTheStoredChangeSetsFindsRecordsSavedAfterAnEarlierLookup) {
  ClusterCode const looked(0x2d, 0x01);
  ClusterCode const changed(0x2d, 0x02);
  create(looked, 1);
  create(changed, 1);
  EXPECT_EQ(UpdateStore::loadUpdateData(looked), impl().findLatestRecordInChangeSets(looked));
  std::int64_t const before = UpdateStore::loadUpdateData(changed);
  EXPECT_EQ(before, impl().findLatestRecordInChangeSets(changed));
  create(changed, 2);
  create(changed, 3);
  std::int64_t const latest = UpdateStore::loadUpdateData(changed);
  ASSERT_NE(before, latest);
  EXPECT_EQ(latest, impl().findLatestRecordInChangeSets(changed));
  EXPECT_EQ(UpdateStore::loadUpdateData(looked), impl().findLatestRecordInChangeSets(looked));
  EXPECT_EQ(0, impl().findLatestRecordInChangeSets(ClusterCode(0x2d, 0x03)));
  // Repaired from it after a stop, the cluster keeps all three commits.
  stop();
  std::remove(ClusterFileNames::getIndexFile(changed).c_str());
  start();
  EXPECT_EQ(3, resources(changed));
  EXPECT_EQ(latest, UpdateStore::loadUpdateData(changed));
  EXPECT_FALSE(fatal());
}

// A power loss after a new cluster's index file was synced and before its first change set was:
// the address the index file names goes to another cluster's record at the next start. The
// cluster is new, and the commit that is tried again stores it.
TEST_F(ClusterFileDamageTest, AnIndexFileThatNamesAnotherClustersRecordLeavesANewClusterNew) {
  ClusterCode const code(0x2c, 0x30);
  ClusterCode const other(0x2c, 0x31);
  create(other, 1);
  stop();
  IndexFiles::create(code, IndexFiles::Data(code, UpdateStore::loadUpdateData(other)));
  start();
  EXPECT_EQ(-1, resources(code));
  create(code, 1);
  EXPECT_FALSE(fatal());
  EXPECT_NE(UpdateStore::loadUpdateData(other), UpdateStore::loadUpdateData(code));
  restart();
  EXPECT_EQ(1, resources(code));
  EXPECT_EQ(1, resources(other));
  create(other, 2);
  EXPECT_EQ(2, resources(other));
  EXPECT_FALSE(fatal());
}

// An image that names a stored record, or is cut, while no stored change set holds its cluster:
// the cluster cannot be found. Its reads and updates are refused and its files stay.
TEST_F(ClusterFileDamageTest, AClusterThatCannotBeFoundIsRefusedAndItsFilesLeftAlone) {
  ClusterCode const other(0x2c, 0x40);
  create(other, 1);
  std::int64_t const record = UpdateStore::loadUpdateData(other);
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "image cut" : "image names a record");
    ClusterCode const code(0x2c, cut ? 0x42 : 0x41);
    std::string const data = ClusterFileNames::getDataFile(code, false);
    std::unique_ptr<tessera_cluster::ClusterI> cluster(tessera_cluster::ClusterI::make(impl().getSupport(), code));
    cluster->createResource(1);
    cluster->createResource(2);
    std::string image;
    local_management::ClusterImpl::compress(cluster.get(), image);
    if (cut) {
      image.resize(image.size() - 1);
    } else {
      ImageMark::append(image, record);
    }
    writeAll(data, image);
    // Refused with the reason, not taken for a cluster that does not exist.
    try {
      resources(code);
      ADD_FAILURE() << "read not refused";
    } catch (tessera_utilities::UpdateException const& e) {
      std::ostringstream reason;
      reason << "Cluster=" << code << " cannot be read. ";
      EXPECT_EQ(0u, std::string(e.what()).find(reason.str())) << e.what();
      EXPECT_NE(std::string::npos, std::string(e.what()).find("its files are left as they are.")) << e.what();
    }
    std::ostringstream refused;
    refused << "Cluster " << code << " cannot be read. class 31 exception. ";
    EXPECT_EQ(0u, printed(code).find(refused.str())) << printed(code);
    EXPECT_FALSE(fatal());
    // An update of it is refused with the reason too, and the task lives on.
    try {
      update(code, [](tessera_cluster::ClusterChangeSet& arChangeSet) { arChangeSet.createResource(3); });
      ADD_FAILURE() << "update not refused";
    } catch (tessera_utilities::UpdateNotAppliedException const& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find("its files are left as they are.")) << e.what();
    }
    accept();
    EXPECT_FALSE(fatal());
    EXPECT_EQ(image, readAll(data));
    EXPECT_FALSE(tessera_utilities::File::exists(ClusterFileNames::getIndexFile(code), 1));
    restart();
    EXPECT_EQ(1, resources(other));
    EXPECT_EQ(image, readAll(data));
  }
}

// Images are written back after their commits are answered: a stop before leaves them behind or
// missing. Listing and printing show each committed cluster in its latest state all the same.
TEST_F(ClusterFileDamageTest, ListingAndPrintingShowCommittedClustersWhoseImagesLag) {
  ClusterCode const behind(0x2c, 0x50);
  ClusterCode const missing(0x2c, 0x51);
  ClusterCode const dropped(0x2c, 0x52);
  create(behind, 1);
  ASSERT_EQ(1, resources(behind));
  std::string const first = readAll(ClusterFileNames::getDataFile(behind, false));
  create(behind, 2);
  create(behind, 3);
  create(missing, 1);
  stop();
  writeAll(ClusterFileNames::getDataFile(behind, false), first);
  ASSERT_EQ(0, std::remove(ClusterFileNames::getDataFile(missing, false).c_str()));
  // A new cluster's index file whose first commit was dropped names no stored record.
  IndexFiles::create(dropped, IndexFiles::Data(dropped, 0));
  start();
  auto line = [](ClusterCode const& arCode, int aResources) {
    std::ostringstream text;
    text << "cluster=" << arCode << " usiz=";
    return std::make_pair(text.str(), " nres=" + std::to_string(aResources) + " immutable=0 deleted=0\n");
  };
  auto expectPrinted = [&](ClusterCode const& arCode, int aResources) {
    std::string const text = printed(arCode);
    auto const expected = line(arCode, aResources);
    EXPECT_EQ(0u, text.find(expected.first)) << text;
    EXPECT_NE(std::string::npos, text.find(expected.second)) << text;
  };
  EXPECT_EQ((std::vector<ClusterCode>{behind, missing}), listed());
  std::ostringstream clusters;
  impl().getUpdateCache().printClusters(clusters);
  std::ostringstream expected;
  expected << "cluster: " << behind << "\ncluster: " << missing << "\nNumber of cluster is 2\n";
  EXPECT_EQ(expected.str(), clusters.str());
  expectPrinted(behind, 3);
  expectPrinted(missing, 1);
  std::ostringstream none;
  none << "Cluster " << dropped << " does not exist\n";
  EXPECT_EQ(none.str(), printed(dropped));
  // Right after a commit, before the task is quiet enough to write the image back.
  ClusterCode const fresh(0x2c, 0x53);
  create(fresh, 1);
  EXPECT_EQ((std::vector<ClusterCode>{behind, missing, fresh}), listed());
  expectPrinted(fresh, 1);
  create(behind, 4);
  expectPrinted(behind, 4);
}

// After a run that did not stop in order, the start writes back the images that lag their stored
// change sets: the head folder then holds every cluster's latest state, as a new database that
// takes it as its tail folder reads it.
TEST_F(ClusterFileDamageTest, AStartAfterAnUnorderedStopBringsLaggingImagesUpToDate) {
  ClusterCode const behind(0x2c, 0x60);
  ClusterCode const missing(0x2c, 0x61);
  create(behind, 1);
  ASSERT_EQ(1, resources(behind));
  std::string const first = readAll(ClusterFileNames::getDataFile(behind, false));
  create(behind, 2);
  create(missing, 1);
  manager().setExitStatus(-1);
  stop();
  writeAll(ClusterFileNames::getDataFile(behind, false), first);
  ASSERT_EQ(0, std::remove(ClusterFileNames::getDataFile(missing, false).c_str()));
  start();
  for (ClusterCode const& code : {behind, missing}) {
    std::string image = readAll(ClusterFileNames::getDataFile(code, false));
    std::int64_t record = -1;
    EXPECT_EQ(ImageMark::MARKED, ImageMark::strip(image, record)) << code;
    EXPECT_EQ(UpdateStore::loadUpdateData(code), record) << code;
    std::unique_ptr<tessera_cluster::ClusterI> cluster(
        local_management::ClusterImpl::decompress(impl().getSupport(), image));
    EXPECT_EQ(code == behind ? 2 : 1, cluster->getNumberOfResources()) << code;
  }
  EXPECT_FALSE(fatal());
}

}  // namespace
