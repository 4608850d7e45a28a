#ifndef TESSERA_LOC_LOCAL_SPACE_H
#define TESSERA_LOC_LOCAL_SPACE_H

#include <cstdint>
#include <ostream>
#include <unordered_map>

#include "com/common_cluster_code.h"

namespace local_management {

// The memory budget of one cluster task: the bytes of the clusters it holds in memory.
// Changed by the task, or by a thread holding the task's mutex.
class Space {
public:
  Space(std::uint64_t aLow, std::uint64_t aHigh) : mLow(aLow), mHigh(aHigh) {}

  void add(std::uint64_t aBytes);
  // A decrement beyond the used bytes is logged and clamps them to 0.
  void release(std::uint64_t aBytes);
  bool isHigh() const { return mHigh < mUsed; }
  void print(std::ostream& arStream) const;

  std::uint64_t getLow() const { return mLow; }
  std::uint64_t getHigh() const { return mHigh; }
  std::uint64_t getUsed() const { return mUsed; }
  std::uint64_t getMax() const { return mMax; }
  void setHigh(std::uint64_t aHigh) { mHigh = aHigh; }

private:
  std::uint64_t mLow;
  std::uint64_t mHigh;
  std::uint64_t mUsed = 0;
  std::uint64_t mMax = 0;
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
