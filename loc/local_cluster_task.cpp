#include <algorithm>
#include <atomic>
#include <exception>
#include <sstream>

#include "com/common_cluster_util.h"
#include "com/common_exception.h"
#include "com/common_external_value.h"
#include "loc/local_assert.h"
#include "loc/local_branch_impl.h"
#include "loc/local_change_sets_guard.h"
#include "loc/local_cluster_task_data.h"
#include "loc/local_cluster_impl.h"
#include "loc/local_durable.h"
#include "loc/local_resource_needs.h"
#include "com/common_constants.h"
#include "loc/local_update_cache.h"
#include "sys/system.h"
#include "sys/system_initialization.h"

namespace local_management {

using tessera_cluster::ClusterCode;
using tessera_utilities::Constants;
using tessera_utilities::Logger;

namespace {

// How long a task inside the commit step waits for the other tasks between two looks.
constexpr unsigned long sCommitStepWaitMilliseconds = 10;

// How long a task must have taken no event before it writes modified clusters back, so that a
// stream of commits is not slowed down by an image write after each of them.
constexpr long sQuietMilliseconds = 20;

// A cluster whose image lags this many saved change sets behind is written right after a commit:
// after a stop, at most this many change sets are applied again when the cluster is loaded.
constexpr std::uint32_t sMostImageLag = 32;

std::atomic<UpdateCache::SavedHook> sSavedHook(nullptr);

long sQuietLeft(ClusterTaskData const& arData) {
  auto const quiet = std::chrono::steady_clock::now() - arData.mLastEvent;
  long const passed = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(quiet).count());
  return passed >= sQuietMilliseconds ? 0 : sQuietMilliseconds - passed;
}

}  // namespace

void UpdateCache::setSavedHook(SavedHook aHook) { sSavedHook = aHook; }

void UpdateCache::run(ClusterTaskData& arData) {
  std::ostringstream nameText;
  nameText << "ClusterTaskThread" << arData.mThreadId << "[" << system_namespace::Utility::getThreadId() << "]";
  std::string const name = nameText.str();
  system_namespace::ThreadInitializationObject thread(name);
  TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_TRACE, name << ": Started.");
  std::unique_lock<std::mutex> lock(arData.mMutex);
  if (ClusterTaskData::CREATED == arData.mState) arData.mState = ClusterTaskData::RUNNING;
  while (ClusterTaskData::RUNNING == arData.mState || ClusterTaskData::READING == arData.mState) {
    try {
      std::uint64_t const seen = arData.getWakeups();
      // Another task failed: the open commit is never stored, and reads show none of it.
      if (ClusterTaskData::RUNNING == arData.mState && mDied) keepReading(arData);
      if (ClusterTaskData::READING == arData.mState) {
        if (!serveReads(arData)) {
          lock.unlock();
          arData.waitForWakeup(seen, getTimeOutWait());
          lock.lock();
        }
        continue;
      }
      if (!hasWork(arData)) {
        unsigned long wait = getTimeOutWait();
        if (arData.mQueues.hasDirtyCluster()) wait = std::min<unsigned long>(wait, 1 + sQuietLeft(arData));
        lock.unlock();
        bool const woken = arData.waitForWakeup(seen, wait);
        lock.lock();
        // The idle timer: the quiet period before images are written back ends this way.
        if (!woken && ClusterTaskData::RUNNING == arData.mState && hasWork(arData)) {
          TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_DEBUG, name << ": Timeout with event.");
        }
        continue;
      }
      work(arData, lock);
    } catch (tessera_utilities::AbstractException const& e) {
      if (!lock.owns_lock()) lock.lock();
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                  name << ": Class " << e.getErrorClass() << " exception:\n" << e.what());
      if (ClusterTaskData::RUNNING != arData.mState || e.isFatal()) {
        taskDied(arData, e.getErrorClass(), e.what());
        readOrStop(arData);
      } else {
        TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, name << ": Trying to muddle along.");
      }
    } catch (std::exception const& e) {
      if (!lock.owns_lock()) lock.lock();
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, name << ": Died with c++ exception:\n" << e.what());
      taskDied(arData, 12, e.what());
      readOrStop(arData);
    } catch (...) {
      if (!lock.owns_lock()) lock.lock();
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, name << ": Died with unknown exception.");
      taskDied(arData, 13, "unknown exception");
      readOrStop(arData);
    }
  }
  TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_DEBUG, name << ": Finished.");
  arData.mState = ClusterTaskData::FINISHED;
  // Waiters for this task's answers look at its state when woken.
  arData.mPendingCluster.mCondition.notify_all();
  arData.mPendingCommit.mCondition.notify_all();
  arData.mPendingCheck.mCondition.notify_all();
  arData.mPendingWithdraw.mCondition.notify_all();
}

