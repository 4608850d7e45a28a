/*
 * Runs queued work on one thread: post() adds an item under the mutex, run() takes the front one
 * and runs it with the mutex free, and stop() sets the flag both look at, so that nothing behind
 * the item in hand is run.
 */
#include "jou/journal_deferred_worker.h"

#include "com/common_logger.h"
#include "sys/system.h"
#include "sys/system_initialization.h"

namespace journal_management {

using tessera_utilities::Logger;

// The thread may enter run() before this constructor returns, so mThread has to stay the last
// member: the mutex, signal, queue and flag are built by then.
DeferredWorker::DeferredWorker(std::string const& arName) : mName(arName), mThread([this] { run(); }) {}

DeferredWorker::~DeferredWorker() { stop(); }

void DeferredWorker::post(std::function<void()> aWork) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mStopped) return;
    mWork.push_back(std::move(aWork));
  }
  mSignal.notify_one();
}

void DeferredWorker::stop() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopped = true;
    mWork.clear();
  }
  mSignal.notify_one();
  if (!mThread.joinable()) return;
  // Work run here cannot wait for itself to end.
  if (isWorkerThread()) {
    mThread.detach();
  } else {
    mThread.join();
  }
}

void DeferredWorker::run() {
  std::string const name = mName + "[" + std::to_string(system_namespace::Utility::getThreadId()) + "]";
  system_namespace::ThreadInitializationObject threadName(name);
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock<std::mutex> lock(mMutex);
      mSignal.wait(lock, [this] { return mStopped || !mWork.empty(); });
      if (mStopped) return;
      work = std::move(mWork.front());
      mWork.pop_front();
    }
    // A throw that left the thread's function would end the whole process.
    try {
      work();
    } catch (...) {
      TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL, name << ": work failed outside its request.");
    }
  }
}

}  // namespace journal_management
