/*
 * Hands cluster updates to a fixed set of task threads and brings their answers back to the
 * callers. A cluster belongs to one task, chosen by its hash; an update is checked first, then
 * queued under mQueueMutex to all tasks, and the accept that closes the commit follows the same
 * way, so the tasks get both in the same order. A caller that needs an answer sets a slot under
 * the task's mMutex, queues a request and waits on the slot's condition variable. The first fatal
 * error stays and refuses later updates. At stop, threads are joined before queues are disposed.
 */
#include "loc/local_update_cache.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <utility>

#include "com/common_cluster_change_set.h"
#include "com/common_cluster_util.h"
#include "com/common_constants.h"
#include "com/common_exception.h"
#include "com/common_external_value.h"
#include "com/common_file_util.h"
#include "com/common_value_limit.h"
#include "loc/local_branch_impl.h"
#include "loc/local_change_sets_guard.h"
#include "loc/local_cluster_impl.h"
#include "loc/local_cluster_task_data.h"
#include "loc/local_pending_wait.h"
#include "loc/local_resource_needs.h"
#include "loc/local_stored_bytes.h"
#include "ses/session_accept_commit_event.h"
#include "ses/session_update_cluster_event.h"
#include "sys/system.h"

namespace local_management {

using tessera_cluster::ClusterCode;
using tessera_utilities::Logger;

namespace {

// In milliseconds. Running out of it does not fail a request: the waiting loops log it and wait
// again, and askTransaction logs it and goes on.
std::atomic<unsigned long> sTimeOutWait(tessera_utilities::Constants::TIME_OUT_WAIT * 1000ul);
// Bytes for each task, not for all together; 0 lets the constructor derive the limit from the
// machine's memory. It is read while a cache is built, so a later change does not reach a cache
// that exists.
std::atomic<std::uint64_t> sMemoryLimit(0);
std::atomic<std::uint64_t> sUnacceptedLimit(UpdateCache::UNACCEPTED_LIMIT);

// Guards the handler, which all caches of the process share. taskDied copies it under this mutex
// and calls the copy after release, so a handler that has just been replaced may still be called
// once.
std::mutex sHandlerMutex;
UpdateCache::FatalErrorHandler sFatalHandler;

// Sets the slot waiting for the task's answer to a new request, with neither result nor error
// yet; the caller holds the task's mutex.
template <class RESULT>
void awaitAnswer(PendingSlot<RESULT>& arSlot) {
  arSlot.mPending = true;
  arSlot.mResult = RESULT{};
  arSlot.mError.clear();
}

// A request to the task about the cluster.
UpdateEvent taskRequest(UpdateEvent::Type aType, ClusterTaskData const& arTask, ClusterCode const& arCode) {
  UpdateEvent event;
  event.eventType = aType;
  event.clusterCode = arCode;
  event.threadId = arTask.mThreadId;
  return event;
}

}  // namespace

void UpdateCache::setTimeOutWait(unsigned long aMilliseconds) { sTimeOutWait = aMilliseconds; }

unsigned long UpdateCache::getTimeOutWait() { return sTimeOutWait.load(); }

void UpdateCache::setMemoryLimit(std::uint64_t aBytes) { sMemoryLimit = aBytes; }

void UpdateCache::setUnacceptedLimit(std::uint64_t aBytes) { sUnacceptedLimit = aBytes; }

std::uint64_t UpdateCache::getUnacceptedLimit() { return sUnacceptedLimit.load(); }

// The counters are read one after the other without a common lock, so the sum is a momentary
// figure while tasks run and updates arrive.
std::uint64_t UpdateCache::getUnacceptedBytes() const {
  std::uint64_t bytes = 0;
  for (auto const& task : mTasks) bytes += task->mUnaccepted.load();
  return bytes;
}

// The charge for an update in memory rather than its plain size: the payload times a factor plus a
// fixed part, so even an update of size 0 costs CLUSTER_OVERHEAD.
std::uint64_t UpdateCache::queuedBytes(std::uint32_t aSize) {
  return UpdateQueue::PAYLOAD_FACTOR * aSize + UpdateQueue::CLUSTER_OVERHEAD;
}

// The event goes to all tasks but its bytes are charged to the owner alone, so threadId must be
// set before the call. The charge comes first: the owner cannot meet an update whose bytes are not
// counted yet.
void UpdateCache::addUpdate(UpdateEvent const& arEvent) {
  mTasks[arEvent.threadId]->mUnaccepted += queuedBytes(arEvent.size);
  addUpdateEvent4All(arEvent);
}

void UpdateCache::setFatalErrorHandler(FatalErrorHandler aHandler) {
  std::lock_guard<std::mutex> lock(sHandlerMutex);
  sFatalHandler = std::move(aHandler);
}

UpdateCache::UpdateCache(BranchImpl& arBranch, std::int64_t aBase, std::uint32_t aTaskCount)
    : mrBranch(arBranch), mLimits(arBranch.getPage().getManagerInfo()) {
  using system_namespace::Utility;
  // A count of 0 asks for one task per processor. getOwner divides by this number, so it must not
  // be 0 and must stay the same while the cache lives, or a cluster would change its owner.
  mNThreads = 0 != aTaskCount ? aTaskCount : static_cast<std::uint32_t>(Utility::getNProcessors());
  TESSERA_ASSERT(0 != mNThreads);
  std::uint64_t const memory = std::min(Utility::getVirtualMemory(), Utility::getPyhysicalMemory());
  // A derived limit is a quarter of the memory, shared among the tasks and then halved. With 16
  // GiB and 8 tasks: 4 GiB, then 512 MiB, then 256 MiB for each task. A limit that was set is
  // taken as it is, without division.
  std::uint64_t const limit = 0 != sMemoryLimit ? sMemoryLimit.load() : ((memory / 4) / mNThreads) / 2;
  for (std::uint32_t i = 0; i < mNThreads; ++i) {
    mTasks.emplace_back(new ClusterTaskData(i, aBase, limit, mrBranch.getSupport()));
  }
  // Threads start in a second loop, once mTasks is complete, because code such as taskDied walks
  // the whole vector and must not meet it while it still grows.
  for (auto& task : mTasks) {
    ClusterTaskData* const data = task.get();
    data->mThread = std::thread([this, data] { run(*data); });
  }
}

UpdateCache::~UpdateCache() {
  // Nothing may escape from a destructor, hence the catch of everything. mDisposed is set first so
  // that no new event is queued while the threads stop. After cleanup, disposeTasks returns at
  // once because the threads are already joined.
  try {
    mDisposed = true;
    disposeTasks();
  } catch (...) {
  }
  for (auto& task : mTasks) {
    task->mUpdates.dispose(task->mThreadId);
    task->mQueues.dispose();
  }
}

std::uint32_t UpdateCache::getOwner(ClusterCode const& arCode) const {
  // The cast to unsigned keeps the index in range for a negative hash code: -1 becomes 4294967295,
  // which with 8 tasks gives task 7.
  return static_cast<std::uint32_t>(arCode.getHashCode()) % mNThreads;
}

std::string UpdateCache::getFatalError() const {
  std::lock_guard<std::mutex> lock(mFatalMutex);
  return mFatalError;
}

// Records the failure, ends the waits that hang on the tasks and calls the handler last, with no
// lock of this class held here. When several tasks die, mFatalError keeps the first text, while
// the handler is told of each one.
void UpdateCache::taskDied(ClusterTaskData& arData, int aErrorClass, std::string const& arMessage) {
  std::ostringstream text;
  text << "ClusterTaskThread" << arData.mThreadId << " stopped: class " << aErrorClass << " exception. " << arMessage;
  {
    std::lock_guard<std::mutex> lock(mFatalMutex);
    if (mFatalError.empty()) mFatalError = text.str();
    mDied = true;
  }
  FatalErrorHandler handler;
  {
    std::lock_guard<std::mutex> lock(sHandlerMutex);
    handler = sFatalHandler;
  }
  // Nothing that waits for the tasks may wait for this one.
  for (auto& task : mTasks) {
    task->mCommitInfo.stopWaits();
    task->mPendingCommit.mCondition.notify_all();
  }
  if (handler) handler(aErrorClass, text.str());
}

// Copies the state under mFatalMutex and throws after its release. Methods that wait call it again
// after the wait, since a task's death also ends waits and would otherwise pass for an answer.
void UpdateCache::throwIfTaskDied() const {
  std::string fatal;
  bool outside = false;
  {
    std::lock_guard<std::mutex> lock(mFatalMutex);
    fatal = mFatalError;
    outside = mRefusedFromOutside;
  }
  if (fatal.empty()) return;
  if (outside) TESSERA_THROW(UpdateException, "Updates are refused until a restart. " << fatal);
  TESSERA_THROW(UpdateException, "Updates are refused because a cluster task has died. " << fatal);
}

void UpdateCache::holdSaves() { ++mSavesHeld; }

void UpdateCache::releaseSaves() {
  // Holds are counted, so each holdSaves needs its own release. With two holds, the first release
  // leaves 1 and returns; the second reaches 0 and wakes the tasks, which may have saves to catch
  // up on.
  if (--mSavesHeld != 0) return;
  for (auto& task : mTasks) task->wake();
}

void UpdateCache::refuseUpdates(std::string const& arReason) {
  {
    std::lock_guard<std::mutex> lock(mFatalMutex);
    // The first reason stands: after a task's death or an earlier refusal nothing is changed,
    // logged or woken again.
    if (!mFatalError.empty()) return;
    mFatalError = arReason;
    mRefusedFromOutside = true;
    mDied = true;
  }
  TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "The store keeps no more updates until a restart. " << arReason);
  // Nothing that waits for the tasks may wait any longer; each task drops the open commit.
  for (auto& task : mTasks) {
    task->mCommitInfo.stopWaits();
    task->mPendingCommit.mCondition.notify_all();
    task->wake();
  }
}

