/*
 * Checks how cluster images and index files are stored on disk: which folder is read, how a
 * damaged or half-written file is told from a whole one, and what a listing shows. The tests build
 * small images in memory, put them into the head or tail folder either raw or through UpdateStore,
 * and read them back through UpdateStore, IndexFiles or ImageMark. Damage is made by changing
 * bytes or cutting files between the write and the read. The order of the steps inside a test
 * matters, because later expectations rest on files that earlier steps left in the two folders.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "com/common_cluster_util.h"
#include "com/common_constants.h"
#include "com/common_file_util.h"
#include "loc/local_cluster_files.h"
#include "loc/local_cluster_impl.h"
#include "tests/pag/page_test_directory.h"

namespace {

using local_management::ClusterFileNames;
using local_management::IndexFiles;
using local_management::UpdateStore;
using tessera_cluster::ClusterCode;
using tessera_utilities::Constants;
using tessera_utilities::File;

// Members are built in the order they are declared: the directory comes first and outlives the
// others, and mSupport must stay above mStore, whose initializer uses it.
class ClusterFilesTest : public ::testing::Test {
protected:
  // Tests write straight into the tail folder with an ofstream, which creates no folders. Without
  // this call those writes would fail unnoticed, since write() does not check its stream.
  void SetUp() override { File::makeFolder(Constants::CLUSTER_FOLDER_TAIL); }

  // Gives the bytes of a cluster with resources 1 to aResources, without a mark. The number of
  // resources serves the tests as a fingerprint: 2 in one folder and 3 in the other tell which
  // file a read came from.
  std::string imageWith(ClusterCode const& arCode, int aResources) {
    std::unique_ptr<tessera_cluster::ClusterI> cluster(tessera_cluster::ClusterI::make(mSupport, arCode));
    for (int i = 1; i <= aResources; ++i) cluster->createResource(static_cast<unsigned short>(i));
    std::string image;
    local_management::ClusterImpl::compress(cluster.get(), image);
    return image;
  }
  // Replaces the whole file, so empty bytes leave a file of length 0. The temporary stream is
  // closed at the end of the statement, so the next line can already read the file.
  static void write(std::string const& arName, std::string const& arBytes) {
    std::ofstream(arName, std::ios::binary) << arBytes;
  }

  page_test::ScopedDirectory mDirectory;
  tessera_cluster::ClusterSupport mSupport;
  UpdateStore mStore{mSupport};
};

TEST_F(ClusterFilesTest, HeadIsReadFirstAndAnEmptyHeadFileFallsBackToTheTail) {
  ClusterCode const code(0x1a, 0x2b);
  EXPECT_EQ("tessera.headClusters.tessera/ClusterData.1a.2b.tessera", ClusterFileNames::getDataFile(code, false));
  EXPECT_EQ(nullptr, mStore.loadCluster(code, UpdateStore::HEAD_THEN_TAIL));
  // The tail holds two resources and the head file exists with length 0. Reading 2 below shows
  // that an empty head file counts as absent, not as an empty cluster.
  write(ClusterFileNames::getDataFile(code, true), imageWith(code, 2));
  write(ClusterFileNames::getDataFile(code, false), "");
  std::unique_ptr<tessera_cluster::ClusterI> tail(mStore.loadCluster(code, UpdateStore::HEAD_THEN_TAIL));
  ASSERT_NE(nullptr, tail);
  EXPECT_EQ(2, tail->getNumberOfResources());
  UpdateStore::saveCluster(tail.get(), nullptr);
  tail->createResource(3);
  UpdateStore::writeCluster(code, imageWith(code, 3));
  std::unique_ptr<tessera_cluster::ClusterI> head(mStore.loadCluster(code, UpdateStore::HEAD_THEN_TAIL));
  EXPECT_EQ(3, head->getNumberOfResources());
  // The head now answers with 3 resources. Still finding 2 here shows that saving and writing the
  // cluster left the tail image alone.
  std::unique_ptr<tessera_cluster::ClusterI> tailOnly(mStore.loadCluster(code, UpdateStore::TAIL_ONLY));
  EXPECT_EQ(2, tailOnly->getNumberOfResources());
  std::string bytes;
  try {
    // A null code is refused by an assertion instead of being reported as a missing cluster. The
    // message is compared word for word, parameter name included.
    UpdateStore::loadClusterData(ClusterCode::Null, bytes, UpdateStore::HEAD_THEN_TAIL);
    FAIL();
  } catch (tessera_utilities::AssertException const& e) {
    EXPECT_STREQ("ClusterCode::Null != arClusterCode does not hold.", e.what());
  }
}

TEST_F(ClusterFilesTest, IndexFilesShorterThan48BytesCountAsAbsent) {
  ClusterCode const code(0x1a, 0x2c);
  EXPECT_EQ(0, UpdateStore::loadUpdateData(code));
  UpdateStore::saveClusterIndexData(IndexFiles::Data(code, 0x123456));
  EXPECT_EQ(0x123456, UpdateStore::loadUpdateData(code));
  // One byte below the full 48. The lookup then gives 0, the same answer as for the cluster
  // without an index file above.
  File::truncateFile(ClusterFileNames::getIndexFile(code), 47);
  EXPECT_EQ(0, UpdateStore::loadUpdateData(code));
  // Saving under the null code must leave no file behind.
  UpdateStore::saveClusterIndexData(IndexFiles::Data(ClusterCode::Null, 5));
  EXPECT_FALSE(File::exists(ClusterFileNames::getIndexFile(ClusterCode::Null), File::ON_ERROR_REPORT));
  IndexFiles::markDeleted(code);
  EXPECT_EQ(0, File::getFileSize("tessera.headClusters.tessera/ClusterDeleted.1a.2c.tessera", File::ON_ERROR_REPORT));
}

TEST_F(ClusterFilesTest, ListingMergesBothFolders) {
  std::ostringstream none;
  UpdateStore::printClusters(none);
  EXPECT_EQ("Number of cluster is 0\n", none.str());
  // Even numbers go to the tail and odd ones to the head: 10.2 and 10.4 against 10.1, 10.3 and
  // 10.5.
  for (int i = 1; i <= 5; ++i) {
    ClusterCode const code(0x10, i);
    write(ClusterFileNames::getDataFile(code, i % 2 == 0), imageWith(code, 1));
  }
  // Cluster 10.1 is now in both folders, so six files must be listed as five clusters.
  write(ClusterFileNames::getDataFile(ClusterCode(0x10, 1), true), imageWith(ClusterCode(0x10, 1), 1));
  std::vector<std::string> names;
  UpdateStore::getClusters(names);
  EXPECT_EQ(5u, names.size());
  std::vector<std::int64_t> first;
  std::vector<std::int64_t> second;
  // The limit of 2 shortens the vectors but not the returned total. The entries are 10.1 from the
  // head and 10.2 from the tail, so the order runs across both folders.
  EXPECT_EQ(5, UpdateStore::listClusters(2, first, second));
  ASSERT_EQ(2u, first.size());
  EXPECT_EQ(0x10, first[0]);
  EXPECT_EQ(1, second[0]);
  EXPECT_EQ(2, second[1]);
  // A limit of 0 means no limit. The vectors still hold two entries from the call before; ending
  // at 5 and not 7 shows that they are replaced, not appended to.
  EXPECT_EQ(5, UpdateStore::listClusters(0, first, second));
  EXPECT_EQ(5u, second.size());
  std::ostringstream printed;
  UpdateStore::printClusters(printed);
  EXPECT_EQ(0u, printed.str().find("cluster: 10.1\ncluster: 10.2\n"));
}

TEST_F(ClusterFilesTest, MarkedImagesNameTheirRecordAndLoseTheMarkWhenRead) {
  ClusterCode const code(0x1b, 0x01);
  std::string const image = imageWith(code, 2);
  std::string marked = image;
  local_management::ImageMark::append(marked, 0x20040);
  ASSERT_EQ(image.size() + local_management::ImageMark::SIZE, marked.size());
  std::string cut = marked;
  cut.resize(cut.size() - 1);
  std::string wrongRecord = marked;
  // Flips one bit inside the mark, at its offset 8, and leaves the image whole.
  wrongRecord[image.size() + 8] ^= 1;
  std::string wrongImage = marked;
  // Here the mark is whole and the last byte of the image differs. It must count as damaged too,
  // so a mark is valid just for the image bytes it was appended to.
  wrongImage[image.size() - 1] ^= 1;
  std::string zeroed = marked;
  std::fill(zeroed.begin() + std::ptrdiff_t(image.size()), zeroed.end(), '\0');
  // mSize is the length after strip(): a valid mark is cut off, while damaged bytes keep their
  // full length. mRecord is -1 unless the mark is valid.
  struct Case {
    std::string mBytes;
    local_management::ImageMark::State mState;
    std::int64_t mRecord;
    std::size_t mSize;
  };
  using local_management::ImageMark;
  Case const cases[] = {
      {image, ImageMark::UNMARKED, -1, image.size()},
      {marked, ImageMark::MARKED, 0x20040, image.size()},
      // Bytes after a whole image that are not a whole mark: a write that did not complete.
      {cut, ImageMark::DAMAGED, -1, cut.size()},
      {image + "T", ImageMark::DAMAGED, -1, image.size() + 1},
      {zeroed, ImageMark::DAMAGED, -1, marked.size()},
      {wrongRecord, ImageMark::DAMAGED, -1, marked.size()},
      {wrongImage, ImageMark::DAMAGED, -1, marked.size()},
      {marked + "x", ImageMark::DAMAGED, -1, marked.size() + 1},
      {image.substr(0, image.size() - 1), ImageMark::DAMAGED, -1, image.size() - 1},
  };
  // The loop variable must stay a reference, because the failure messages compute the case's index
  // from its address in the array.
  for (Case const& c : cases) {
    std::string bytes = c.mBytes;
    std::int64_t record = 0;
    EXPECT_EQ(c.mState, ImageMark::strip(bytes, record)) << &c - cases;
    EXPECT_EQ(c.mRecord, record) << &c - cases;
    EXPECT_EQ(c.mSize, bytes.size()) << &c - cases;
  }
  // Written marked, read without the mark; the tail folder's images are never marked.
  UpdateStore::writeCluster(code, image, 0x20040);
  std::string bytes;
  std::int64_t record = 0;
  // Starts as true so that the false expected below proves that the call sets it.
  bool fromTail = true;
  EXPECT_EQ(ImageMark::MARKED,
            UpdateStore::loadClusterImage(code, bytes, UpdateStore::HEAD_THEN_TAIL, record, fromTail));
  EXPECT_EQ(image, bytes);
  EXPECT_EQ(0x20040, record);
  EXPECT_FALSE(fromTail);
  ASSERT_TRUE(UpdateStore::loadClusterData(code, bytes, UpdateStore::HEAD_THEN_TAIL));
  EXPECT_EQ(image, bytes);
  std::unique_ptr<tessera_cluster::ClusterI> cluster(mStore.loadCluster(code, UpdateStore::HEAD_THEN_TAIL));
  ASSERT_NE(nullptr, cluster);
  EXPECT_EQ(2, cluster->getNumberOfResources());
  // A tail folder that was a head folder: the mark is cut off, and its record is not this store's.
  write(ClusterFileNames::getDataFile(code, true), marked);
  // The same bytes that count as MARKED in the head folder come back as UNMARKED with record -1
  // from the tail.
  EXPECT_EQ(ImageMark::UNMARKED, UpdateStore::loadClusterImage(code, bytes, UpdateStore::TAIL_ONLY, record, fromTail));
  EXPECT_TRUE(fromTail);
  EXPECT_EQ(image, bytes);
  EXPECT_EQ(-1, record);
  ASSERT_TRUE(UpdateStore::loadClusterData(code, bytes, UpdateStore::TAIL_ONLY));
  EXPECT_EQ(image, bytes);
  write(ClusterFileNames::getDataFile(code, true), cut);
  // Ignoring the tail's record does not excuse a broken mark. loadClusterImage reports the damage
  // as a state, whereas loadCluster throws.
  EXPECT_EQ(ImageMark::DAMAGED, UpdateStore::loadClusterImage(code, bytes, UpdateStore::TAIL_ONLY, record, fromTail));
  EXPECT_THROW(mStore.loadCluster(code, UpdateStore::TAIL_ONLY), tessera_utilities::UpdateException);
}

TEST_F(ClusterFilesTest, NewImagesLeftByAStopAreNeitherListedNorKeptInTheHeadFolder) {
  ClusterCode const code(0x1b, 0x02);
  write(ClusterFileNames::getNewDataFile(code), imageWith(code, 1));
  EXPECT_EQ("tessera.headClusters.tessera/NewClusterData.1b.2.tessera", ClusterFileNames::getNewDataFile(code));
  std::vector<std::string> names;
  UpdateStore::getClusters(names);
  EXPECT_TRUE(names.empty());
  // The leftover is moved into a subfolder, not deleted, and the listing afterwards must not pick
  // it up from there.
  UpdateStore::setAsideNewDataFiles();
  EXPECT_FALSE(File::exists(ClusterFileNames::getNewDataFile(code), File::ON_ERROR_REPORT));
  EXPECT_TRUE(File::exists("tessera.headClusters.tessera/SetAsideAtStart/NewClusterData.1b.2.tessera",
                           File::ON_ERROR_REPORT));
  UpdateStore::getClusters(names);
  EXPECT_TRUE(names.empty());
  // A replaced image leaves no new file behind.
  UpdateStore::writeCluster(code, imageWith(code, 1), 0x20000);
  EXPECT_FALSE(File::exists(ClusterFileNames::getNewDataFile(code), File::ON_ERROR_REPORT));
}

TEST_F(ClusterFilesTest, IndexFilesAreCreatedWholeAndOverwrittenInPlace) {
  ClusterCode const code(0x1b, 0x03);
  EXPECT_FALSE(IndexFiles::exists(code));
  IndexFiles::create(code, IndexFiles::Data(code, 0x20000));
  EXPECT_TRUE(IndexFiles::exists(code));
  EXPECT_EQ(0x20000, UpdateStore::loadUpdateData(code));
  IndexFiles::save(code, IndexFiles::Data(code, 0x20100));
  EXPECT_EQ(0x20100, UpdateStore::loadUpdateData(code));
  // A file cut short by a stop counts as absent and is created again.
  File::truncateFile(ClusterFileNames::getIndexFile(code), 20);
  EXPECT_FALSE(IndexFiles::exists(code));
  // save() meets a 20-byte file here, not a whole one as in the call above. The final size of 48
  // shows that the remains were replaced and not added to.
  IndexFiles::save(code, IndexFiles::Data(code, 0x20200));
  EXPECT_EQ(0x20200, UpdateStore::loadUpdateData(code));
  EXPECT_EQ(48, File::getFileSize(ClusterFileNames::getIndexFile(code), File::ON_ERROR_REPORT));
}

}  // namespace
