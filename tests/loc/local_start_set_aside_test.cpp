// What a start would remove is kept: nothing goes before the store has passed its checks, and
// what goes then is moved into the head folder's set-aside folder.

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "com/common_constants.h"
#include "com/common_external_value.h"
#include "com/common_set_aside.h"
#include "engine_test_fixture.h"
#include "com/common_tail_file.h"
#include "loc/local_cluster_files.h"

namespace {

using tessera_cluster::ClusterCode;
using tessera_utilities::Constants;
using tessera_utilities::SetAside;
using namespace engine_test;

using StartSetAsideTest = EngineTest;

constexpr int VALUE_SIZE = 33000;

std::string readAll(std::string const& arName) {
  std::ifstream in(arName, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string setAsideFolder() { return Constants::CLUSTER_FOLDER_HEAD + "/" + SetAside::FOLDER; }

std::vector<std::string> valueFiles(std::string const& arFolder) {
  std::vector<std::string> names;
  if (!boost::filesystem::is_directory(arFolder)) return names;
  for (boost::filesystem::directory_iterator it(arFolder), end; it != end; ++it) {
    std::string const name = it->path().filename().string();
    if (0 == name.rfind("ExternalValue.", 0)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Commits id 1..aCount, each a value of its own file on resource 1 of the cluster.
void commitValues(Engine& arEngine, ClusterCode const& arCode, int aCount) {
  for (int id = 1; id <= aCount; ++id) {
    arEngine.update(arCode, [id](tessera_cluster::ClusterChangeSet& arChangeSet) {
      if (1 == id) arChangeSet.createResource(1);
      std::vector<signed char> const value(VALUE_SIZE, static_cast<signed char>(id));
      arChangeSet.setValue(1, value.data(), VALUE_SIZE);
    });
    arEngine.accept();
    arEngine.waitSaved(id);
  }
}

// The id of the value file that holds resource 1's value, and the value's first byte.
std::pair<std::int64_t, int> valueOf(ClusterCode const& arCode) {
  std::vector<signed char> bytes;
  std::int64_t size = 0;
  std::int64_t const id =
      tessera_resource_file::ResourceFile::getResourceFileSegment(arCode.toRID(1), 0, 1, bytes, size);
  EXPECT_EQ(VALUE_SIZE, size);
  return {id, bytes.empty() ? -1 : int(bytes[0])};
}

TEST_F(StartSetAsideTest, AStartRefusedForAZeroedIndexCountLeavesEveryValueFile) {
  ClusterCode const code(0x5a, 1);
  commitValues(*this, code, 3);
  std::int64_t const index = impl().getRoot().mChangeSets;
  stop();
  std::vector<std::string> const before = valueFiles(Constants::CLUSTER_FOLDER_HEAD);
  ASSERT_EQ(3u, before.size());
  std::string const pages = readAll(page_test::PAGE_FILE_0);
  std::string const tail = readAll(local_management::TailFile::getWritePath());
  // The index's entry count is its first word.
  page_test::patchFile(page_test::PAGE_FILE_0, std::uint64_t(index & 0xFFFFFFFFll), "\0\0\0\0", 4);
  try {
    start();
    FAIL() << "the start was not refused";
  } catch (tessera_utilities::DatabaseCorruptedException const& e) {
    EXPECT_EQ(33, e.getErrorClass());
  }
  mCore->stop();
  mCore = tessera_utilities::ProxyT<server_namespace::Core>();
  EXPECT_EQ(before, valueFiles(Constants::CLUSTER_FOLDER_HEAD));
  EXPECT_TRUE(valueFiles(setAsideFolder()).empty());
  EXPECT_EQ(tail, readAll(local_management::TailFile::getWritePath()));

  // With the page file back, every value reads back.
  {
    std::ofstream out(page_test::PAGE_FILE_0, std::ios::binary | std::ios::trunc);
    out.write(pages.data(), std::streamsize(pages.size()));
  }
  tessera_resource_file::Util::reset();
  start();
  EXPECT_EQ(3, branch().getLastSavedChangeSetId());
  EXPECT_EQ(std::make_pair(std::int64_t(3), 3), valueOf(code));
  EXPECT_EQ(before, valueFiles(Constants::CLUSTER_FOLDER_HEAD));
}

TEST_F(StartSetAsideTest, FilesAStartDoesNotKeepAreMovedAsideWithTheirBytes) {
  ClusterCode const code(0x5a, 2);
  commitValues(*this, code, 2);
  stop();
  struct Left {
    std::string mName;
    std::string mBytes;
    bool mKept;  // stays in the head folder
  };
  std::string const stored = tessera_resource_file::Util::getHeadFileName(code.toRID(1), 2);
  std::string const storedName = stored.substr(stored.rfind('/') + 1);
  std::string const unstored = tessera_resource_file::Util::getHeadFileName(code.toRID(1), 3);
  std::string const temporary = local_management::ClusterFileNames::getNewDataFile(code);
  std::vector<Left> const left = {
      {storedName, readAll(stored), true},
      {unstored.substr(unstored.rfind('/') + 1), "a value of change set 3, never stored", false},
      {temporary.substr(temporary.rfind('/') + 1), "an image cut short under its temporary name", false},
  };
  // The same names were set aside by an earlier start already: nothing there is written over.
  boost::filesystem::create_directories(setAsideFolder());
  for (Left const& file : left) {
    if (!file.mKept) std::ofstream(setAsideFolder() + "/" + file.mName, std::ios::binary) << "earlier";
    if (!file.mKept) std::ofstream(Constants::CLUSTER_FOLDER_HEAD + "/" + file.mName, std::ios::binary) << file.mBytes;
  }
  tessera_resource_file::Util::reset();
  start();
  for (Left const& file : left) {
    SCOPED_TRACE(file.mName);
    std::string const head = Constants::CLUSTER_FOLDER_HEAD + "/" + file.mName;
    if (file.mKept) {
      EXPECT_EQ(file.mBytes, readAll(head));
      EXPECT_FALSE(boost::filesystem::exists(setAsideFolder() + "/" + file.mName));
      continue;
    }
    EXPECT_FALSE(boost::filesystem::exists(head));
    EXPECT_EQ("earlier", readAll(setAsideFolder() + "/" + file.mName));
    EXPECT_EQ(file.mBytes, readAll(setAsideFolder() + "/" + file.mName + ".1"));
  }
  // The id given out again starts from the stored value, not from the one set aside.
  EXPECT_EQ(std::make_pair(std::int64_t(2), 2), valueOf(code));
  update(code, [](tessera_cluster::ClusterChangeSet& arChangeSet) {
    std::vector<signed char> const value(VALUE_SIZE, 9);
    arChangeSet.setValue(1, value.data(), VALUE_SIZE);
  });
  accept();
  waitSaved(3);
  EXPECT_EQ(std::make_pair(std::int64_t(3), 9), valueOf(code));
}

}  // namespace
