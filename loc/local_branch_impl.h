#ifndef TESSERA_LOC_LOCAL_BRANCH_IMPL_H
#define TESSERA_LOC_LOCAL_BRANCH_IMPL_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "com/common_cluster_code.h"
#include "loc/local_record_allocator.h"
#include "loc/local_record_branch.h"
#include "loc/local_record_proxy.h"

namespace tessera_cluster {
class ClusterChangeSetI;
class ClusterI;
class ClusterSupport;
}  // namespace tessera_cluster
namespace tessera_utilities {
class Sha1;
}

namespace local_management {

class ChangeSetsGuard;
class ChangeSetRecord;
class ClusterChangeSetRecord;
class DumpContext;
class ResourceValuesI;
class UpdateCache;

// The storage behind the branch: the root record, the change-set index and the update pipeline,
// and the allocator of every record of the branch.
class BranchImpl : public AllocatorTraitsI {
public:
  static constexpr std::int64_t ROOT_ADDRESS = 0x20000;
  // The size of the page runs that small records are allocated from.
  static constexpr std::int64_t RUN_SIZE = 1 << 20;

  typedef std::unordered_map<tessera_cluster::ClusterCode, std::int64_t, tessera_cluster::ClusterCode> LastRecords;

  // Maps the root record and starts the update pipeline; the first saved change-set id is the
  // tail data's next change-set id.
  // aStartMark is the last change set the journal's last start mark names the store held (-1:
  // none known); a store that holds fewer was cut back or replaced, and is refused.
  BranchImpl(page_management::Manager& arPage, tessera_cluster::ClusterSupport const& arSupport,
             std::uint32_t aTaskCount = 0, std::int64_t aStartMark = -1);
  BranchImpl(BranchImpl const&) = delete;
  BranchImpl& operator=(BranchImpl const&) = delete;
  ~BranchImpl() override;

  std::int64_t allocate(std::uint32_t aSize, page_management::Manager& arPage) override;
  std::int64_t allocateOrExtend(std::uint32_t aSize, page_management::Manager& arPage, std::int64_t aAddress) override;

  // A new record for the change set, chained behind aPrevious; returns its address.
  std::int64_t saveCCS(tessera_cluster::ClusterChangeSetI const& arChangeSet, std::int64_t aPrevious);
  // Enters a committed change set with its digest in the index and returns its id; arLast gets,
  // per changed cluster, its latest record. A failure throws UpdateException and advances nothing.
  // The change set is on stable storage only after syncPages, and the index digest in the root
  // is stored after that (saveChangeSets).
  std::int64_t commitUpdate(std::int64_t aChangeSetId, std::int64_t aMetadata, std::vector<std::int64_t> const& arRecords,
                            LastRecords& arLast);
  void checksumChangeSet(ProxyT<ChangeSetRecord> const& arChangeSet, tessera_utilities::Sha1& arSha1) const;
  // Stores the index digest in the root record; nothing until the index has passed its check,
  // so that a start refused for a corrupt index does not store a digest of it on the way out.
  void saveChangeSets();
  // Compares the index with the digest in the root record; "Database has been corrupted." unless
  // the ignore file exists.
  void checkChangeSets();
  // Gives up the current allocation run when the page store cannot reach it (a power cut kept the
  // root's run but not the page store's allocation of it). Only after checkChangeSets has passed.
  void dropRunBeyondPageStore();
  // Moves the files that a start does not keep (images under their temporary name, value files
  // of change sets that were never stored) into the head folder's set-aside folder. Only after
  // checkChangeSets has passed.
  void setAsideUnstoredFiles();
  void saveTailData();
  void dispose();
  // Writes every page written so far to stable storage.
  void syncPages();
  // Held from entering a change set until its pages are synced: the index digest, stored under
  // it, never covers an entry that is not yet on stable storage.
  std::mutex& getStoreMutex() { return mStoreMutex; }