// Callers that need updates and accepts in one order for all tasks hold mQueueMutex across the
// call. After disposal the event is dropped without an error.
void UpdateCache::addUpdateEvent4All(UpdateEvent const& arEvent) {
  if (mDisposed) return;
  for (auto& task : mTasks) {
    task->mUpdates.addUpdateEvent(arEvent);
    task->wake();
  }
}

// Requests come here with the task's mMutex already held by the caller, as in checkApplies.
// Neither addUpdateEvent nor wake may therefore lock that mutex, which is not recursive.
void UpdateCache::addUpdateEventByThreadId(std::uint32_t aThreadId, UpdateEvent const& arEvent) {
  TESSERA_ASSERT(aThreadId < mNThreads);
  if (mDisposed) return;
  mTasks[aThreadId]->mUpdates.addUpdateEvent(arEvent);
  mTasks[aThreadId]->wake();
}

void UpdateCache::updateCommit(tessera_session::UpdateClusterEvent const& arEvent, std::uint32_t aClient) {
  std::vector<signed char> const& bytes = arEvent.getChangeSet();
  TESSERA_ASSERT(bytes.size() <= 0xFFFFFFFFu);
  std::uint64_t const size = queuedBytes(static_cast<std::uint32_t>(bytes.size()));
  std::uint64_t const limit = getUnacceptedLimit();
  std::uint64_t held = getUnacceptedBytes();
  // Before it refuses, it tries to free room: it waits for the accepted commits and lets each task
  // release what is saved. With a limit of 1000, 900 held and 200 new, 1100 is too much; if the
  // release brings the held bytes down to 300, the update passes with 500.
  if (held + size > limit && !mDisposed) {
    // Commits accepted before may still be on their way to being saved.
    wait4PendingCommits();
    for (auto& task : mTasks) {
      std::lock_guard<std::mutex> lock(task->mMutex);
      task->mQueues.releaseSaved(*task);
    }
    held = getUnacceptedBytes();
  }
  if (held + size > limit) {
    TESSERA_THROW(UpdateException, "Update refused: updates not yet accepted hold " << held << " bytes, the limit is "
                                       << limit << " bytes. Accept or cancel the pending updates first.");
  }
  updateCommit(bytes.data(), static_cast<std::uint32_t>(bytes.size()), arEvent.getReceiveStamp(), aClient);
}