bool UpdateCache::hasWork(ClusterTaskData& arData) {
  if (ClusterTaskData::RUNNING != arData.mState) return false;
  if (!arData.mUpdates.isEmpty()) return true;
  if (arData.mCommitInfo.canCommit()) return true;
  return 0 == sQuietLeft(arData) && arData.mQueues.hasDirtyCluster();
}

void UpdateCache::work(ClusterTaskData& arData, std::unique_lock<std::mutex>& arLock) {
  while (!mDisposed && !arData.mUpdates.isEmpty() && ClusterTaskData::RUNNING == arData.mState) {
    serveUpdateEvents(arData);
    if (arData.mCommitInfo.canCommit()) commitUpdateEvents(arData, arLock);
  }
  if (ClusterTaskData::RUNNING != arData.mState) return;
  if (arData.mCommitInfo.canCommit()) commitUpdateEvents(arData, arLock);
  // Idle: write modified clusters back one at a time, looking at the queue between two saves.
  while (ClusterTaskData::RUNNING == arData.mState && (mDisposed || arData.mUpdates.isEmpty()) &&
         !arData.mCommitInfo.canCommit() && 0 == sQuietLeft(arData)) {
    if (!arData.mQueues.saveDirtyCluster(arData)) return;
  }
}

void UpdateCache::serveUpdateEvents(ClusterTaskData& arData) {
  UpdateEvent event;
  while (getUpdateEvent(arData, event)) {
    // Counted while queued; from here on the cluster counts what it holds.
    std::uint64_t const queued = queuedBytes(event.size);
    UpdateQueue* queue = nullptr;
    auto const dropEvent = [&]() {
      delete[] event.bytes;
      event.bytes = nullptr;
      arData.mUnaccepted -= queued;
      if (nullptr != queue) arData.mQueues.holdUnaccepted(arData, *queue);
      // The open commit is never stored: the value files written for it, one cut short among
      // them, must not be read as values meanwhile.
      std::int64_t const open = arData.mCommitInfo.getBase() + event.commitId;
      if (std::size_t const withdrawn = tessera_resource_file::Util::withdrawFrom(open)) {
        TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                    "Removed " << withdrawn << " value files of change set id=" << open << " and later ones.");
      }
    };
    // An update that cannot be applied and stored would leave its commit without it: the task
    // stops, and the commit and every later one are refused with this failure.
    try {
      queue = &arData.mQueues.getUpdateQueueOrCreate(mrBranch, arData, event.clusterCode);
      arData.mPrepared = false;
      queue->applyUpdate(arData, event, mrBranch);
    } catch (tessera_utilities::AbstractException const& e) {
      dropEvent();
      if (e.isFatal()) throw;
      TESSERA_THROW(UpdateException, "Failed to store the update of cluster="
                                         << event.clusterCode << " of change set id="
                                         << arData.mCommitInfo.getBase() + event.commitId << "; it is refused. class "
                                         << e.getErrorClass() << " exception. " << e.what());
    } catch (std::exception const& e) {
      dropEvent();
      TESSERA_THROW(UpdateException, "Failed to store the update of cluster="
                                         << event.clusterCode << " of change set id="
                                         << arData.mCommitInfo.getBase() + event.commitId << "; it is refused. "
                                         << e.what());
    } catch (...) {
      dropEvent();
      throw;
    }
    arData.mQueues.holdUnaccepted(arData, *queue);
    arData.mUnaccepted -= queued;
    checkSpaceAndReleaseIfHigh(arData);
  }
}

