#include "loc/local_update_queue.h"

#include <algorithm>

#include "com/common_cluster_change_set.h"
#include "com/common_cluster_util.h"
#include "com/common_exception.h"
#include "com/common_external_value.h"
#include "loc/local_branch_impl.h"
#include "loc/local_cluster_impl.h"
#include "loc/local_cluster_task_data.h"
#include "loc/local_record_change_sets.h"
#include "loc/local_record_cluster_change_set.h"
#include "loc/local_resource_needs.h"

namespace local_management {

using tessera_cluster::ClusterCode;
using tessera_utilities::Logger;

UpdateQueue::UpdateQueue(BranchImpl& arBranch, ClusterTaskData& arData, ClusterCode const& arCode)
    : mrBranch(arBranch), mrData(arData), mClusterCode(arCode), mLatestRecord(0) {
  TESSERA_ASSERT(ClusterCode::Null != mClusterCode);
  // The index file may be behind the chain (it is not synced) or name a record whose commit was
  // cut short.
  mLatestRecord = mrBranch.findLatestRecord(mClusterCode, UpdateStore::loadUpdateData(mClusterCode));
  // A record found means a whole index file was read. One that leads to no stored record names
  // the first record of a commit that was dropped: the next first record would not be found from
  // it, so it is written again.
  mIndexFile = 0 != mLatestRecord;
  if (!mIndexFile && UpdateStore::hasHeadFiles(mClusterCode)) {
    // A cluster that was stored before, whose index file is lost, cut or behind: its latest record
    // is in the stored change sets, and starting its chain at 0 would lose its data.
    mLatestRecord = mrBranch.findLatestRecordInChangeSets(mClusterCode);
    if (0 != mLatestRecord) {
      IndexFiles::create(mClusterCode, IndexFiles::Data(mClusterCode, mLatestRecord));
      mIndexFile = true;
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                  "Cluster=" << mClusterCode << " had no usable index file; its latest record " << mLatestRecord
                             << " was found in the stored change sets and the index file written again.");
    }
  }
}

UpdateQueue::~UpdateQueue() {
  try {
    release();
  } catch (tessera_utilities::AbstractException const& e) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                "Failed to save cluster=" << mClusterCode << " when dropping it. class " << e.getErrorClass()
                                          << " exception. " << e.what());
  } catch (std::exception const& e) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                "Failed to save cluster=" << mClusterCode << " when dropping it. " << e.what());
  }
}

bool UpdateQueue::isCommitted() const { return mLastApplied < mrData.mCommitInfo.getNextUnsavedChangeSetId(); }

std::uint64_t UpdateQueue::getUnacceptedBytes() const {
  if (!mpCluster || isCommitted()) return 0;
  return CLUSTER_OVERHEAD + mStoredBytes + PAYLOAD_FACTOR * mUnacceptedPayload;
}

