/*
 * Pins the bytes of page file 0 and the values that must survive closing and reopening a database.
 * The expected image is built by hand, independent of the code that writes it: page table at 0,
 * critical data with its digest at 0x10000, paging data with its digest at 0x10068. Further tests
 * open the same files with other sizes, create a database without a usable id, and check the text
 * forms of file names and versions. A change that breaks the byte comparison also changes how
 * existing databases are read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "com/common_sha1.h"
#include "pag/page_space.h"
#include "page_test_directory.h"

using namespace page_test;
using page_management::Manager;
using page_management::ViewDescriptor;

namespace {

// Has the full 36 characters of a UUID; a shorter id would be replaced by a generated one when the
// database is created.
std::string const DB_ID = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

std::vector<unsigned char> sha1(unsigned char const* apData, std::size_t aLength) {
  std::vector<unsigned char> digest(20);
  tessera_utilities::Sha1::calculateDigest(apData, aLength, digest.data());
  return digest;
}

// Low byte first, as the file stores its 16-bit numbers; bits above the sixteenth are dropped.
void append16(std::vector<unsigned char>& arBytes, unsigned aValue) {
  arBytes.push_back(static_cast<unsigned char>(aValue & 0xFF));
  arBytes.push_back(static_cast<unsigned char>(aValue >> 8));
}

class PageFileFormat : public ::testing::Test {
protected:
  void SetUp() override {
    // The tail data is shared by the whole process, so the old id is kept and put back in
    // TearDown, or later tests would create databases with this one.
    mOldId = tessera_utilities::Constants::TAIL_DATA->mDatabaseId;
    tessera_utilities::Constants::TAIL_DATA->mDatabaseId = DB_ID;
  }
  void TearDown() override { tessera_utilities::Constants::TAIL_DATA->mDatabaseId = mOldId; }

  ScopedDirectory mDirectory;
  std::string mOldId;
};

TEST_F(PageFileFormat, NewPageFileZeroHoldsTableCriticalAndPagingData) {
  // The reset destroys the manager at once, so the file is read after it has been closed.
  openManager(30, 28, 11).reset();
  std::vector<unsigned char> const file = readFile(PAGE_FILE_0);
  ASSERT_EQ(0x20000u, file.size());

  std::vector<unsigned char> table(65536, 0);
  // Pages 0 and 1 are in use, and the 2 marks page 2 as the frontier where the first run will
  // start.
  table[0] = 1;
  table[1] = 1;
  table[2] = 2;
  EXPECT_TRUE(std::equal(table.begin(), table.end(), file.begin()));

  std::vector<unsigned char> critical = {30, 28, 11, 0x06};
  // Server version 11.6 followed by its id; the database version 6.0 and the database id follow in
  // the same form.
  append16(critical, 11);
  append16(critical, 6);
  std::string const serverId = "C57A8DB8-873E-44A8-88C0-A4F848F0BEE8";
  critical.insert(critical.end(), serverId.begin(), serverId.end());
  append16(critical, 6);
  append16(critical, 0);
  critical.insert(critical.end(), DB_ID.begin(), DB_ID.end());
  // 4 single bytes, four 16-bit numbers and two ids of 36 characters make 84. With the 20 byte
  // digest that is 104, or 0x68, which is why the paging data starts at 0x10068.
  ASSERT_EQ(84u, critical.size());
  std::vector<unsigned char> const criticalDigest = sha1(critical.data(), critical.size());
  critical.insert(critical.end(), criticalDigest.begin(), criticalDigest.end());
  EXPECT_TRUE(std::equal(critical.begin(), critical.end(), file.begin() + 0x10000));

  // The frontier: file 0, then page 2, each as a 16-bit number.
  std::vector<unsigned char> paging = {0, 0, 2, 0, 0, 0, 0, 0};
  // The paging digest covers the page table and the eight paging bytes behind it, although they
  // lie apart in the file. Any change to the table therefore needs a new digest.
  std::vector<unsigned char> digested(table);
  digested.insert(digested.end(), paging.begin(), paging.end());
  std::vector<unsigned char> const pagingDigest = sha1(digested.data(), digested.size());
  paging.insert(paging.end(), pagingDigest.begin(), pagingDigest.end());
  EXPECT_TRUE(std::equal(paging.begin(), paging.end(), file.begin() + 0x10068));

  // 0x10068 plus 8 paging bytes and 20 digest bytes is 0x10084; the rest of page 1 must be zero.
  for (std::size_t i = 0x10084; i < file.size(); ++i) {
    ASSERT_EQ(0, file[i]) << "at " << i;
  }
}

TEST_F(PageFileFormat, ReopenKeepsStoredSizesAndIdentity) {
  {
    auto manager = openManager(20, 24, 5);
    EXPECT_TRUE(manager->oneTimeInitializationNeeded());
    EXPECT_EQ("6.0." + DB_ID, manager->getManagerInfo().getDatabaseId());
    EXPECT_EQ("11.6.C57A8DB8-873E-44A8-88C0-A4F848F0BEE8", manager->getManagerInfo().getServerId());
    EXPECT_EQ(DB_ID, manager->getManagerInfo().getDatabaseUId());
    EXPECT_EQ(0x20000u, Manager::descriptorToAddress(manager->allocate(96)));
    EXPECT_TRUE(manager->savePagingDataIfModified());
    // The first save cleared the modified state, so a second one without an allocation in between
    // has nothing to do.
    EXPECT_FALSE(manager->savePagingDataIfModified());
  }
  // Other sizes are passed on purpose: the ones stored at creation must win, since page positions
  // depend on them. 20 bits give 1 MiB or 16 pages per file, 5 bits give 32 slots, and the largest
  // view is 16 - 2 = 14 pages.
  auto manager = openManager(30, 28, 11);
  EXPECT_FALSE(manager->oneTimeInitializationNeeded());
  page_management::ManagerInfo const& info = manager->getManagerInfo();
  EXPECT_EQ(20, info.getFileSizeBits());
  EXPECT_EQ(24, info.getSwapSizeBits());
  EXPECT_EQ(5, info.getMapSizeBits());
  EXPECT_EQ(16u, info.getPagesPerFile());
  EXPECT_EQ(32u, info.getMapCount());
  EXPECT_EQ(14u * 65536, info.getMaxViewSize());
  EXPECT_EQ("6.0." + DB_ID, info.getDatabaseId());
  // The frontier was kept: the next run follows the first one.
  EXPECT_EQ(0x30000u, Manager::descriptorToAddress(manager->allocate(96)));
  std::vector<unsigned char> const file = readFile(PAGE_FILE_0);
  EXPECT_EQ(std::vector<unsigned char>({1, 1, 1, 1, 2, 0}), std::vector<unsigned char>(file.begin(), file.begin() + 6));
}

TEST_F(PageFileFormat, ShortOrMissingTailIdGetsFreshUpperCaseUuid) {
  // Replaces the id from SetUp before the manager creates the database; TearDown still restores
  // the original.
  tessera_utilities::Constants::TAIL_DATA->mDatabaseId = "too-short";
  auto manager = openManager();
  std::string const id = manager->getManagerInfo().getDatabaseUId();
  ASSERT_EQ(36u, id.size());
  EXPECT_NE(DB_ID, id);
  EXPECT_EQ('-', id[8]);
  EXPECT_EQ(std::string::npos, id.find_first_of("abcdef"));
}

TEST(PageFileNames, ZeroFilledToFourDigits) {
  EXPECT_EQ("tessera.page0000.tessera", page_management::Space::getFileName(0, "tessera."));
  EXPECT_EQ("tessera.page0012.tessera", page_management::Space::getFileName(12, "tessera."));
  // Four digits are a minimum width, so larger file ids are not cut off.
  EXPECT_EQ("tessera.page10000.tessera", page_management::Space::getFileName(10000, "tessera."));
  EXPECT_EQ("old.page0000.tessera", page_management::Space::getFileName(0, "old."));
}

TEST(PageVersion, TextFormReplacesUnprintableBytes) {
  EXPECT_EQ("0.0." + std::string(36, '?'), page_management::Version().asString());
  EXPECT_EQ("6.0.00000000-0000-0000-0000-000000000000",
            page_management::Version::getDatabaseVersion().asString());
}

}  // namespace
