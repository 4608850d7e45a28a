// A change-set dump whose values fit the largest value size loads with the holes of its values;
// one with a longer value is refused before any of its change sets is replayed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "com/common_compressed_data.h"
#include "com/common_value_limit.h"
#include "engine_test_fixture.h"
#include "loc/local_record_cluster_change_set.h"

namespace {

using namespace engine_test;
using tessera_utilities::Constants;

ClusterCode const CODE(0x72, 1);
std::int64_t const LIMIT = std::int64_t(tessera_resource_file::MAX_VALUE_SIZE);

struct Modification {
  std::int64_t mOffset;
  std::string mData;
};

// The stored form of a change set of resource 1: created when asked, then the modifications.
std::string storedForm(bool aCreate, std::vector<Modification> const& arModifications) {
  // The change set lives only here; what leaves the function is its compressed image, copied into
  // a string before the image is released.
  tessera_cluster::ClusterChangeSet set(CODE, 1);
  if (aCreate) set.createResource(1);
  for (Modification const& m : arModifications) {
    set.modifyValue(1, static_cast<unsigned long>(m.mOffset), static_cast<unsigned int>(m.mData.size()),
                    reinterpret_cast<signed char const*>(m.mData.data()));
  }
  tessera_fastlz::CompressedData* const image = local_management::ClusterChangeSetRecord::compressClusterChangeSet(set);
  std::string stored(image->getData(), image->getSize());
  image->release();
  return stored;
}

// A dump file of change sets without metadata, one cluster change set each.
void writeDump(std::string const& arFolder, std::vector<std::string> const& arChangeSets) {
  tessera_utilities::File::makeFolder(arFolder);
  std::ofstream out(arFolder + "/" + Constants::PCCS_FILE, std::ios::binary);
  // The layout is an 8-byte count, then for each change set an 8-byte metadata field, a 4-byte
  // number of cluster change sets, a 4-byte length and that many stored bytes, all in the
  // machine's byte order.
  std::int64_t const count = std::int64_t(arChangeSets.size());
  out.write(reinterpret_cast<char const*>(&count), 8);
  for (std::string const& stored : arChangeSets) {
    std::int64_t const metadata = 0;
    std::int32_t const clusterChangeSets = 1;
    std::int32_t const length = std::int32_t(stored.size());
    out.write(reinterpret_cast<char const*>(&metadata), 8);
    out.write(reinterpret_cast<char const*>(&clusterChangeSets), 4);
    out.write(reinterpret_cast<char const*>(&length), 4);
    out.write(stored.data(), length);
  }
}

class ValueLimitTest : public EngineTest {
protected:
  // The value's size and its bytes at the offsets; -1 and nothing when it cannot be read.
  std::int64_t read(std::vector<std::int64_t> const& arOffsets, std::string& arBytes) {
    std::vector<signed char> bytes;
    std::int64_t size = -1;
    try {
      // A segment of length 0 serves only to get the size, so an empty offset list still tells
      // whether the value can be read.
      branch().getResourceSegment(CODE, 1, 0, 0, bytes, size);
      for (std::int64_t offset : arOffsets) {
        std::int64_t ignored = 0;
        branch().getResourceSegment(CODE, 1, std::uint64_t(offset), 1, bytes, ignored);
        arBytes.append(reinterpret_cast<char const*>(bytes.data()), bytes.size());
      }
    } catch (tessera_utilities::AbstractException const&) {
      return -1;
    }
    return size;
  }
};

TEST_F(ValueLimitTest, ADumpLoadsWithValuesUpToTheLargestSizeAndIsRefusedWithALongerOne) {
  // One byte at offset 4294967295 makes the value exactly 4294967296 bytes long, with a hole
  // before it.
  std::string const atLimit = storedForm(true, {{0, ""}, {LIMIT - 1, "E"}});
  struct Case {
    char const* mName;
    std::vector<std::string> mChangeSets;
    char const* mFailure;  // null when the dump loads
  };
  // The second case writes at 4294967296, so the value would end at 4294967297, one past the
  // limit, though its first change set is fine alone. The third has its bad value first, at 2^58 -
  // 2.
  std::vector<Case> const cases = {
      {"at the limit", {atLimit, storedForm(false, {{0, "S"}})}, nullptr},
      {"one byte past it",
       {atLimit, storedForm(false, {{LIMIT, "x"}})},
       "Value too big. resource=72.1.1 offset=4294967296 length=1 limit=4294967296."},
      {"past it in the first change set",
       {storedForm(true, {{(std::int64_t(1) << 58) - 2, "x"}}), atLimit},
       "Value too big. resource=72.1.1 offset=288230376151711742 length=1 limit=4294967296."},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mName);
    // The engine is stopped while the working directory changes, and each case gets a folder of
    // its own, so no case finds the values of the one before.
    stop();
    std::string const folder = mDirectory.path() + "/" + c.mName;
    tessera_utilities::File::makeFolder(folder);
    boost::filesystem::current_path(folder);
    writeDump("dump", c.mChangeSets);
    tessera_resource_file::Util::reset();
    start();
    std::string bytes;
    if (nullptr == c.mFailure) {
      EXPECT_EQ(2, branch().loadChangeSets("dump", false, 0));
      EXPECT_EQ(LIMIT, read({0, 1, LIMIT - 1}, bytes));
      // The length 3 is given because the zero byte, read from the hole at offset 1, would
      // otherwise end the literal after "S".
      EXPECT_EQ(std::string("S\0E", 3), bytes);
      for (std::int64_t id : {1, 2}) {
        std::string const name = tessera_resource_file::Util::getHeadFileName(CODE.toRID(1), id);
        struct stat status {};
        ASSERT_EQ(0, ::stat(name.c_str(), &status)) << name;
        EXPECT_EQ(LIMIT, std::int64_t(status.st_size));
        // st_blocks counts units of 512 bytes, so each 4 GiB file must take less than 1 MiB on
        // disk. A load that wrote the zeros of the holes out would fail here.
        EXPECT_LT(std::int64_t(status.st_blocks) * 512, 1 << 20);
      }
    } else {
      try {
        branch().loadChangeSets("dump", false, 0);
        ADD_FAILURE() << "loaded";
      } catch (tessera_utilities::UpdateException const& e) {
        EXPECT_EQ(c.mFailure, std::string(e.what()));
      }
      EXPECT_EQ(0, branch().wait4PendingCommits());
      // No value is readable after the refusal, which in the second case shows that the valid
      // first change set was not applied either.
      EXPECT_EQ(-1, read({}, bytes));
    }
    stop();
    boost::filesystem::current_path(mDirectory.path());
    // Started again so that the next case's stop, or the fixture's teardown, meets a running
    // engine in the test's own directory.
    start();
  }
}

}  // namespace
