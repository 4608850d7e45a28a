/*
 * Checks how runs of 64 KiB pages are handed out, how the allocation frontier moves, and how an
 * address leads back to the bytes of its run. Each test opens a manager in its fixture's
 * directory, allocates runs and compares the descriptors of file id, page and size with values
 * worked out from the page layout. Page 0 of a file is its page table, and in file 0 page 1 is
 * taken as well, so runs begin at page 2 there and at page 1 in later files. Bytes reached through
 * a pointer need a reservation first and a release afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <cstring>

#include "com/common_exception.h"
#include "pag/page_space.h"
#include "page_test_directory.h"

using namespace page_test;
using page_management::Manager;
using page_management::Space;
using page_management::ViewDescriptor;
using tessera_utilities::AbstractException;

namespace {

// Joins error class and message as "class:text", so one comparison checks both. An action that
// does not throw gives an empty string, which shows up as a mismatch; exceptions of other types
// pass through to the test framework.
std::string failureText(std::function<void()> aAction) {
  try {
    aAction();
  } catch (AbstractException const& e) {
    return std::to_string(e.getErrorClass()) + ":" + e.what();
  }
  return "";
}

// Front part of the message for an address without a view; the tests append file, page and size.
// Class 14 sets it apart from violated conditions, which arrive as class 15.
std::string const NOT_ALLOCATED = "14:Internal error. Contact application support. View descriptor not allocated: ";

class PageAllocation : public ::testing::Test {
protected:
  // The managers are locals of the test bodies, so they are destroyed before this member and do
  // not outlive the directory.
  ScopedDirectory mDirectory;
};

TEST_F(PageAllocation, RunsAreWholePagesAndStartNewFilesAtPageOne) {
  // 4 pages per file: runs of at most 2 pages, the last page only ever holds an end marker.
  auto manager = openManager(18, 24, 5);
  Space& space = manager->getSpace();
  // The one-page run at page 2 of file 0 puts the marker on page 3. Another page there would push
  // the marker to page 4, past the file, so the 65536 byte run opens file 1. 65537 bytes round up
  // to two pages, which no longer fit behind page 1 of file 1 and open file 2.
  struct Case {
    std::uint32_t size;
    ViewDescriptor run;
  } const cases[] = {{1, {0, 2, 65536}},      {65536, {1, 1, 65536}}, {65537, {2, 1, 131072}},
                     {131072, {3, 1, 131072}}, {96, {4, 1, 65536}},    {70000, {5, 1, 131072}}};
  // The order of the cases matters, because each run starts from the frontier that the previous
  // one left.
  for (Case const& c : cases) {
    EXPECT_EQ(c.run, manager->allocate(c.size)) << c.size;
  }
  EXPECT_EQ(5, space.getPagingData().mLastFileId);
  EXPECT_EQ(3, space.getPagingData().mNextPage);
  EXPECT_EQ("15:aSize <= mMaxViewSize does not hold.", failureText([&] { manager->allocate(131073); }));
  EXPECT_EQ("15:0 != aSize does not hold.", failureText([&] { manager->allocate(0); }));
  // Both refused sizes must leave the frontier where it was; otherwise a failed call would lose
  // pages or start a file.
  EXPECT_EQ(5, space.getPagingData().mLastFileId);
  EXPECT_EQ(3, space.getPagingData().mNextPage);
  EXPECT_TRUE(boost::filesystem::exists("tessera.page0005.tessera"));
}

TEST_F(PageAllocation, LargestRunFitsAndOneMorePageFails) {
  auto manager = openManager();
  EXPECT_EQ("15:aSize <= mMaxViewSize does not hold.", failureText([&] { manager->allocate(16383u * 65536); }));
  // With 16384 pages per file, the page table and the marker leave 16382 pages for a run. File 0
  // has one page less to give, because its page 1 is taken, so the largest run goes to file 1.
  EXPECT_EQ(ViewDescriptor(1, 1, 16382u * 65536), manager->allocate(16382u * 65536));
  EXPECT_EQ(16383, manager->getSpace().getPagingData().mNextPage);
  EXPECT_EQ(ViewDescriptor(2, 1, 65536), manager->allocate(1));
}

TEST_F(PageAllocation, RunEndingBeforeTheLastPageStaysInItsFile) {
  auto manager = openManager(20, 24, 5);  // 16 pages per file
  // Pages 2 to 14 hold the run and page 15, the last of 16, takes the marker. Nothing more fits,
  // so even one byte moves on to file 1.
  EXPECT_EQ(ViewDescriptor(0, 2, 13 * 65536), manager->allocate(13 * 65536));
  EXPECT_EQ(15, manager->getSpace().getPagingData().mNextPage);
  EXPECT_EQ(ViewDescriptor(1, 1, 65536), manager->allocate(1));
}

TEST_F(PageAllocation, FirstRunOfANewDatabaseIsAtTheRootAddress) {
  auto manager = openManager();
  ViewDescriptor const run = manager->allocate(96);
  EXPECT_EQ(ViewDescriptor(0, 2, 65536), run);
  EXPECT_EQ(0x20000u, Manager::descriptorToAddress(run));
  // The page table is mapped shared, so the file shows it at once.
  std::vector<unsigned char> const file = readFile(PAGE_FILE_0);
  // One table byte per page: 1 for pages 0 and 1 and for the run on page 2, then 2 for the end
  // marker on page 3.
  EXPECT_EQ(std::vector<unsigned char>({1, 1, 1, 2, 0}), std::vector<unsigned char>(file.begin(), file.begin() + 5));
}

TEST_F(PageAllocation, ContainingViewCoversRunAndMarkerPage) {
  auto manager = openManager(20, 24, 5);
  Space& space = manager->getSpace();
  ViewDescriptor const run = manager->allocate(3 * 65536);  // pages 2 to 4, marker on 5
  std::uint64_t const start = Manager::descriptorToAddress(run);
  // The view is one page larger than the run: pages 2 to 5 for a run on pages 2 to 4.
  ViewDescriptor const expected(0, 2, 4 * 65536);
  // First byte, second byte and last byte of the run; all three must give the same view and differ
  // just in the offset.
  for (std::uint64_t address : {start, start + 1, start + 65536 * 2 + 65535}) {
    std::uint32_t offset = 0;
    EXPECT_EQ(expected, space.addressToDescriptor(address, &offset)) << std::hex << address;
    EXPECT_EQ(address - start, offset);
  }
  // The marker page itself lies at the frontier.
  EXPECT_EQ(NOT_ALLOCATED + "file=0 view=5 size=0",
            failureText([&] { space.addressToDescriptor(start + 3 * 65536, nullptr); }));
  // The next run starts on the marker page; the view of the first run stays the same.
  EXPECT_EQ(ViewDescriptor(0, 5, 65536), manager->allocate(1));
  // The view still reaches over page 5, so it now overlaps the first page of the next run.
  EXPECT_EQ(expected, space.addressToDescriptor(start + 65536, nullptr));
  // At or beyond the frontier nothing is allocated.
  EXPECT_EQ(NOT_ALLOCATED + "file=0 view=6 size=0",
            failureText([&] { space.addressToDescriptor(0x60000, nullptr); }));
  // Page 9 lies well past the frontier at page 6; the message names the page and drops the 0x10
  // within it.
  EXPECT_EQ(NOT_ALLOCATED + "file=0 view=9 size=0",
            failureText([&] { space.addressToDescriptor(0x90010, nullptr); }));
}

TEST_F(PageAllocation, ReservedBytesReachTheFileAndTheFileGrowsToTheView) {
  std::uint64_t address = 0;
  {
    auto manager = openManager(20, 24, 5);
    // The run covers pages 2 and 3, so this is byte 10 of its second page, 0x3000A. In file 0 the
    // address equals the file offset, which lets the test look the bytes up in the file later.
    address = Manager::descriptorToAddress(manager->allocate(2 * 65536)) + 65536 + 10;
    // The run's disk space is taken when it is allocated.
    EXPECT_EQ(0x40000u, boost::filesystem::file_size(PAGE_FILE_0));
    char* p = manager->reserveContainingViewAndReturnPointerToAddress(address, nullptr);
    // Reserving maps the marker page 4 too, so the file has to grow by one page to 0x50000 to back
    // the whole view.
    EXPECT_EQ(0x50000u, boost::filesystem::file_size(PAGE_FILE_0));
    std::memcpy(p, "page bytes", 10);
    EXPECT_TRUE(manager->release(address));
    EXPECT_TRUE(manager->savePagingDataIfModified());
  }
  std::vector<unsigned char> const file = readFile(PAGE_FILE_0);
  EXPECT_EQ("page bytes", std::string(file.begin() + static_cast<long>(address), file.begin() + static_cast<long>(address) + 10));
  auto manager = openManager();
  EXPECT_EQ(0, std::memcmp("page bytes", manager->reserveContainingViewAndReturnPointerToAddress(address, nullptr), 10));
  EXPECT_TRUE(manager->release(address));
}

TEST_F(PageAllocation, ARunTakesItsDiskSpaceWhenItIsAllocated) {
  auto manager = openManager(24, 24, 5);
  struct stat before;
  ASSERT_EQ(0, ::stat(PAGE_FILE_0.c_str(), &before));
  ViewDescriptor const run = manager->allocate(16 * 65536);
  struct stat after;
  ASSERT_EQ(0, ::stat(PAGE_FILE_0.c_str(), &after));
  // Nothing is written into the run yet: its blocks are taken, not a sparse end.
  EXPECT_LE(std::uint64_t(run.page) * 65536 + run.size, std::uint64_t(after.st_size));
  // st_blocks counts units of 512 bytes. The growth must cover the full 1 MiB of the run, which a
  // file that was merely extended in length would not show.
  EXPECT_LE(std::int64_t(before.st_blocks) * 512 + run.size, std::int64_t(after.st_blocks) * 512);
}

TEST_F(PageAllocation, ReadWriteAndReleaseCounts) {
  auto manager = openManager(20, 24, 5);
  Space& space = manager->getSpace();
  ViewDescriptor const run = manager->allocate(1);
  ViewDescriptor view(run.fileId, run.page, 2 * 65536);
  space.write(view, "abc", 3, 65536 + 5);
  char out[3];
  space.read(view, out, 3, 65536 + 5);
  EXPECT_EQ(0, std::memcmp("abc", out, 3));
  // Offset 131070 plus 3 bytes ends at 131073, one byte past the two-page view.
  EXPECT_EQ("15:newOffset <= mMem.size() does not hold.", failureText([&] { space.read(view, out, 3, 2 * 65536 - 2); }));
  std::uint64_t const address = Manager::descriptorToAddress(run);
  manager->reserveContainingViewAndReturnPointerToAddress(address, nullptr);
  manager->reserveContainingViewAndReturnPointerToAddress(address + 100, nullptr);
  // Reservations are counted per view, not per address: any address inside it releases one. False
  // means that another reservation remains, true that the last one is gone.
  EXPECT_FALSE(manager->release(address + 7));
  EXPECT_TRUE(manager->release(address));
}

TEST_F(PageAllocation, CorruptPagesStaysInsideOneView) {
  auto manager = openManager(20, 24, 5);
  std::uint64_t const address = Manager::descriptorToAddress(manager->allocate(1));
  EXPECT_EQ("15:0 != aSize does not hold.", failureText([&] { manager->corruptPages(address, 0, 7); }));
  // Offset 100 plus 130973 bytes is 131073, one more than the view of 131072. The next call asks
  // for one byte less and ends exactly at the view's end.
  EXPECT_EQ("15:offset + aSize <= lViewDescriptor.size does not hold.",
            failureText([&] { manager->corruptPages(address + 100, 2 * 65536 - 99, 7); }));
  EXPECT_TRUE(manager->corruptPages(address + 100, 2 * 65536 - 100, 7));
  char const* p = manager->reserveContainingViewAndReturnPointerToAddress(address, nullptr);
  // Byte 99 lies just before the filled range and must keep its zero.
  EXPECT_EQ(0, p[99]);
  EXPECT_EQ(7, p[100]);
  EXPECT_EQ(7, p[2 * 65536 - 1]);
  manager->release(address);
}

}  // namespace