// All checks that can refuse the update come before the first change to the counters, so a refused
// update leaves nothing queued. The parse and the limits on its content need no queue state and
// run before the lock is taken.
void UpdateCache::updateCommit(signed char const* apBytes, std::uint32_t aSize, std::uint64_t aStamp,
                               std::uint32_t aClient) {
  throwIfTaskDied();
  ClusterCode code;
  unsigned int const version = tessera_cluster::ClusterChangeSet::parseHeader(
      aSize, reinterpret_cast<char const*>(apBytes), code, nullptr);
  std::shared_ptr<ResourceNeeds> needs = std::make_shared<ResourceNeeds>();
  std::vector<tessera_cluster::ResourceUID> const undone = mLimits.checkUpdate(apBytes, aSize, code, needs.get());
  // Held until the event is queued, so that no other update or accept comes between the checks and
  // the queuing. Otherwise two updates could each pass against the same count of open updates or
  // resources.
  std::lock_guard<std::mutex> queue(mQueueMutex);
  // What cannot be stored is refused here, before it changes anything.
  mLimits.checkCount(mOpenUpdates + 1);
  refuseUnlessApplies(code, needs);
  // Undo-value operations (version 2 only) take their values now, in request order, whatever
  // undos are asked before the task applies them; an update that lacks one is refused whole.
  std::shared_ptr<UndoRestores const> restores;
  // Stands after the other checks because take uses the restore points up: an update refused for
  // another reason leaves them in place for the client's next try.
  if (2 == version && !undone.empty()) restores = mRestorePoints.take(aClient, undone);
  if (mDisposed) return;
  UpdateEvent event;
  event.client = aClient;
  event.restores = restores;
  event.stamp = aStamp;
  event.size = aSize;
  // The tasks read the bytes after this call has returned, when the caller's buffer may be gone,
  // so the event carries a copy from new[] that is not freed here.
  event.bytes = new signed char[aSize];
  std::memcpy(event.bytes, apBytes, aSize);
  event.clusterCode = code;
  event.blockType = 2 == version ? 1 : 0;
  event.eventType = UpdateEvent::UPDATE;
  event.threadId = getOwner(code);
  ++mOpenUpdates;
  // Counted per client so that withdraw can tell who has open updates and can work out the total
  // again from the clients that remain.
  ++mOpenByClient[aClient];
  countQueued(code, *needs);
  addUpdate(event);
}

namespace {

// One cluster change set of a dump, cut into the stream forms of its blocks.
struct DumpedUpdate {
  ClusterCode mCode;
  unsigned int mVersion = 0;
  // Each stream is the change set's header followed by the bytes of one block, without the block's
  // length field. checkUpdate can so read it in the way it reads a client's update.
  std::vector<std::vector<signed char>> mStreams;
};

}  // namespace

void UpdateCache::updateCommit(char const* apData, std::uint32_t aSize, ClusterCode const& arExpected) {
  if (0 == aSize) return;
  TESSERA_ASSERT(0 != apData);
  throwIfTaskDied();
  std::vector<signed char> const data = unpackStoredBytes(apData, aSize);
  ClusterCode code;
  unsigned int headerSize = 0;
  tessera_cluster::ClusterChangeSet::parseHeader(static_cast<unsigned int>(data.size()),
                                                 reinterpret_cast<char const*>(data.data()), code, &headerSize);
  // A null expected code accepts whichever cluster the data names. Otherwise the mismatch is found
  // before anything is queued.
  if (ClusterCode::Null != arExpected && arExpected != code) {
    TESSERA_THROW(UpdateException, "Cluster code mismatch. Expected=" << arExpected << " got=" << code);
  }
  // Passes the stored bytes on as they came, because updateCommits unpacks them itself.
  updateCommits(std::vector<std::vector<char>>{std::vector<char>(apData, apData + aSize)});
}

// Works in two passes: the first unpacks, cuts and checks all change sets without the queue lock,
// the second queues them under it. A fault in the last change set thus refuses the whole call.
// Empty entries are skipped.
void UpdateCache::updateCommits(std::vector<std::vector<char>> const& arStored) {
  throwIfTaskDied();
  std::vector<DumpedUpdate> updates;
  // The needs of each cluster, over its parts in their order.
  std::vector<std::pair<ClusterCode, std::shared_ptr<ResourceNeeds>>> needs;
  std::size_t blocks = 0;
  for (std::vector<char> const& stored : arStored) {
    if (stored.empty()) continue;
    std::vector<signed char> const data = unpackStoredBytes(stored.data(), static_cast<std::uint32_t>(stored.size()));
    DumpedUpdate update;
    unsigned int headerSize = 0;
    update.mVersion = tessera_cluster::ClusterChangeSet::parseHeader(
        static_cast<unsigned int>(data.size()), reinterpret_cast<char const*>(data.data()), update.mCode, &headerSize);
    // Change sets of the same cluster share one ResourceNeeds, so that a later part is judged
    // together with what the earlier parts of this call do to the resources.
    auto found = std::find_if(needs.begin(), needs.end(), [&update](auto const& entry) {
      return entry.first == update.mCode;
    });
    if (found == needs.end()) {
      needs.emplace_back(update.mCode, std::make_shared<ResourceNeeds>());
      found = needs.end() - 1;
    }
    // Every block is checked before any is queued: a change set that cannot be stored is refused whole.
    std::size_t at = headerSize;
    // Blocks follow the header, each behind a length of 4 bytes; a length of 0 or fewer than 4
    // remaining bytes ends them. With a header of 20 bytes and 128 in all, a length of 100 is read
    // at 20, the block runs from 24 to 124 and makes a stream of 120 bytes, and a 0 at 124 ends
    // the loop.
    while (at + 4 <= data.size()) {
      std::uint32_t length = 0;
      std::memcpy(&length, data.data() + at, 4);
      at += 4;
      if (0 == length) break;
      // Keeps a wrong length from reaching past the data. The subtraction cannot wrap, since the
      // loop condition has shown that the 4 length bytes fit.
      TESSERA_ASSERT(length <= data.size() - at);
      std::vector<signed char> stream(data.begin(), data.begin() + headerSize);
      stream.insert(stream.end(), data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + length));
      mLimits.checkUpdate(stream.data(), static_cast<std::uint32_t>(stream.size()), update.mCode, found->second.get());
      update.mStreams.push_back(std::move(stream));
      at += length;
    }
    blocks += update.mStreams.size();
    updates.push_back(std::move(update));
  }
  std::lock_guard<std::mutex> queue(mQueueMutex);
  mLimits.checkCount(mOpenUpdates + blocks);
  for (auto const& entry : needs) refuseUnlessApplies(entry.first, entry.second);
  if (mDisposed) return;
  mOpenUpdates += blocks;
  // Stored change sets have no requesting session, so their blocks are counted under client 0, one
  // for each block as each becomes an event of its own.
  mOpenByClient[0] += blocks;
  for (auto const& entry : needs) countQueued(entry.first, *entry.second);
  for (DumpedUpdate const& update : updates) {
    // One stamp for the whole change set: its blocks are separate events but carry the same stamp,
    // while the next change set gets a higher one.
    std::uint64_t const stamp = ++mStamp;
    for (std::vector<signed char> const& stream : update.mStreams) {
      if (mDisposed) return;
      UpdateEvent event;
      event.stamp = stamp;
      event.size = static_cast<std::uint32_t>(stream.size());
      event.bytes = new signed char[event.size];
      std::memcpy(event.bytes, stream.data(), event.size);
      event.clusterCode = update.mCode;
      event.blockType = 2 == update.mVersion ? 1 : 0;
      event.threadId = getOwner(update.mCode);
      addUpdate(event);
    }
  }
}