bool UpdateCache::getUpdateEvent(ClusterTaskData& arData, UpdateEvent& arEvent) {
  if (mDisposed) return false;
  if (ClusterCode::Null != arEvent.clusterCode) arData.mPriority.touch(arEvent.clusterCode);
  arEvent = UpdateEvent();
  while (arData.mUpdates.getUpdateEvent(arEvent)) {
    arData.mLastEvent = std::chrono::steady_clock::now();
    // Another task failed: the open commit is never stored, and this task only reads from here on.
    if (mDied) {
      keepReading(arData);
      serveRead(arData, arEvent);
      arEvent = UpdateEvent();
      return false;
    }
    bool owned = UpdateEvent::UPDATE == arEvent.eventType && arEvent.threadId == arData.mThreadId;
    try {
      switch (arEvent.eventType) {
        case UpdateEvent::UPDATE:
          if (arData.mCommitInfo.updateCommitEvent()) arData.mCommitInfo.beginCommitInfoEvent();
          if (arEvent.threadId == arData.mThreadId) {
            if (0 != arEvent.size && nullptr != arEvent.bytes) {
              arEvent.commitId = arData.mCommitInfo.size() - 1;
              return true;
            }
            TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "Empty update dropped. update event=" << arEvent);
          }
          break;
        case UpdateEvent::ACCEPT_COMMIT:
          TESSERA_ASSERT_NAMED(UpdateEvent::ALL_TASKS == arEvent.threadId, "-1 == arUE.threadId");
          arData.mCommitInfo.acceptCommitInfoEvent(arEvent.metadata);
          break;
        case UpdateEvent::GET_CLUSTER:
          TESSERA_ASSERT_NAMED(arData.mThreadId == arEvent.threadId, "arTaskData.mThreadId == arUE.threadId");
          servePendingGetCluster(arData, arEvent.clusterCode);
          break;
        case UpdateEvent::GET_COMMIT:
          TESSERA_ASSERT_NAMED(arData.mThreadId == arEvent.threadId, "arTaskData.mThreadId == arUE.threadId");
          servePendingGetCommit(arData, static_cast<std::uint64_t>(arEvent.metadata));
          break;
        case UpdateEvent::ACCEPT_ALL:
          TESSERA_ASSERT_NAMED(UpdateEvent::ALL_TASKS == arEvent.threadId, "-1 == arUE.threadId");
          arData.mCommitInfo.acceptCommitsInfoEvent(arEvent.metadata);
          break;
        case UpdateEvent::WITHDRAW:
          TESSERA_ASSERT_NAMED(UpdateEvent::ALL_TASKS == arEvent.threadId, "-1 == arUE.threadId");
          if (1 == arEvent.metadata) {
            arData.mCommitInfo.dropOpenEntry();
          } else {
            servePendingWithdraw(arData, arEvent);
          }
          break;
        case UpdateEvent::CHECK_APPLY:
          TESSERA_ASSERT_NAMED(arData.mThreadId == arEvent.threadId, "arTaskData.mThreadId == arUE.threadId");
          servePendingCheck(arData, arEvent);
          break;
        default:
          TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "Unknown event type dropped. update event=" << arEvent);
      }
    } catch (...) {
      if (owned) delete[] arEvent.bytes;
      arEvent.bytes = nullptr;
      throw;
    }
    if (owned) delete[] arEvent.bytes;
    arEvent.bytes = nullptr;
    arEvent.size = 0;
    if (mDisposed) return false;
    // A commit that became ready is saved before the next update is applied.
    if (arData.mCommitInfo.canCommit()) return false;
  }
  return false;
}

