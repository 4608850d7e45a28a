/*
 * Checks how reservations share a fixed number of map slots: one waits while all are held,
 * allocation goes on without any, and a release unmaps free views once too much memory is mapped.
 * Apart from one test on the view pool itself, the path runs from allocate through an address to
 * the reserving call, and release takes that same address. The counters in Map are static, so the
 * expected values hold only while no other manager lives in the process.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "com/common_logger.h"
#include "pag/page_file.h"
#include "pag/page_map.h"
#include "pag/page_space.h"
#include "pag/page_view.h"
#include "pag/page_view_pool.h"
#include "page_test_directory.h"
#include "page_test_watchdog.h"

using namespace page_test;
using page_management::Manager;
using page_management::Map;
using page_management::ViewDescriptor;

namespace {

constexpr std::uint64_t PAGE = 65536;

class PageMapSlots : public ::testing::Test {
protected:
  // Destroyed after the locals of the test body, so the manager is gone before its directory is
  // removed.
  ScopedDirectory mDirectory;
};

TEST_F(PageMapSlots, ReserveWaitsWhileEverySlotIsReservedAndGoesOnAfterARelease) {
  tessera_utilities::Logger::initialize(tessera_utilities::Logger::ALL_PACKAGES, ~0ul, "slots.log", 1, "");
  auto manager = openManager(20, 24, 3);  // 8 slots; page 1 holds one for good
  std::vector<std::uint64_t> addresses;
  for (int i = 0; i < 8; ++i) {
    addresses.push_back(Manager::descriptorToAddress(manager->allocate(1)));
  }
  for (int i = 0; i < 7; ++i) {
    manager->reserveContainingViewAndReturnPointerToAddress(addresses[i], nullptr);
  }
  Watchdog watchdog(std::chrono::seconds(60), "A reservation waiting for a map slot");
  auto const start = std::chrono::steady_clock::now();
  // A failed ASSERT below would still block in the future's destructor until the waiter returns.
  // The watchdog is declared earlier, so it is still alive then and ends the program.
  auto ninth = std::async(std::launch::async, [&] {
    char* p = manager->reserveContainingViewAndReturnPointerToAddress(addresses[7], nullptr);
    return std::make_pair(p, std::chrono::steady_clock::now());
  });
  EXPECT_EQ(std::future_status::timeout, ninth.wait_for(std::chrono::milliseconds(300)));
  EXPECT_TRUE(manager->release(addresses[2]));
  ASSERT_EQ(std::future_status::ready, ninth.wait_for(std::chrono::seconds(5)));
  auto const result = ninth.get();
  EXPECT_NE(nullptr, result.first);
  // The release comes after about 300 ms, yet the waiter is expected back no sooner than 900 ms,
  // which fits a reservation that pauses and tries again rather than one woken by the release.
  EXPECT_GE(result.second - start, std::chrono::milliseconds(900));
  tessera_utilities::Logger::finalize();
  std::vector<unsigned char> const log = readFile("slots.log");
  EXPECT_NE(std::string::npos, std::string(log.begin(), log.end())
                                   .find("Out of maps. I can not and will not work without maps. Limit is 8"));
}

// Page tables live outside the slots: a run that starts a new page file while every slot is
// reserved needs no slot, and its address converts without one.
TEST_F(PageMapSlots, AllocationIntoANewFileNeedsNoSlot) {
  auto manager = openManager(20, 24, 3);  // 16 pages per file, 8 slots
  Watchdog watchdog(std::chrono::seconds(60), "An allocation while every slot is reserved");
  std::vector<std::uint64_t> addresses;
  for (int i = 0; i < 7; ++i) {
    addresses.push_back(Manager::descriptorToAddress(manager->allocate(1)));
    manager->reserveContainingViewAndReturnPointerToAddress(addresses.back(), nullptr);
  }
  // The frontier is at page 9 of file 0: eight pages more go to file 1.
  ViewDescriptor const d = manager->allocate(8 * 65536);
  EXPECT_EQ(ViewDescriptor(1, 1, 8 * 65536), d);
  // The length found from an address is one page more than was allocated: the run fills pages 1 to
  // 8, and the descriptor reaches through page 9.
  EXPECT_EQ(ViewDescriptor(1, 1, 9 * 65536), manager->getSpace().addressToDescriptor(Manager::descriptorToAddress(d), nullptr));
  EXPECT_TRUE(manager->release(addresses[0]));
  char* p = manager->reserveContainingViewAndReturnPointerToAddress(Manager::descriptorToAddress(d), nullptr);
  p[0] = 42;
  EXPECT_TRUE(manager->release(Manager::descriptorToAddress(d)));
}

TEST_F(PageMapSlots, SameDescriptorSameViewOtherSizeOtherView) {
  auto manager = openManager(20, 24, 5);
  page_management::Space& space = manager->getSpace();
  ViewDescriptor const d(0, 2, 2 * PAGE);
  page_management::File& file = space.getFile(d);
  page_management::ViewPool& pool = space.getViewPool();
  page_management::View& view = pool.getView(file, d);
  EXPECT_EQ(&view, &pool.getView(file, d));
  EXPECT_NE(&view, &pool.getView(file, ViewDescriptor(0, 2, PAGE)));
  // A reserved slot is not unmapped.
  pool.getViewAndReserve(file, d);
  // The reservation used the same descriptor, so it is view that is held here, and view.release()
  // that frees it.
  EXPECT_FALSE(view.getMap()->unmapIfFree(nullptr));
  EXPECT_TRUE(view.getMap()->isMapped());
  view.release();
  EXPECT_TRUE(view.getMap()->unmapIfFree(nullptr));
  EXPECT_FALSE(view.getMap()->isMapped());
}

TEST_F(PageMapSlots, ReleaseAboveTheMemoryLimitUnmapsFreeSlotsDownToHalf) {
  auto manager = openManager(20, 18, 5);  // limit 256 KiB
  EXPECT_EQ(PAGE, Map::msUsedMemory.load());
  std::uint64_t const a = Manager::descriptorToAddress(manager->allocate(1));
  std::uint64_t const b = Manager::descriptorToAddress(manager->allocate(1));
  manager->reserveContainingViewAndReturnPointerToAddress(a, nullptr);
  EXPECT_TRUE(manager->release(a));
  // Within the limit the released view stays mapped.
  EXPECT_EQ(3 * PAGE, Map::msUsedMemory.load());
  EXPECT_EQ(2u, Map::msUsedMaps.load());
  manager->reserveContainingViewAndReturnPointerToAddress(b, nullptr);
  // Page 1 counts one page and each of the two views two, so 5 pages are mapped against a limit of
  // 4. Reserving does not trim, although the view of a is free.
  EXPECT_EQ(5 * PAGE, Map::msUsedMemory.load());
  // Above it, free slots from slot 0 on are unmapped until at most half the limit is mapped.
  EXPECT_TRUE(manager->release(b));
  // Half the limit is 2 pages: unmapping one free view leaves 3, so the other goes too and only
  // page 1 stays.
  EXPECT_EQ(PAGE, Map::msUsedMemory.load());
  EXPECT_EQ(1u, Map::msUsedMaps.load());
}

TEST_F(PageMapSlots, DeletingTheManagerUnmapsReservedViews) {
  auto manager = openManager(20, 24, 5);
  for (int i = 0; i < 3; ++i) {
    manager->reserveContainingViewAndReturnPointerToAddress(Manager::descriptorToAddress(manager->allocate(1)),
                                                            nullptr);
  }
  // Three views that are never released, and page 1.
  EXPECT_EQ(4u, Map::msUsedMaps.load());
  manager.reset();
  EXPECT_EQ(0u, Map::msUsedMaps.load());
  EXPECT_EQ(0u, Map::msUsedMemory.load());
}

}  // namespace