// The caller holds mQueueMutex, which guards mResourceCounts. A fault found in the needs
// themselves decides first, then a known resource count; the owner task is asked, and waited for,
// when the count is not known.
void UpdateCache::refuseUnlessApplies(ClusterCode const& arCode, std::shared_ptr<ResourceNeeds const> aNeeds) {
  std::string fault = aNeeds->getFault();
  if (fault.empty()) {
    auto const known = mResourceCounts.find(arCode);
    if (known != mResourceCounts.end()) {
      fault = aNeeds->check(known->second);
    } else {
      int count = -1;
      fault = checkApplies(arCode, aNeeds, count);
      // A count below 0 means that the task gave none, and it is not remembered.
      if (count >= 0) {
        // Emptying the whole map keeps its size bounded and costs no more than asking the tasks
        // again.
        if (mResourceCounts.size() >= MOST_COUNTS) mResourceCounts.clear();
        mResourceCounts.emplace(arCode, count);
      }
    }
  }
  if (fault.empty()) return;
  TESSERA_THROW(UpdateNotAppliedException, "Update refused: the change set of cluster="
                                               << arCode << " does not apply: " << fault
                                               << ". Nothing of it is stored.");
}

// Keeps the remembered count in step with updates that are queued but not yet applied: with 5
// resources known and 2 creates queued, the next update is checked against 7. A cluster without a
// known count is left out, and its next update asks the task.
void UpdateCache::countQueued(ClusterCode const& arCode, ResourceNeeds const& arNeeds) {
  auto const known = mResourceCounts.find(arCode);
  if (known != mResourceCounts.end()) known->second += arNeeds.getCreates();
}

// Waits until the task clears mPending, and returns with arLock held so that the caller can read
// the slot. A timeout is logged with aWhere and the wait goes on; death, end or disposal gives up
// with an exception, whose text is the recorded fatal error or else aStopped.
template <class RESULT, class Stopped, class Where>
void UpdateCache::awaitTaskAnswer(PendingSlot<RESULT>& arSlot, ClusterTaskData& arTask,
                                  std::unique_lock<std::mutex>& arLock, Stopped aStopped, Where aWhere) {
  // getFatalError locks mFatalMutex while the task's mMutex is held. The reverse order, a task's
  // mutex taken under mFatalMutex, could deadlock, which is why taskDied and refuseUpdates release
  // it before they turn to the tasks.
  auto const died = [this, &arTask] {
    return !getFatalError().empty() || ClusterTaskData::FINISHED == arTask.mState || mDisposed;
  };
  auto const answered = [&arSlot] { return !arSlot.mPending; };
  while (arSlot.mPending) {
    if (died()) {
      arSlot.mPending = false;
      arLock.unlock();
      throwIfTaskDied();
      TESSERA_THROW(UpdateException, aStopped());
    }
    if (!waitPendingUnlessDied(arSlot.mCondition, arLock, getTimeOutWait(), answered, died)) {
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, aWhere());
    }
  }
}

// The task has one slot for this answer, so requests must come one at a time; callers ensure it by
// holding mQueueMutex. The request is queued behind the updates already sent to the task. An empty
// text means no fault, and arCount stays -1 when the cache is disposed.
std::string UpdateCache::checkApplies(ClusterCode const& arCode, std::shared_ptr<ResourceNeeds const> aNeeds,
                                      int& arCount) {
  arCount = -1;
  if (mDisposed) return std::string();
  ClusterTaskData& task = *mTasks[getOwner(arCode)];
  PendingSlot<int>& slot = task.mPendingCheck;
  std::unique_lock<std::mutex> lock(task.mMutex);
  awaitAnswer(slot);
  UpdateEvent event = taskRequest(UpdateEvent::CHECK_APPLY, task, arCode);
  event.needs = std::move(aNeeds);
  addUpdateEventByThreadId(task.mThreadId, event);
  awaitTaskAnswer(
      slot, task, lock,
      [&arCode] {
        std::ostringstream text;
        text << "Update refused: the task of cluster=" << arCode << " has stopped.";
        return text.str();
      },
      [&arCode] {
        std::ostringstream text;
        text << "UpdateCache::checkApplies: timeout. cluster=" << arCode;
        return text.str();
      });
  arCount = slot.mResult;
  return slot.mError;
}

void UpdateCache::acceptCommit(tessera_session::AcceptCommitEvent const& arEvent) {
  acceptCommit(arEvent.getMetadata(), arEvent.getReceiveStamp(), arEvent.getLastChangeSetId());
}

// The stamp and the last change-set id serve the trace line alone. The guard takes the metadata
// under mQueueMutex, so the order in which it accepts commits is the order in which the tasks get
// the accept events.
void UpdateCache::acceptCommit(std::vector<signed char> const& arMetadata, std::uint64_t aStamp,
                               std::int64_t aLastChangeSetId) {
  throwIfTaskDied();
  TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_TRACE,
              "loc.UpdateCache.acceptCommit: stamp=" << aStamp << "last cs=" << aLastChangeSetId);
  mLimits.checkMetadata(arMetadata.size());
  std::lock_guard<std::mutex> queue(mQueueMutex);
  acceptQueued(UpdateEvent::ACCEPT_COMMIT, mrBranch.getGuard().accept(arMetadata));
}

