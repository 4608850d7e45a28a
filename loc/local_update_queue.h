#ifndef TESSERA_LOC_LOCAL_UPDATE_QUEUE_H
#define TESSERA_LOC_LOCAL_UPDATE_QUEUE_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "com/common_cluster_code.h"

namespace tessera_cluster {
class ClusterI;
}

namespace local_management {

class BranchImpl;
class Space;
class UpdateStore;
struct ClusterTaskData;
struct UpdateEvent;

// What one cluster task keeps of a cluster: the address of its latest change-set record and the
// cluster itself, loaded on first use and counted against the task's memory budget.
class UpdateQueue {
public:
  UpdateQueue(UpdateStore& arStore, Space& arSpace, std::uint32_t aTaskIndex, tessera_cluster::ClusterCode const& arCode);
  UpdateQueue(UpdateQueue const&) = delete;
  UpdateQueue& operator=(UpdateQueue const&) = delete;
  // Saves a modified cluster and lets it go.
  ~UpdateQueue();

  // Applies one update event to the cluster and stores its change set; takes the payload over.
  void applyUpdate(ClusterTaskData& arData, UpdateEvent& arEvent, BranchImpl& arBranch);

  // The cluster: loaded from its image, or a new empty one (which counts as modified).
  tessera_cluster::ClusterI& getCluster();
  bool isLoaded() const { return nullptr != mpCluster; }
  bool isModified() const { return mModified; }
  void updateSpace();

  void saveCluster(ClusterTaskData& arData, std::string* apBuffer);
  bool saveClusterIfModified(ClusterTaskData& arData, std::string* apBuffer);
  // Saves a modified cluster and drops it from memory.
  void releaseCluster(ClusterTaskData& arData);

  tessera_cluster::ClusterCode const& getClusterCode() const { return mClusterCode; }
  std::int64_t getLatestRecord() const { return mLatestRecord; }

private:
  void release();

  UpdateStore& mrStore;
  Space& mrSpace;
  [[maybe_unused]] std::uint32_t mTaskIndex;  // the owning task, for debugging
  tessera_cluster::ClusterCode mClusterCode;
  std::int64_t mLatestRecord;
  std::unique_ptr<tessera_cluster::ClusterI> mpCluster;
  std::uint64_t mAccounted = 0;
  bool mModified = false;
};

// The queues of one task by cluster code.
class UEQueues {
public:
  UEQueues() = default;
  UEQueues(UEQueues const&) = delete;
  UEQueues& operator=(UEQueues const&) = delete;
  ~UEQueues();

  UpdateQueue* getUpdateQueue(tessera_cluster::ClusterCode const& arCode) const;
  UpdateQueue& getUpdateQueueOrCreate(UpdateStore& arStore, Space& arSpace, std::uint32_t aTaskIndex,
                                      tessera_cluster::ClusterCode const& arCode);
  void releaseCluster(ClusterTaskData& arData, tessera_cluster::ClusterCode const& arCode);
  // Saves one modified cluster; false when there is none.
  bool saveDirtyCluster(ClusterTaskData& arData);
  bool hasDirtyCluster() const;
  void saveClustersIfModified(ClusterTaskData& arData);
  // Saves and drops every cluster; later creations fail with "Not allowed.".
  void dispose();

private:
  std::unordered_map<tessera_cluster::ClusterCode, std::unique_ptr<UpdateQueue>, tessera_cluster::ClusterCode> mQueues;
  bool mDisposed = false;
};

}  // namespace local_management

#endif
