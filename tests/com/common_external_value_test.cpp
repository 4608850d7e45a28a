#include "com/common_external_value.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "com/common_constants.h"
#include "com/common_exception.h"
#include "com/common_file_util.h"
#include "tests/pag/page_test_directory.h"

namespace {

using tessera_cluster::ClusterCode;
using tessera_cluster::ResourceUID;
using tessera_resource_file::ResourceFile;
using tessera_resource_file::Util;
using tessera_utilities::Constants;
using tessera_utilities::File;

std::string readAll(std::string const& arName) {
  std::ifstream in(arName, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<signed char> bytes(std::string const& arText) { return std::vector<signed char>(arText.begin(), arText.end()); }

class ExternalValueTest : public ::testing::Test {
protected:
  void SetUp() override {
    File::makeFolder(Constants::CLUSTER_FOLDER_HEAD);
    File::makeFolder(Constants::CLUSTER_FOLDER_TAIL);
    Util::reset();
    mTailNext = Constants::TAIL_DATA->mNextChangeSetId;
  }
  void TearDown() override {
    Constants::TAIL_DATA->mNextChangeSetId = mTailNext;
    Util::reset();
  }
  void modify(std::int64_t aId, std::string const& aData, std::int64_t aOffset) {
    ResourceFile::modifyResourceFile(aId, mResource, reinterpret_cast<signed char const*>(aData.data()),
                                     static_cast<std::uint32_t>(aData.size()), aOffset);
  }
  std::string head(std::int64_t aId) { return Util::getHeadFileName(mResource, aId); }

  page_test::ScopedDirectory mDirectory;
  ResourceUID const mResource = ClusterCode(0x1a, 0x2b).toRID(5);
  std::int64_t mTailNext = 1;
};

TEST_F(ExternalValueTest, FileNamesCarryTheResourceAndTheChangeSet) {
  EXPECT_EQ("tessera.headClusters.tessera/ExternalValue.1a.2b.5.42.tessera", head(42));
  try {
    head(0);
    FAIL();
  } catch (tessera_utilities::ThrowException const& e) {
    EXPECT_STREQ("Illegal resource file id. resource=1a.2b.5 id=0.", e.what());
  }
}

TEST_F(ExternalValueTest, ModifyWritesInPlaceForOneChangeSetAndCopiesForALaterOne) {
  modify(3, "", 0);  // nothing to write: no file, nothing recorded
  EXPECT_EQ(0, Util::getLastId(mResource));
  modify(3, "abcdef", 0);
  modify(3, "XY", 2);  // the same change set writes into its file in place
  EXPECT_EQ("abXYef", readAll(head(3)));
  EXPECT_EQ(3, Util::getLastId(mResource));

  modify(4, "Z", 5);  // a later change set copies the file and writes into the copy
  EXPECT_EQ("abXYeZ", readAll(head(4)));
  EXPECT_EQ("abXYef", readAll(head(3)));
  modify(6, "", 3);  // no data: the value is cut at the offset
  EXPECT_EQ("abX", readAll(head(6)));
  EXPECT_EQ(6, Util::getLastId(mResource));

  EXPECT_THROW(modify(0, "a", 0), tessera_utilities::ThrowException);
  try {
    modify(7, "a", -1);
    FAIL();
  } catch (tessera_utilities::ThrowException const& e) {
    EXPECT_STREQ("Illegal resource file offset. 1a.2b.5 id=7 offset=-1.", e.what());
  }
}

TEST_F(ExternalValueTest, ACutByTheChangeSetThatWroteTheFileCutsItInPlace) {
  modify(3, "abcdef", 0);
  modify(3, "", 4);
  EXPECT_EQ("abcd", readAll(head(3)));
  modify(3, "", 10);  // past the end: the file stays as it is
  EXPECT_EQ("abcd", readAll(head(3)));
  // A value set anew by one change set: cut to nothing, then written shorter than before.
  modify(3, "", 0);
  modify(3, "xy", 0);
  EXPECT_EQ("xy", readAll(head(3)));
  // A later change set that sets a shorter value keeps nothing of the longer one.
  modify(5, "", 0);
  modify(5, "z", 0);
  EXPECT_EQ("z", readAll(head(5)));
  EXPECT_EQ("xy", readAll(head(3)));
  EXPECT_EQ(5, Util::getLastId(mResource));
  // A cut by an earlier change set than the latest file's changes no file.
  modify(4, "", 0);
  EXPECT_EQ("z", readAll(head(5)));
  EXPECT_EQ("xy", readAll(head(3)));
}

TEST_F(ExternalValueTest, CarryOverCopiesTheLatestFile) {
  modify(3, "value", 0);
  modify(5, "ignored", Util::CARRY_OVER_OFFSET);
  // The earlier file stays: an undo of 5 brings it back, and it is the value when 5 is never stored.
  EXPECT_EQ("value", readAll(head(3)));
  EXPECT_EQ("value", readAll(head(5)));
  EXPECT_EQ(5, Util::getLastId(mResource));
  modify(5, "x", Util::CARRY_OVER_OFFSET);  // not a later change set: nothing happens
  EXPECT_EQ("value", readAll(head(5)));

  // Files below the tail's next change-set id lie in the tail folder and stay there.
  Constants::TAIL_DATA->mNextChangeSetId = 10;
  std::string const tail = Constants::CLUSTER_FOLDER_TAIL + "/ExternalValue.1a.2b.5.7.tessera";
  { std::ofstream(tail, std::ios::binary) << "from tail"; }
  Util::reset();
  EXPECT_EQ(7, Util::getLastId(mResource));  // the start-up scan finds the tail file
  modify(12, "", Util::CARRY_OVER_OFFSET);
  EXPECT_EQ("from tail", readAll(tail));
  EXPECT_EQ("from tail", readAll(head(12)));
  modify(13, "TAIL", 5);
  EXPECT_EQ("from TAIL", readAll(head(13)));
}

TEST_F(ExternalValueTest, SegmentReadsCheckTheirOffset) {
  modify(3, "0123456789", 0);
  std::vector<signed char> out;
  std::int64_t size = 0;
  EXPECT_EQ(3, ResourceFile::getResourceFileSegment(mResource, 4, 3, out, size));
  EXPECT_EQ(10, size);
  EXPECT_EQ(bytes("456"), out);
  EXPECT_EQ(3, ResourceFile::getResourceFileSegment(mResource, 8, 100, out, size));
  EXPECT_EQ(bytes("89"), out);
  EXPECT_EQ(3, ResourceFile::getResourceFileSegment(mResource, 10, 1, out, size));
  EXPECT_EQ(-1, size);
  EXPECT_EQ(3, ResourceFile::getResourceFileSegment(mResource, 0, 0, out, size));
  EXPECT_EQ(10, size);
  try {
    ResourceFile::getResourceFileSegment(ClusterCode(0x1a, 0x2b).toRID(6), 0, 1, out, size);
    FAIL();
  } catch (tessera_utilities::NoSuchFileException const& e) {
    EXPECT_STREQ("tessera.headClusters.tessera/ExternalValue.1a.2b.6.0.tessera Resource file does not exist. "
                 "resource=1a.2b.6 id=0.",
                 e.what());
  }
}

TEST_F(ExternalValueTest, UndoBringsBackTheGivenFile) {
  modify(3, "old", 0);
  modify(4, "new", 0);
  ResourceFile::undoResourceFile(mResource, 3, 9);
  EXPECT_EQ("old", readAll(head(9)));
  EXPECT_EQ(9, Util::getLastId(mResource));
  // A file to bring back that is not older than the commit is refused.
  EXPECT_THROW(ResourceFile::undoResourceFile(mResource, 10, 10), tessera_utilities::UpdateException);
  EXPECT_FALSE(File::exists(head(10), File::ON_ERROR_REPORT));
  EXPECT_THROW(ResourceFile::undoResourceFile(mResource, 0, 10), tessera_utilities::ThrowException);
  EXPECT_FALSE(File::exists(head(10), File::ON_ERROR_REPORT));
}

TEST_F(ExternalValueTest, WrittenFilesAreListedOnceForTheirSync) {
  std::vector<std::string> names;
  ResourceFile::takeWritten(names);
  EXPECT_TRUE(names.empty());
  modify(3, "abc", 0);
  modify(3, "d", 3);
  modify(4, "", Util::CARRY_OVER_OFFSET);
  ResourceFile::undoResourceFile(mResource, 3, 5);
  ResourceFile::takeWritten(names);
  EXPECT_EQ((std::vector<std::string>{head(3), head(4), head(5)}), names);
  names.clear();
  ResourceFile::takeWritten(names);
  EXPECT_TRUE(names.empty());
}

TEST_F(ExternalValueTest, FilesOfChangeSetsNeverStoredAreDropped) {
  modify(3, "kept", 0);
  modify(5, "lost", 0);
  ResourceUID const other = ClusterCode(0x1a, 0x2b).toRID(6);
  ResourceFile::modifyResourceFile(6, other, reinterpret_cast<signed char const*>("x"), 1, 0);
  { std::ofstream(Constants::CLUSTER_FOLDER_HEAD + "/ExternalValue.garbage.tessera"); }
  EXPECT_EQ(2u, Util::dropUnsaved(5));
  EXPECT_TRUE(File::exists(head(3), File::ON_ERROR_REPORT));
  EXPECT_FALSE(File::exists(head(5), File::ON_ERROR_REPORT));
  EXPECT_EQ(3, Util::getLastId(mResource));
  EXPECT_EQ(0, Util::getLastId(other));
  // The id is given out again: the new change set starts from the stored value.
  modify(5, "K", 0);
  EXPECT_EQ("Kept", readAll(head(5)));
}

TEST_F(ExternalValueTest, TheLatestTailFileIsFoundByResource) {
  Constants::TAIL_DATA->mNextChangeSetId = 10;
  EXPECT_EQ(0, Util::getLastTailId(mResource));
  for (char const* name : {"ExternalValue.1a.2b.5.7.tessera", "ExternalValue.1a.2b.5.9.tessera",
                           "ExternalValue.1a.2b.50.9.tessera", "ExternalValue.1a.2b.6.8.tessera"}) {
    std::ofstream(Constants::CLUSTER_FOLDER_TAIL + "/" + name) << "v";
  }
  modify(12, "head", 0);
  EXPECT_EQ(9, Util::getLastTailId(mResource));
  EXPECT_EQ(12, Util::getLastId(mResource));
}

TEST_F(ExternalValueTest, StartUpScanPassesOverNamesThatDoNotParse) {
  { std::ofstream(Constants::CLUSTER_FOLDER_HEAD + "/ExternalValue.garbage.tessera"); }
  { std::ofstream(Constants::CLUSTER_FOLDER_HEAD + "/ExternalValue.1a.2b.5.8.tessera") << "v"; }
  EXPECT_EQ(8, Util::getLastId(mResource));
}

}  // namespace
