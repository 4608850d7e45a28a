// A store with far more page files than map slots.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "pag/page_space.h"
#include "page_test_directory.h"
#include "page_test_failure.h"
#include "page_test_watchdog.h"

using namespace page_test;
using page_management::Manager;

namespace {

class PageManyFiles : public ::testing::Test {
protected:
  ScopedDirectory mDirectory;
};

// 256 KiB page files hold two one-page runs each, and the pool has 8 slots: page tables take no
// slot, so allocation, reservation and the restart go on over any number of files.
TEST_F(PageManyFiles, FarMoreFilesThanSlotsKeepWorking) {
  Watchdog watchdog(std::chrono::seconds(120), "Allocating over more page files than map slots");
  std::vector<std::uint64_t> addresses;
  {
    auto manager = openManager(18, 16, 3);
    for (int i = 0; i < 300; ++i) {
      std::uint64_t const address = Manager::descriptorToAddress(manager->allocate(1));
      std::snprintf(manager->reserveContainingViewAndReturnPointerToAddress(address, nullptr), 16, "run %d", i);
      manager->release(address);
      addresses.push_back(address);
    }
    EXPECT_EQ(150, manager->getSpace().getPagingData().mLastFileId);
    EXPECT_TRUE(manager->savePagingDataIfModified());
  }
  auto manager = openManager();
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    EXPECT_STREQ(("run " + std::to_string(i)).c_str(),
                 manager->reserveContainingViewAndReturnPointerToAddress(addresses[i], nullptr));
    manager->release(addresses[i]);
  }
}

// In recovery mode every file read keeps its whole mapping: once those fill every slot, no
// release can ever free one, and the next file is an error instead of a wait without end.
TEST_F(PageManyFiles, WaitThatNoReleaseCanEndIsAnError) {
  {
    auto manager = openManager(18, 16, 3);
    for (int i = 0; i < 30; ++i) {
      std::uint64_t const address = Manager::descriptorToAddress(manager->allocate(1));
      manager->reserveContainingViewAndReturnPointerToAddress(address, nullptr)[0] = 'x';
      manager->release(address);
    }
    manager->savePagingDataIfModified();
  }
  // A stored paging digest that no state of the page tables matches.
  unsigned char const flipped = static_cast<unsigned char>(~readFile(PAGE_FILE_0)[0x10068 + 8]);
  patchFile(PAGE_FILE_0, 0x10068 + 8, &flipped, 1);
  touch(tessera_utilities::Constants::IGNORE_FILE);
  auto manager = openManager();
  ASSERT_TRUE(manager->isRecoveryMode());
  Watchdog watchdog(std::chrono::seconds(60), "Recovery reads over more page files than map slots");
  std::pair<int, std::string> error;
  std::uint64_t fileId = 1;
  for (; fileId <= 12 && 0 == error.first; ++fileId) {
    error = failureOf([&] { manager->reserveContainingViewAndReturnPointerToAddress((fileId << 32) + 0x10000, nullptr); });
  }
  // Page 1 and the files 1 to 7 hold the 8 slots.
  EXPECT_EQ(9u, fileId);
  EXPECT_EQ(std::make_pair(14, std::string("Out of maps. Every one of the 8 map slots is held for good by the page "
                                           "store, so no release can free one. Raise page_mapSizeBits.")),
            error);
}

}  // namespace