std::set<std::uint32_t> UpdateCache::withdrawRound(std::set<std::uint32_t> const& arClients) {
  UpdateEvent event;
  event.eventType = UpdateEvent::WITHDRAW;
  event.clients = std::make_shared<std::set<std::uint32_t> const>(arClients);
  // All slots are set before the event goes out. Were each set just before its own wait, a quick
  // task could have answered already and its answer would be wiped.
  for (auto& task : mTasks) {
    std::lock_guard<std::mutex> lock(task->mMutex);
    awaitAnswer(task->mPendingWithdraw);
  }
  addUpdateEvent4All(event);
  std::set<std::uint32_t> failing;
  for (auto& task : mTasks) {
    PendingSlot<std::set<std::uint32_t>>& slot = task->mPendingWithdraw;
    std::unique_lock<std::mutex> lock(task->mMutex);
    ClusterTaskData& data = *task;
    awaitTaskAnswer(
        slot, data, lock,
        [&data] {
          std::ostringstream text;
          text << "The withdrawal of updates failed: cluster task=" << data.mThreadId << " has stopped.";
          return text.str();
        },
        [&data] {
          std::ostringstream text;
          text << "UpdateCache::withdraw: timeout. task=" << data.mThreadId;
          return text.str();
        });
    if (!slot.mError.empty()) {
      TESSERA_THROW(UpdateException, "The withdrawal of updates failed on cluster task=" << data.mThreadId << ". "
                                                                                         << slot.mError);
    }
    failing.insert(slot.mResult.begin(), slot.mResult.end());
  }
  return failing;
}

// Returns whether updates of other clients are still open. arAlso names the clients that were not
// asked for but had to go too, because their updates no longer apply without the withdrawn ones.
bool UpdateCache::withdraw(std::set<std::uint32_t> const& arClients, std::set<std::uint32_t>& arAlso) {
  arAlso.clear();
  std::lock_guard<std::mutex> queue(mQueueMutex);
  std::set<std::uint32_t> gone;
  for (std::uint32_t const client : arClients) {
    if (0 != mOpenByClient.count(client)) gone.insert(client);
  }
  if (gone.empty() || mDisposed) return 0 != mOpenUpdates;
  // The remembered counts include creates of updates that are about to go, so they are dropped and
  // the tasks asked anew.
  mResourceCounts.clear();
  // Each task finds the clients whose updates of its clusters no longer apply; their updates of
  // the other tasks' clusters go in the next round.
  for (;;) {
    // Repeats until a round adds no client. If withdrawing 3 makes an update of 5 fail, the next
    // round goes out with 3 and 5; when it reports nobody new, the set is complete. The set only
    // grows, and repeated names do not count.
    std::set<std::uint32_t> const failing = withdrawRound(gone);
    std::size_t const before = gone.size();
    gone.insert(failing.begin(), failing.end());
    if (gone.size() == before) break;
  }
  for (std::uint32_t const client : gone) {
    mOpenByClient.erase(client);
    if (0 == arClients.count(client)) arAlso.insert(client);
  }
  // Counted again from the remaining clients, because the withdrawn ones may have had several
  // updates each.
  mOpenUpdates = 0;
  for (auto const& client : mOpenByClient) mOpenUpdates += client.second;
  if (0 != mOpenUpdates) return true;
  // Nothing else is open: the change-set id that the commit took is the next commit's again.
  UpdateEvent event;
  event.eventType = UpdateEvent::WITHDRAW;
  event.metadata = 1;
  addUpdateEvent4All(event);
  return false;
}

// The caller holds mQueueMutex. An accept closes the open commit, so the open counts start again
// from nothing, while mResourceCounts stays: the accepted updates still make up the clusters'
// contents.
void UpdateCache::acceptQueued(UpdateEvent::Type aType, std::int64_t aMetadata) {
  mOpenUpdates = 0;
  mOpenByClient.clear();
  UpdateEvent event;
  event.eventType = aType;
  event.metadata = aMetadata;
  addUpdateEvent4All(event);
}

void UpdateCache::acceptCommit(std::int64_t aMetadata) {
  std::lock_guard<std::mutex> queue(mQueueMutex);
  acceptQueued(UpdateEvent::ACCEPT_COMMIT, aMetadata);
}

void UpdateCache::acceptCommits(std::int64_t aMetadata) {
  std::lock_guard<std::mutex> queue(mQueueMutex);
  acceptQueued(UpdateEvent::ACCEPT_ALL, aMetadata);
}

void UpdateCache::askTransaction(std::uint64_t& arTransactionId, std::int64_t& arLastAccepted) {
  throwIfTaskDied();
  // Task 0 can speak for all because accepts are sent to all tasks. The fatal error is checked
  // again after the wait, since taskDied ends such waits early.
  if (!mDisposed && mTasks[0]->mCommitInfo.wait4PendingAccepts(getTimeOutWait(), 11)) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "Timeout in ask Transaction.");
  }
  throwIfTaskDied();
  arLastAccepted = getLastAcceptedChangeSetId();
  arTransactionId = ++mTransactionCounter;
}

std::int64_t UpdateCache::getLastAcceptedChangeSetId() {
  if (mDisposed) return 0;
  return mTasks[0]->mCommitInfo.getLastAcceptedChangeSetId();
}

std::int64_t UpdateCache::getLastStartedChangeSetId() {
  if (mDisposed) return 0;
  return mTasks[0]->mCommitInfo.getLastStartedChangeSetId();
}

std::int64_t UpdateCache::endTransaction() { return endTransaction(askPendingCommits()); }

// Takes a ticket from askPendingCommits, so that a caller can ask at one point and wait later. The
// second check is needed because awaitPendingCommits returns 0 for a dead task instead of
// throwing.
std::int64_t UpdateCache::endTransaction(std::uint64_t aTicket) {
  throwIfTaskDied();
  awaitPendingCommits(aTicket);
  throwIfTaskDied();
  // Every commit accepted before is saved by now; an open one is not, and is not named.
  return mrBranch.getGuard().getLastSavedChangeSetId();
}

std::int64_t UpdateCache::wait4PendingCommits() { return awaitPendingCommits(askPendingCommits()); }

// Tickets rise by one under task 0's mMutex, and the request carries its ticket in metadata.
// Without a live cache the ticket is 0, for which awaitPendingCommits does not wait.
std::uint64_t UpdateCache::askPendingCommits() {
  if (mDisposed) return 0;
  ClusterTaskData& task = *mTasks[0];
  std::unique_lock<std::mutex> lock(task.mMutex);
  task.mPendingCommit.mPending = true;
  std::uint64_t const ticket = ++task.mCommitAsked;
  UpdateEvent event;
  event.eventType = UpdateEvent::GET_COMMIT;
  event.threadId = task.mThreadId;
  event.metadata = static_cast<std::int64_t>(ticket);
  addUpdateEventByThreadId(task.mThreadId, event);
  return ticket;
}

