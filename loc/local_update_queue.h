#ifndef TESSERA_LOC_LOCAL_UPDATE_QUEUE_H
#define TESSERA_LOC_LOCAL_UPDATE_QUEUE_H

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "com/common_cluster_code.h"
#include "loc/local_cluster_files.h"
#include "loc/local_undo_restore_points.h"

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
// cluster itself, loaded on first use and counted against the task's memory budget. A data file
// only ever holds committed change sets: a cluster with applied updates whose commit is not yet
// saved stays in memory until it is.
class UpdateQueue {
public:
  UpdateQueue(BranchImpl& arBranch, ClusterTaskData& arData, tessera_cluster::ClusterCode const& arCode);
  UpdateQueue(UpdateQueue const&) = delete;
  UpdateQueue& operator=(UpdateQueue const&) = delete;
  // Saves a modified cluster and lets it go.
  ~UpdateQueue();

  // Applies one update event to the cluster and stores its change set; takes the payload over.
  void applyUpdate(ClusterTaskData& arData, UpdateEvent& arEvent, BranchImpl& arBranch);

  // The cluster: loaded from its image and brought up to its latest committed record (from the
  // stored change sets when the image is behind, cut or missing), or a new empty one (which counts
  // as modified).
  tessera_cluster::ClusterI& getCluster();
  bool isLoaded() const { return nullptr != mpCluster; }
  bool isModified() const { return mModified; }
  // True when every update applied to the cluster belongs to a saved commit.
  bool isCommitted() const;
  // What the cluster holds in memory for updates that no saved commit holds yet, 0 when it holds
  // none: a share for the cluster itself, what it held when it was loaded from the store, and
  // PAYLOAD_FACTOR times the bytes of those updates (a cluster's tables take about that much
  // memory per byte of change set, while the space they report counts capacity never touched).
  std::uint64_t getUnacceptedBytes() const;
  static constexpr std::uint64_t CLUSTER_OVERHEAD = 16 * 1024;
  static constexpr std::uint64_t PAYLOAD_FACTOR = 4;
  void updateSpace();

  // Writes the image of a cluster whose updates are all committed (into apBuffer too, when given).
  // An image that cannot be written is logged and left: the cluster counts as saved until it
  // changes again, and its older image and the stored change sets make it when it is loaded.
  void saveCluster(ClusterTaskData& arData, std::string* apBuffer);
  // Saves a modified cluster whose updates are all committed.
  bool saveClusterIfModified(ClusterTaskData& arData, std::string* apBuffer);
  // The number of change sets applied since the image was last written or loaded.
  std::uint32_t getImageLag() const { return mImageLag; }
  // Saves a modified cluster and drops it from memory; false, keeping it, while it holds updates
  // of a commit that is not saved.
  bool releaseCluster(ClusterTaskData& arData);
  // Drops the cluster from memory without writing it.
  void forget();
  // Adds to arClients the first client whose update of the open change set aChangeSetId no longer
  // applies, in order, once the updates of arClients are out; false when every other one applies.
  bool addFailing(std::set<std::uint32_t>& arClients, std::int64_t aChangeSetId);
  // Takes the updates of arClients out of the open change set aChangeSetId (entry aIndex of the
  // task's commit tracker): the cluster is built again as it stood before the change set, and the
  // updates that stay are applied to it in their order and stored again; the change set's value
  // files hold what they make of the stored values. Returns how many updates went.
  std::uint32_t withdraw(std::set<std::uint32_t> const& arClients, std::int64_t aChangeSetId, std::uint32_t aIndex);
  // Whether the cluster has no index file yet while its latest record is of a commit to save: a
  // commit's change set must find its new clusters after a stop.
  bool needsIndexFile() const { return !mIndexFile && 0 != mLatestRecord && !isCommitted(); }
  // Its index file, naming its latest record, is on stable storage.
  void indexFileCreated() { mIndexFile = true; }

  tessera_cluster::ClusterCode const& getClusterCode() const { return mClusterCode; }
  std::int64_t getLatestRecord() const { return mLatestRecord; }

private:
  void release();
  // Writes the cluster's image marked with its latest record; false, logged, when it cannot be.
  bool writeImage(std::string* apBuffer);
  // The records of the chain after aFrom (0: the whole chain) up to the latest, oldest first;
  // false when aFrom is not on the chain.
  bool getRecordsAfter(std::int64_t aFrom, std::vector<std::int64_t>& arRecords) const;
  void applyRecords(tessera_cluster::ClusterI& arCluster, std::vector<std::int64_t> const& arRecords) const;
  // The cluster built from the tail image (or an empty one) and the whole chain.
  tessera_cluster::ClusterI* rebuildFromRecords() const;