void UpdateCache::checkSpaceAndReleaseIfHigh(ClusterTaskData& arData) {
  if (!arData.mSpace.isHigh()) return;
  // Clusters with updates of a commit that is not saved stay: their images may not be written.
  std::vector<ClusterCode> kept;
  while (arData.mSpace.getUsed() >= arData.mSpace.getLow()) {
    ClusterCode code;
    if (!arData.mPriority.popLeastRecent(code)) {
      if (kept.empty()) {
        TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                    "UEvents::checkSpace: Space bookkeeping error. Space used even though nothing to release. tid="
                        << arData.mThreadId << " space=" << arData.mSpace.getUsed());
        arData.mSpace.release(arData.mSpace.getUsed());
      }
      break;
    }
    if (!arData.mQueues.releaseCluster(arData, code)) kept.push_back(code);
  }
  for (ClusterCode const& code : kept) arData.mPriority.touch(code);
}

void UpdateCache::commitUpdateEvents(ClusterTaskData& arData, std::unique_lock<std::mutex>& arLock) {
  if (ClusterTaskData::RUNNING != arData.mState) return;
  if (!arData.mCommitInfo.canCommit()) {
    checkSpaceAndReleaseIfHigh(arData);
    return;
  }
  // The other tasks may be waiting for this entry to be accepted everywhere.
  if (mNThreads > 1) {
    for (auto& task : mTasks) {
      if (task.get() != &arData) task->wake();
    }
  }
  try {
    // Set while the lock is held; the lock is let go only inside the step.
    struct InStep {
      std::atomic<bool>& mFlag;
      explicit InStep(std::atomic<bool>& arFlag) : mFlag(arFlag) { mFlag = true; }
      ~InStep() { mFlag = false; }
    } inStep(arData.mInCommitStep);
    // A new cluster's chain starts at its index file: it is on stable storage before the change
    // set that names the cluster is stored. Nothing later than the accept has been applied here,
    // as the task stops taking events at an accept.
    // So are the value files it wrote. The files are written and synced without the lock: reads
    // are answered meanwhile.
    if (!arData.mPrepared) {
      std::vector<IndexFiles::Data> const indexFiles = arData.mQueues.getMissingIndexFiles();
      arLock.unlock();
      for (IndexFiles::Data const& file : indexFiles) IndexFiles::create(file.getCode(), file);
      if (0 == Durable::syncValueFiles() && !indexFiles.empty()) Durable::syncFolder(Constants::CLUSTER_FOLDER_HEAD);
      arLock.lock();
      arData.mQueues.indexFilesCreated(indexFiles);
      arData.mPrepared = true;
    }
    while (ClusterTaskData::RUNNING == arData.mState && arData.mCommitInfo.canCommit()) {
      std::uint64_t const seen = arData.getWakeups();
      // A task that failed never takes this commit: none is stored from here on.
      if (mDied) {
        keepReading(arData);
        return;
      }
      // The journal writes the record of an accept before its change set may be stored.
      if (mSavesHeld.load() != 0) {
        arLock.unlock();
        arData.waitForWakeup(seen, sCommitStepWaitMilliseconds);
        arLock.lock();
        continue;
      }
      {
        // Held by the task that saves, through its sync: the others wait without their lock.
        std::unique_lock<std::mutex> commit(mCommitMutex, std::try_to_lock);
        // Every task has applied its updates of an entry, and prepared them, before it takes the
        // entry's accept.
        bool everywhere = commit.owns_lock();
        for (auto& task : mTasks) {
          everywhere = everywhere && task->mCommitInfo.canCommit() && task->mPrepared;
        }
        if (everywhere) {
          saveCommits(arData, arLock);
          break;
        }
      }
      // Another task has not reached this commit yet; it takes the same events and will.
      arLock.unlock();
      arData.waitForWakeup(seen, sCommitStepWaitMilliseconds);
      arLock.lock();
    }
    // Images are written back when the task is quiet, or now when they lag far behind; a stop
    // before that leaves images that the stored change sets bring up to date when loaded.
    if (!arData.mCommitInfo.canCommit()) arData.mQueues.saveClustersBehind(arData, sMostImageLag);
    arData.mQueues.releaseSaved(arData);
  } catch (tessera_utilities::AbstractException const& e) {
    if (!arLock.owns_lock()) arLock.lock();
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                "Internal error. Failed to wait and commit. task data=" << arData.mThreadId);
    // A commit that could not be stored stops the task: it is not answered as stored, nor is
    // any after it saved.
    if (e.isFatal()) throw;
    TESSERA_THROW(UpdateException, "Failed to save the commit of change set id="
                                       << arData.mCommitInfo.getNextUnsavedChangeSetId() << ". class "
                                       << e.getErrorClass() << " exception. " << e.what());
  }
  checkSpaceAndReleaseIfHigh(arData);
}

