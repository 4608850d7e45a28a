#ifndef TESSERA_LOC_LOCAL_UPDATE_CACHE_H
#define TESSERA_LOC_LOCAL_UPDATE_CACHE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "com/common_cluster_code.h"
#include "loc/local_update_event.h"
#include "loc/local_update_limits.h"
#include "loc/local_undo_restore_points.h"

namespace tessera_cluster {
class ClusterI;
}
namespace tessera_session {
class UpdateClusterEvent;
class AcceptCommitEvent;
}  // namespace tessera_session

namespace local_management {

template <class RESULT>
struct PendingSlot;

class BranchImpl;
class ResourceNeeds;
class ResponseBuffer;
class UpdateQueue;
struct ClusterTaskData;

// Runs while every cluster task is idle.
class DoIfClusterTasksIdleCallback {
public:
  virtual ~DoIfClusterTasksIdleCallback() = default;
  virtual void doIfClusterTasksIdle() = 0;
};

// The update pipeline: the journal thread queues cluster updates, accepts and requests; one cluster
// task per processor applies the updates of the clusters it owns (cluster-code hash modulo the task
// count), saves accepted commits and writes modified clusters back when it is idle.
class UpdateCache {
public:
  // Called once, on the task's thread, when a cluster task stops on a fatal failure.
  typedef std::function<void(int aErrorClass, std::string const& arMessage)> FatalErrorHandler;

  // aBase is the branch's next saved change-set id; a task count of 0 means one per processor.
  UpdateCache(BranchImpl& arBranch, std::int64_t aBase, std::uint32_t aTaskCount = 0);
  UpdateCache(UpdateCache const&) = delete;
  UpdateCache& operator=(UpdateCache const&) = delete;
  ~UpdateCache();

  // The length of every long wait of the pipeline (10 seconds unless set).
  static void setTimeOutWait(unsigned long aMilliseconds);
  static unsigned long getTimeOutWait();
  static void setFatalErrorHandler(FatalErrorHandler aHandler);
  // Test seam: runs on the saving task after a change set is counted saved and before the tasks
  // learn of it. Null (the default) runs nothing.
  typedef void (*SavedHook)(std::int64_t aChangeSetId);
  static void setSavedHook(SavedHook aHook);
  // The memory budget of each task of pipelines made from now on; 0 derives it from the machine.
  static void setMemoryLimit(std::uint64_t aBytes);
  // The most memory that updates not yet accepted may hold, all clients together: their
  // payloads and the clusters they changed, until their commit is saved. Past it an update is
  // refused. UNACCEPTED_LIMIT unless set.
  static void setUnacceptedLimit(std::uint64_t aBytes);
  static std::uint64_t getUnacceptedLimit();
  static constexpr std::uint64_t UNACCEPTED_LIMIT = std::uint64_t(256) << 20;
  // What updates not yet accepted hold now.
  std::uint64_t getUnacceptedBytes() const;

  // Journal side. Each refuses with UpdateException once a cluster task has died. A client's
  // update is also refused while updates not yet accepted hold the unaccepted limit.
  // aClient is the sending session (0 for none): its undo-value operations bring back the values
  // of that session's undos, and an update whose values are not there is refused whole.
  void updateCommit(tessera_session::UpdateClusterEvent const& arEvent, std::uint32_t aClient = 0);
  // One cluster change set in stream form; the bytes are copied. A bad header throws.
  void updateCommit(signed char const* apBytes, std::uint32_t aSize, std::uint64_t aStamp, std::uint32_t aClient = 0);
  // A compressed change set of a dump, checked against the expected cluster code (unless null).
  void updateCommit(char const* apData, std::uint32_t aSize, tessera_cluster::ClusterCode const& arExpected);
  // The compressed cluster change sets of one change set of a dump: each must be stored and taken
  // by its cluster whole, or none is queued (UpdateNotAppliedException says why a cluster does
  // not take its part).
  void updateCommits(std::vector<std::vector<char>> const& arStored);
  // Takes the updates that the sessions sent since the last accept out of the open commit, and out
  // of every read: no accept stores them. The updates that stay are applied again in their order
  // to the clusters as they stood; a session whose update no longer applies without the withdrawn
  // ones is withdrawn whole too, and put in arAlso. Returns whether updates stay open.
  bool withdraw(std::set<std::uint32_t> const& arClients, std::set<std::uint32_t>& arAlso);
  void acceptCommit(tessera_session::AcceptCommitEvent const& arEvent);
  void acceptCommit(std::vector<signed char> const& arMetadata, std::uint64_t aStamp, std::int64_t aLastChangeSetId);
  void acceptCommit(std::int64_t aMetadata);
  void acceptCommits(std::int64_t aMetadata);

