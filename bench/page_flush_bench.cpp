// Reserving and releasing a record while the paging data is saved with many dirty views,
// against the same on an idle store. Counters: the longest single reserve-and-release and the
// number of saves that ran during the measurement.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "pag/page_manager.h"
#include "ser/server_configuration_page.h"

namespace {

using Clock = std::chrono::steady_clock;
using page_management::Manager;

constexpr std::uint32_t RUN = 4u << 20;
constexpr int DIRTY_RUNS = 16;  // 64 MiB written before every save

// A new store in a folder of its own, removed afterwards.
class Store {
public:
  Store() : mOld(boost::filesystem::current_path()) {
    char pattern[] = "/tmp/tessera-flush-bench-XXXXXX";
    mPath = ::mkdtemp(pattern);
    boost::filesystem::current_path(mPath);
    server_namespace::ConfigurationPage page;
    page.mFileSizeBits = 30;
    page.mSwapSizeBits = 28;
    page.mMapSizeBits = 11;
    mpManager.reset(new Manager(tessera_utilities::ProxyT<server_namespace::Core>(), page));
    for (int i = 0; i < DIRTY_RUNS; ++i) {
      mRuns[i] = Manager::descriptorToAddress(mpManager->allocate(RUN));
    }
    mProbe = Manager::descriptorToAddress(mpManager->allocate(1));
  }
  ~Store() {
    mpManager.reset();
    boost::system::error_code error;
    boost::filesystem::current_path(mOld, error);
    boost::filesystem::remove_all(mPath, error);
  }

  // Dirties every run and saves: one allocation changes the digest, so the save always writes.
  void dirtyAndSave(int aRound) {
    for (std::uint64_t const address : mRuns) {
      std::memset(mpManager->reserveContainingViewAndReturnPointerToAddress(address, nullptr), aRound, RUN);
      mpManager->release(address);
    }
    mpManager->allocate(1);
    mpManager->savePagingDataIfModified();
  }

  Clock::duration reserveAndRelease() {
    Clock::time_point const start = Clock::now();
    benchmark::DoNotOptimize(*mpManager->reserveContainingViewAndReturnPointerToAddress(mProbe, nullptr));
    mpManager->release(mProbe);
    return Clock::now() - start;
  }

private:
  boost::filesystem::path mOld;
  std::string mPath;
  std::unique_ptr<Manager> mpManager;
  std::uint64_t mRuns[DIRTY_RUNS];
  std::uint64_t mProbe;
};

void report(benchmark::State& arState, Clock::duration aLongest, int aSaves) {
  arState.counters["longest_us"] =
      static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(aLongest).count());
  arState.counters["saves"] = aSaves;
}

void BM_ReserveReleaseIdle(benchmark::State& arState) {
  Store store;
  Clock::duration longest(0);
  for (auto _ : arState) {
    longest = std::max(longest, store.reserveAndRelease());
  }
  report(arState, longest, 0);
}
BENCHMARK(BM_ReserveReleaseIdle)->MinTime(2.0);

void BM_ReserveReleaseDuringFlush(benchmark::State& arState) {
  Store store;
  std::atomic<bool> stop(false);
  std::atomic<int> saves(0);
  std::thread saver([&] {
    for (int round = 1; !stop; ++round) {
      store.dirtyAndSave(round);
      ++saves;
    }
  });
  Clock::duration longest(0);
  for (auto _ : arState) {
    longest = std::max(longest, store.reserveAndRelease());
  }
  stop = true;
  saver.join();
  report(arState, longest, saves);
}
BENCHMARK(BM_ReserveReleaseDuringFlush)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
