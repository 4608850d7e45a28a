#include "jou/journal_client_commits.h"

namespace journal_management {

void ClientCommits::updated(tessera_session::GraphServer const* apClient) {
  std::lock_guard<std::mutex> lock(mMutex);
  mWaiting.insert(apClient);
  mPending = true;
}

void ClientCommits::accepted(tessera_session::GraphServer const* apClient, std::int64_t aChangeSetId) {
  std::lock_guard<std::mutex> lock(mMutex);
  mWaiting.erase(apClient);
  // An accept takes every update the branch holds, whoever sent it.
  mPending = false;
  mRefused.erase(apClient);
  if (aChangeSetId > 0) mAccepted[apClient] = aChangeSetId;
}

void ClientCommits::refused(tessera_session::GraphServer const* apClient, bool aPending) {
  std::lock_guard<std::mutex> lock(mMutex);
  mRefused.insert(apClient);
  // Its updates are withdrawn: it no longer waits for an accept.
  mWaiting.erase(apClient);
  if (!aPending) mPending = false;
}

bool ClientCommits::isRefused(tessera_session::GraphServer const* apClient) const {
  std::lock_guard<std::mutex> lock(mMutex);
  return 0 != mRefused.count(apClient);
}

bool ClientCommits::refusesAccept(tessera_session::GraphServer const* apClient) {
  std::lock_guard<std::mutex> lock(mMutex);
  return 0 != mRefused.erase(apClient);
}

bool ClientCommits::endRefusal(tessera_session::GraphServer const* apClient) {
  std::lock_guard<std::mutex> lock(mMutex);
  return 0 != mRefused.erase(apClient);
}

bool ClientCommits::hasWaitingUpdates() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return !mWaiting.empty();
}

bool ClientCommits::isWaiting(tessera_session::GraphServer const* apClient) const {
  std::lock_guard<std::mutex> lock(mMutex);
  return 0 != mWaiting.count(apClient);
}

bool ClientCommits::hasPendingUpdates() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mPending;
}

bool ClientCommits::isOnlyWaiting(tessera_session::GraphServer const* apClient) const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mWaiting.empty() || (1 == mWaiting.size() && 0 != mWaiting.count(apClient));
}

std::int64_t ClientCommits::getAccepted(tessera_session::GraphServer const* apClient) const {
  std::lock_guard<std::mutex> lock(mMutex);
  auto const found = mAccepted.find(apClient);
  return found == mAccepted.end() ? 0 : found->second;
}

void ClientCommits::stored(tessera_session::GraphServer const* apClient, std::int64_t aChangeSetId) {
  std::lock_guard<std::mutex> lock(mMutex);
  auto const found = mAccepted.find(apClient);
  if (found != mAccepted.end() && found->second <= aChangeSetId) mAccepted.erase(found);
}

void ClientCommits::acceptedAll() {
  std::lock_guard<std::mutex> lock(mMutex);
  mWaiting.clear();
  mPending = false;
  mRefused.clear();
}

bool ClientCommits::forget(tessera_session::GraphServer const* apClient) {
  std::lock_guard<std::mutex> lock(mMutex);
  bool const waited = 0 != mWaiting.erase(apClient);
  mAccepted.erase(apClient);
  mRefused.erase(apClient);
  return waited && mWaiting.empty();
}

}  // namespace journal_management