  // Kind-1 transaction question: the new transaction id and the last accepted change-set id.
  void askTransaction(std::uint64_t& arTransactionId, std::int64_t& arLastAccepted);
  // The last saved change-set id once task 0 has taken every event queued before (a commit still
  // open is not counted). Both fail at once with the task's failure when a cluster task has died.
  std::int64_t endTransaction();
  // The end of a transaction in two steps: the ticket is taken where the request runs, behind
  // its accepts; the wait for the commits it names may run on any thread.
  std::int64_t endTransaction(std::uint64_t aTicket);
  std::int64_t wait4PendingCommits();
  // A wait for the commits accepted so far, taken now (0 once the tasks are gone); any thread
  // may then wait for it.
  std::uint64_t askPendingCommits();
  std::int64_t awaitPendingCommits(std::uint64_t aTicket);
  // What one commit may hold in the store's page files.
  UpdateLimits const& getLimits() const { return mLimits; }
  std::int64_t getLastAcceptedChangeSetId();
  std::int64_t getLastStartedChangeSetId();
  // The cluster's reply bytes after its owner has taken every event queued before; null when the
  // cluster has no image. A cluster whose data cannot be read or built throws UpdateException with
  // the reason. The caller calls done() on the buffer when it is through.
  ResponseBuffer const* getClusterRawResponse(tessera_cluster::ClusterCode const& arCode);
  // The same, unless the answer would wait for a commit that is being stored or is ahead of the
  // read (the cluster holds or is to take its updates): false then, having asked nothing.
  bool tryClusterRawResponse(tessera_cluster::ClusterCode const& arCode, ResponseBuffer const*& arReply);
  // Whether tryClusterRawResponse would give false now, without waiting for the task: true also
  // while the task is busy.
  bool readWaitsForCommit(tessera_cluster::ClusterCode const& arCode);
  std::int64_t getResourceSegment(tessera_cluster::ClusterCode const& arCode, std::int32_t aResourceIndex,
                                  std::uint64_t aOffset, std::uint16_t aSize, std::vector<signed char>& arBytes,
                                  std::int64_t& arFileSize);

  // The end of a client session: pending commits taken, modified clusters written.
  void disconnect();
  // The stop of the server: every open commit accepted, everything written, the tasks ended.
  void cleanup();

  bool hasWork();
  // Runs the callback while holding every task's mutex, only when every task is idle.
  bool doIfClusterTasksIdle(DoIfClusterTasksIdleCallback& arCallback);
  void saveClustersIfModified();
  // Lets go of every task's ready-made replies.
  void releaseResponseCaches();

  tessera_cluster::ClusterI* getClusterTailOnly(tessera_cluster::ClusterCode const& arCode) const;
  // Runs aWrite under the lock of the cluster's task when the task holds nothing of the cluster in
  // memory; false, without running it, when it does.
  bool writeIfNotInMemory(tessera_cluster::ClusterCode const& arCode, std::function<void()> const& aWrite);
  // Listing and printing show every committed cluster in its latest state, also right after its
  // commit and after a restart, before its image is written back.
  void printCluster(std::ostream& arStream, tessera_cluster::ClusterCode const& arCode);
  void printClusters(std::ostream& arStream) const;
  // Writes back every committed cluster whose head image lags its stored change sets, as a kill
  // or a power loss leaves them, so that the head folder holds every cluster's latest state (for
  // tools that read it, and for a new database that takes it as its tail folder). Returns how
  // many were written.
  std::uint32_t bringImagesUpToDate();
  std::int32_t listClusters(std::int32_t aMaximum, std::vector<std::int64_t>& arFirst,
                            std::vector<std::int64_t>& arSecond) const;
  void printStatistics(std::ostream& arStream);

  // The values that the undos asked by clients bring back.
  UndoRestorePoints& getRestorePoints() { return mRestorePoints; }

