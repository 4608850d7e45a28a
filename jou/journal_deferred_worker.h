#ifndef TESSERA_JOU_JOURNAL_DEFERRED_WORKER_H
#define TESSERA_JOU_JOURNAL_DEFERRED_WORKER_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace journal_management {

// A thread that runs the work given to it, one item after the other, in the order given.
class DeferredWorker {
public:
  explicit DeferredWorker(std::string const& arName);
  DeferredWorker(DeferredWorker const&) = delete;
  DeferredWorker& operator=(DeferredWorker const&) = delete;
  ~DeferredWorker();

  // Work given after stop() is not run.
  void post(std::function<void()> aWork);
  // Ends the thread once the item in hand is done; the work still queued is dropped.
  void stop();
  bool isWorkerThread() const { return std::this_thread::get_id() == mThread.get_id(); }

private:
  void run();

  std::string const mName;
  std::mutex mMutex;
  std::condition_variable mSignal;
  std::deque<std::function<void()>> mWork;
  bool mStopped = false;
  std::thread mThread;
};

}  // namespace journal_management

#endif
