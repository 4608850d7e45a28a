/*
 * Keeps track of which clients have sent updates that no accept has taken yet, which change set
 * each client last had accepted, and which sessions had their commit refused. An update makes its
 * client wait; an accept or a refusal ends the wait, and a refusal then stays until the commit it
 * belongs to ends or the client is forgotten. Waiting and accepted entries are keyed by client
 * pointer, refusals and takeovers by session id, and mIdOf links the two. mMutex guards all of it;
 * the helpers ending in Locked expect it to be held already, because a std::mutex must not be
 * locked twice by one thread.
 */
#include "jou/journal_client_commits.h"

#include <algorithm>
#include <iterator>

#include "ses/session_graph_server.h"

namespace journal_management {

void ClientCommits::updated(tessera_session::GraphServer const* apClient) {
  std::lock_guard<std::mutex> lock(mMutex);
  mWaiting.insert(apClient);
  // The id is noted while the client is alive, so that refused() can match it later without
  // touching the pointer.
  if (nullptr != apClient) mIdOf[apClient] = apClient->getId();
  mPending = true;
}

// Other clients stay in mWaiting although their updates went along. If A and B have both updated
// and A accepts, B is still waiting while mPending is false.
void ClientCommits::accepted(tessera_session::GraphServer const* apClient, std::int64_t aChangeSetId) {
  std::lock_guard<std::mutex> lock(mMutex);
  mWaiting.erase(apClient);
  // An accept takes every update the branch holds, whoever sent it.
  mPending = false;
  endLocked(apClient, nullptr);
  // Only positive ids are kept, which leaves 0 free to mean "none" in getAccepted.
  if (aChangeSetId > 0) mAccepted[apClient] = aChangeSetId;
}

// Gives the client's own id and the ids it took over. A null client gives an empty set, so no
// refusal is ever found for it.
std::set<std::uint32_t> ClientCommits::sessionsLocked(tessera_session::GraphServer const* apClient) const {
  std::set<std::uint32_t> sessions;
  if (nullptr == apClient) return sessions;
  sessions.insert(apClient->getId());
  auto const found = mEarlier.find(apClient->getId());
  if (found != mEarlier.end()) sessions.insert(found->second.begin(), found->second.end());
  return sessions;
}

std::set<std::uint32_t> ClientCommits::sessionsOf(tessera_session::GraphServer const* apClient) const {
  std::lock_guard<std::mutex> lock(mMutex);
  return sessionsLocked(apClient);
}

// Widens the set by takeovers in both directions. If session 7 took over 3, then {3} and {7} both
// give {3, 7}. Entries are compared with the sessions passed in, not with the growing result.
std::set<std::uint32_t> ClientCommits::related(std::set<std::uint32_t> const& arSessions) const {
  std::lock_guard<std::mutex> lock(mMutex);
  std::set<std::uint32_t> sessions = arSessions;
  for (auto const& entry : mEarlier) {
    bool const linked = 0 != arSessions.count(entry.first) ||
                        std::any_of(entry.second.begin(), entry.second.end(),
                                    [&arSessions](std::uint32_t aId) { return 0 != arSessions.count(aId); });
    if (!linked) continue;
    sessions.insert(entry.first);
    sessions.insert(entry.second.begin(), entry.second.end());
  }
  return sessions;
}

void ClientCommits::tookOver(tessera_session::GraphServer const* apClient, std::uint32_t aEarlier) {
  if (nullptr == apClient) return;
  std::lock_guard<std::mutex> lock(mMutex);
  std::uint32_t const taker = apClient->getId();
  // What the earlier session had itself taken over is copied too, so chains are flat: if 5 took
  // over 3 and 7 then takes over 5, the entry of 7 holds {3, 5}.
  std::set<std::uint32_t> earlier{aEarlier};
  auto const found = mEarlier.find(aEarlier);
  if (found != mEarlier.end()) earlier.insert(found->second.begin(), found->second.end());
  mEarlier[taker].insert(earlier.begin(), earlier.end());
  // A refusal goes on under the taker's own id: the session taken over ends on its own, and its
  // end forgets what is kept under its id.
  for (std::uint32_t const session : earlier) {
    auto const refused = mRefused.find(session);
    if (refused == mRefused.end()) continue;
    auto const own = mRefused.find(taker);
    if (own == mRefused.end()) {
      mRefused.emplace(taker, refused->second);
    } else if (NO_LONGER_APPLIES == refused->second) {
      // With two causes the taker keeps NO_LONGER_APPLIES, whichever was there first; endLocked
      // prefers the same one.
      own->second = NO_LONGER_APPLIES;
    }
  }
}

void ClientCommits::refused(std::set<std::uint32_t> const& arSessions, Cause aCause, bool aPending) {
  std::lock_guard<std::mutex> lock(mMutex);
  // emplace leaves an existing entry alone, so a session refused twice keeps its first cause.
  for (std::uint32_t const session : arSessions) mRefused.emplace(session, aCause);
  // Their updates are withdrawn: they no longer wait for an accept.
  // A waiting client may be gone already, its end queued: it is known by the id it sent under.
  for (auto at = mWaiting.begin(); at != mWaiting.end();) {
    // Stays empty for a null client, which has no entry in mIdOf, so that client goes on waiting.
    std::set<std::uint32_t> sessions;
    auto const id = mIdOf.find(*at);
    if (id != mIdOf.end()) {
      sessions.insert(id->second);
      auto const earlier = mEarlier.find(id->second);
      if (earlier != mEarlier.end()) sessions.insert(earlier->second.begin(), earlier->second.end());
    }
    bool const gone = std::any_of(sessions.begin(), sessions.end(),
                                  [&arSessions](std::uint32_t aId) { return 0 != arSessions.count(aId); });
    // erase returns the next valid iterator; advancing the erased one would be undefined.
    at = gone ? mWaiting.erase(at) : std::next(at);
  }
  // When aPending is true the flag is left as it is, not set.
  if (!aPending) mPending = false;
}

bool ClientCommits::isRefused(tessera_session::GraphServer const* apClient) const {
  return !updateRefusal(apClient).empty();
}

// Only looks: the refusal stays in force for further updates. An empty text means not refused, and
// the sessions are searched in ascending id order.
std::string ClientCommits::updateRefusal(tessera_session::GraphServer const* apClient) const {
  std::lock_guard<std::mutex> lock(mMutex);
  for (std::uint32_t const session : sessionsLocked(apClient)) {
    auto const found = mRefused.find(session);
    if (found == mRefused.end()) continue;
    if (UNDO_REFUSED == found->second) {
      return "Update refused: an update of this commit was refused, and the commit was withdrawn."
             " Its accept, a CancelCommit or the end of the transaction ends it.";
    }
    return "Update refused: an update of this commit no longer applied once the updates of another session were"
           " withdrawn, and the commit was withdrawn. Its accept, a CancelCommit or the end of the transaction ends it.";
  }
  return std::string();
}

// Removes the refusals of all the client's sessions and tells whether there were any. With
// UNDO_REFUSED under 3 and NO_LONGER_APPLIES under 7, the cause given is NO_LONGER_APPLIES.
// apCause is untouched when nothing was refused.
bool ClientCommits::endLocked(tessera_session::GraphServer const* apClient, Cause* apCause) {
  bool ended = false;
  for (std::uint32_t const session : sessionsLocked(apClient)) {
    auto const found = mRefused.find(session);
    if (found == mRefused.end()) continue;
    if (nullptr != apCause && (!ended || NO_LONGER_APPLIES == found->second)) *apCause = found->second;
    ended = true;
    mRefused.erase(found);
  }
  return ended;
}

// Asking also ends the refusal: the first call returns the reason, and the next returns an empty
// text unless a new refusal came in between.
std::string ClientCommits::refusesAccept(tessera_session::GraphServer const* apClient) {
  std::lock_guard<std::mutex> lock(mMutex);
  Cause cause = UNDO_REFUSED;
  if (!endLocked(apClient, &cause)) return std::string();
  if (UNDO_REFUSED == cause) {
    return "Commit refused: an update of it was refused, and its other updates were withdrawn. Nothing of it is stored.";
  }
  return "Commit refused: an update of it no longer applied once the updates of another session were withdrawn, and"
         " its other updates were withdrawn too. Nothing of it is stored.";
}

bool ClientCommits::endRefusal(tessera_session::GraphServer const* apClient) {
  std::lock_guard<std::mutex> lock(mMutex);
  return endLocked(apClient, nullptr);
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

// Also true when nobody waits; false as soon as another client has waiting updates.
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
  // A later accept must survive the storing of an earlier one: with 12 accepted, stored(11) keeps
  // the entry and stored(12) drops it.
  if (found != mAccepted.end() && found->second <= aChangeSetId) mAccepted.erase(found);
}

void ClientCommits::acceptedAll() {
  std::lock_guard<std::mutex> lock(mMutex);
  mWaiting.clear();
  mPending = false;
  // A withdrawn client's commit is not among them: its refusal stays until that commit ends.
  mIdOf.clear();
}

// Uses the pointer only as a key and never follows it, which is why the session id is passed
// separately. Returns true only when this client was waiting and no other still is.
bool ClientCommits::forget(tessera_session::GraphServer const* apClient, std::uint32_t aSession) {
  std::lock_guard<std::mutex> lock(mMutex);
  bool const waited = 0 != mWaiting.erase(apClient);
  mAccepted.erase(apClient);
  // The client is gone: it is known by its id only.
  if (nullptr != apClient) {
    mRefused.erase(aSession);
    auto const earlier = mEarlier.find(aSession);
    if (earlier != mEarlier.end()) {
      // Refusals under the ids it took over go too, as nothing would end them on this client's
      // behalf any more.
      for (std::uint32_t const session : earlier->second) mRefused.erase(session);
      mEarlier.erase(earlier);
    }
    mIdOf.erase(apClient);
  }
  return waited && mWaiting.empty();
}

}  // namespace journal_management
