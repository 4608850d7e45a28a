/*
 * Keeps the ordered list of a task's commits that are open, accepted or saved but not yet folded
 * away, and derives change set ids from it: the id of an entry is mBase plus its index. An entry
 * is opened, collects record addresses, is accepted with a value, then is read by
 * getNextCommitInfo and passed by saveCommitEvent, strictly in list order. mSavedCount is the
 * index of the first unsaved entry. Public methods take mMutex themselves, while lastStarted and
 * hasUnsavedAccept rely on the caller holding it.
 */
#include "loc/local_commit_info.h"

#include <algorithm>
#include <chrono>

#include "com/common_exception.h"

namespace local_management {

using tessera_utilities::Logger;

CommitInfo::CommitInfo(std::int64_t aBase) : mBase(aBase) {}

// Appends without looking at the last entry. Accepting closes only the last one, so an entry left
// open before it would hold up getNextCommitInfo until acceptCommitsInfoEvent closes it.
void CommitInfo::beginCommitInfoEvent() {
  std::lock_guard<std::mutex> lock(mMutex);
  mEntries.emplace_back();
}

std::uint32_t CommitInfo::acceptCommitInfoEvent(std::int64_t aValue) {
  std::uint32_t index = 0;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // With no open entry the commit still gets one of its own, without records, so that it takes
    // up a change set id.
    if (mEntries.empty() || mEntries.back().mAccepted) mEntries.emplace_back();
    mEntries.back().mAccepted = true;
    mEntries.back().mValue = aValue;
    index = static_cast<std::uint32_t>(mEntries.size() - 1);
  }
  mAcceptCondition.notify_all();
  return index;
}

// Closes every open entry with the same value, wherever it stands in the list, and returns how
// many there were.
std::uint32_t CommitInfo::acceptCommitsInfoEvent(std::int64_t aValue) {
  std::uint32_t count = 0;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    for (std::size_t i = 0; i < mEntries.size(); ++i) {
      if (mEntries[i].mAccepted) continue;
      mEntries[i].mAccepted = true;
      mEntries[i].mValue = aValue;
      ++count;
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "Server added missing accept event. i=" << i << " base=" << mBase);
    }
  }
  mAcceptCondition.notify_all();
  return count;
}

// aCommitId is an index into mEntries, as acceptCommitInfoEvent and getOpenEntry give it, not a
// change set id.
void CommitInfo::setCommitInfo(std::uint32_t aCommitId, tessera_cluster::ClusterCode const&, std::int64_t aAddress) {
  std::lock_guard<std::mutex> lock(mMutex);
  std::size_t const size = mEntries.size();
  TESSERA_ASSERT(aCommitId < size);
  mEntries[aCommitId].mRecords.push_back(aAddress);
}

// Returns 0 and leaves the outputs untouched when nothing can be saved. It does not advance: until
// saveCommitEvent is called, the same entry is returned again.
std::int64_t CommitInfo::getNextCommitInfo(std::uint32_t& arIndex, std::int64_t& arValue,
                                           std::vector<std::int64_t>& arRecords) const {
  std::lock_guard<std::mutex> lock(mMutex);
  // An entry that is still open belongs to a commit the client has not finished: it is not
  // saved as part of an earlier one.
  if (mSavedCount >= mEntries.size() || !mEntries[mSavedCount].mAccepted) return 0;
  arIndex = mSavedCount;
  arValue = mEntries[mSavedCount].mValue;
  arRecords = mEntries[mSavedCount].mRecords;
  return mBase + mSavedCount;
}

void CommitInfo::getRecords(std::uint32_t aIndex, std::vector<std::int64_t>& arRecords) const {
  std::lock_guard<std::mutex> lock(mMutex);
  arRecords.clear();
  // An index past the end gives an empty list here, whereas removeRecords asserts on it.
  if (aIndex < mEntries.size()) arRecords = mEntries[aIndex].mRecords;
}

bool CommitInfo::getOpenEntry(std::uint32_t& arIndex) const {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mEntries.empty() || mEntries.back().mAccepted) return false;
  arIndex = static_cast<std::uint32_t>(mEntries.size() - 1);
  return true;
}

void CommitInfo::removeRecords(std::uint32_t aIndex, std::vector<std::int64_t> const& arRecords) {
  std::lock_guard<std::mutex> lock(mMutex);
  TESSERA_ASSERT(aIndex < mEntries.size());
  std::vector<std::int64_t>& records = mEntries[aIndex].mRecords;
  records.erase(std::remove_if(records.begin(), records.end(),
                               [&arRecords](std::int64_t aAddress) {
                                 return std::find(arRecords.begin(), arRecords.end(), aAddress) != arRecords.end();
                               }),
                records.end());
}

// Removes the last entry only while it is open and has no records, so its id becomes free for the
// next entry. Earlier indexes stay valid.
void CommitInfo::dropOpenEntry() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mEntries.empty() || mEntries.back().mAccepted || !mEntries.back().mRecords.empty()) return;
  mEntries.pop_back();
}

