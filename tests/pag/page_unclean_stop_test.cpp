// What a kill leaves between two saves of the paging data, and how the next start takes it.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <cstring>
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

class PageUncleanStop : public ::testing::Test {
protected:
  ScopedDirectory mDirectory;
};

// A writer killed at chosen points, with runs allocated after its last save of the paging data:
// in the frontier's file and in page files it started after the save.
TEST_F(PageUncleanStop, KilledWriterLeavesAStoreThatOpensWithEveryRecord) {
  ::alarm(60);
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
    std::unique_ptr<Manager> manager;
    auto const error = failureOf([&] { manager = openManager(); });
    ASSERT_EQ(0, error.first) << c.name << ": " << error.second;
    expectRecordsKept(*manager, addresses, 0, c.name);
    manager.reset();
    // The start wrote paging data that matches: the next start finds nothing to take over.
    std::vector<unsigned char> const before = readFile(PAGE_FILE_0);
    manager = openManager();
    manager.reset();
    EXPECT_TRUE(before == readFile(PAGE_FILE_0)) << c.name;
  }
  ::alarm(0);
}

// Kills at random points of a writer that allocates and saves the paging data, many times over
// one store: each start takes the store as the kill left it, and no record is lost or handed out
// twice.
TEST_F(PageUncleanStop, RandomKillsDuringAllocationsAndSavesLoseNothing) {
  ::alarm(60);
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
  ::alarm(0);
}

}  // namespace
