#ifndef TESSERA_TESTS_PAG_PAGE_TEST_WATCHDOG_H
#define TESSERA_TESTS_PAG_PAGE_TEST_WATCHDOG_H

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace page_test {

// Ends the test program with a message when its scope is not left within the limit, so that
// threads stuck for good (a deadlock, or waiting for a map slot that never comes) fail the
// test instead of hanging it.
class Watchdog {
public:
  Watchdog(std::chrono::seconds aLimit, std::string aWhat)
      : mWhat(std::move(aWhat)), mFinished(false), mThread([this, aLimit] { watch(aLimit); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mFinished = true;
    }
    mDone.notify_all();
    mThread.join();
  }
  Watchdog(Watchdog const&) = delete;
  Watchdog& operator=(Watchdog const&) = delete;

private:
  void watch(std::chrono::seconds aLimit) {
    std::unique_lock<std::mutex> lock(mMutex);
    if (!mDone.wait_for(lock, aLimit, [this] { return mFinished; })) {
      std::fprintf(stderr, "%s did not end within %lld seconds.\n", mWhat.c_str(),
                   static_cast<long long>(aLimit.count()));
      std::fflush(stderr);
      std::_Exit(1);
    }
  }

  std::string const mWhat;
  std::mutex mMutex;
  std::condition_variable mDone;
  bool mFinished;
  std::thread mThread;
};

}  // namespace page_test

#endif