  // An update applied to the cluster whose commit is not saved yet.
  struct Unsaved {
    std::int64_t mChangeSetId;
    std::int64_t mRecord;
    std::uint32_t mClient;
    std::uint32_t mSize;
    // The values its undo-value operations bring back.
    std::shared_ptr<UndoRestores const> mRestores;
  };
  // The updates of change set aChangeSetId, in order; whether one of arClients sent any.
  std::vector<Unsaved> updatesOf(std::int64_t aChangeSetId, std::set<std::uint32_t> const& arClients,
                                 bool& arAny) const;
  // The resources whose value files the change sets of these records write.
  std::vector<tessera_cluster::ResourceUID> valueFilesOf(std::vector<std::int64_t> const& arRecords) const;
  // True when a saved change set or the task's commit tracker holds the record.
  bool isKeptRecord(std::int64_t aAddress) const;

  BranchImpl& mrBranch;
  ClusterTaskData& mrData;
  std::vector<Unsaved> mUnsaved;
  tessera_cluster::ClusterCode mClusterCode;
  std::int64_t mLatestRecord;
  // The change-set id of the last update applied; 0 before any.
  std::int64_t mLastApplied = 0;
  bool mIndexFile = false;
  std::uint32_t mImageLag = 0;
  std::unique_ptr<tessera_cluster::ClusterI> mpCluster;
  std::uint64_t mAccounted = 0;
  // The space the cluster reported when it was loaded from the store; 0 for a new one.
  std::uint64_t mStoredBytes = 0;
  // The bytes of the updates applied since its last saved commit.
  std::uint64_t mUnacceptedPayload = 0;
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
  UpdateQueue& getUpdateQueueOrCreate(BranchImpl& arBranch, ClusterTaskData& arData,
                                      tessera_cluster::ClusterCode const& arCode);
  // False when the cluster holds updates of a commit that is not saved and stays loaded.
  bool releaseCluster(ClusterTaskData& arData, tessera_cluster::ClusterCode const& arCode);
  // What the missing index files of clusters with uncommitted updates are to hold. They are
  // written and synced without the task's lock (IndexFiles::create), then marked created.
  std::vector<IndexFiles::Data> getMissingIndexFiles() const;
  void indexFilesCreated(std::vector<IndexFiles::Data> const& arFiles);
  // Saves one modified cluster; false when there is none.
  bool saveDirtyCluster(ClusterTaskData& arData);
  bool hasDirtyCluster() const;
  void saveClustersIfModified(ClusterTaskData& arData);
  // Saves the committed clusters whose images lag aLag change sets or more behind.
  void saveClustersBehind(ClusterTaskData& arData, std::uint32_t aLag);
  // Drops every cluster from memory without writing it, with what it counted as unaccepted.
  void forgetAll(ClusterTaskData& arData);
  // Saves and drops every cluster; later creations fail with "Not allowed.".
  void dispose();
  // Counts in arData.mUnaccepted what the cluster now holds for updates not saved yet.
  void holdUnaccepted(ClusterTaskData& arData, UpdateQueue& arQueue);
  // Lets go of the clusters whose updates are all saved now.
  void releaseSaved(ClusterTaskData& arData);
  // Takes the updates of arClients out of the task's open commit, with those of every client whose
  // update of a cluster no longer applies without them; returns those other clients.
  std::set<std::uint32_t> withdraw(ClusterTaskData& arData, std::set<std::uint32_t> const& arClients);
  // Drops a cluster that holds no update from memory without writing it; aKeepQueue keeps its
  // queue, otherwise the queue goes too.
  void discard(ClusterTaskData& arData, tessera_cluster::ClusterCode const& arCode, bool aKeepQueue);

private:
  std::unordered_map<tessera_cluster::ClusterCode, std::unique_ptr<UpdateQueue>, tessera_cluster::ClusterCode> mQueues;
  // The clusters counted in the task's unaccepted bytes, with what each counts.
  std::unordered_map<UpdateQueue const*, std::uint64_t> mHeld;
  bool mDisposed = false;
};

}  // namespace local_management

#endif