// Several callers may wait here at once, so the test is on the served ticket and not on mPending:
// once mCommitServed is 7, the holders of tickets 5, 6 and 7 all go on. Timeouts are logged and
// waited out; a dead or finished task gives 0.
std::int64_t UpdateCache::awaitPendingCommits(std::uint64_t aTicket) {
  if (mDisposed || 0 == aTicket) return 0;
  ClusterTaskData& task = *mTasks[0];
  PendingSlot<std::int64_t>& slot = task.mPendingCommit;
  std::unique_lock<std::mutex> lock(task.mMutex);
  // A dead task may hold task 0 in its commit step for good.
  auto const died = [this] { return !getFatalError().empty(); };
  auto const answered = [&task, aTicket] { return task.mCommitServed >= aTicket; };
  while (!answered()) {
    bool const finished = ClusterTaskData::FINISHED == task.mState || died();
    if (finished || !waitPendingUnlessDied(slot.mCondition, lock, getTimeOutWait(), answered, died)) {
      // Looked at before the signs of death, so that an answer which arrived together with the
      // task's end still counts.
      if (answered()) {
        TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "PendingCommit::wait4PendingGetCommit: timeout with event.");
      } else if (ClusterTaskData::FINISHED == task.mState || mDisposed || died()) {
        TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                    "PendingCommit::wait4PendingGetCommit: cluster task="
                        << task.mThreadId << " has died! Internal error. Contact application support.");
        return 0;
      } else {
        TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "PendingCommit::wait4PendingGetCommit: timeout.");
      }
    }
  }
  return slot.mResult;
}

// May wait for a commit to be stored. A buffer that is not null is given back with done(), as
// getResourceSegment does.
ResponseBuffer const* UpdateCache::getClusterRawResponse(ClusterCode const& arCode) {
  bool waits = false;
  return readClusterRawResponse(arCode, true, waits);
}

// False means that the read would have to wait for a commit, and arReply is then null; true with
// null means that there is no buffer to give. It can still block on the task's mutex and on its
// answer, as only the wait behind a commit step is ruled out.
bool UpdateCache::tryClusterRawResponse(ClusterCode const& arCode, ResponseBuffer const*& arReply) {
  bool waits = false;
  arReply = readClusterRawResponse(arCode, false, waits);
  return !waits;
}

// Lets a caller poll without blocking on the task's mutex. A read waits when a commit step is
// ahead and the cluster is touched by it, either in events not yet taken or in a queue that is not
// committed.
bool UpdateCache::readWaitsForCommit(ClusterCode const& arCode) {
  if (mDisposed) return false;
  ClusterTaskData& task = *mTasks[getOwner(arCode)];
  std::unique_lock<std::mutex> lock(task.mMutex, std::try_to_lock);
  // The task is busy: asked again later.
  if (!lock.owns_lock()) return true;
  if (!isStepAhead(task)) return false;
  if (task.mUpdates.changesCluster(arCode)) return true;
  UpdateQueue const* const queue = task.mQueues.getUpdateQueue(arCode);
  return nullptr != queue && !queue->isCommitted();
}

// The caller holds the task's mMutex. A step is ahead while the task is in one, when a commit is
// ready to be stored, or when an accept still sits among the untaken events. A task that is not
// running has none ahead.
bool UpdateCache::isStepAhead(ClusterTaskData& arTask) const {
  return ClusterTaskData::RUNNING == arTask.mState &&
         (arTask.mInCommitStep || arTask.mCommitInfo.canCommit() || arTask.mUpdates.holdsAccept());
}

// Tries two ways under the task's mMutex: a read beside the commit step when one is ahead and no
// waiting event changes the cluster, else a request that the task answers in its slot. A failed
// read throws, so that null does not hide an error.
ResponseBuffer const* UpdateCache::readClusterRawResponse(ClusterCode const& arCode, bool aMayWaitForCommit,
                                                          bool& arWaits) {
  arWaits = false;
  if (mDisposed) return nullptr;
  ClusterTaskData& task = *mTasks[getOwner(arCode)];
  PendingSlot<ResponseBuffer const*>& slot = task.mPendingCluster;
  std::unique_lock<std::mutex> lock(task.mMutex);
  // A task in a commit step, or with one ahead of the events it has yet to take, may wait for a
  // sync: a cluster that no commit left to store changes is read here, loaded from the store
  // when it is not in memory.
  bool const stepAhead = isStepAhead(task);
  if (stepAhead && !task.mUpdates.changesCluster(arCode)) {
    ResponseBuffer const* aside = nullptr;
    bool answered = false;
    try {
      answered = readClusterAside(task, arCode, aside);
    } catch (tessera_utilities::AbstractException const& e) {
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                  "Failed to read cluster=" << arCode << " beside a commit step. class " << e.getErrorClass()
                                            << " exception. " << e.what());
      TESSERA_THROW(UpdateException, "Cluster=" << arCode << " cannot be read. " << e.what());
    } catch (std::exception const& e) {
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                  "Failed to read cluster=" << arCode << " beside a commit step. " << e.what());
      TESSERA_THROW(UpdateException, "Cluster=" << arCode << " cannot be read. " << e.what());
    }
    if (answered) {
      // The reader is counted while mMutex is still held, so releaseResponseCaches, which takes
      // the same mutex, cannot come between the read and the count.
      if (nullptr != aside) aside->addReader();
      return aside;
    }
  }
  // The task answers once the commit is stored.
  if (stepAhead && !aMayWaitForCommit) {
    arWaits = true;
    return nullptr;
  }
  awaitAnswer(slot);
  addUpdateEventByThreadId(task.mThreadId, taskRequest(UpdateEvent::GET_CLUSTER, task, arCode));
  auto const answered = [&slot] { return !slot.mPending; };
  while (slot.mPending) {
    bool const finished = ClusterTaskData::FINISHED == task.mState;
    // Unlike in awaitTaskAnswer, a recorded fatal error alone does not end this wait, so a task
    // that still runs can answer reads after updates are refused. A finished task ends it at once,
    // and disposal is noticed after a timeout.
    if (finished || !slot.mCondition.wait_for(lock, std::chrono::milliseconds(getTimeOutWait()), answered)) {
      if (!slot.mPending) {
        TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "PendingCluster::wait4PendingGetCluster: timeout with event.");
      } else if (ClusterTaskData::FINISHED == task.mState || mDisposed) {
        TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                    "PendingCluster::wait4PendingGetCluster: cluster task="
                        << task.mThreadId << " has died! Internal error. Contact application support.");
        slot.mPending = false;
        if (mDisposed) return nullptr;
        // Not "no such cluster": the cluster may well be stored.
        TESSERA_THROW(UpdateException, "Cluster=" << arCode << " cannot be read: its task has stopped. "
                                                  << getFatalError());
      } else {
        TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "PendingCluster::wait4PendingGetCluster: timeout.");
      }
    }
  }
  ResponseBuffer const* const result = slot.mResult;
  // The buffer now belongs to this caller's read, so the slot must not keep pointing to it.
  slot.mResult = nullptr;
  // A cluster whose data cannot be read or built is refused with the reason, not taken for missing.
  if (nullptr == result && !slot.mError.empty()) {
    std::string const error = slot.mError;
    slot.mError.clear();
    TESSERA_THROW(UpdateException, "Cluster=" << arCode << " cannot be read. " << error);
  }
  return result;
}