  std::uint32_t getTaskCount() const { return mNThreads; }
  std::uint32_t getOwner(tessera_cluster::ClusterCode const& arCode) const;
  bool isDisposed() const { return mDisposed.load(); }
  // The failure that stopped a cluster task, empty while every task lives.
  std::string getFatalError() const;
  // From holdSaves until releaseSaves no task enters an accepted change set in the index: the
  // journal writes the record of its accept first. Holds of several threads count up.
  void holdSaves();
  void releaseSaves();
  // From now on no update is kept and no change set that is not stored yet is stored, as after a
  // task's failure: the tasks drop what no stored change set holds and only answer reads, and
  // every update and accept is refused with the reason until a restart.
  void refuseUpdates(std::string const& arReason);

private:
  void run(ClusterTaskData& arData);
  bool hasWork(ClusterTaskData& arData);
  void work(ClusterTaskData& arData, std::unique_lock<std::mutex>& arLock);
  void serveUpdateEvents(ClusterTaskData& arData);
  bool getUpdateEvent(ClusterTaskData& arData, UpdateEvent& arEvent);
  void commitUpdateEvents(ClusterTaskData& arData, std::unique_lock<std::mutex>& arLock);
  void saveCommits(ClusterTaskData& arData, std::unique_lock<std::mutex>& arLock);
  // Syncs the page files of a stored change set; a failure is fatal to the task.
  void syncCommit(std::int64_t aChangeSetId);
  void servePendingGetCluster(ClusterTaskData& arData, tessera_cluster::ClusterCode const& arCode);
  // A cluster's reply; unless aMayWaitForCommit, arWaits is true, and nothing asked, when the
  // answer would wait for a commit to be stored.
  ResponseBuffer const* readClusterRawResponse(tessera_cluster::ClusterCode const& arCode, bool aMayWaitForCommit,
                                               bool& arWaits);
  // The task is in a commit step, or one is ready or queued: it may wait for a sync before it
  // takes its next event. Under the task's mutex.
  bool isStepAhead(ClusterTaskData& arTask) const;
  // The cluster's reply, cached by the task, in its latest state: lagging images are brought up
  // to date and written back first. Null when the cluster has no data; throws when its data
  // cannot be read. Runs on the task or under its mutex.
  ResponseBuffer const* readCluster(ClusterTaskData& arData, tessera_cluster::ClusterCode const& arCode);
  // The reply built from the cluster's stored image and change sets, cached. With aWrite a
  // lagging image is written back; with aForget the cluster is not kept in memory. Runs on the
  // task or under its mutex.
  ResponseBuffer const* readStoredCluster(ClusterTaskData& arData, tessera_cluster::ClusterCode const& arCode,
                                          UpdateQueue* apQueue, bool aWrite, bool aForget);
  // The reply to a read of the cluster while its task is in a commit step, made by the reader
  // under the task's lock, for a cluster whose updates are all stored: the one prepared before,
  // or one made from the cluster in memory or from the store (nothing is written). arReply is
  // null for a cluster without data. False, for the task to answer after the step, when the
  // cluster holds updates of a commit not yet saved.
  bool readClusterAside(ClusterTaskData& arData, tessera_cluster::ClusterCode const& arCode,
                        ResponseBuffer const*& arReply);
  // The data-file names of the stored clusters, with those whose only file yet is an index file
  // naming a committed record.
  void getClusterNames(std::vector<std::string>& arNames) const;
  void servePendingGetCommit(ClusterTaskData& arData, std::uint64_t aTicket);
  // Whether the cluster, once the events queued before are taken, takes an update with these
  // needs; empty when it does, else why not. arCount receives how many resources it holds then
  // (-1 when it cannot be read). Asked of the cluster's owner; the caller holds mQueueMutex.
  std::string checkApplies(tessera_cluster::ClusterCode const& arCode, std::shared_ptr<ResourceNeeds const> aNeeds,
                           int& arCount);
  void servePendingCheck(ClusterTaskData& arData, UpdateEvent const& arEvent);
  // Refuses with UpdateNotAppliedException when the cluster does not take the update; the caller
  // holds mQueueMutex.
  void refuseUnlessApplies(tessera_cluster::ClusterCode const& arCode, std::shared_ptr<ResourceNeeds const> aNeeds);
  // The update was queued: its creates count in the cluster's resources.
  void countQueued(tessera_cluster::ClusterCode const& arCode, ResourceNeeds const& arNeeds);
  // One round of a withdrawal: every task takes the clients' updates out; returns the clients
  // whose updates no longer apply without them.
  std::set<std::uint32_t> withdrawRound(std::set<std::uint32_t> const& arClients);
  void servePendingWithdraw(ClusterTaskData& arData, UpdateEvent const& arEvent);
  void acceptQueued(UpdateEvent::Type aType, std::int64_t aMetadata);
  void checkSpaceAndReleaseIfHigh(ClusterTaskData& arData);
  void taskDied(ClusterTaskData& arData, int aErrorClass, std::string const& arMessage);
  // After a task's failure: the task drops what no saved commit holds (clusters in memory, ready
  // replies, value files of change sets not stored) and from then on only answers reads. Runs on
  // the task or under its mutex.
  void keepReading(ClusterTaskData& arData);
  // After a task's failure: keeps reading while the task ran, else ends it.
  void readOrStop(ClusterTaskData& arData);
  // A task that only answers reads takes its queued events; false when there were none.
  bool serveReads(ClusterTaskData& arData);
  // One event as a task that only reads takes it: updates are dropped, reads answered, apply
  // checks refused, the rest left.
  void serveRead(ClusterTaskData& arData, UpdateEvent& arEvent);
  void throwIfTaskDied() const;
  // With arLock held on the task's mutex, waits until the task answers the slot; throws the text
  // of aStopped when the task stops first, and logs each time-out with the text of aWhere.
  template <class RESULT, class Stopped, class Where>
  void awaitTaskAnswer(PendingSlot<RESULT>& arSlot, ClusterTaskData& arTask, std::unique_lock<std::mutex>& arLock,
                       Stopped aStopped, Where aWhere);