void UpdateCache::syncCommit(std::int64_t aChangeSetId) {
  // A change set that is not on stable storage must not count as saved, nor may any after it: the
  // task stops here, and every waiting and later request gets this failure. Its entry is in the
  // index already, and the kernel may still write it out: a restart may keep it.
  try {
    mrBranch.syncPages();
  } catch (tessera_utilities::AbstractException const& e) {
    TESSERA_THROW(UpdateException, "Failed to sync the page files; change set id="
                                       << aChangeSetId << " may or may not be kept: look for it after a restart. class "
                                       << e.getErrorClass() << " exception. " << e.what());
  } catch (std::exception const& e) {
    TESSERA_THROW(UpdateException, "Failed to sync the page files; change set id="
                                       << aChangeSetId << " may or may not be kept: look for it after a restart. "
                                       << e.what());
  }
}

void UpdateCache::saveCommits(ClusterTaskData& arData, std::unique_lock<std::mutex>& arLock) {
  std::uint32_t index = 0;
  std::int64_t value = 0;
  std::vector<std::int64_t> records;
  try {
    for (std::int64_t changeSetId = arData.mCommitInfo.getNextCommitInfo(index, value, records); 0 != changeSetId;
         changeSetId = arData.mCommitInfo.getNextCommitInfo(index, value, records)) {
      // A task that has died may have stored only part of its records of the entry.
      throwIfTaskDied();
      // Every task stored the records of the clusters it owns under the same entry.
      for (auto& task : mTasks) {
        if (task.get() == &arData) continue;
        std::vector<std::int64_t> more;
        task->mCommitInfo.getRecords(index, more);
        records.insert(records.end(), more.begin(), more.end());
      }
      if (records.empty() && 0 == value) {
        TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_DEBUG, "UpdateCache::commit: Empty commit! cs=" << changeSetId);
      }
      BranchImpl::LastRecords changed;
      std::unique_lock<std::mutex> store(mrBranch.getStoreMutex());
      std::int64_t const created = mrBranch.commitUpdate(changeSetId, value, records, changed);
      if (created != changeSetId) {
        TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                    "Created changeSetId does not match asked. task data=" << arData.mThreadId << " asked="
                                                                            << changeSetId << " created=" << created);
      }
      // The change set is kept from here on. The root's index digest follows now and then: a
      // start finds the entries after the digest whole and keeps them.
      // Reads that the commit does not change are answered meanwhile (readClusterAside); the
      // store's lock goes before the task's is taken again.
      arLock.unlock();
      syncCommit(created);
      store.unlock();
      arLock.lock();
      // Neither the digest nor an index file fails a stored commit: a start keeps the whole
      // entries after an older digest, and brings an index file forward along its cluster's chain.
      if (mDigestBehind || 0 == created % BranchImpl::DIGEST_INTERVAL) {
        try {
          mrBranch.saveChangeSets();
          mDigestBehind = false;
        } catch (std::exception const& e) {
          mDigestBehind = true;
          TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                      "Failed to save the change-set index digest after change set id=" << created
                                                                                      << "; taken again at the next "
                                                                                      << "commit. " << e.what());
        }
      }
      for (auto const& entry : changed) {
        try {
          UpdateStore::saveClusterIndexData(IndexFiles::Data(entry.first, entry.second));
        } catch (std::exception const& e) {
          TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                      "Failed to save cluster index data. cluster=" << entry.first << " ccsi=" << entry.second
                                                                    << ". " << e.what());
        }
      }
      // The saved id moves before any task learns of the save: a task that answers a wait for
      // the commit right after must find it counted as saved.
      mrBranch.getGuard().commit(created);
      Durable::report(Durable::SAVED, std::string(), created);
      if (SavedHook const hook = sSavedHook.load()) hook(created);
      for (auto& task : mTasks) {
        task->mCommitInfo.saveCommitEvent();
        if (task.get() != &arData) task->wake();
      }
    }
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "Exception during commit. task data=" << arData.mThreadId << ".");
    throw;
  }
}