tessera_cluster::ClusterI& UpdateQueue::getCluster() {
  if (!mpCluster) {
    tessera_cluster::ClusterSupport const& support = mrData.mStore.getSupport();
    std::string bytes;
    std::int64_t record = -1;
    bool fromTail = false;
    ImageMark::State const state =
        UpdateStore::loadClusterImage(mClusterCode, bytes, UpdateStore::HEAD_THEN_TAIL, record, fromTail);
    if (ImageMark::DAMAGED == state && 0 == mLatestRecord) {
      // Answering an empty cluster here would let the next save overwrite the stored one.
      TESSERA_THROW(UpdateException, "Failed to decode cluster data. id=" << mClusterCode
                                         << ". The image is cut short or its mark damaged, and no stored change set"
                                            " holds the cluster; its files are left as they are.");
    }
    if (ImageMark::MARKED == state && 0 == mLatestRecord && record >= LOWEST_LEGAL_ADDRESS) {
      TESSERA_THROW(UpdateException, "Cluster=" << mClusterCode << " image holds change-set record " << record
                                                << " that the stored change sets do not hold; its files are left"
                                                   " as they are.");
    }
    std::unique_ptr<tessera_cluster::ClusterI> cluster;
    if (ImageMark::NONE != state && ImageMark::DAMAGED != state) {
      try {
        cluster.reset(ClusterImpl::decompress(support, bytes));
      } catch (tessera_utilities::AbstractException const& e) {
        if (0 == mLatestRecord) {
          TESSERA_THROW(UpdateException, "Failed to decode cluster data. id=" << mClusterCode << ". class "
                                                                              << e.getErrorClass() << " exception. "
                                                                              << e.what());
        }
      }
    }
    mModified = false;
    std::vector<std::int64_t> records;
    if (cluster && fromTail && 0 != mLatestRecord) {
      // The chain of the head continues the tail's image.
      getRecordsAfter(0, records);
    } else if (cluster && ImageMark::MARKED == state && record != mLatestRecord && !getRecordsAfter(record, records)) {
      // An image of a stored change set that the chain found does not reach is newer than that
      // chain: the records after it were lost, and building from them would serve an older state.
      if (mrBranch.isCommittedRecord(record)) {
        TESSERA_THROW(UpdateException, "Cluster=" << mClusterCode << " image holds change-set record " << record
                                                  << " of a stored change set, which its record chain from "
                                                  << mLatestRecord << " does not reach: its stored records are "
                                                  << "damaged. Its files are left as they are.");
      }
      cluster.reset();
    } else if (cluster && ImageMark::UNMARKED == state && !fromTail && 0 != mLatestRecord) {
      // A head image without its mark may be of any earlier state: only the mark makes it current.
      cluster.reset();
    }
    if (cluster && !records.empty()) {
      applyRecords(*cluster, records);
      mModified = true;
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                  "Cluster=" << mClusterCode << " image was behind its stored change sets; brought up by "
                             << records.size() << ".");
    }
    bool const stored = cluster || 0 != mLatestRecord;
    if (!cluster) {
      // An empty cluster here would overwrite the stored change sets' data at the next save.
      cluster.reset(0 != mLatestRecord ? rebuildFromRecords() : tessera_cluster::ClusterI::make(support, mClusterCode));
      mModified = true;
    }
    mpCluster = std::move(cluster);
    mAccounted = static_cast<std::uint64_t>(mpCluster->getUsedSpace());
    mStoredBytes = stored ? mAccounted : 0;
    mrData.mSpace.add(mAccounted);
  }
  return *mpCluster;
}

bool UpdateQueue::getRecordsAfter(std::int64_t aFrom, std::vector<std::int64_t>& arRecords) const {
  arRecords.clear();
  std::size_t steps = 0;
  for (std::int64_t address = mLatestRecord; address != aFrom;) {
    if (0 == address) {
      arRecords.clear();
      return false;
    }
    if (address < 0x20000 || ++steps > (std::size_t(1) << 24)) {
      TESSERA_THROW(UpdateException, "Cluster=" << mClusterCode << " has a broken record chain at " << address << ".");
    }
    ProxyT<ClusterChangeSetRecord> record(address);
    if (mClusterCode != record->mCode) {
      TESSERA_THROW(UpdateException, "Cluster=" << mClusterCode << " has a foreign record at " << address << ".");
    }
    // Only records of stored change sets, and of commits this task has yet to save, are the
    // cluster's: one of an update that was never accepted or was withdrawn, or of a commit
    // dropped at a start, is passed over.
    if (isKeptRecord(address)) {
      arRecords.push_back(address);
    } else {
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                  "Cluster=" << mClusterCode << " record at " << address
                             << " belongs to no stored change set; left out of the cluster.");
    }
    address = record->mPrevious;
  }
  std::reverse(arRecords.begin(), arRecords.end());
  return true;
}

bool UpdateQueue::isKeptRecord(std::int64_t aAddress) const {
  return mrBranch.isCommittedRecord(aAddress) || mrData.mCommitInfo.holdsRecord(aAddress);
}

void UpdateQueue::applyRecords(tessera_cluster::ClusterI& arCluster, std::vector<std::int64_t> const& arRecords) const {
  for (std::int64_t address : arRecords) {
    ProxyT<ClusterChangeSetRecord> record(address);
    std::int64_t const changeSetId = ProxyT<ChangeSetRecord>(record->mChangeSet)->mChangeSetId;
    std::unique_ptr<tessera_cluster::ClusterChangeSetI> changeSet = ClusterChangeSetRecord::loadClusterChangeSet(record);
    ClusterImpl::applyClusterChangeSetOrThrow(arCluster, *changeSet, changeSetId, ClusterImpl::KEEP_VALUE_FILES, nullptr);
  }
}

