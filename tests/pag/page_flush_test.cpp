// Saving the paging data flushes every mapped view; record access goes on meanwhile.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>

#include "page_test_directory.h"
#include "page_test_watchdog.h"

using namespace page_test;
using page_management::Manager;

namespace {

using Clock = std::chrono::steady_clock;

class PageFlush : public ::testing::Test {
protected:
  ScopedDirectory mDirectory;
};

// Compares the longest reservation made during a save with the longest one made while nothing was
// being saved.
TEST_F(PageFlush, ReserveDuringAFlushWaitsNoLongerThanAnIdleOne) {
  Watchdog watchdog(std::chrono::seconds(120), "Saving the paging data");
  auto manager = openManager();
  // 32 runs of 4 MiB are filled, so the save has 128 MiB of changed pages to flush and lasts long
  // enough to be probed.
  constexpr std::uint32_t RUN = 4u << 20;
  for (int i = 0; i < 32; ++i) {
    std::uint64_t const address = Manager::descriptorToAddress(manager->allocate(RUN));
    std::memset(manager->reserveContainingViewAndReturnPointerToAddress(address, nullptr), i + 1, RUN);
    manager->release(address);
  }
  std::uint64_t const probe = Manager::descriptorToAddress(manager->allocate(1));
  // Adding the byte read to an atomic keeps the access to the mapped page from being optimized
  // away.
  std::atomic<long> sink(0);
  auto reserveAndRelease = [&] {
    Clock::time_point const start = Clock::now();
    sink += manager->reserveContainingViewAndReturnPointerToAddress(probe, nullptr)[0];
    manager->release(probe);
    return Clock::now() - start;
  };
  Clock::duration idle(0);
  // The longest of 200 idle rounds is the baseline, so ordinary outliers are already part of it.
  for (int i = 0; i < 200; ++i) {
    idle = std::max(idle, reserveAndRelease());
  }
  // Set before the thread starts, so the probing loop cannot end before the save has run.
  std::atomic<bool> saving(true);
  // The async policy forces a thread of its own; a deferred task would not run until get(), and
  // the loop below would wait for it forever.
  auto save = std::async(std::launch::async, [&] {
    Clock::time_point const start = Clock::now();
    bool const saved = manager->savePagingDataIfModified();
    saving = false;
    return std::make_pair(saved, Clock::now() - start);
  });
  Clock::duration during(0);
  int probes = 0;
  while (saving) {
    during = std::max(during, reserveAndRelease());
    ++probes;
  }
  // Waits for the thread and rethrows what the save threw. For the limits below, take 1 ms idle
  // and a save of 800 ms: a longest probe of 300 ms passes because 600 is less than 800, while one
  // of 500 ms fails both conditions.
  auto const result = save.get();
  EXPECT_TRUE(result.first);
  using std::chrono::milliseconds;
  std::printf("save %lld ms, %d reservations meanwhile, longest %lld us (idle %lld us)\n",
              static_cast<long long>(std::chrono::duration_cast<milliseconds>(result.second).count()), probes,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(during).count()),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(idle).count()));
  // A reservation that waited for the save would have lasted about as long as the save itself;
  // one that a loaded machine merely delayed is far shorter than the save.
  EXPECT_TRUE(during < idle + milliseconds(100) || during * 2 < result.second)
      << "a reservation waited for the save";
}

}  // namespace