void UpdateCache::servePendingGetCluster(ClusterTaskData& arData, ClusterCode const& arCode) {
  PendingSlot<ResponseBuffer const*>& slot = arData.mPendingCluster;
  if (!slot.mPending) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                "Asking cluster with pending wait off. task data=" << arData.mThreadId << " cluster=" << arCode);
    return;
  }
  ResponseBuffer const* result = nullptr;
  slot.mError.clear();
  try {
    result = readCluster(arData, arCode);
  } catch (tessera_utilities::AbstractException const& e) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                "PendingCluster::servePendingGetClusterRequest: Failed for cluster=" << arCode << ". class "
                                                                                    << e.getErrorClass()
                                                                                    << " exception. " << e.what());
    slot.mError = e.what();
  } catch (std::exception const& e) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                "PendingCluster::servePendingGetClusterRequest: Failed for cluster=" << arCode << ". " << e.what());
    slot.mError = e.what();
  }
  if (nullptr != result) result->addReader();
  slot.mResult = result;
  slot.mPending = false;
  slot.mCondition.notify_all();
}

ResponseBuffer const* UpdateCache::readCluster(ClusterTaskData& arData, ClusterCode const& arCode) {
  UpdateQueue* queue = arData.mQueues.getUpdateQueue(arCode);
  if (nullptr != queue && queue->isLoaded() && queue->isModified() && !queue->isCommitted()) {
    // Updates of an open commit are answered from memory; the data file waits for the commit.
    std::string image;
    ClusterImpl::compress(&queue->getCluster(), image);
    return arData.mResponseCache.updateClusterRawResponse(arCode, image);
  }
  // A task that only reads writes nothing: the disk may be full or failing.
  bool const writes = ClusterTaskData::RUNNING == arData.mState;
  if (nullptr != queue && writes) queue->saveClusterIfModified(arData, nullptr);
  if (ResponseBuffer const* const cached = arData.mResponseCache.getClusterRawResponse(arCode)) return cached;
  // The reply is cached; a task that only reads holds no cluster beside it.
  return readStoredCluster(arData, arCode, queue, writes, !writes);
}

ResponseBuffer const* UpdateCache::readStoredCluster(ClusterTaskData& arData, ClusterCode const& arCode,
                                                     UpdateQueue* apQueue, bool aWrite, bool aForget) {
  UpdateQueue* queue = apQueue;
  std::string bytes;
  std::int64_t record = -1;
  bool fromTail = false;
  ImageMark::State const state =
      UpdateStore::loadClusterImage(arCode, bytes, UpdateStore::HEAD_THEN_TAIL, record, fromTail);
  if (nullptr == queue && (ImageMark::NONE != state || UpdateStore::hasHeadFiles(arCode))) {
    queue = &arData.mQueues.getUpdateQueueOrCreate(mrBranch, arData, arCode);
  }
  std::int64_t const latest = nullptr != queue ? queue->getLatestRecord() : 0;
  bool const current = (ImageMark::MARKED == state && record == latest) ||
                       (ImageMark::UNMARKED == state && 0 == latest);
  if (current) return arData.mResponseCache.updateClusterRawResponse(arCode, bytes);
  if (0 == latest && ImageMark::NONE == state) return nullptr;
  // An image behind the stored change sets, cut, or missing: built from them (and written back).
  // One that cannot be built throws, and its files stay as they are.
  tessera_cluster::ClusterI& cluster = queue->getCluster();
  std::string image;
  if (!aWrite || !queue->saveClusterIfModified(arData, &image)) ClusterImpl::compress(&cluster, image);
  if (aForget) queue->forget();
  return arData.mResponseCache.updateClusterRawResponse(arCode, image);
}