tessera_cluster::ClusterI* UpdateQueue::rebuildFromRecords() const {
  std::vector<std::int64_t> records;
  getRecordsAfter(0, records);
  std::unique_ptr<tessera_cluster::ClusterI> cluster(mrData.mStore.loadCluster(mClusterCode, UpdateStore::TAIL_ONLY));
  if (!cluster) cluster.reset(tessera_cluster::ClusterI::make(mrData.mStore.getSupport(), mClusterCode));
  applyRecords(*cluster, records);
  TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
              "Cluster=" << mClusterCode << " had no usable data file; rebuilt from " << records.size()
                         << " stored change sets.");
  return cluster.release();
}

void UpdateQueue::updateSpace() {
  if (!mpCluster) return;
  std::uint64_t const now = static_cast<std::uint64_t>(mpCluster->getUsedSpace());
  if (now < mAccounted) {
    mrData.mSpace.release(mAccounted - now);
  } else {
    mrData.mSpace.add(now - mAccounted);
  }
  mAccounted = now;
  mModified = true;
}

void UpdateQueue::applyUpdate(ClusterTaskData& arData, UpdateEvent& arEvent, BranchImpl& arBranch) {
  signed char* const bytes = arEvent.bytes;
  std::uint32_t const size = arEvent.size;
  arEvent.bytes = nullptr;
  arEvent.size = 0;
  // A change set that does not decode to its end is dropped before it touches the cluster.
  std::unique_ptr<tessera_cluster::ClusterChangeSetI> changeSet;
  try {
    changeSet = tessera_cluster::Factory::newClusterChangeSetFromStream(bytes, size);
    tessera_cluster::ClusterChangeSetI::Operation op;
    for (changeSet->getNextOperation(op); tessera_cluster::ClusterChangeSetI::END != op.type;
         changeSet->getNextOperation(op)) {
    }
  } catch (tessera_utilities::AbstractException const& e) {
    // Updates are checked before they are queued; one that does not decode here fails its commit.
    TESSERA_THROW(UpdateException, "An update that does not decode reached cluster=" << mClusterCode << ". class "
                                                                                   << e.getErrorClass() << " exception. "
                                                                                   << e.what());
  }
  std::int64_t const changeSetId = arData.mCommitInfo.getBase() + arEvent.commitId;
  tessera_cluster::ClusterI& cluster = getCluster();
  // The record is stored before the cluster changes: an update that cannot be stored leaves the
  // cluster in memory as it was.
  mLatestRecord = arBranch.saveCCS(*changeSet, mLatestRecord);
  arData.mCommitInfo.setCommitInfo(arEvent.commitId, mClusterCode, mLatestRecord);
  std::int64_t const unsaved = arData.mCommitInfo.getNextUnsavedChangeSetId();
  mUnsaved.erase(std::remove_if(mUnsaved.begin(), mUnsaved.end(),
                                [unsaved](Unsaved const& arUpdate) { return arUpdate.mChangeSetId < unsaved; }),
                 mUnsaved.end());
  mUnsaved.push_back(Unsaved{changeSetId, mLatestRecord, arEvent.client, size, arEvent.restores});
  if (isCommitted()) mUnacceptedPayload = 0;
  mUnacceptedPayload += size;
  mLastApplied = changeSetId;
  ++mImageLag;
  ClusterImpl::applyClusterChangeSetOrThrow(cluster, *changeSet, changeSetId, ClusterImpl::WRITE_VALUE_FILES,
                                           arEvent.restores.get());
  updateSpace();
}

bool UpdateQueue::writeImage(std::string* apBuffer) {
  std::string scratch;
  std::string& image = nullptr != apBuffer ? *apBuffer : scratch;
  ClusterImpl::compress(mpCluster.get(), image);
  try {
    UpdateStore::writeCluster(mClusterCode, image, mLatestRecord);
    return true;
  } catch (std::exception const& e) {
    // The data file keeps the image it had, marked with its record: the stored change sets bring
    // it up to date whenever the cluster is loaded. The commits stay stored, and reads go on.
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                "The image of cluster=" << mClusterCode << " at record " << mLatestRecord
                                        << " could not be written; it is built from the stored change sets when "
                                           "read. "
                                        << e.what());
    return false;
  }
}

void UpdateQueue::saveCluster(ClusterTaskData& arData, std::string* apBuffer) {
  TESSERA_ASSERT(nullptr != mpCluster);
  TESSERA_ASSERT(isCommitted());
  // Not tried again before the cluster changes: a failing disk is not written in a loop.
  if (writeImage(apBuffer)) mImageLag = 0;
  mModified = false;
  arData.mResponseCache.release(mClusterCode);
}