std::int64_t UpdateCache::getResourceSegment(ClusterCode const& arCode, std::int32_t aResourceIndex,
                                             std::uint64_t aOffset, std::uint16_t aSize,
                                             std::vector<signed char>& arBytes, std::int64_t& arFileSize) {
  // The buffer is given back unread, as the bytes come from the resource's own file. The call
  // still matters: a cluster that cannot be read throws here, before the file is opened.
  if (ResponseBuffer const* const buffer = getClusterRawResponse(arCode)) buffer->done();
  return tessera_resource_file::ResourceFile::getResourceFileSegment(arCode.toRID(aResourceIndex), aOffset, aSize,
                                                                     arBytes, arFileSize);
}

// Locks one task at a time, so the others go on working. The mutex is needed because the calling
// thread changes queues that belong to the task's thread.
void UpdateCache::saveClustersIfModified() {
  if (mDisposed) return;
  for (auto& task : mTasks) {
    std::lock_guard<std::mutex> lock(task->mMutex);
    task->mQueues.saveClustersIfModified(*task);
  }
}

void UpdateCache::releaseResponseCaches() {
  if (mDisposed) return;
  for (auto& task : mTasks) {
    std::lock_guard<std::mutex> lock(task->mMutex);
    task->mResponseCache.release();
  }
}

// The commits are waited for first, so that the images saved after them include those commits.
void UpdateCache::disconnect() {
  wait4PendingCommits();
  saveClustersIfModified();
}

// The order matters. Accepts and waits need running tasks and a cache that still takes events, so
// mDisposed is set after the threads have ended; the queues go last, when no task thread can use
// them any more.
void UpdateCache::cleanup() {
  if (mDisposed) return;
  acceptCommits(0);
  wait4PendingCommits();
  // Let the tasks save what the accepts made ready before they stop.
  for (auto& task : mTasks) {
    std::unique_lock<std::mutex> lock(task->mMutex);
    while (task->mState == ClusterTaskData::RUNNING && task->mCommitInfo.canCommit()) {
      // The task needs its mutex to carry out the commit, so it is released during the pause and
      // taken again before the state is tested.
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      lock.lock();
    }
  }
  try {
    saveClustersIfModified();
  } catch (tessera_utilities::AbstractException const& e) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                "Failed to save modified clusters at stop. class " << e.getErrorClass() << " exception. " << e.what());
  }
  disposeTasks();
  mDisposed = true;
  for (auto& task : mTasks) {
    task->mUpdates.dispose(task->mThreadId);
    task->mQueues.dispose();
  }
}

void UpdateCache::disposeTasks() {
  // The exchange lets one caller through, so the destructor may follow cleanup without joining
  // twice.
  if (mTasksDisposed.exchange(true)) return;
  // All tasks are told to stop before the first join, so they wind down side by side rather than
  // one after the other.
  for (auto& task : mTasks) {
    {
      std::lock_guard<std::mutex> lock(task->mMutex);
      task->mState = ClusterTaskData::STOPPING;
    }
    task->wake();
  }
  for (auto& task : mTasks) {
    if (task->mThread.joinable()) task->mThread.join();
  }
}

bool UpdateCache::hasWork() {
  bool work = false;
  std::vector<std::unique_lock<std::mutex>> locks;
  for (auto& task : mTasks) {
    std::unique_lock<std::mutex> lock(task->mMutex, std::try_to_lock);
    // A task whose mutex is taken counts as working, so the question does not block. The mutexes
    // already gained are kept to the end, so that a false answer holds for all tasks at the same
    // moment.
    if (!lock.owns_lock()) return true;
    if (!task->mCommitInfo.isEmpty() || !task->mUpdates.isEmpty()) work = true;
    locks.push_back(std::move(lock));
  }
  return work;
}

// Runs the callback with the mutexes of all tasks held, so the callback must not call methods here
// that lock a task, such as saveClustersIfModified. Idle means that the mutexes were free; events
// may still be queued, which hasWork tells. False means that the callback was not run.
bool UpdateCache::doIfClusterTasksIdle(DoIfClusterTasksIdleCallback& arCallback) {
  std::vector<std::unique_lock<std::mutex>> locks;
  for (auto& task : mTasks) {
    std::unique_lock<std::mutex> lock(task->mMutex, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    locks.push_back(std::move(lock));
  }
  try {
    arCallback.doIfClusterTasksIdle();
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "Unkown exception in doIfClusterTasksIdle callback.");
    throw;
  }
  return true;
}

// Locks mQueueMutex before the task's mutex, the same order as in updateCommit and withdraw, as
// the reverse could deadlock. Both are held while aWrite runs, so no update of the cluster is
// queued and its task does not load it meanwhile. False means that nothing was written.
bool UpdateCache::writeIfNotInMemory(ClusterCode const& arCode, std::function<void()> const& aWrite) {
  std::lock_guard<std::mutex> queue(mQueueMutex);
  ClusterTaskData& task = *mTasks[getOwner(arCode)];
  std::lock_guard<std::mutex> lock(task.mMutex);
  if (nullptr != task.mQueues.getUpdateQueue(arCode)) return false;
  // The cluster's resources are known from its files again.
  mResourceCounts.erase(arCode);
  aWrite();
  return true;
}

// Goes straight to the owner's store, without its mutex and without a look at the queues.
tessera_cluster::ClusterI* UpdateCache::getClusterTailOnly(ClusterCode const& arCode) const {
  return mTasks[getOwner(arCode)]->mStore.loadCluster(arCode, UpdateStore::TAIL_ONLY);
}

