// What a kill leaves between two saves of the paging data, and how the next start takes it.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pag/page_space.h"
#include "page_test_directory.h"
#include "page_test_failure.h"

using namespace page_test;
using page_management::Manager;
using page_management::PagingData;
using page_management::Space;

namespace {

constexpr std::uint32_t PAGE = 65536;
constexpr std::uint64_t PAGING = 0x10068;

// Runs of 1, 2 and 3 pages, in turn.
std::uint32_t runPages(std::size_t aRun) { return static_cast<std::uint32_t>(aRun % 3 + 1); }

std::string recordText(std::size_t aRun) { return "run " + std::to_string(aRun); }

// The writer of a child process: allocates runs, writes a record at the start of each and
// reports its address on the pipe. Saves the paging data after the runs aSaveAfter picks; after
// aStop runs it waits for the kill. Never returns into the test.
[[noreturn]] void writeRuns(int aPipe, int aFileSizeBits, std::size_t aStop,
                            std::function<bool(std::size_t)> const& arSaveAfter) {
  try {
    auto manager = openManager(aFileSizeBits, 24, 5);
    for (std::size_t run = 0; run < aStop; ++run) {
      std::uint64_t const address = Manager::descriptorToAddress(manager->allocate(runPages(run) * PAGE));
      std::string const text = recordText(run);
      std::strcpy(manager->reserveContainingViewAndReturnPointerToAddress(address, nullptr), text.c_str());
      manager->release(address);
      if (sizeof(address) != ::write(aPipe, &address, sizeof(address))) {
        ::_exit(3);
      }
      if (arSaveAfter(run)) {
        manager->savePagingDataIfModified();
      }
    }
    std::uint64_t const done = 0;
    if (sizeof(done) != ::write(aPipe, &done, sizeof(done))) {
      ::_exit(3);
    }
    for (;;) {
      ::pause();
    }
  } catch (std::exception const& e) {
    std::fprintf(stderr, "writer failed: %s\n", e.what());
  }
  ::_exit(2);
}

// Forks a writer and kills it with SIGKILL once it is done, or after aDelay when that comes
// first; returns the addresses it reported.
std::vector<std::uint64_t> killWriter(int aFileSizeBits, std::size_t aStop,
                                      std::function<bool(std::size_t)> const& arSaveAfter,
                                      std::chrono::milliseconds aDelay = std::chrono::milliseconds(0)) {
  int pipes[2];
  EXPECT_EQ(0, ::pipe(pipes));
  pid_t const child = ::fork();
  if (0 == child) {
    ::alarm(20);
    ::close(pipes[0]);
    writeRuns(pipes[1], aFileSizeBits, aStop, arSaveAfter);
  }
  ::close(pipes[1]);
  std::vector<std::uint64_t> addresses;
  if (aDelay.count() > 0) {
    std::this_thread::sleep_for(aDelay);
  } else {
    std::uint64_t address = 0;
    while (sizeof(address) == ::read(pipes[0], &address, sizeof(address)) && 0 != address) {
      addresses.push_back(address);
    }
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && SIGKILL == WTERMSIG(status)) << "the writer ended on its own: " << status;
  std::uint64_t address = 0;
  while (sizeof(address) == ::read(pipes[0], &address, sizeof(address)) && 0 != address) {
    addresses.push_back(address);
  }
  ::close(pipes[0]);
  return addresses;
}

// Every reported record is there, and a new run lands behind all of them.
void expectRecordsKept(Manager& arManager, std::vector<std::uint64_t> const& arAddresses, std::size_t aFirstRun,
                       std::string const& arCase) {
  for (std::size_t i = 0; i < arAddresses.size(); ++i) {
    char const* pRecord = arManager.reserveContainingViewAndReturnPointerToAddress(arAddresses[i], nullptr);
    EXPECT_STREQ(recordText(aFirstRun + i).c_str(), pRecord) << arCase << " run " << aFirstRun + i;
    arManager.release(arAddresses[i]);
  }
  if (arAddresses.empty()) {
    return;
  }
  std::uint64_t const last = arAddresses.back();
  std::uint64_t const lastEnd = last + runPages(aFirstRun + arAddresses.size() - 1) * PAGE;
  std::uint64_t const next = Manager::descriptorToAddress(arManager.allocate(PAGE));
  EXPECT_GE(next, lastEnd) << arCase;
  std::memset(arManager.reserveContainingViewAndReturnPointerToAddress(next, nullptr), 'x', PAGE);
  arManager.release(next);
  EXPECT_STREQ(recordText(aFirstRun + arAddresses.size() - 1).c_str(),
               arManager.reserveContainingViewAndReturnPointerToAddress(last, nullptr))
      << arCase;
  arManager.release(last);
}

// The watchdog of a test that forks: an alarm, not a thread, so that the forked writer starts from
// a single-threaded process. Ends the whole program when the test does not finish in time.
class AlarmWatchdog {
public:
  explicit AlarmWatchdog(unsigned aSeconds) { ::alarm(aSeconds); }
  ~AlarmWatchdog() { ::alarm(0); }
  AlarmWatchdog(AlarmWatchdog const&) = delete;
  AlarmWatchdog& operator=(AlarmWatchdog const&) = delete;
};

class PageUncleanStop : public ::testing::Test {
protected:
  ScopedDirectory mDirectory;
};

// A writer killed at chosen points, with runs allocated after its last save of the paging data:
// in the frontier's file and in page files it started after the save.
TEST_F(PageUncleanStop, KilledWriterLeavesAStoreThatOpensWithEveryRecord) {
  AlarmWatchdog watchdog(60);
  struct Case {
    char const* name;
    std::size_t stop;
    std::function<bool(std::size_t)> saveAfter;
  };
  Case const cases[] = {
      {"never saved after creation", 4, [](std::size_t) { return false; }},
      {"saved after the last run", 5, [](std::size_t) { return true; }},
      {"saved after run 2 of 12", 12, [](std::size_t aRun) { return 2 == aRun; }},
      {"saved after run 5 of 30", 30, [](std::size_t aRun) { return 5 == aRun; }},
      {"saved every 7 runs of 40", 40, [](std::size_t aRun) { return 6 == aRun % 7; }},
  };
  for (Case const& c : cases) {
    ScopedDirectory directory;
    std::vector<std::uint64_t> const addresses = killWriter(20, c.stop, c.saveAfter);
    ASSERT_EQ(c.stop, addresses.size()) << c.name;
    auto const error = failureOf([] { openManager(); });
    ASSERT_EQ(0, error.first) << c.name << ": " << error.second;
    // That start saved paging data that matches: the next one finds nothing to take over.
    std::vector<unsigned char> const before = readFile(PAGE_FILE_0);
    std::unique_ptr<Manager> manager = openManager();
    EXPECT_TRUE(before == readFile(PAGE_FILE_0)) << c.name;
    expectRecordsKept(*manager, addresses, 0, c.name);
  }
}

// Kills at random points of a writer that allocates and saves the paging data, many times over
// one store: each start takes the store as the kill left it, and no record is lost or handed out
// twice.
TEST_F(PageUncleanStop, RandomKillsDuringAllocationsAndSavesLoseNothing) {
  AlarmWatchdog watchdog(60);
  std::mt19937 random(4711);
  std::vector<std::uint64_t> kept;
  std::vector<std::vector<std::uint64_t>> rounds;
  for (int round = 0; round < 12; ++round) {
    std::chrono::milliseconds const delay(1 + random() % 25);
    std::vector<std::uint64_t> const addresses =
        killWriter(22, 150, [](std::size_t aRun) { return 0 == aRun % 4; }, delay);
    // Every start opens; the runs of each round lie behind those of the rounds before.
    std::unique_ptr<Manager> manager;
    auto const error = failureOf([&] { manager = openManager(); });
    ASSERT_EQ(0, error.first) << "round " << round << ": " << error.second;
    rounds.push_back(addresses);
    for (std::size_t r = 0; r < rounds.size(); ++r) {
      for (std::size_t i = 0; i < rounds[r].size(); ++i) {
        char const* pRecord = manager->reserveContainingViewAndReturnPointerToAddress(rounds[r][i], nullptr);
        EXPECT_STREQ(recordText(i).c_str(), pRecord) << "round " << r << " run " << i << " after round " << round;
        manager->release(rounds[r][i]);
      }
    }
    if (round > 0 && !addresses.empty() && !kept.empty()) {
      EXPECT_GT(addresses.front(), kept.back()) << "round " << round;
    }
    kept.insert(kept.end(), addresses.begin(), addresses.end());
  }
}

// The page table bytes of a page file: aMarks from page 0 on, then zeros; no bytes at all when
// aMarks is empty and aSize is 0.
struct TableFile {
  std::uint16_t fileId;
  std::vector<std::uint8_t> marks;
  std::size_t size;
};

void writeTable(TableFile const& arTable) {
  std::vector<char> bytes(arTable.size, 0);
  std::copy(arTable.marks.begin(), arTable.marks.end(), bytes.begin());
  std::ofstream file(Space::getFileName(arTable.fileId, "tessera."), std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Patch {
  std::uint32_t page;
  std::uint8_t value;
};

// What a kill can leave, written by hand over a saved store of 16-page files whose file 0 holds
// two one-page runs (its table 1, 1, 1, 1, 2; the frontier file 0, page 4).
struct KillState {
  char const* name;
  std::vector<Patch> fileZero;
  std::vector<TableFile> newFiles;
};

class PageUncleanStopStates : public PageUncleanStop {
protected:
  void SetUp() override {
    auto manager = openManager(20, 24, 5);
    manager->allocate(PAGE);
    manager->allocate(PAGE);
    manager->savePagingDataIfModified();
  }
  void write(KillState const& arState) {
    for (Patch const& patch : arState.fileZero) {
      patchFile(PAGE_FILE_0, patch.page, &patch.value, 1);
    }
    for (TableFile const& table : arState.newFiles) {
      writeTable(table);
    }
  }
};

std::size_t const TABLE = PAGE;

// States a kill inside an allocation or between two saves leaves: the store opens with the runs
// whose allocation finished, and the frontier behind them.
TEST_F(PageUncleanStopStates, StatesAKillLeavesOpenBehindTheFinishedRuns) {
  struct Case {
    KillState state;
    std::uint16_t fileId;
    std::uint16_t page;
  };
  Case const cases[] = {
      {{"run start without its end marker", {{4, 1}}, {}}, 0, 4},
      {{"whole run not saved", {{4, 1}, {6, 2}}, {}}, 0, 6},
      {{"new page file still empty", {}, {{1, {}, 0}}}, 0, 4},
      {{"new page table not marked yet", {}, {{1, {}, TABLE}}}, 0, 4},
      {{"new page table's run start only", {}, {{1, {1}, TABLE}}}, 0, 4},
      {{"new page table marked, no run yet", {}, {{1, {1, 2}, TABLE}}}, 0, 4},
      {{"first run of a new file without its end marker", {}, {{1, {1, 1}, TABLE}}}, 0, 4},
      {{"whole run in a new file", {}, {{1, {1, 1, 0, 2}, TABLE}}}, 1, 3},
      {{"runs over two new files, the last one unfinished",
        {{4, 1}, {7, 2}},
        {{1, {1, 1, 0, 1, 0, 0, 0, 0, 0, 2}, 3 * TABLE}, {2, {1, 1, 1}, TABLE}}},
       2,
       2},
  };
  for (Case const& c : cases) {
    ScopedDirectory directory;
    SetUp();
    write(c.state);
    std::string const name = c.state.name;
    std::unique_ptr<Manager> manager;
    auto const error = failureOf([&] { manager = openManager(); });
    ASSERT_EQ(0, error.first) << name << ": " << error.second;
    PagingData const& paging = manager->getSpace().getPagingData();
    EXPECT_EQ(c.fileId, paging.mLastFileId) << name;
    EXPECT_EQ(c.page, paging.mNextPage) << name;
    // The frontier page holds an end marker again, and a moved frontier is saved.
    manager.reset();
    std::vector<unsigned char> const before = readFile(PAGE_FILE_0);
    EXPECT_EQ(2, readFile(Space::getFileName(c.fileId, "tessera."))[c.page]) << name;
    std::uint16_t stored[2];
    std::memcpy(stored, before.data() + PAGING, sizeof(stored));
    EXPECT_EQ(c.fileId, stored[0]) << name;
    EXPECT_EQ(c.page, stored[1]) << name;
    manager = openManager();
    EXPECT_TRUE(before == readFile(PAGE_FILE_0)) << name;

    // Allocation goes on at the frontier, and a page file started anew replaces what a kill left
    // under its name.
    page_management::ViewDescriptor const next = manager->allocate(PAGE);
    EXPECT_EQ(c.fileId, next.fileId) << name;
    EXPECT_EQ(c.page, next.page) << name;
    page_management::ViewDescriptor const fresh = manager->allocate(14 * PAGE);
    EXPECT_EQ(c.fileId + 1, fresh.fileId) << name;
    EXPECT_EQ(1, fresh.page) << name;
    manager->savePagingDataIfModified();
    manager.reset();
    std::vector<unsigned char> expected(TABLE, 0);
    expected[0] = 1;
    expected[1] = 1;
    expected[15] = 2;
    std::vector<unsigned char> table = readFile(Space::getFileName(fresh.fileId, "tessera."));
    table.resize(TABLE);
    EXPECT_TRUE(expected == table) << name;
  }
}

// Page tables that no allocation after the saved frontier can have left stay corruption (33),
// and the refused start changes nothing.
TEST_F(PageUncleanStopStates, TablesThatContradictTheSavedFrontierAreRefused) {
  std::vector<std::uint8_t> runBeyondLastPage(21, 0);
  runBeyondLastPage[0] = 1;
  runBeyondLastPage[1] = 1;
  runBeyondLastPage[20] = 2;
  struct Case {
    KillState state;
    // The saved part of the tables differs too: the digest line comes first.
    bool mismatch;
    // The file and page that contradict; empty when only the digest fails.
    std::string contradiction;
  };
  Case const cases[] = {
      {{"end marker at the frontier gone", {{4, 0}}, {}}, true, ""},
      {{"run start below the frontier changed", {{2, 2}}, {}}, true, ""},
      {{"byte above 2 behind the frontier", {{7, 3}}, {}}, true, "file=0 at page=7"},
      {{"run start behind an end marker", {{4, 1}, {6, 2}, {9, 1}}, {}}, true, "file=0 at page=9"},
      {{"run end beyond the last page", {}, {{1, runBeyondLastPage, TABLE}}}, false, "file=1 at page=20"},
      {{"run in a file behind one that holds none", {}, {{1, {1, 2}, TABLE}, {2, {1, 1, 0, 2}, TABLE}}},
       false,
       "file=2 at page=1"},
      {{"new file whose own page is not a run", {}, {{1, {0, 1, 2}, TABLE}}}, false, "file=1 at page=1"},
      {{"run behind an unfinished one", {{4, 1}}, {{1, {1, 1, 0, 2}, TABLE}}}, true, "file=1 at page=1"},
  };
  for (Case const& c : cases) {
    ScopedDirectory directory;
    SetUp();
    write(c.state);
    std::string const name = c.state.name;
    std::vector<unsigned char> const before = readFile(PAGE_FILE_0);
    auto const error = failureOf([] { openManager(); });
    EXPECT_EQ(33, error.first) << name;
    std::string const head = c.mismatch ? "Paging data has been corrupted.\nPaging data checksums do not match."
                                        : "Paging data has been corrupted.\nThe page table of ";
    EXPECT_EQ(0u, error.second.find(head)) << name << ": " << error.second;
    if (c.contradiction.empty()) {
      EXPECT_EQ(std::string::npos, error.second.find("contradicts")) << name << ": " << error.second;
    } else {
      std::string const file = c.contradiction.substr(0, c.contradiction.find(' '));
      std::string const page = c.contradiction.substr(c.contradiction.find(' ') + 1);
      std::string const tail =
          "The page table of " + file + " contradicts the allocation frontier file=0 page=4 " + page + ".";
      EXPECT_EQ(error.second.size() - tail.size(), error.second.rfind(tail)) << name << ": " << error.second;
    }
    EXPECT_TRUE(before == readFile(PAGE_FILE_0)) << name;
    // With the ignore marker the store is read in recovery mode, as with any paging corruption.
    touch(tessera_utilities::Constants::IGNORE_FILE);
    EXPECT_TRUE(openManager()->isRecoveryMode()) << name;
  }
}

}  // namespace
