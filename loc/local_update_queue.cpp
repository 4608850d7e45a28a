#include "loc/local_update_queue.h"

#include "com/common_cluster_change_set.h"
#include "com/common_cluster_util.h"
#include "com/common_exception.h"
#include "loc/local_branch_impl.h"
#include "loc/local_cluster_impl.h"
#include "loc/local_cluster_task_data.h"

namespace local_management {

using tessera_cluster::ClusterCode;
using tessera_utilities::Logger;

UpdateQueue::UpdateQueue(UpdateStore& arStore, Space& arSpace, std::uint32_t aTaskIndex, ClusterCode const& arCode)
    : mrStore(arStore), mrSpace(arSpace), mTaskIndex(aTaskIndex), mClusterCode(arCode), mLatestRecord(0) {
  TESSERA_ASSERT(ClusterCode::Null != mClusterCode);
  mLatestRecord = UpdateStore::loadUpdateData(mClusterCode);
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

tessera_cluster::ClusterI& UpdateQueue::getCluster() {
  if (!mpCluster) {
    mpCluster.reset(mrStore.loadCluster(mClusterCode, UpdateStore::HEAD_THEN_TAIL));
    mModified = false;
    if (!mpCluster) {
      mpCluster.reset(tessera_cluster::ClusterI::make(mrStore.getSupport(), mClusterCode));
      mModified = true;
    }
    mAccounted = static_cast<std::uint64_t>(mpCluster->getUsedSpace());
    mrSpace.add(mAccounted);
  }
  return *mpCluster;
}

void UpdateQueue::updateSpace() {
  if (!mpCluster) return;
  std::uint64_t const now = static_cast<std::uint64_t>(mpCluster->getUsedSpace());
  if (now < mAccounted) {
    mrSpace.release(mAccounted - now);
  } else {
    mrSpace.add(now - mAccounted);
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
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                "Dropped update that does not decode. cluster=" << mClusterCode << " class " << e.getErrorClass()
                                                                << " exception. " << e.what());
    return;
  }
  std::int64_t const changeSetId = arData.mCommitInfo.getBase() + arEvent.commitId;
  tessera_cluster::ClusterI& cluster = getCluster();
  ClusterImpl::applyClusterChangeSet(cluster, *changeSet, changeSetId, nullptr);
  mLatestRecord = arBranch.saveCCS(*changeSet, mLatestRecord);
  arData.mCommitInfo.setCommitInfo(arEvent.commitId, mClusterCode, mLatestRecord);
  updateSpace();
}

void UpdateQueue::saveCluster(ClusterTaskData& arData, std::string* apBuffer) {
  TESSERA_ASSERT(nullptr != mpCluster);
  UpdateStore::saveCluster(mpCluster.get(), apBuffer);
  mModified = false;
  arData.mResponseCache.release(mClusterCode);
}

bool UpdateQueue::saveClusterIfModified(ClusterTaskData& arData, std::string* apBuffer) {
  if (!mpCluster || !mModified) return false;
  saveCluster(arData, apBuffer);
  return true;
}

void UpdateQueue::releaseCluster(ClusterTaskData& arData) {
  if (mpCluster && mModified) arData.mResponseCache.release(mClusterCode);
  release();
}

void UpdateQueue::release() {
  if (!mpCluster) return;
  if (mModified) {
    UpdateStore::saveCluster(mpCluster.get(), nullptr);
    mModified = false;
  }
  mrSpace.release(mAccounted);
  mAccounted = 0;
  mpCluster.reset();
}

UEQueues::~UEQueues() { dispose(); }

UpdateQueue* UEQueues::getUpdateQueue(ClusterCode const& arCode) const {
  if (mDisposed) return nullptr;
  auto const found = mQueues.find(arCode);
  return found == mQueues.end() ? nullptr : found->second.get();
}

UpdateQueue& UEQueues::getUpdateQueueOrCreate(UpdateStore& arStore, Space& arSpace, std::uint32_t aTaskIndex,
                                              ClusterCode const& arCode) {
  auto const found = mQueues.find(arCode);
  if (found != mQueues.end()) return *found->second;
  if (mDisposed) TESSERA_THROW(ThrowException, "Not allowed.");
  std::unique_ptr<UpdateQueue> queue(new UpdateQueue(arStore, arSpace, aTaskIndex, arCode));
  UpdateQueue& result = *queue;
  mQueues.emplace(arCode, std::move(queue));
  return result;
}

void UEQueues::releaseCluster(ClusterTaskData& arData, ClusterCode const& arCode) {
  if (UpdateQueue* const queue = getUpdateQueue(arCode)) queue->releaseCluster(arData);
}

bool UEQueues::saveDirtyCluster(ClusterTaskData& arData) {
  for (auto& entry : mQueues) {
    if (entry.second->saveClusterIfModified(arData, nullptr)) return true;
  }
  return false;
}

bool UEQueues::hasDirtyCluster() const {
  for (auto const& entry : mQueues) {
    if (entry.second->isLoaded() && entry.second->isModified()) return true;
  }
  return false;
}

void UEQueues::saveClustersIfModified(ClusterTaskData& arData) {
  for (auto& entry : mQueues) entry.second->saveClusterIfModified(arData, nullptr);
}

void UEQueues::dispose() {
  if (mDisposed) return;
  mDisposed = true;
  mQueues.clear();
}

}  // namespace local_management
