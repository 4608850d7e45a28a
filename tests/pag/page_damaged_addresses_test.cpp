// Addresses and a stored frontier that point where the store has nothing.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "pag/page_map.h"
#include "pag/page_space.h"
#include "page_test_directory.h"
#include "page_test_failure.h"

using namespace page_test;
using page_management::Manager;
using page_management::ViewDescriptor;

namespace {

constexpr std::uint64_t PAGING = 0x10068;

class PageDamagedAddresses : public ::testing::Test {
protected:
  ScopedDirectory mDirectory;
};

int pageFileCount() {
  int count = 0;
  for (auto const& entry : boost::filesystem::directory_iterator(".")) {
    count += 0 == entry.path().filename().string().find("tessera.page") ? 1 : 0;
  }
  return count;
}

// A frontier in a file that does not exist is refused before any page file is opened or made.
TEST_F(PageDamagedAddresses, FrontierBeyondThePageFilesIsRefusedAndCreatesNothing) {
  openManager(20, 24, 5).reset();
  struct Case {
    std::uint16_t fileId;
    std::uint16_t page;
    char const* reason;
  };
  Case const cases[] = {
      {300, 2, "\nThe allocation frontier names page file tessera.page0001.tessera, which does not exist."},
      {3000, 2, "\nThe allocation frontier names page file tessera.page0001.tessera, which does not exist."},
      {0, 16, "\nThe allocation frontier file=0 page=16 lies outside the page files."},
  };
  std::vector<unsigned char> const original = readFile(PAGE_FILE_0);
  for (Case const& c : cases) {
    patchFile(PAGE_FILE_0, PAGING, &c.fileId, 2);
    patchFile(PAGE_FILE_0, PAGING + 2, &c.page, 2);
    EXPECT_EQ(std::make_pair(33, std::string("Paging data has been corrupted.") + c.reason),
              failureOf([] { openManager(); }))
        << c.fileId;
    EXPECT_EQ(1, pageFileCount());
    patchFile(PAGE_FILE_0, PAGING, original.data() + PAGING, 4);
  }
  openManager().reset();
}

// Addresses in a page table, or in a file beyond the frontier, are refused: no file is made,
// no slot is taken and no page table byte changes.
TEST_F(PageDamagedAddresses, AddressesInPageTablesOrUnusedFilesAreRefused) {
  auto manager = openManager(20, 24, 5);  // 16 pages per file
  manager->allocate(13 * 65536);
  EXPECT_EQ(ViewDescriptor(1, 1, 65536), manager->allocate(1));
  struct Case {
    std::uint64_t address;
    char const* text;
  };
  Case const cases[] = {
      {0x100000010ull, "0 != page does not hold. Address inside the page table of file=1: 0x100000010"},
      {0x000000010ull, "0 != page does not hold. Address inside the page table of file=0: 0x10"},
      {0x500020000ull, "aFileId <= mPaging.mLastFileId does not hold. file=5 frontier file=1"},
  };
  std::uint32_t const maps = page_management::Map::msUsedMaps.load();
  for (Case const& c : cases) {
    std::pair<int, std::string> const expected(15, c.text);
    EXPECT_EQ(expected, failureOf([&] { manager->reserveContainingViewAndReturnPointerToAddress(c.address, nullptr); }));
    EXPECT_EQ(expected, failureOf([&] { manager->release(c.address); }));
    EXPECT_EQ(expected, failureOf([&] { manager->corruptPages(c.address, 1, 0); }));
  }
  EXPECT_EQ(maps, page_management::Map::msUsedMaps.load());
  EXPECT_FALSE(boost::filesystem::exists("tessera.page0005.tessera"));
  std::vector<unsigned char> const file1 = readFile("tessera.page0001.tessera");
  EXPECT_EQ(std::vector<unsigned char>({1, 1, 2, 0}), std::vector<unsigned char>(file1.begin(), file1.begin() + 4));
}

}  // namespace
