#include "com/common_external_value.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "com/common_constants.h"
#include "com/common_exception.h"
#include "com/common_file_util.h"
#include "com/common_value_limit.h"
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

namespace {

// The bytes the file system holds for the file.
std::int64_t allocated(std::string const& arName) {
  struct stat status {};
  if (0 != ::stat(arName.c_str(), &status)) return -1;
  return std::int64_t(status.st_blocks) * 512;
}

std::int64_t const SMALL = 1 << 20;

}  // namespace

TEST_F(ExternalValueTest, AReusedIdGetsExactlyTheNewValue) {
  // A file left with the id of a change set that was never stored, as when its removal failed.
  struct Case {
    char const* mName;
    std::int64_t mStaleId;
    char const* mStored;  // the value of stored change set 3, none when null
    std::vector<std::pair<std::int64_t, std::string>> mModifications;  // of change set 5
    std::string mExpected;
  };
  std::int64_t const carry = Util::CARRY_OVER_OFFSET;
  std::vector<Case> const cases = {
      {"no earlier value", 5, nullptr, {{0, "new"}}, "new"},
      {"written into the stored value", 5, "stored value", {{0, "S"}}, "Stored value"},
      {"two writes of one change set", 5, "stored value", {{0, "S"}, {7, "V"}}, "Stored Value"},
      {"cut", 5, "stored value", {{6, ""}}, "stored"},
      {"set anew", 5, "stored value", {{0, ""}, {0, "ab"}}, "ab"},
      {"carried over", 5, "stored value", {{carry, ""}}, "stored value"},
      {"a stale later id", 7, "stored value", {{0, "S"}}, "Stored value"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mName);
    boost::filesystem::remove_all(Constants::CLUSTER_FOLDER_HEAD);
    File::makeFolder(Constants::CLUSTER_FOLDER_HEAD);
    if (nullptr != c.mStored) std::ofstream(head(3), std::ios::binary) << c.mStored;
    std::ofstream(head(c.mStaleId), std::ios::binary) << "a stale value, much longer than the new one";
    Util::reset();
    for (auto const& modification : c.mModifications) modify(5, modification.second, modification.first);
    EXPECT_EQ(c.mExpected, readAll(head(5)));
    if (nullptr != c.mStored) {
      EXPECT_EQ(c.mStored, readAll(head(3)));
    }
  }
}

TEST_F(ExternalValueTest, ValuesUpToTheLargestSizeKeepTheirHolesAndLongerOnesAreRefused) {
  std::uint64_t const limit = tessera_resource_file::MAX_VALUE_SIZE;
  modify(3, "E", std::int64_t(limit) - 1);
  modify(4, "S", 0);                            // a later change set copies the value
  modify(5, "", Util::CARRY_OVER_OFFSET);       // carries it over
  modify(6, "", std::int64_t(limit));           // cuts it at its end
  ResourceFile::undoResourceFile(mResource, 3, 7);  // brings back the first one
  for (std::int64_t id = 3; id <= 7; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(std::int64_t(limit), File::getFileSize(head(id), File::ON_ERROR_REPORT));
    EXPECT_LT(allocated(head(id)), SMALL);
    std::ifstream in(head(id), std::ios::binary);
    in.seekg(std::streamoff(limit - 1));
    EXPECT_EQ('E', in.get());
  }
  std::vector<signed char> out;
  std::int64_t size = 0;
  ResourceFile::getResourceFileSegment(mResource, 0, 2, out, size);
  EXPECT_EQ(std::vector<signed char>({0, 0}), out);  // the undo brought back the value before the "S"

  ResourceUID const empty = ClusterCode(0x1a, 0x2b).toRID(6);
  struct Case {
    ResourceUID mResource;
    std::uint64_t mOffset;
    std::string mData;
  };
  for (Case const& c : {Case{mResource, limit, "x"}, Case{mResource, limit - 1, "xy"},
                        Case{empty, std::uint64_t(Util::CARRY_OVER_OFFSET) - 1, "x"}, Case{mResource, limit + 5, ""},
                        Case{empty, std::uint64_t(Util::CARRY_OVER_OFFSET) - 1, ""}}) {
    SCOPED_TRACE(c.mOffset);
    try {
      ResourceFile::modifyResourceFile(8, c.mResource, reinterpret_cast<signed char const*>(c.mData.data()),
                                       static_cast<std::uint32_t>(c.mData.size()), std::int64_t(c.mOffset));
      FAIL();
    } catch (tessera_utilities::UpdateException const& e) {
      std::ostringstream expected;
      expected << "Value too big. resource=" << c.mResource << " offset=" << c.mOffset
               << " length=" << c.mData.size() << " limit=4294967296.";
      EXPECT_EQ(expected.str(), e.what());
    }
    EXPECT_FALSE(File::exists(Util::getHeadFileName(c.mResource, 8), File::ON_ERROR_REPORT));
  }
  EXPECT_EQ(7, Util::getLastId(mResource));
  EXPECT_EQ(0, Util::getLastId(empty));
}

