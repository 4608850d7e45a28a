/*
 * Damages a closed store byte by byte, or leaves it unsaved, and checks how the next start
 * answers: with an error class and text, by opening normally, or in recovery mode. The fixture
 * creates a small store first; a test then patches page file 0 and opens it again through
 * openManager. Error class 32 marks a version mismatch or an old database, 33 corruption, and 14
 * an illegal setting or a page file that can't be read. The last two tests start from an empty
 * directory and cover what may stop a new database from being made.
 */
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstring>

#include "com/common_exception.h"
#include "com/common_sha1.h"
#include "page_test_directory.h"

using namespace page_test;
using tessera_utilities::AbstractException;

namespace {

// Start of page 1 in file 0. The tests rely on this layout from here: major version at 4, minor
// version at 6, the SHA-1 digest of the first 84 bytes at 84, and the paging data behind it at
// 104.
constexpr std::uint64_t CRITICAL = 0x10000;

// Runs aAction and returns the error class and text of what it throws.
template <class F>
std::pair<int, std::string> failure(F aAction) {
  try {
    aAction();
  } catch (AbstractException const& e) {
    return {e.getErrorClass(), e.what()};
  }
  // Class 0 means nothing was thrown. Exceptions of other types are not caught here and fail the
  // test.
  return {0, ""};
}

// Recomputes the digest over the patched critical data, so that a test gets past the checksum and
// sees how the changed field itself is judged.
void resealCriticalData() {
  std::vector<unsigned char> const file = readFile(PAGE_FILE_0);
  unsigned char digest[20];
  tessera_utilities::Sha1::calculateDigest(file.data() + CRITICAL, 84, digest);
  patchFile(PAGE_FILE_0, CRITICAL + 84, digest, sizeof(digest));
}

class PageOpenErrors : public ::testing::Test {
protected:
  // Runs after mDirectory has switched to the fresh directory. The manager is destroyed at once,
  // so the tests patch a closed file, and a later openManager() with other sizes still finds files
  // of 16 pages.
  void SetUp() override { openManager(20, 24, 5).reset(); }
  ScopedDirectory mDirectory;
};

// The digest is left stale on purpose: it no longer matches either, so class 32 instead of 33
// shows that the version is compared first.
TEST_F(PageOpenErrors, MajorVersionMismatchIsRefusedBeforeTheDigest) {
  unsigned char const major10[] = {10, 0};
  patchFile(PAGE_FILE_0, CRITICAL + 4, major10, 2);
  auto const error = failure([] { openManager(); });
  EXPECT_EQ(32, error.first);
  EXPECT_EQ("Server major version mismatch. db=10.6.C57A8DB8-873E-44A8-88C0-A4F848F0BEE8"
            " exe=11.6.C57A8DB8-873E-44A8-88C0-A4F848F0BEE8",
            error.second);
}

TEST_F(PageOpenErrors, MinorVersionMismatchOpens) {
  unsigned char const minor5[] = {5, 0};
  patchFile(PAGE_FILE_0, CRITICAL + 6, minor5, 2);
  resealCriticalData();
  auto manager = openManager();
  EXPECT_EQ("11.5.C57A8DB8-873E-44A8-88C0-A4F848F0BEE8", manager->getManagerInfo().getServerId());
}

TEST_F(PageOpenErrors, ChangedDatabaseIdIsCorruptionEvenWithIgnoreMarker) {
  char const x = 'X';
  patchFile(PAGE_FILE_0, CRITICAL + 44 + 4, &x, 1);
  std::string const text =
      "Database has been corrupted.\nCritical data checksum does not match.\nThis is non recoverable error."
      "\nContact application support";
  EXPECT_EQ(std::make_pair(33, text), failure([] { openManager(); }));
  touch(tessera_utilities::Constants::IGNORE_FILE);
  EXPECT_EQ(std::make_pair(33, text), failure([] { openManager(); }));
  // Damaged critical data can't be recovered, so the refused start leaves the marker in place,
  // unlike the start into recovery mode further down.
  EXPECT_TRUE(boost::filesystem::exists(tessera_utilities::Constants::IGNORE_FILE));
}

TEST_F(PageOpenErrors, ChangedPageTableWithoutSaveIsCorruption) {
  unsigned char const one = 1;
  // The page table has one byte per page from the start of the file, so this marks page 7 as a run
  // start. In the new store the end marker is at page 2, and no allocation leaves a run start
  // behind it.
  patchFile(PAGE_FILE_0, 7, &one, 1);
  auto const error = failure([] { openManager(); });
  EXPECT_EQ(33, error.first);
  EXPECT_EQ(0u, error.second.find("Paging data has been corrupted.\nPaging data checksums do not match.\nOld checksum="))
      << error.second;
  EXPECT_NE(std::string::npos, error.second.find("\nNew checksum="));
}

// A stop without a save after the allocations moved into a new page file leaves every page
// table the saved digest covers unchanged: the new file itself shows that the paging data is
// older than the files. Opened as it stands, the store would hand out the new file's runs again.
TEST_F(PageOpenErrors, RunsInAPageFileBeyondTheSavedFrontierAreTakenOver) {
  std::uint64_t kept = 0;
  {
    auto manager = openManager();  // 16 pages per file, as created in SetUp
    // Runs of 4 pages: file 0 holds them at pages 2, 6 and 10, file 1 at 1, 5 and 9; the
    // next one starts file 2.
    page_management::ViewDescriptor run = manager->allocate(4 * 65536);
    while (run.fileId < 1 || run.page < 9) {
      run = manager->allocate(4 * 65536);
    }
    // The saved frontier stays in file 1; the allocation after it is the only one the paging data
    // does not know.
    manager->savePagingDataIfModified();
    run = manager->allocate(4 * 65536);
    ASSERT_EQ(2, run.fileId);
    kept = page_management::Manager::descriptorToAddress(run);
    std::strcpy(manager->reserveContainingViewAndReturnPointerToAddress(kept, nullptr), "unsaved run");
    manager->release(kept);
  }
  ASSERT_TRUE(boost::filesystem::exists("tessera.page0002.tessera"));
  // The stop came without a save: the run in the new file is taken over, never handed out again.
  auto manager = openManager();
  EXPECT_FALSE(manager->isRecoveryMode());
  EXPECT_STREQ("unsaved run", manager->reserveContainingViewAndReturnPointerToAddress(kept, nullptr));
  manager->release(kept);
  std::uint64_t const next = page_management::Manager::descriptorToAddress(manager->allocate(4 * 65536));
  // The file id is the upper half of an address, so a larger address lies further on: kept is
  // 0x200010000, and the next run follows its 4 pages at 0x200050000.
  EXPECT_GT(next, kept);
}

TEST_F(PageOpenErrors, IgnoreMarkerEntersRecoveryMode) {
  {
    auto manager = openManager();
    // 100 bytes take one whole page. The first run of a store starts at page 2, so the address is
    // 2 * 0x10000, the 0x20000 used below.
    std::uint64_t const address = page_management::Manager::descriptorToAddress(manager->allocate(100));
    std::strcpy(manager->reserveContainingViewAndReturnPointerToAddress(address, nullptr), "kept record");
    manager->release(address);
    manager->savePagingDataIfModified();
  }
  // A stored paging digest that no state of the page tables matches.
  unsigned char const flipped = static_cast<unsigned char>(~readFile(PAGE_FILE_0)[CRITICAL + 104 + 8]);
  patchFile(PAGE_FILE_0, CRITICAL + 104 + 8, &flipped, 1);
  touch(tessera_utilities::Constants::IGNORE_FILE);
  auto manager = openManager();
  EXPECT_TRUE(manager->isRecoveryMode());
  // The marker is used up by this start, so it does not let a later one into recovery mode.
  EXPECT_FALSE(boost::filesystem::exists(tessera_utilities::Constants::IGNORE_FILE));
  EXPECT_EQ(std::make_pair(33, std::string("Illegal allocate operation during corruption recovery.")),
            failure([&] { manager->allocate(1); }));
  EXPECT_EQ(std::make_pair(33, std::string("Illegal corrupt call during corruption revcovery.")),
            failure([&] { manager->corruptPages(0x20000, 1, 0); }));
  EXPECT_STREQ("kept record", manager->reserveContainingViewAndReturnPointerToAddress(0x20000, nullptr));
  EXPECT_FALSE(manager->release(0x20000));
  // A damaged address beyond the end of its file is refused instead of read.
  EXPECT_EQ(14, failure([&] { manager->reserveContainingViewAndReturnPointerToAddress(0x7FFFF000ull, nullptr); }).first);
  EXPECT_FALSE(manager->savePagingDataIfModified());
  // A page file that does not exist is refused, and not created.
  EXPECT_EQ(std::make_pair(14, std::string("Could not open file=tessera.page0007.tessera")),
            failure([&] { manager->reserveContainingViewAndReturnPointerToAddress(0x700020000ull, nullptr); }));
  // The upper half of 0x700020000 selects file 7.
  EXPECT_FALSE(boost::filesystem::exists("tessera.page0007.tessera"));
}

TEST_F(PageOpenErrors, ShortPageFileZero) {
  // Cuts inside the 104 bytes of critical data. The second cut, at 110, leaves those whole but
  // only 6 bytes of the paging data, hence the other message.
  boost::filesystem::resize_file(PAGE_FILE_0, CRITICAL + 50);
  EXPECT_EQ(std::make_pair(33, std::string("Database corrupted, unable to read critical data.\nThe database was never "
                                           "completely created: page file tessera.page0000.tessera is too short.")),
            failure([] { openManager(); }));
  boost::filesystem::remove(PAGE_FILE_0);
  openManager(20, 24, 5).reset();
  boost::filesystem::resize_file(PAGE_FILE_0, CRITICAL + 110);
  EXPECT_EQ(std::make_pair(33, std::string("Database corrupted, unable to read persistent data.\nThe database was "
                                           "never completely created: page file tessera.page0000.tessera is too short.")),
            failure([] { openManager(); }));
}

struct BadBits {
  int file;
  int swap;
  int map;
  char const* key;
};

TEST(PageCreation, SizesThatWouldWrapAreRefused) {
  ScopedDirectory directory;
  // Each case spoils one setting and keeps the others legal, so the message must name that one.
  // 286 is 256 + 30: cut to eight bits it would pass as the legal 30.
  BadBits const cases[] = {{17, 28, 11, "page_fileSizeBits=17"}, {33, 28, 11, "page_fileSizeBits=33"},
                           {286, 28, 11, "page_fileSizeBits=286"}, {30, 32, 11, "page_swapSizeBits=32"},
                           {30, 15, 11, "page_swapSizeBits=15"},  {30, 28, 2, "page_mapSizeBits=2"},
                           {30, 28, 17, "page_mapSizeBits=17"},   {30, 28, -1, "page_mapSizeBits=-1"}};
  for (BadBits const& c : cases) {
    auto const error = failure([&] { openManager(c.file, c.swap, c.map); });
    EXPECT_EQ(14, error.first) << c.key;
    EXPECT_EQ(0u, error.second.find(std::string("Illegal ") + c.key + ". It must lie between ")) << error.second;
    // The refusal must come before the file is created, or the next case would find a store
    // already there.
    EXPECT_FALSE(boost::filesystem::exists(PAGE_FILE_0)) << c.key;
  }
  // The limits themselves are accepted.
  openManager(18, 16, 3).reset();
  // With the file still there, the next call would open that store instead of creating one with
  // the upper limits.
  boost::filesystem::remove(PAGE_FILE_0);
  openManager(32, 31, 3).reset();
}

TEST(PageOldLayout, RemnantsRefuseANewDatabase) {
  ScopedDirectory directory;
  using page_management::Manager;
  server_namespace::ConfigurationPage page;
  page.mPersistentPrefix = "old.";
  EXPECT_EQ(0, failure([&] { Manager::throwIfOldDatabase(page); }).first);

  touch("old.page0000.tessera");
  EXPECT_EQ(std::make_pair(32, std::string("Assuming this is an old database because old persistent db file exists."
                                           " file=old.page0000.tessera")),
            failure([&] { Manager::throwIfOldDatabase(page); }));
  // The new prefix hides old.page0000.tessera from the first check, but the file stays. The folder
  // and then the guard file are reported ahead of it, and once both are gone the last check finds
  // it under its foreign prefix.
  page.mPersistentPrefix = "other.";
  boost::filesystem::create_directory("branch.131072");
  EXPECT_EQ(std::make_pair(32, std::string("Assuming this is an old database because old culster folder exists."
                                           " folder=branch.131072")),
            failure([&] { Manager::throwIfOldDatabase(page); }));
  boost::filesystem::remove("branch.131072");
  touch("TesseraServerGuard.tessera");
  EXPECT_EQ(std::make_pair(32, std::string("Assuming this is an old database because old guard file exists."
                                           " file=TesseraServerGuard.tessera")),
            failure([&] { Manager::throwIfOldDatabase(page); }));
  boost::filesystem::remove("TesseraServerGuard.tessera");
  EXPECT_EQ(std::make_pair(32, std::string("Assuming this is an old database folder because db file exits."
                                           " file=old.page0000.tessera")),
            failure([&] { Manager::throwIfOldDatabase(page); }));

  // With page file 0 present no new database is made, and nothing is checked.
  openManager().reset();
  // The same guard file was refused above.
  touch("TesseraServerGuard.tessera");
  EXPECT_EQ(0, failure([&] { Manager::throwIfOldDatabase(page); }).first);
}

}  // namespace