  void addUpdateEvent4All(UpdateEvent const& arEvent);
  // An update's payload as it counts while queued: its bytes and the share of the cluster it
  // may load.
  static std::uint64_t queuedBytes(std::uint32_t aSize);
  // Queues an update event to every task; its owner counts it as unaccepted.
  void addUpdate(UpdateEvent const& arEvent);
  void addUpdateEventByThreadId(std::uint32_t aThreadId, UpdateEvent const& arEvent);
  void disposeTasks();

  BranchImpl& mrBranch;
  std::uint32_t mNThreads;
  std::vector<std::unique_ptr<ClusterTaskData>> mTasks;
  std::atomic<bool> mDisposed{false};
  std::atomic<bool> mTasksDisposed{false};
  std::uint64_t mTransactionCounter = 0;
  std::mutex mCommitMutex;
  std::atomic<std::uint64_t> mStamp{0};
  // Held across an update's checks and its queuing, across an accept and across a withdrawal, by
  // the journal thread and the console alike: no update passes a check that another one queued
  // meanwhile would fail, and the counts below move with the queue.
  std::mutex mQueueMutex;
  // The resources of the clusters as the queued updates leave them, learnt from their owners'
  // answers to checks: an update of a cluster in here is checked without a wait for the owner.
  std::unordered_map<tessera_cluster::ClusterCode, int, tessera_cluster::ClusterCode> mResourceCounts;
  static constexpr std::size_t MOST_COUNTS = 1 << 16;
  mutable std::mutex mFatalMutex;
  std::string mFatalError;
  // Set with mFatalError, for the tasks' look at each event.
  std::atomic<bool> mDied{false};
  // Why updates are refused after mDied (under mFatalMutex): a task died, or refuseUpdates.
  bool mRefusedFromOutside = false;
  std::atomic<int> mSavesHeld{0};
  // A digest of the change-set index that failed after its commit was stored is taken again at
  // the next commit (under mCommitMutex).
  bool mDigestBehind = false;
  UpdateLimits const mLimits;
  // The cluster updates queued since the last accept, all and by sending session (mQueueMutex).
  std::uint64_t mOpenUpdates = 0;
  std::map<std::uint32_t, std::uint64_t> mOpenByClient;
  UndoRestorePoints mRestorePoints;
};

}  // namespace local_management

#endif
