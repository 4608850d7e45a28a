#ifndef TESSERA_JOU_JOURNAL_CLIENT_COMMITS_H
#define TESSERA_JOU_JOURNAL_CLIENT_COMMITS_H

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace tessera_session {
class GraphServer;
}

namespace journal_management {

// What each client has sent of its commits: whether it has updates that it has not accepted yet,
// and the last change set it accepted that it has not been told is stored; and whether the branch
// holds updates that no accept has taken yet, of any client. A null client stands for the
// requests of a journal being read back.
class ClientCommits {
public:
  // The client sent an update.
  void updated(tessera_session::GraphServer const* apClient);
  // The client accepted its updates as change set aChangeSetId (0: none to wait for).
  void accepted(tessera_session::GraphServer const* apClient, std::int64_t aChangeSetId);
  // Whether any client has updates waiting for its accept.
  bool hasWaitingUpdates() const;
  // Whether the client has updates waiting for its accept.
  bool isWaiting(tessera_session::GraphServer const* apClient) const;
  // Whether the branch holds updates that no accept has taken yet, also of clients that are gone.
  bool hasPendingUpdates() const;
  // True when no client other than this one has updates waiting for its accept.
  bool isOnlyWaiting(tessera_session::GraphServer const* apClient) const;
  // The last change set the client accepted and was not yet told is stored; 0 when none.
  std::int64_t getAccepted(tessera_session::GraphServer const* apClient) const;
  // The client was told that its change sets up to aChangeSetId are stored.
  void stored(tessera_session::GraphServer const* apClient, std::int64_t aChangeSetId);
  // Why a session's updates were withdrawn.
  enum Cause {
    // An undo update of it was refused.
    UNDO_REFUSED,
    // An update of it no longer applied without the updates of another session that went.
    NO_LONGER_APPLIES
  };
  // The updates the sessions sent to the commit were withdrawn; aPending tells whether updates of
  // others stay open. Until their commit ends, their updates and accepts are refused.
  void refused(std::set<std::uint32_t> const& arSessions, Cause aCause, bool aPending);
  // True while the client's commit is refused.
  bool isRefused(tessera_session::GraphServer const* apClient) const;
  // Why the client's later updates are refused; empty when they are not.
  std::string updateRefusal(tessera_session::GraphServer const* apClient) const;
  // Why the client's accept is refused, which ends the refusal; empty when it is not refused.
  std::string refusesAccept(tessera_session::GraphServer const* apClient);
  // The client's commit ends (its CancelCommit, the end of its transaction); true when it was
  // refused, so that nothing of it is left to store.
  bool endRefusal(tessera_session::GraphServer const* apClient);
  // The client took over the session aEarlier by a Reconnect: the updates that one sent are its own
  // (the session taken over still waits for them until it ends), and so is a refusal of its commit.
  void tookOver(tessera_session::GraphServer const* apClient, std::uint32_t aEarlier);
  // The session ids the client's updates of the open commit were sent under: its own and those of
  // the sessions it took over.
  std::set<std::uint32_t> sessionsOf(tessera_session::GraphServer const* apClient) const;
  // Withdraws the updates of the sessions arOwn by aWithdraw(sessions, also) -> pending, with those
  // of every client whose update no longer applies without them, each with all its sessions;
  // returns those other sessions, and sets arPending to whether updates stay open.
  template <class Withdraw>
  std::set<std::uint32_t> withdraw(std::set<std::uint32_t> const& arOwn, Withdraw aWithdraw, bool& arPending) const {
    std::set<std::uint32_t> all = arOwn;
    std::set<std::uint32_t> asked = arOwn;
    arPending = true;
    while (!asked.empty()) {
      std::set<std::uint32_t> more;
      arPending = aWithdraw(asked, more);
      asked.clear();
      for (std::uint32_t const session : related(more)) {
        if (all.insert(session).second) asked.insert(session);
      }
    }
    for (std::uint32_t const session : arOwn) all.erase(session);
    return all;
  }
  // The sessions with those that took them over or that they took over.
  std::set<std::uint32_t> related(std::set<std::uint32_t> const& arSessions) const;
  // Every client's waiting updates were accepted at once; a withdrawn client's commit stays refused.
  void acceptedAll();
  // The client of session aSession is gone; true when it waited for its accept and now no client
  // does. The client is not looked at: it may be deleted by now.
  bool forget(tessera_session::GraphServer const* apClient, std::uint32_t aSession = 0);

private:
  mutable std::mutex mMutex;
  std::set<tessera_session::GraphServer const*> mWaiting;
  std::map<tessera_session::GraphServer const*, std::int64_t> mAccepted;
  bool mPending = false;
  // The sessions whose commits are refused, with why.
  std::map<std::uint32_t, Cause> mRefused;
  // The session id of each client that sent updates, taken while it was there.
  std::map<tessera_session::GraphServer const*, std::uint32_t> mIdOf;
  // The sessions each session took over, by its id.
  std::map<std::uint32_t, std::set<std::uint32_t>> mEarlier;

  std::set<std::uint32_t> sessionsLocked(tessera_session::GraphServer const* apClient) const;
  // Ends the client's refusal; whether there was one, and its cause.
  bool endLocked(tessera_session::GraphServer const* apClient, Cause* apCause);
};

}  // namespace journal_management

#endif
