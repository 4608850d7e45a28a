#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "pag/page_map.h"
#include "page_test_directory.h"
#include "page_test_watchdog.h"

using namespace page_test;
using page_management::Manager;
using page_management::Map;

namespace {

// Threads allocate runs, fill them through reservations and read them back while a small
// slot table and memory limit make the pool reuse and unmap slots under them.
TEST(PageConcurrency, AllocateReserveAndReleaseFromSeveralThreads) {
  ScopedDirectory directory;
  // Every page file keeps its page table in a slot for good: 256 pages per file keep them few.
  auto manager = openManager(24, 18, 5);  // 32 slots, 256 KiB mapped at most
  constexpr int THREADS = 4;
  constexpr int ROUNDS = 150;
  std::vector<std::vector<std::uint64_t>> addresses(THREADS);
  std::vector<std::thread> threads;
  Watchdog watchdog(std::chrono::seconds(60), "Threads allocating, reserving and releasing runs");
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < ROUNDS; ++i) {
        std::uint64_t const address = Manager::descriptorToAddress(manager->allocate(1 + (i % 3) * 40000)) + 8;
        char* p = manager->reserveContainingViewAndReturnPointerToAddress(address, nullptr);
        std::memset(p, t * 16 + (i % 16), 4000);
        if (!addresses[t].empty()) {
          std::uint64_t const earlier = addresses[t][addresses[t].size() / 2];
          char const* q = manager->reserveContainingViewAndReturnPointerToAddress(earlier, nullptr);
          EXPECT_EQ(t * 16 + (int(addresses[t].size() / 2) % 16), q[3999]);
          manager->release(earlier);
        }
        manager->release(address);
        addresses[t].push_back(address);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (int t = 0; t < THREADS; ++t) {
    for (int i = 0; i < ROUNDS; ++i) {
      char const* p = manager->reserveContainingViewAndReturnPointerToAddress(addresses[t][i], nullptr);
      ASSERT_EQ(t * 16 + (i % 16), p[0]);
      ASSERT_EQ(t * 16 + (i % 16), p[3999]);
      manager->release(addresses[t][i]);
    }
  }
  EXPECT_TRUE(manager->savePagingDataIfModified());
  manager.reset();
  EXPECT_EQ(0u, Map::msUsedMaps.load());
  // Every run survives a restart.
  manager = openManager();
  char const* p = manager->reserveContainingViewAndReturnPointerToAddress(addresses[3][ROUNDS - 1], nullptr);
  EXPECT_EQ(3 * 16 + ((ROUNDS - 1) % 16), p[100]);
  manager->release(addresses[3][ROUNDS - 1]);
}

// With only a few unreserved slots every reservation reuses a slot that another thread has
// just left: each thread must still get its own run's bytes, never another view's.
TEST(PageConcurrency, ReusedSlotsHandEachThreadItsOwnView) {
  ScopedDirectory directory;
  auto manager = openManager(20, 24, 3);  // 8 slots; page table 0 and page 1 hold two for good
  constexpr int THREADS = 4;
  constexpr int RUNS = 2;
  constexpr int ROUNDS = 1500;
  std::vector<std::uint64_t> runs;
  for (int i = 0; i < THREADS * RUNS; ++i) {
    runs.push_back(Manager::descriptorToAddress(manager->allocate(1)));
    char* p = manager->reserveContainingViewAndReturnPointerToAddress(runs.back(), nullptr);
    std::memset(p, 'a' + i, 65536);
    manager->release(runs.back());
  }
  std::vector<int> wrong(THREADS, 0);
  std::vector<std::thread> threads;
  Watchdog watchdog(std::chrono::seconds(60), "Threads reserving runs through few slots");
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < ROUNDS; ++i) {
        int const run = t * RUNS + i % RUNS;
        char const* p = manager->reserveContainingViewAndReturnPointerToAddress(runs[run] + 4096, nullptr);
        if ('a' + run != p[0] || 'a' + run != p[60000]) {
          ++wrong[t];
        }
        manager->release(runs[run] + 4096);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(std::vector<int>(THREADS, 0), wrong);
}

}  // namespace
