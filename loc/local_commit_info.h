#ifndef TESSERA_LOC_LOCAL_COMMIT_INFO_H
#define TESSERA_LOC_LOCAL_COMMIT_INFO_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "com/common_cluster_code.h"

namespace local_management {

// The commits of one cluster task that have begun but are not yet saved, oldest first.
// Entry i has change-set id base + i. Only the last entry can be open (not yet accepted).
// Every operation takes the tracker's own mutex, so the saving task may move other tasks' trackers on.
class CommitInfo {
public:
  struct CommitData {
    bool mAccepted = false;
    std::int64_t mValue = 0;
    std::vector<std::int64_t> mRecords;
  };

  explicit CommitInfo(std::int64_t aBase);

  void beginCommitInfoEvent();
  // Accepts the open entry (a new empty one when none is open); returns its index.
  std::uint32_t acceptCommitInfoEvent(std::int64_t aValue);
  // Accepts every open entry; returns how many.
  std::uint32_t acceptCommitsInfoEvent(std::int64_t aValue);
  void setCommitInfo(std::uint32_t aCommitId, tessera_cluster::ClusterCode const& arCode, std::int64_t aAddress);
  // The next entry to save when it is accepted: its index, value and records, and its change-set
  // id as the result; 0 when there is none or it is still open.
  std::int64_t getNextCommitInfo(std::uint32_t& arIndex, std::int64_t& arValue,
                                 std::vector<std::int64_t>& arRecords) const;
  // The records of entry aIndex (empty when there is no such entry).
  void getRecords(std::uint32_t aIndex, std::vector<std::int64_t>& arRecords) const;
  void saveCommitEvent();
  // The index of the open entry; false when none is open.
  bool getOpenEntry(std::uint32_t& arIndex) const;
  // Takes records out of entry aIndex: updates withdrawn before their commit was accepted.
  void removeRecords(std::uint32_t aIndex, std::vector<std::int64_t> const& arRecords);
  // Drops the open entry when it holds no record: nothing is left of the commit it began.
  void dropOpenEntry();
  // True when an entry not yet saved holds the record.
  bool holdsRecord(std::int64_t aAddress) const;

  // True when the next entry to save exists and is accepted.
  bool canCommit() const;
  bool isEmpty() const;
  std::uint32_t size() const;
  std::int64_t getBase() const;
  // The id of the first change set this task has begun and that is not yet saved.
  std::int64_t getNextUnsavedChangeSetId() const;
  std::int64_t getLastAcceptedChangeSetId() const;
  std::int64_t getLastStartedChangeSetId() const;
  // True when there are no entries or the last is accepted.
  bool updateCommitEvent() const;
  // The number of open entries.
  std::uint32_t disconnectEvent() const;

  // Waits, at most aRounds times aMilliseconds, until no accepted entry waits to be saved;
  // false at once with no entries and when the base moves, true when it gave up.
  bool wait4PendingAccepts(unsigned long aMilliseconds, unsigned int aRounds);
  // Ends every wait for pending accepts, now and later: a task that would save them has died.
  void stopWaits();

private:
  bool hasUnsavedAccept() const;
  std::int64_t lastStarted() const;

  mutable std::mutex mMutex;
  std::condition_variable mAcceptCondition;
  std::vector<CommitData> mEntries;
  std::uint32_t mSavedCount = 0;
  std::int64_t mBase;
  bool mWaitsStopped = false;
};

}  // namespace local_management

#endif