bool UpdateQueue::saveClusterIfModified(ClusterTaskData& arData, std::string* apBuffer) {
  if (!mpCluster || !mModified || !isCommitted()) return false;
  saveCluster(arData, apBuffer);
  return true;
}

bool UpdateQueue::releaseCluster(ClusterTaskData& arData) {
  if (mpCluster && mModified && !isCommitted()) return false;
  if (mpCluster && mModified) arData.mResponseCache.release(mClusterCode);
  release();
  return true;
}

std::vector<tessera_cluster::ResourceUID> UpdateQueue::valueFilesOf(std::vector<std::int64_t> const& arRecords) const {
  std::vector<tessera_cluster::ResourceUID> resources;
  for (std::int64_t const address : arRecords) {
    std::unique_ptr<tessera_cluster::ClusterChangeSetI> const changeSet =
        ClusterChangeSetRecord::loadClusterChangeSet(ProxyT<ClusterChangeSetRecord>(address));
    tessera_cluster::ClusterChangeSetI::Operation op;
    for (changeSet->getNextOperation(op); tessera_cluster::ClusterChangeSetI::END != op.type;
         changeSet->getNextOperation(op)) {
      if (tessera_cluster::ClusterChangeSetI::MODIFY_VALUE != op.type &&
          tessera_cluster::ClusterChangeSetI::UNDO_VALUE != op.type) {
        continue;
      }
      tessera_cluster::ResourceUID const resource = mClusterCode.toRID(op.resource);
      if (std::find(resources.begin(), resources.end(), resource) == resources.end()) resources.push_back(resource);
    }
  }
  return resources;
}

std::vector<UpdateQueue::Unsaved> UpdateQueue::updatesOf(std::int64_t aChangeSetId,
                                                         std::set<std::uint32_t> const& arClients,
                                                         bool& arAny) const {
  std::vector<Unsaved> updates;
  arAny = false;
  for (Unsaved const& update : mUnsaved) {
    if (update.mChangeSetId != aChangeSetId) continue;
    updates.push_back(update);
    arAny = arAny || 0 != arClients.count(update.mClient);
  }
  return updates;
}

namespace {

ResourceNeeds sNeedsOf(std::int64_t aRecord) {
  ResourceNeeds needs;
  std::unique_ptr<tessera_cluster::ClusterChangeSetI> const changeSet =
      ClusterChangeSetRecord::loadClusterChangeSet(ProxyT<ClusterChangeSetRecord>(aRecord));
  tessera_cluster::ClusterChangeSetI::Operation op;
  for (changeSet->getNextOperation(op); tessera_cluster::ClusterChangeSetI::END != op.type;
       changeSet->getNextOperation(op)) {
    needs.add(op);
  }
  return needs;
}

}  // namespace

bool UpdateQueue::addFailing(std::set<std::uint32_t>& arClients, std::int64_t aChangeSetId) {
  bool any = false;
  std::vector<Unsaved> const updates = updatesOf(aChangeSetId, arClients, any);
  if (!any) return false;
  // Every applied update passed its check: the cluster held its creates' count less before them.
  std::vector<ResourceNeeds> needs;
  int count = getCluster().getNumberOfResources();
  for (Unsaved const& update : updates) {
    needs.push_back(sNeedsOf(update.mRecord));
    count -= needs.back().getCreates();
  }
  for (std::size_t i = 0; i < updates.size(); ++i) {
    if (0 != arClients.count(updates[i].mClient)) continue;
    if (!needs[i].check(count).empty()) {
      arClients.insert(updates[i].mClient);
      return true;
    }
    count += needs[i].getCreates();
  }
  return false;
}

