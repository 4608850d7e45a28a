#ifndef TESSERA_LOC_LOCAL_CLUSTER_TASK_DATA_H
#define TESSERA_LOC_LOCAL_CLUSTER_TASK_DATA_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>

#include "loc/local_cluster_files.h"
#include "loc/local_commit_info.h"
#include "loc/local_response_cache.h"
#include "loc/local_space.h"
#include "loc/local_update_event.h"
#include "loc/local_update_queue.h"

namespace local_management {

// A request of the journal thread that one task answers in its event order.
template <class Result>
struct PendingSlot {
  std::atomic<bool> mPending{false};
  Result mResult{};
  // Why there is no result, when the request failed.
  std::string mError;
  std::condition_variable mCondition;
};

// The state of one cluster task. The task holds mMutex while it works and releases it only
// inside its waits; other threads take it to look into the task.
struct ClusterTaskData {
  // READING: a commit failed; the task answers reads of the stored state and refuses the rest.
  enum State : std::uint32_t { CREATED = 0, RUNNING = 1, STOPPING = 2, FINISHED = 3, READING = 4 };

  ClusterTaskData(std::uint32_t aIndex, std::int64_t aBase, std::uint64_t aLimit,
                  tessera_cluster::ClusterSupport const& arSupport)
      : mThreadId(aIndex),
        mCommitInfo(aBase),
        mResponseCache(aLimit, aIndex),
        mSpace(2, aLimit, mState),
        mStore(arSupport) {}

  // Wakes the task from its idle wait. A wake-up between the task's look at its work and its
  // wait is not lost: the task compares the count it read before looking.
  void wake() {
    {
      std::lock_guard<std::mutex> lock(mWakeMutex);
      ++mWakeups;
    }
    mWakeCondition.notify_all();
  }
  std::uint64_t getWakeups() {
    std::lock_guard<std::mutex> lock(mWakeMutex);
    return mWakeups;
  }
  // Waits until a wake-up after aSeen or the time-out; true when woken.
  bool waitForWakeup(std::uint64_t aSeen, unsigned long aMilliseconds) {
    std::unique_lock<std::mutex> lock(mWakeMutex);
    return mWakeCondition.wait_for(lock, std::chrono::milliseconds(aMilliseconds),
                                   [this, aSeen] { return mWakeups != aSeen; });
  }

  std::uint32_t const mThreadId;
  std::uint32_t mState = CREATED;
  // When the task last took an event; modified clusters are written back after a quiet spell.
  std::chrono::steady_clock::time_point mLastEvent = std::chrono::steady_clock::now();
  CommitInfo mCommitInfo;
  PendingSlot<ResponseBuffer const*> mPendingCluster;
  PendingSlot<std::int64_t> mPendingCommit;
  // Waits for the commits: tickets handed out and the latest answered (under mMutex), so that
  // several threads may wait at once, each for what was accepted before it asked.
  std::uint64_t mCommitAsked = 0;
  // The task is in a commit step, which may wait for a sync: a read whose answer the step does
  // not change is answered by its caller meanwhile (under mMutex).
  std::atomic<bool> mInCommitStep{false};
  std::uint64_t mCommitServed = 0;
  // Answers how many resources a cluster holds once the events before are taken, and mError why
  // it does not take an update (-1 when it cannot be read).
  PendingSlot<int> mPendingCheck;
  // Answers a withdrawal with the clients whose updates no longer apply without the withdrawn ones.
  PendingSlot<std::set<std::uint32_t>> mPendingWithdraw;
  ResponseCache mResponseCache;
  Space mSpace;
  std::mutex mMutex;
  // The memory held for this task's updates that no saved commit holds yet: their payloads while
  // queued (each with a cluster's share, counted before the cluster is known) and then the
  // clusters that hold them (UEQueues::holdUnaccepted).
  std::atomic<std::uint64_t> mUnaccepted{0};
  // True once every cluster this task changed in the commit to save has an index file on stable
  // storage. A commit is stored only when this holds on every task, so that a stored change set
  // finds the chains of its new clusters after a stop.
  std::atomic<bool> mPrepared{true};

  Updates mUpdates;
  UEQueues mQueues;
  UpdateStore mStore;
  ClusterPriority mPriority;
  std::thread mThread;

private:
  std::mutex mWakeMutex;
  std::condition_variable mWakeCondition;
  std::uint64_t mWakeups = 0;
};

inline std::ostream& operator<<(std::ostream& arStream, ClusterTaskData const& arData) {
  return arStream << arData.mThreadId;
}

}  // namespace local_management

#endif