bool CommitInfo::holdsRecord(std::int64_t aAddress) const {
  std::lock_guard<std::mutex> lock(mMutex);
  // Entries before mSavedCount are already saved, so their records no longer count as held.
  for (std::size_t i = mSavedCount; i < mEntries.size(); ++i) {
    std::vector<std::int64_t> const& records = mEntries[i].mRecords;
    if (std::find(records.begin(), records.end(), aAddress) != records.end()) return true;
  }
  return false;
}

void CommitInfo::saveCommitEvent() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    std::size_t const size = mEntries.size();
    // Saved entries stay in the list until the last one is saved, which keeps the indexes handed
    // out valid. With mBase 10 and three entries, two saves move mSavedCount to 2 (next id 12);
    // the third sets mBase to 13 and clears the list, so the next id is 13.
    if (size > 0 && mSavedCount + 1 < size) {
      ++mSavedCount;
    } else if (size > 0 && mSavedCount + 1 == size) {
      mBase += static_cast<std::int64_t>(size);
      mEntries.clear();
      mSavedCount = 0;
    } else {
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "Internal error. base=" << mBase);
    }
  }
  mAcceptCondition.notify_all();
}

bool CommitInfo::canCommit() const {
  std::lock_guard<std::mutex> lock(mMutex);
  // mSavedCount can equal the size of a list that is not empty, after dropOpenEntry took away the
  // only unsaved entry, so the bound is tested before the access.
  return mSavedCount < mEntries.size() && mEntries[mSavedCount].mAccepted;
}

bool CommitInfo::isEmpty() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mEntries.empty();
}

std::uint32_t CommitInfo::size() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return static_cast<std::uint32_t>(mEntries.size());
}

std::int64_t CommitInfo::getBase() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mBase;
}

std::int64_t CommitInfo::getNextUnsavedChangeSetId() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mBase + static_cast<std::int64_t>(mSavedCount);
}

std::int64_t CommitInfo::getLastAcceptedChangeSetId() const {
  std::lock_guard<std::mutex> lock(mMutex);
  // Accepted entries form a prefix: the last accepted one is the last of that prefix.
  for (std::size_t i = mEntries.size(); i > 0; --i) {
    if (mEntries[i - 1].mAccepted) return mBase + static_cast<std::int64_t>(i - 1);
  }
  // With nothing accepted in the list, the answer is the id just before mBase, or 0 when mBase is
  // 0.
  return mBase > 0 ? mBase - 1 : 0;
}

// The caller must hold mMutex; locking it again here would be undefined for a std::mutex. Open
// entries count too: with mBase 10 and three entries the result is 12, even if the third is still
// open.
std::int64_t CommitInfo::lastStarted() const {
  if (!mEntries.empty()) return mBase + static_cast<std::int64_t>(mEntries.size()) - 1;
  return mBase > 0 ? mBase - 1 : 0;
}

std::int64_t CommitInfo::getLastStartedChangeSetId() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return lastStarted();
}

// True when there is no open entry at the end of the list to take further records.
bool CommitInfo::updateCommitEvent() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mEntries.empty() || mEntries.back().mAccepted;
}

// Only counts the open entries; it neither accepts nor removes them.
std::uint32_t CommitInfo::disconnectEvent() const {
  std::lock_guard<std::mutex> lock(mMutex);
  std::uint32_t open = 0;
  for (CommitData const& entry : mEntries) open += entry.mAccepted ? 0 : 1;
  return open;
}

bool CommitInfo::hasUnsavedAccept() const {
  return mSavedCount < mEntries.size() && mEntries[mSavedCount].mAccepted;
}

// Returns true only when it gave up after aRounds time-outs; false means that nothing accepted is
// left to save, that the list was folded, or that waits were stopped.
bool CommitInfo::wait4PendingAccepts(unsigned long aMilliseconds, unsigned int aRounds) {
  std::unique_lock<std::mutex> lock(mMutex);
  if (mEntries.empty()) return false;
  // mBase changes once the whole list is saved, so commits accepted after that do not prolong this
  // wait.
  std::int64_t const base = mBase;
  unsigned int timeouts = 0;
  while (!mWaitsStopped && base == mBase && hasUnsavedAccept()) {
    if (std::cv_status::no_timeout ==
        mAcceptCondition.wait_for(lock, std::chrono::milliseconds(aMilliseconds))) {
      // A notification restarts the time-out without counting as a round, but rounds already
      // counted are kept.
      continue;
    }
    // The state may have changed while the lock was being taken back after the time-out, so it is
    // tested again before the round counts.
    if (mWaitsStopped || base != mBase || !hasUnsavedAccept()) break;
    TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL,
                "CommitInfo::wait4PendingAccepts timeout without event.base cs=" << mBase << " size=" << mEntries.size()
                                                                                << " wait count=" << timeouts);
    if (++timeouts >= aRounds) {
      TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_CRITICAL, "CommitInfo::wait4PendingAccepts quitting without event.");
      return true;
    }
  }
  return false;
}

void CommitInfo::stopWaits() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Set under the mutex, so that a waiter between its test and its wait cannot miss the change.
    // The flag stays set, and later waits return at once.
    mWaitsStopped = true;
  }
  mAcceptCondition.notify_all();
}

}  // namespace local_management