std::uint32_t UpdateQueue::withdraw(std::set<std::uint32_t> const& arClients, std::int64_t aChangeSetId,
                                    std::uint32_t aIndex) {
  bool any = false;
  std::vector<Unsaved> const updates = updatesOf(aChangeSetId, arClients, any);
  if (!any) return 0;
  // The open change set's updates are the last applied; the cluster as it stood before them is
  // where the chain went on from.
  std::vector<std::int64_t> records;
  for (Unsaved const& update : updates) records.push_back(update.mRecord);
  TESSERA_ASSERT(!mUnsaved.empty() && mUnsaved.back().mRecord == records.back());
  std::int64_t const before = ProxyT<ClusterChangeSetRecord>(records.front())->mPrevious;
  std::vector<Unsaved> kept;
  std::vector<std::unique_ptr<tessera_cluster::ClusterChangeSetI>> changeSets;
  for (Unsaved const& update : updates) {
    if (0 != arClients.count(update.mClient)) {
      mUnacceptedPayload -= std::min<std::uint64_t>(mUnacceptedPayload, update.mSize);
      continue;
    }
    kept.push_back(update);
    changeSets.push_back(ClusterChangeSetRecord::loadClusterChangeSet(ProxyT<ClusterChangeSetRecord>(update.mRecord)));
  }
  std::vector<tessera_cluster::ResourceUID> const written = valueFilesOf(records);
  mrData.mCommitInfo.removeRecords(aIndex, records);
  mUnsaved.erase(mUnsaved.end() - std::ptrdiff_t(updates.size()), mUnsaved.end());
  // The change set's value files are made again by the updates that stay, from the stored values.
  for (tessera_cluster::ResourceUID const& resource : written) tessera_resource_file::Util::withdraw(resource, aChangeSetId);
  forget();
  mLatestRecord = before;
  if (!kept.empty()) {
    tessera_cluster::ClusterI& cluster = getCluster();
    for (std::size_t i = 0; i < kept.size(); ++i) {
      mLatestRecord = mrBranch.saveCCS(*changeSets[i], mLatestRecord);
      mrData.mCommitInfo.setCommitInfo(aIndex, mClusterCode, mLatestRecord);
      Unsaved update = kept[i];
      update.mRecord = mLatestRecord;
      mUnsaved.push_back(update);
      ++mImageLag;
      ClusterImpl::applyClusterChangeSetOrThrow(cluster, *changeSets[i], aChangeSetId, ClusterImpl::WRITE_VALUE_FILES,
                                                update.mRestores.get());
    }
    updateSpace();
  } else if (!mUnsaved.empty()) {
    getCluster();
    mModified = true;
  }
  // A new cluster that keeps nothing starts again, its index file written anew with its next commit.
  if (0 == mLatestRecord) mIndexFile = false;
  mLastApplied = 0;
  for (Unsaved const& update : mUnsaved) mLastApplied = std::max(mLastApplied, update.mChangeSetId);
  return static_cast<std::uint32_t>(updates.size() - kept.size());
}

void UpdateQueue::forget() {
  if (!mpCluster) return;
  mImageLag = 0;
  mModified = false;
  mrData.mSpace.release(mAccounted);
  mAccounted = 0;
  mStoredBytes = 0;
  mpCluster.reset();
}

void UpdateQueue::release() {
  if (!mpCluster) return;
  // Updates of a commit that is never saved are dropped with the cluster.
  if (mModified && isCommitted()) {
    writeImage(nullptr);
    mModified = false;
  }
  mImageLag = 0;
  mrData.mSpace.release(mAccounted);
  mAccounted = 0;
  mStoredBytes = 0;
  mpCluster.reset();
}

UEQueues::~UEQueues() { dispose(); }

UpdateQueue* UEQueues::getUpdateQueue(ClusterCode const& arCode) const {
  if (mDisposed) return nullptr;
  auto const found = mQueues.find(arCode);
  return found == mQueues.end() ? nullptr : found->second.get();
}

UpdateQueue& UEQueues::getUpdateQueueOrCreate(BranchImpl& arBranch, ClusterTaskData& arData, ClusterCode const& arCode) {
  auto const found = mQueues.find(arCode);
  if (found != mQueues.end()) return *found->second;
  if (mDisposed) TESSERA_THROW(ThrowException, "Not allowed.");
  std::unique_ptr<UpdateQueue> queue(new UpdateQueue(arBranch, arData, arCode));
  UpdateQueue& result = *queue;
  mQueues.emplace(arCode, std::move(queue));
  return result;
}

bool UEQueues::releaseCluster(ClusterTaskData& arData, ClusterCode const& arCode) {
  UpdateQueue* const queue = getUpdateQueue(arCode);
  return nullptr == queue || queue->releaseCluster(arData);
}