bool UpdateCache::readClusterAside(ClusterTaskData& arData, ClusterCode const& arCode, ResponseBuffer const*& arReply) {
  arReply = nullptr;
  // A cluster the commit changes is read by the task once the step is over, as the read would
  // have been without the step.
  UpdateQueue* const queue = arData.mQueues.getUpdateQueue(arCode);
  if (nullptr != queue && !queue->isCommitted()) return false;
  if (nullptr != queue && queue->isLoaded() && queue->isModified()) {
    // Every update it holds is stored; its image is written back by the task later.
    std::string image;
    ClusterImpl::compress(&queue->getCluster(), image);
    arReply = arData.mResponseCache.updateClusterRawResponse(arCode, image);
    return true;
  }
  arReply = arData.mResponseCache.getClusterRawResponse(arCode);
  if (nullptr != arReply) return true;
  // Not read since the start (or let go): loaded from its image and the stored change sets here.
  // Nothing is written, and a cluster loaded only for this reply is not kept in memory.
  bool const loaded = nullptr != queue && queue->isLoaded();
  arReply = readStoredCluster(arData, arCode, queue, false, !loaded);
  return true;
}

void UpdateCache::keepReading(ClusterTaskData& arData) {
  if (ClusterTaskData::RUNNING != arData.mState) return;
  arData.mState = ClusterTaskData::READING;
  // Clusters in memory may hold updates of the commit that failed, or of later ones: reads build
  // them again from their images and the saved change sets.
  arData.mQueues.forgetAll(arData);
  arData.mResponseCache.release();
  // A change set that the index holds (its sync failed) may be kept by a restart: its value files
  // stay, unread. Those of later ones are never stored.
  std::int64_t next = mrBranch.getGuard().getNextSavedChangeSetId();
  if (mrBranch.getGuard().getChangeSetPtr(next).getIndex() >= LOWEST_LEGAL_ADDRESS) {
    tessera_resource_file::Util::hideFrom(next);
    ++next;
  }
  if (std::size_t const withdrawn = tessera_resource_file::Util::withdrawFrom(next)) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                "Removed " << withdrawn << " value files of change set id=" << next << " and later ones.");
  }
  TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
              "ClusterTaskThread" << arData.mThreadId << " answers reads of the saved change sets only; updates are "
                                  << "refused until a restart.");
}

void UpdateCache::readOrStop(ClusterTaskData& arData) {
  // A task that fails while it only reads, or at the stop, ends.
  if (ClusterTaskData::RUNNING != arData.mState) {
    arData.mState = ClusterTaskData::STOPPING;
    return;
  }
  try {
    keepReading(arData);
  } catch (std::exception const& e) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                "ClusterTaskThread" << arData.mThreadId << " cannot go on reading: " << e.what());
    arData.mState = ClusterTaskData::STOPPING;
  }
}

bool UpdateCache::serveReads(ClusterTaskData& arData) {
  bool served = false;
  UpdateEvent event;
  while (!mDisposed && ClusterTaskData::READING == arData.mState && arData.mUpdates.getUpdateEvent(event)) {
    served = true;
    serveRead(arData, event);
    event = UpdateEvent();
  }
  return served;
}

