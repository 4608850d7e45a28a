// A cluster change set in its stored form whose blocks do not fit its bytes is refused whole by
// the update pipeline: no block of it reaches the cluster, not even with the next commit.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "com/common_chunk_codec.h"
#include "com/common_exception.h"
#include "engine_test_fixture.h"

namespace {

using namespace engine_test;

ClusterCode const CODE(0x73, 1);
ClusterCode const OTHER(0x73, 2);

// The header and the one block of a change set that creates the resource with a small value.
std::pair<std::string, std::string> headerAndBlock(unsigned short aResource, std::string const& arValue) {
  tessera_cluster::ClusterChangeSet set(CODE, 1);
  set.createResource(aResource);
  set.setValue(aResource, reinterpret_cast<signed char const*>(arValue.data()), static_cast<unsigned int>(arValue.size()));
  signed char* raw = nullptr;
  unsigned int const size = set.getData(raw);
  std::unique_ptr<signed char[]> owned(raw);
  std::uint32_t length = 0;
  std::memcpy(&length, raw + 20, 4);
  EXPECT_LE(24 + length, size);
  return {std::string(reinterpret_cast<char*>(raw), 20), std::string(reinterpret_cast<char*>(raw) + 24, length)};
}

// The stored form of two blocks, the second with the length given.
std::string storedForm(std::uint32_t aSecondLength) {
  auto const first = headerAndBlock(1, "PARTIAL");
  auto const second = headerAndBlock(2, "REST");
  std::string data = first.first;
  std::uint32_t const firstLength = static_cast<std::uint32_t>(first.second.size());
  data.append(reinterpret_cast<char const*>(&firstLength), 4);
  data += first.second;
  data.append(reinterpret_cast<char const*>(&aSecondLength), 4);
  data += second.second;
  data.append(4, '\0');
  tessera_fastlz::CompressedData* image =
      tessera_fastlz::FastLZ::compress(nullptr, 0, nullptr, 0, data.data(), static_cast<int>(data.size()));
  std::string stored(image->getSize(), '\0');
  image->copy(&stored[0], image->getSize(), image->getSize());
  image->release();
  return stored;
}

class DamagedUpdateTest : public EngineTest {};

TEST_F(DamagedUpdateTest, BlocksThatDoNotFitTheirBytesAreRefusedWhole) {
  std::string const whole = storedForm(static_cast<std::uint32_t>(headerAndBlock(2, "REST").second.size()));
  std::string const damaged = storedForm(static_cast<std::uint32_t>(headerAndBlock(2, "REST").second.size()) + 1000);
  local_management::UpdateCache& cache = impl().getUpdateCache();
  EXPECT_THROW(cache.updateCommit(damaged.data(), static_cast<std::uint32_t>(damaged.size()), ClusterCode::Null),
               tessera_utilities::AbstractException);
  update(OTHER, [](tessera_cluster::ClusterChangeSet& arChangeSet) { arChangeSet.createResource(1); });
  accept();
  waitSaved(1);
  EXPECT_EQ(nullptr, readCluster(CODE));
  // The same blocks framed right are taken whole.
  cache.updateCommit(whole.data(), static_cast<std::uint32_t>(whole.size()), ClusterCode::Null);
  accept();
  waitSaved(2);
  std::unique_ptr<tessera_cluster::ClusterI> const cluster = readCluster(CODE);
  ASSERT_NE(nullptr, cluster);
  EXPECT_EQ(2, cluster->getNumberOfResources());
}

}  // namespace
