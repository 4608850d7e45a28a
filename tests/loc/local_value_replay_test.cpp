// Replayed values change as the value files do, and an undo takes the value file of its
// committed change set.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "com/common_constants.h"
#include "com/common_exception.h"
#include "com/common_external_value.h"
#include "com/common_file_util.h"
#include "com/common_value_limit.h"
#include "loc/local_value_replay.h"
#include "tests/pag/page_test_directory.h"

namespace {

using local_management::ValueReplay;
using tessera_resource_file::ResourceFile;
using tessera_resource_file::Util;
using tessera_utilities::Constants;
using tessera_utilities::File;

class ValueReplayTest : public ::testing::Test {
protected:
  void SetUp() override {
    File::makeFolder(Constants::CLUSTER_FOLDER_HEAD);
    Util::reset();
  }
  void TearDown() override { Util::reset(); }

  // The latest value file of the resource; "<none>" when it has none.
  std::string fileValue() const {
    std::int64_t const latest = Util::getLastId(mResource);
    if (0 == latest) return "<none>";
    std::ifstream in(Util::getHeadFileName(mResource, latest), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string replayValue() const {
    if (!mReplay.copyValue(mResource, "replayed")) return "<none>";
    std::ifstream in("replayed", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  page_test::ScopedDirectory mDirectory;
  tessera_cluster::ResourceUID const mResource{tessera_cluster::ClusterCode(0x2a, 3), 7};
  ValueReplay mReplay;
};

TEST_F(ValueReplayTest, ModificationsLeaveTheValueThatTheFilesHold) {
  struct Op {
    std::int64_t mId;
    std::int64_t mOffset;
    std::string mData;
  };
  std::int64_t const carry = Util::CARRY_OVER_OFFSET;
  std::vector<Op> const ops = {
      {1, 0, ""},            // nothing yet: no value
      {1, 0, "abc"},         // the first file
      {1, 5, "xy"},          // the same change set writes in place, past the end
      {2, 1, "Q"},           // a later one starts from the latest file
      {3, 4, ""},            // cut
      {4, carry, ""},        // carried over unchanged
      {5, 10, ""},           // a cut beyond the end keeps everything
      {6, 70000, "z"},       // far past the end: zeros between
      {7, 0, ""},            // cut to nothing
      {7, 0, "fresh"},       // and written anew in place
      {7, 3, ""},            // the same change set cuts its own file
      {7, 0, "fresh"},       // and writes it once more
      {8, carry, "ignored"}  // a carry-over takes no data
  };
  for (Op const& op : ops) {
    SCOPED_TRACE(std::to_string(op.mId) + " at " + std::to_string(op.mOffset));
    signed char const* data = reinterpret_cast<signed char const*>(op.mData.data());
    std::uint32_t const length = static_cast<std::uint32_t>(op.mData.size());
    ResourceFile::modifyResourceFile(op.mId, mResource, data, length, op.mOffset);
    mReplay.modify(op.mId, mResource, nullptr, data, length, op.mOffset);
    EXPECT_EQ(fileValue(), replayValue());
  }
  EXPECT_EQ("fresh", replayValue());
}

TEST_F(ValueReplayTest, BadModificationsFailClearly) {
  signed char const byte = 1;
  std::int64_t const limit = std::int64_t(tessera_resource_file::MAX_VALUE_SIZE);
  struct Case {
    std::int64_t mOffset;
    char const* mText;
  };
  for (Case const& c : {Case{-1, "Illegal resource file offset."}, Case{limit, "Value too big."},
                        Case{Util::CARRY_OVER_OFFSET - 1, "Value too big."}}) {
    try {
      mReplay.modify(1, mResource, nullptr, &byte, 1, c.mOffset);
      FAIL() << c.mOffset;
    } catch (tessera_utilities::AbstractException const& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find(c.mText)) << e.what();
    }
  }
  EXPECT_THROW(mReplay.modify(0, mResource, nullptr, &byte, 1, 0), tessera_utilities::ThrowException);
  EXPECT_EQ("<none>", replayValue());
}

TEST_F(ValueReplayTest, AnUndoTakesTheFileOfItsChangeSet) {
  signed char const data[] = {'o', 'l', 'd'};
  mReplay.modify(2, mResource, nullptr, data, 3, 0);
  std::ofstream(Util::getHeadFileName(mResource, 9), std::ios::binary) << "brought back";
  mReplay.undo(9, mResource);
  EXPECT_EQ("brought back", replayValue());
  // No file of the undo's change set and no later one: the undo fails and the value stays.
  EXPECT_THROW(mReplay.undo(10, mResource), tessera_utilities::UpdateException);
  EXPECT_EQ("brought back", replayValue());
  // The value files are only read.
  EXPECT_FALSE(File::exists(Util::getHeadFileName(mResource, 2), File::ON_ERROR_REPORT));
  EXPECT_FALSE(File::exists(Util::getHeadFileName(mResource, 10), File::ON_ERROR_REPORT));
}

}  // namespace

namespace {

std::int64_t allocated(std::string const& arName) {
  struct stat status {};
  if (0 != ::stat(arName.c_str(), &status)) return -1;
  return std::int64_t(status.st_blocks) * 512;
}

char byteAt(std::string const& arName, std::uint64_t aOffset) {
  std::ifstream in(arName, std::ios::binary);
  in.seekg(std::streamoff(aOffset));
  return static_cast<char>(in.get());
}

}  // namespace

TEST_F(ValueReplayTest, AValueOfTheLargestSizeIsReplayedInFilesWithItsHoles) {
  std::uint64_t const limit = tessera_resource_file::MAX_VALUE_SIZE;
  signed char const e = 'E';
  signed char const s = 'S';
  mReplay.modify(1, mResource, nullptr, &e, 1, std::int64_t(limit) - 1);
  mReplay.modify(2, mResource, nullptr, &s, 1, 0);
  ASSERT_TRUE(mReplay.copyValue(mResource, "replayed"));
  EXPECT_EQ(std::int64_t(limit), File::getFileSize("replayed", File::ON_ERROR_THROW));
  EXPECT_LT(allocated("replayed"), 1 << 20);
  EXPECT_EQ('S', byteAt("replayed", 0));
  EXPECT_EQ('E', byteAt("replayed", limit - 1));

  // An undo copies its sparse committed file.
  ResourceFile::modifyResourceFile(9, mResource, &e, 1, std::int64_t(limit) - 1);
  mReplay.undo(9, mResource);
  ASSERT_TRUE(mReplay.copyValue(mResource, "replayed"));
  EXPECT_EQ(std::int64_t(limit), File::getFileSize("replayed", File::ON_ERROR_THROW));
  EXPECT_LT(allocated("replayed"), 1 << 20);
  EXPECT_EQ('\0', byteAt("replayed", 0));
}

TEST_F(ValueReplayTest, TheTemporaryFilesGoWithTheReplay) {
  std::vector<std::string> before;
  File::getFilesPrefix(".", "tessera.valueReplay.", before);
  {
    ValueReplay replay;
    signed char const byte = 'x';
    replay.modify(1, mResource, nullptr, &byte, 1, 0);
    std::vector<std::string> during;
    File::getFilesPrefix(".", "tessera.valueReplay.", during);
    EXPECT_EQ(before.size() + 1, during.size());
  }
  std::vector<std::string> after;
  File::getFilesPrefix(".", "tessera.valueReplay.", after);
  EXPECT_EQ(before, after);
}

// A write that fails (here: past the file size limit of the process) fails the operation and stays
// the replay's write failure, which later good writes do not clear.
TEST_F(ValueReplayTest, TheFirstFailedWriteIsKeptAsTheReplaysWriteFailure) {
  EXPECT_TRUE(mReplay.getFailure().empty());
  std::string const big(8192, 'b');
  struct rlimit old {};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &old));
  auto const oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old;
  limit.rlim_cur = 4096;
  ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &limit));
  EXPECT_THROW(mReplay.modify(1, mResource, nullptr, reinterpret_cast<signed char const*>(big.data()),
                              std::uint32_t(big.size()), 0),
               tessera_utilities::ThrowException);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldSignal);
  std::string const failure = mReplay.getFailure();
  EXPECT_NE(std::string::npos, failure.find("Failed to write the replayed value")) << failure;
  EXPECT_NE(std::string::npos, failure.find(std::strerror(EFBIG))) << failure;
  signed char const byte = 'x';
  mReplay.modify(2, mResource, nullptr, &byte, 1, 0);
  EXPECT_EQ(failure, mReplay.getFailure());
}