  // True when the record belongs to a change set that the index holds and that is saved.
  bool isCommittedRecord(std::int64_t aAddress) const;
  // The latest committed record of the cluster's chain, found from aStart (an index file's
  // address, which may be behind the chain or name a record whose commit never completed): back
  // to a committed record, then forward along the chain. 0 when the cluster has none.
  // A record of another cluster on the way counts as none: the index file is behind or lost.
  std::int64_t findLatestRecord(tessera_cluster::ClusterCode const& arCode, std::int64_t aStart) const;
  // The latest record of the cluster in the saved change sets, 0 when they hold none: for a
  // cluster without a usable index file. Each saved change set is read once per run, at the first
  // lookup after it was saved. A stored change set whose records cannot be read (they do not
  // match its digest) may hold the cluster: UpdateException then, never an older record.
  std::int64_t findLatestRecordInChangeSets(tessera_cluster::ClusterCode const& arCode);

  // The root's index digest is stored after every this many commits (and at the stop): hashing
  // the whole index and writing the root page at each commit would slow every commit down. A
  // start looks back twice as far for the entries the digest covers.
  static constexpr std::uint32_t DIGEST_INTERVAL = 32;

  // Collects the change sets from the first saved id up to aLast (at most the last accepted id)
  // that the index holds; returns the id after the last one collected.
  std::int64_t getChangeSetIndexes(DumpContext& arContext, std::int64_t aLast) const;
  // Reports the values that one stored cluster change set sets, read from its last operation on.
  void getValuesByCCS(ProxyT<ClusterChangeSetRecord> const& arRecord, ResourceValuesI& arValues) const;
  // Walks the older cluster change sets of a cluster, newest first, until the values are done.
  bool getPreviousValuesByCCSI(ResourceValuesI& arValues) const;
  // The cluster as stored in the tail folder, owned by the caller, or null.
  tessera_cluster::ClusterI* getClusterTailOnly(tessera_cluster::ClusterCode const& arCode) const;

  ChangeSetsGuard& getGuard() const { return *mpGuard; }
  UpdateCache& getUpdateCache() const;
  BranchRecord& getRoot() const;
  page_management::Manager& getPage() const { return mrPage; }
  tessera_cluster::ClusterSupport const& getSupport() const { return mrSupport; }
  std::shared_mutex& getLock() const { return mLock; }

private:
  // A stop between the index entries of commits and the digest of the index (or while the index
  // grows, or at the first commit) leaves a root digest of an earlier state of the index. The
  // entries after that state are completed when whole (their own digests match) and dropped from
  // the first that is not; then the digest is stored again.
  void recoverChangeSets();
  // Refuses a root record that no store writes (a zeroed or damaged page), before anything reads
  // the index it names.
  void checkRoot() const;
  // Refuses to go on with change sets up to aLastKept when the journal's last start found more.
  void refuseBelowStartMark(std::int64_t aLastKept) const;
  // Completes or drops the entries after the root's digest; false when the index matches no state
  // the digest can be of.
  bool recoverIndex();
  // Moves the allocation pointer past aEnd when it lies below (to the end of its run when aEnd
  // lies in a later one): the root may reach the disk older than the records of change sets that
  // a start completes, and those must not be allocated again.
  void keepAllocated(std::int64_t aEnd);
  // True when entry k of the index holds a whole change set with its digest.
  bool isWholeEntry(std::uint32_t aEntry) const;

  page_management::Manager& mrPage;
  tessera_cluster::ClusterSupport const& mrSupport;
  ProxyT<BranchRecord> mBranchPtr;
  std::unique_ptr<ChangeSetsGuard> mpGuard;
  mutable std::shared_mutex mLock;
  std::mutex mAllocationMutex;
  std::mutex mStoreMutex;
  std::unique_ptr<UpdateCache> mpUpdateCache;
  bool mIndexChecked = false;
  std::int64_t const mStartMark;
  std::mutex mScanMutex;
  // The last change-set id whose records mScannedLatest holds.
  std::int64_t mScannedTo = 0;
  LastRecords mScannedLatest;
  // The first stored change set whose records the scan could not read (0: none).
  std::int64_t mUnreadable = 0;
};

}  // namespace local_management

#endif