std::vector<IndexFiles::Data> UEQueues::getMissingIndexFiles() const {
  std::vector<IndexFiles::Data> files;
  for (auto const& entry : mQueues) {
    UpdateQueue const& queue = *entry.second;
    if (queue.needsIndexFile()) files.emplace_back(queue.getClusterCode(), queue.getLatestRecord());
  }
  return files;
}

void UEQueues::indexFilesCreated(std::vector<IndexFiles::Data> const& arFiles) {
  for (IndexFiles::Data const& file : arFiles) {
    UpdateQueue* const queue = getUpdateQueue(file.getCode());
    if (nullptr != queue && queue->getLatestRecord() == file.mLatest) queue->indexFileCreated();
  }
}

bool UEQueues::saveDirtyCluster(ClusterTaskData& arData) {
  for (auto& entry : mQueues) {
    if (entry.second->saveClusterIfModified(arData, nullptr)) return true;
  }
  return false;
}

bool UEQueues::hasDirtyCluster() const {
  for (auto const& entry : mQueues) {
    if (entry.second->isLoaded() && entry.second->isModified() && entry.second->isCommitted()) return true;
  }
  return false;
}

void UEQueues::saveClustersIfModified(ClusterTaskData& arData) {
  for (auto& entry : mQueues) entry.second->saveClusterIfModified(arData, nullptr);
}

void UEQueues::saveClustersBehind(ClusterTaskData& arData, std::uint32_t aLag) {
  for (auto& entry : mQueues) {
    if (entry.second->getImageLag() >= aLag) entry.second->saveClusterIfModified(arData, nullptr);
  }
}

void UEQueues::forgetAll(ClusterTaskData& arData) {
  for (auto& entry : mQueues) entry.second->forget();
  for (auto const& held : mHeld) arData.mUnaccepted -= held.second;
  mHeld.clear();
  mQueues.clear();
}

void UEQueues::dispose() {
  if (mDisposed) return;
  mDisposed = true;
  mHeld.clear();
  mQueues.clear();
}

std::set<std::uint32_t> UEQueues::withdraw(ClusterTaskData& arData, std::set<std::uint32_t> const& arClients) {
  std::uint32_t index = 0;
  if (!arData.mCommitInfo.getOpenEntry(index)) return {};
  std::int64_t const changeSetId = arData.mCommitInfo.getBase() + index;
  // Every client whose update no longer applies without those that go is found before anything
  // changes: its earlier updates, also of other clusters, go with it.
  std::set<std::uint32_t> clients = arClients;
  for (bool more = true; more;) {
    more = false;
    for (auto& entry : mQueues) more = entry.second->addFailing(clients, changeSetId) || more;
  }
  std::uint32_t withdrawn = 0;
  for (auto& entry : mQueues) {
    std::uint32_t const count = entry.second->withdraw(clients, changeSetId, index);
    if (0 == count) continue;
    withdrawn += count;
    arData.mResponseCache.release(entry.first);
    holdUnaccepted(arData, *entry.second);
  }
  if (0 != withdrawn) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_DEBUG, "Withdrew " << withdrawn << " updates from the open commit.");
  }
  for (std::uint32_t const client : arClients) clients.erase(client);
  return clients;
}

void UEQueues::discard(ClusterTaskData& arData, ClusterCode const& arCode, bool aKeepQueue) {
  auto const found = mQueues.find(arCode);
  if (found == mQueues.end()) return;
  found->second->forget();
  arData.mResponseCache.release(arCode);
  if (aKeepQueue || 0 != mHeld.count(found->second.get())) return;
  mQueues.erase(found);
}

void UEQueues::holdUnaccepted(ClusterTaskData& arData, UpdateQueue& arQueue) {
  std::uint64_t const now = arQueue.getUnacceptedBytes();
  auto const found = mHeld.find(&arQueue);
  std::uint64_t const before = found == mHeld.end() ? 0 : found->second;
  arData.mUnaccepted += now;
  arData.mUnaccepted -= before;
  if (0 == now) {
    if (found != mHeld.end()) mHeld.erase(found);
  } else if (found == mHeld.end()) {
    mHeld.emplace(&arQueue, now);
  } else {
    found->second = now;
  }
}

void UEQueues::releaseSaved(ClusterTaskData& arData) {
  for (auto at = mHeld.begin(); at != mHeld.end();) {
    if (0 != at->first->getUnacceptedBytes()) {
      ++at;
      continue;
    }
    arData.mUnaccepted -= at->second;
    at = mHeld.erase(at);
  }
}

}  // namespace local_management