void UpdateCache::printCluster(std::ostream& arStream, ClusterCode const& arCode) {
  if (ClusterCode::Null == arCode) {
    arStream << "Cluster " << arCode << " is illegal." << std::endl;
    return;
  }
  std::unique_ptr<tessera_cluster::ClusterI> cluster;
  if (!mDisposed) {
    // As a client's read: the owner's latest state, its image brought up to date first.
    ClusterTaskData& task = *mTasks[getOwner(arCode)];
    std::lock_guard<std::mutex> lock(task.mMutex);
    try {
      // After a task's failure the open commit is never stored: none of it is shown.
      if (mDied) keepReading(task);
      if (ResponseBuffer const* const buffer = readCluster(task, arCode)) {
        // The image starts after the first 4 bytes of the buffer: a buffer of 104 bytes gives an
        // image of 100, read from offset 4.
        std::string image(buffer->getSize() - 4, '\0');
        buffer->read(4, &image[0], buffer->getSize() - 4);
        cluster.reset(ClusterImpl::decompress(mrBranch.getSupport(), image));
      }
    } catch (tessera_utilities::AbstractException const& e) {
      arStream << "Cluster " << arCode << " cannot be read. class " << e.getErrorClass() << " exception. " << e.what()
               << std::endl;
      return;
    }
  }
  if (!cluster) {
    arStream << "Cluster " << arCode << " does not exist" << std::endl;
    return;
  }
  arStream << "cluster=" << arCode << " usiz=" << cluster->getUsedSpace() << " nres=" << cluster->getNumberOfResources()
           << " immutable=" << (cluster->getImmutable() ? 1 : 0) << " deleted=" << (cluster->getDeleted() ? 1 : 0)
           << std::endl;
}

// Starts from the clusters the store lists and adds those that have an index file but no image
// yet. When some are added the names come out sorted and without duplicates, otherwise in the
// store's own order.
void UpdateCache::getClusterNames(std::vector<std::string>& arNames) const {
  UpdateStore::getClusters(arNames);
  std::set<std::string> names(arNames.begin(), arNames.end());
  // A committed cluster has an index file from before its first commit was stored; its image
  // follows when its task is quiet, or after a restart when it is first read.
  std::vector<std::string> indexes;
  tessera_utilities::File::getFilesPrefix(tessera_utilities::Constants::CLUSTER_FOLDER_HEAD,
                                          ClusterFileNames::INDEX_PREFIX, indexes);
  bool added = false;
  for (std::string const& index : indexes) {
    // The data file's name is the index file's name with the prefix exchanged, so it can be
    // compared with the names already found.
    std::string const name = ClusterFileNames::DATA_PREFIX + index.substr(ClusterFileNames::INDEX_PREFIX.size());
    ClusterCode code;
    if (0 != names.count(name) || !UpdateStore::parseCode(index, ClusterFileNames::INDEX_PREFIX, code) ||
        ClusterCode::Null == code) {
      continue;
    }
    // The index file of a new cluster whose first commit is not stored yet, or was dropped, names
    // no committed record.
    if (0 == mrBranch.findLatestRecord(code, UpdateStore::loadUpdateData(code))) continue;
    names.insert(name);
    added = true;
  }
  if (added) arNames.assign(names.begin(), names.end());
}

// Compares the latest stored record of each cluster with the one its image is marked with: latest
// 12 and marked 10 means a stale image, which is loaded and saved. The result counts the images
// that were saved, and a failure is logged without stopping the others.
std::uint32_t UpdateCache::bringImagesUpToDate() {
  std::vector<std::string> indexes;
  tessera_utilities::File::getFilesPrefix(tessera_utilities::Constants::CLUSTER_FOLDER_HEAD,
                                          ClusterFileNames::INDEX_PREFIX, indexes);
  std::uint32_t brought = 0;
  for (std::string const& index : indexes) {
    ClusterCode code;
    if (mDisposed || !UpdateStore::parseCode(index, ClusterFileNames::INDEX_PREFIX, code) || ClusterCode::Null == code) {
      continue;
    }
    // An index file without a record of its cluster is dealt with when the cluster is first used.
    std::int64_t const latest = mrBranch.findLatestRecord(code, UpdateStore::loadUpdateData(code));
    if (0 == latest || UpdateStore::readMarkedRecord(code) == latest) continue;
    ClusterTaskData& task = *mTasks[getOwner(code)];
    std::lock_guard<std::mutex> lock(task.mMutex);
    try {
      UpdateQueue& queue = task.mQueues.getUpdateQueueOrCreate(mrBranch, task, code);
      bool const loaded = queue.isLoaded();
      // Called for its effect of loading the cluster; the result is not needed. Whether it was
      // loaded is asked before, so that a cluster brought into memory just for this is released
      // again and one in use stays.
      queue.getCluster();
      if (queue.saveClusterIfModified(task, nullptr)) ++brought;
      if (!loaded) queue.releaseCluster(task);
    } catch (tessera_utilities::AbstractException const& e) {
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                  "Cluster=" << code << " image could not be brought up to date at start. class " << e.getErrorClass()
                             << " exception. " << e.what());
    }
  }
  if (0 != brought) {
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                "Brought " << brought << " cluster images up to date with their stored change sets.");
  }
  return brought;
}

void UpdateCache::printClusters(std::ostream& arStream) const {
  std::vector<std::string> names;
  // The names come from getClusterNames and not from the store alone, so that committed clusters
  // without an image are listed too. listClusters does the same.
  getClusterNames(names);
  UpdateStore::printClusters(names, arStream);
}

std::int32_t UpdateCache::listClusters(std::int32_t aMaximum, std::vector<std::int64_t>& arFirst,
                                       std::vector<std::int64_t>& arSecond) const {
  std::vector<std::string> names;
  getClusterNames(names);
  return UpdateStore::listClusters(names, aMaximum, arFirst, arSecond);
}

// Each task is locked for its own line, so the figures of different tasks are not from one moment.
// Two passes keep the modification and response figures in separate groups.
void UpdateCache::printStatistics(std::ostream& arStream) {
  arStream << "Memory reserved for cluster modification:" << std::endl;
  for (auto& task : mTasks) {
    std::lock_guard<std::mutex> lock(task->mMutex);
    arStream << "thread=" << task->mThreadId;
    task->mSpace.print(arStream);
    arStream << std::endl;
  }
  arStream << "Memory reserved for cluster response:" << std::endl;
  for (auto& task : mTasks) {
    std::lock_guard<std::mutex> lock(task->mMutex);
    task->mResponseCache.printStatistics(arStream, task->mThreadId);
  }
}

}  // namespace local_management