void UpdateCache::serveRead(ClusterTaskData& arData, UpdateEvent& arEvent) {
  switch (arEvent.eventType) {
    case UpdateEvent::UPDATE:
      // Queued before the failure: never applied.
      if (arEvent.threadId == arData.mThreadId) {
        delete[] arEvent.bytes;
        arData.mUnaccepted -= queuedBytes(arEvent.size);
      }
      arEvent.bytes = nullptr;
      break;
    case UpdateEvent::GET_CLUSTER:
      servePendingGetCluster(arData, arEvent.clusterCode);
      break;
    case UpdateEvent::GET_COMMIT:
      servePendingGetCommit(arData, static_cast<std::uint64_t>(arEvent.metadata));
      break;
    case UpdateEvent::CHECK_APPLY:
      arData.mPendingCheck.mError = "updates are refused until a restart. " + getFatalError();
      arData.mPendingCheck.mResult = false;
      arData.mPendingCheck.mPending = false;
      arData.mPendingCheck.mCondition.notify_all();
      break;
    default:
      // Accepts and withdrawals change nothing: no commit is stored any more.
      break;
  }
}

void UpdateCache::servePendingCheck(ClusterTaskData& arData, UpdateEvent const& arEvent) {
  PendingSlot<int>& slot = arData.mPendingCheck;
  std::string fault;
  int count = -1;
  bool const known = nullptr != arData.mQueues.getUpdateQueue(arEvent.clusterCode);
  try {
    UpdateQueue& queue = arData.mQueues.getUpdateQueueOrCreate(mrBranch, arData, arEvent.clusterCode);
    bool const loaded = queue.isLoaded();
    count = queue.getCluster().getNumberOfResources();
    fault = arEvent.needs->check(count);
    // A cluster that a refused update brought into memory goes again, unwritten.
    if (!fault.empty() && !loaded) arData.mQueues.discard(arData, arEvent.clusterCode, known);
  } catch (tessera_utilities::AbstractException const& e) {
    std::ostringstream text;
    text << "the cluster cannot be read. class " << e.getErrorClass() << " exception. " << e.what();
    fault = text.str();
    count = -1;
  } catch (std::exception const& e) {
    fault = std::string("the cluster cannot be read. ") + e.what();
    count = -1;
  }
  slot.mError = fault;
  slot.mResult = count;
  slot.mPending = false;
  slot.mCondition.notify_all();
}

void UpdateCache::servePendingWithdraw(ClusterTaskData& arData, UpdateEvent const& arEvent) {
  PendingSlot<std::set<std::uint32_t>>& slot = arData.mPendingWithdraw;
  std::string failure;
  try {
    slot.mResult = arData.mQueues.withdraw(arData, *arEvent.clients);
  } catch (tessera_utilities::AbstractException const& e) {
    std::ostringstream text;
    text << "class " << e.getErrorClass() << " exception. " << e.what();
    failure = text.str();
  } catch (std::exception const& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception.";
  }
  if (!failure.empty()) {
    // The updates that stay were applied again in part: the open commit is refused as one whose
    // update cannot be stored, and this task only reads from here on. The failure is known
    // before the withdrawal is answered, so that no later accept of the commit is taken.
    std::int64_t open = 0;
    std::uint32_t index = 0;
    if (arData.mCommitInfo.getOpenEntry(index)) open = arData.mCommitInfo.getBase() + index;
    std::ostringstream text;
    text << "Failed to apply again the updates that stay in change set id=" << open
         << " once others were withdrawn; it is refused. " << failure;
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "ClusterTaskThread" << arData.mThreadId << ": " << text.str());
    taskDied(arData, tessera_utilities::UpdateException::ERROR_CLASS, text.str());
    slot.mError = text.str();
    readOrStop(arData);
  }
  slot.mPending = false;
  slot.mCondition.notify_all();
}

void UpdateCache::servePendingGetCommit(ClusterTaskData& arData, std::uint64_t aTicket) {
  PendingSlot<std::int64_t>& slot = arData.mPendingCommit;
  if (!slot.mPending) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "Asking commit with pending wait off. task data=" << arData.mThreadId);
  }
  slot.mResult = arData.mCommitInfo.getLastStartedChangeSetId();
  arData.mCommitServed = std::max(arData.mCommitServed, aTicket);
  slot.mPending = arData.mCommitServed < arData.mCommitAsked;
  slot.mCondition.notify_all();
}

}  // namespace local_management