// A value the cluster holds itself, or none, is where the change set's file starts: an older
// value file of the resource is not looked at, and every operation leaves a file.
TEST_F(ExternalValueTest, AHeldValueStartsTheFileOfTheChangeSet) {
  std::int64_t const carry = Util::CARRY_OVER_OFFSET;
  struct Op {
    std::int64_t mOffset;
    std::string mData;
  };
  struct Case {
    char const* mName;
    std::string mHeld;
    std::vector<Op> mOps;  // the first starts from the held value, the others write in place
    std::string mExpected;
  };
  std::vector<Case> const cases = {
      {"modify of a small value", "small", {{2, "XY"}}, "smXYl"},
      {"modify past its end", "small", {{7, "Z"}}, std::string("small\0\0Z", 8)},
      {"modify of no value", "", {{2, "XY"}}, std::string("\0\0XY", 4)},
      {"cut of a small value", "small", {{3, ""}}, "sma"},
      {"cut past its end", "small", {{10, ""}}, "small"},
      {"cut of no value", "", {{3, ""}}, ""},
      {"carry-over of a small value", "small", {{carry, "ignored"}}, "small"},
      {"carry-over of no value", "", {{carry, ""}}, ""},
      {"cut to nothing, then written", "small", {{0, ""}, {0, "new"}}, "new"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mName);
    Util::reset();
    boost::filesystem::remove_all(Constants::CLUSTER_FOLDER_HEAD);
    File::makeFolder(Constants::CLUSTER_FOLDER_HEAD);
    modify(3, "an older value file, longer than the held value", 0);
    std::vector<signed char> const held(c.mHeld.begin(), c.mHeld.end());
    Op const& first = c.mOps.front();
    EXPECT_EQ(3, ResourceFile::modifyHeldValue(5, mResource, held, reinterpret_cast<signed char const*>(first.mData.data()),
                                               static_cast<std::uint32_t>(first.mData.size()), first.mOffset));
    for (std::size_t i = 1; i < c.mOps.size(); ++i) modify(5, c.mOps[i].mData, c.mOps[i].mOffset);
    EXPECT_EQ(c.mExpected, readAll(head(5)));
    EXPECT_EQ(5, Util::getLastId(mResource));
    EXPECT_EQ("an older value file, longer than the held value", readAll(head(3)));
    std::vector<std::string> written;
    ResourceFile::takeWritten(written);
    EXPECT_NE(written.end(), std::find(written.begin(), written.end(), head(5)));
    // A later change set starts from this file.
    modify(6, "!", 0);
    EXPECT_EQ(c.mExpected.empty() ? std::string("!") : "!" + c.mExpected.substr(1), readAll(head(6)));
  }
  // The same change set starts its file anew from a value it set in the cluster after writing it.
  Util::reset();
  modify(8, "written by the change set", 0);
  std::vector<signed char> const small = {'s', 'e', 't'};
  ResourceFile::modifyHeldValue(8, mResource, small, nullptr, 0, carry);
  EXPECT_EQ("set", readAll(head(8)));
}

// A value cut to nothing reads as an empty value; a value without a file is missing.
TEST_F(ExternalValueTest, AnEmptyValueFileReadsAsAnEmptyValue) {
  modify(3, "abc", 0);
  modify(4, "", 0);
  std::vector<signed char> out;
  std::int64_t size = -2;
  EXPECT_EQ(4, ResourceFile::getResourceFileSegment(mResource, 0, 0, out, size));
  EXPECT_EQ(0, size);
  EXPECT_TRUE(out.empty());
  size = -2;
  EXPECT_EQ(4, ResourceFile::getResourceFileSegment(mResource, 0, 10, out, size));
  EXPECT_EQ(-1, size);  // nothing to read at its end
  // An empty head file of an id whose file lies in the tail: the tail's file is the value.
  std::ostringstream tail;
  Util::getResourceFileName(mResource, 4, tail, Constants::CLUSTER_FOLDER_TAIL);
  std::ofstream(tail.str(), std::ios::binary) << "from tail";
  EXPECT_EQ(4, ResourceFile::getResourceFileSegment(mResource, 0, 4, out, size));
  EXPECT_EQ(9, size);
  EXPECT_EQ(bytes("from"), out);
  // No file at all: missing.
  boost::filesystem::remove(tail.str());
  boost::filesystem::remove(head(4));
  EXPECT_EQ(4, ResourceFile::getResourceFileSegment(mResource, 0, 0, out, size));
  EXPECT_EQ(-1, size);
}
