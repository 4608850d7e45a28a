#ifndef TESSERA_JOU_JOURNAL_CLIENT_COMMITS_H
#define TESSERA_JOU_JOURNAL_CLIENT_COMMITS_H

#include <cstdint>
#include <map>
#include <mutex>
#include <set>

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
  // An undo update of the client was refused, and its other updates of the commit were withdrawn;
  // aPending tells whether updates of others stay open. Until the commit ends, the client's
  // updates are refused.
  void refused(tessera_session::GraphServer const* apClient, bool aPending);
  // True while the client's commit is refused.
  bool isRefused(tessera_session::GraphServer const* apClient) const;
  // True when the client's commit is refused: its accept is refused too, and ends the refusal.
  bool refusesAccept(tessera_session::GraphServer const* apClient);
  // The client's commit ends (its CancelCommit, the end of its transaction); true when it was
  // refused, so that nothing of it is left to store.
  bool endRefusal(tessera_session::GraphServer const* apClient);
  // Every client's waiting updates were accepted at once.
  void acceptedAll();
  // The client is gone; true when it waited for its accept and now no client does.
  bool forget(tessera_session::GraphServer const* apClient);

private:
  mutable std::mutex mMutex;
  std::set<tessera_session::GraphServer const*> mWaiting;
  std::map<tessera_session::GraphServer const*, std::int64_t> mAccepted;
  bool mPending = false;
  std::set<tessera_session::GraphServer const*> mRefused;
};

}  // namespace journal_management

#endif
