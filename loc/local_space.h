#ifndef TESSERA_LOC_LOCAL_SPACE_H
#define TESSERA_LOC_LOCAL_SPACE_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <unordered_map>

#include "com/common_cluster_code.h"

namespace local_management {

// The memory budget of one cluster task: the bytes of the clusters it holds in memory.
// Changed by the task, or by a thread holding the task's mutex; the figures themselves are
// kept under the budget's own mutex, which wait4Space waits on.
class Space {
public:
  // arTaskState is the state of the owning task (ClusterTaskData::mState).
  Space(std::uint64_t aLow, std::uint64_t aHigh, std::uint32_t const& arTaskState)
      : mLow(aLow), mHigh(aHigh), mrTaskState(arTaskState) {}
  Space(Space const&) = delete;
  Space& operator=(Space const&) = delete;

  void add(std::uint64_t aBytes);
  // A decrement beyond the used bytes is logged and clamps them to 0. Wakes the waiters of
  // wait4Space while the task runs.
  void release(std::uint64_t aBytes);
  bool isHigh() const;
  // When more than the high limit is used, waits until the task has released down to the low
  // limit; each wait and each time-out on the way is counted.
  void wait4Space() const;
  void print(std::ostream& arStream) const;

  std::uint64_t getLow() const { return mLow; }
  std::uint64_t getHigh() const;
  std::uint64_t getUsed() const;
  std::uint64_t getMax() const;
  std::uint64_t getWaitCount() const;
  std::uint64_t getTimeCount() const;
  void setHigh(std::uint64_t aHigh);

private:
  std::uint64_t const mLow;
  std::uint64_t mHigh;
  std::uint64_t mUsed = 0;
  std::uint64_t mMax = 0;
  mutable std::uint64_t mWaitCount = 0;
  mutable std::uint64_t mTimeCount = 0;
  std::uint32_t const& mrTaskState;
  mutable std::mutex mMutex;
  mutable std::condition_variable mCondition;
};

// The release order of a task's clusters: a ring with the most recently used code last.
class ClusterPriority {
public:
  ClusterPriority() = default;
  ClusterPriority(ClusterPriority const&) = delete;
  ClusterPriority& operator=(ClusterPriority const&) = delete;
  ~ClusterPriority();

  // Makes the code the most recently used one.
  void touch(tessera_cluster::ClusterCode const& arCode);
  // Removes and returns the least recently used code; false when the ring is empty.
  bool popLeastRecent(tessera_cluster::ClusterCode& arCode);
  bool isEmpty() const { return nullptr == mpMostRecent; }

private:
  struct Cluster {
    tessera_cluster::ClusterCode mCode;
    Cluster* mpNext = nullptr;
    Cluster* mpPrevious = nullptr;
  };
  void unlink(Cluster* apNode);

  std::unordered_map<tessera_cluster::ClusterCode, Cluster*, tessera_cluster::ClusterCode> mNodes;
  Cluster* mpMostRecent = nullptr;
};

}  // namespace local_management

#endif
