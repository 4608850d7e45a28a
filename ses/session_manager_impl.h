#ifndef TESSERA_SES_SESSION_MANAGER_IMPL_H
#define TESSERA_SES_SESSION_MANAGER_IMPL_H

#include <ace/Event_Handler_Handle_Timeout_Upcall.h>
#include <ace/Monotonic_Time_Policy.h>
#include <ace/Reactor.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Select_Reactor.h>
#include <ace/Task.h>
#include <ace/Thread_Manager.h>
#include <ace/Timer_Heap_T.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ses/session_acceptor.h"
#include "ses/session_connection.h"
#include "ses/session_connection_impl.h"
#include "ses/session_manager.h"

namespace tessera_session {

class SignalPipe;

// The session manager over one select reactor run by one thread.
class SessionManagerImpl : public AbstractSessionManager, public ACE_Task<ACE_MT_SYNCH> {
public:
  SessionManagerImpl();
  ~SessionManagerImpl() override;

  void setListener(Listener* apListener) override;
  void start() override;
  void stop() override;
  void finalize() override;
  unsigned short acceptStart(unsigned short aPort, std::string const* apHost) override;
  void acceptStop() override;
  bool loopSessions(LoopFunction aFunction, void* apArgument) const override;
  bool loopSessions(Loop& arLoop) const override;
  void setEventHandler(ACE_Event_Handler& arHandler, ACE_Sig_Set& arSignals) override;
  void cleanupDisconnected(unsigned int aId) override;
  unsigned int countActiveSessions() const override;

  int svc() override;

  void addHandler(Connection& arConnection);
  // The id of a new socket of the session: the random id the session got when it was added,
  // or a new one for a session the manager does not hold (a client's).
  std::uint32_t sessionIdFor(ConnectionInterface const* apSession);
  // The first session with the id, connected or not; null when there is none.
  Connection* getDisconnected(unsigned int aId) const;
  // The session of this id when it waits for a reconnect, has not been taken over yet and is
  // not arTaker: claimed for arTaker and held (releaseSession when done); null otherwise.
  // A session that a Reconnect took over whose answer its client has not acknowledged yet is
  // reached by the id the client named as well: the client may not have heard the new id.
  Connection* holdWaitingSession(unsigned int aId, Connection const& arTaker) const;
  // arTaker took over arOld, of id aOldId: until its client acknowledges the answer, that id and
  // the ids that reached arOld so reach arTaker.
  void noteTakeover(unsigned int aOldId, Connection const& arOld, Connection& arTaker);
  // arTaker's client heard the answer of its Reconnect: it goes on under arTaker's own id.
  void forgetTakeovers(Connection const& arTaker);
  // The ids of the sessions that have ended, in order.
  std::vector<unsigned int> endedIds() const override;
  void killHandlers();

  // Sessions in the set, and those of them that have ended but are not deleted yet.
  std::size_t sessionCount() const;
  unsigned int countConnectedSessions() const override;

  // Bookkeeping of the sessions (leaf lock; callable under a session's lock).
  void reindex(Connection& arSession, unsigned int aPreviousId);
  void addCount(Connection& arSession, Connection::Category aCategory);
  void removeCount(Connection& arSession, Connection::Category aCategory);
  void moveCount(Connection& arSession, Connection::Category aFrom, Connection::Category aTo);
  // Lists or unlists a waiting session (under the index lock).
  void listWaitingLocked(Connection& arSession, bool aWaiting);
  // The session has ended: it is deleted on the reactor thread once nothing holds it.
  void retire(Connection& arSession);
  // Deletes the retired sessions that nothing holds any more (reactor thread).
  void deleteRetired();
  // Posts the handler's handle_exception to the reactor thread; false once the reactor is
  // being closed (its notification channel goes with it).
  bool post(ACE_Event_Handler& arHandler);
  // Much memory was freed, or will be soon: it is given back to the system shortly after
  // (one timer for all callers).
  void giveBackMemorySoon();
  // Reactor thread: sets the timer of a wanted give-back, and gives back when it expires.
  void scheduleGiveBack();
  void giveBackMemory();
  void joinTrimThread();
  // A session was released: retired sessions that were held are looked at again.
  void retryRetired();

  ACE_Reactor& getReactor() { return mReactor; }
  ACE_Thread_Manager& getThreadManager() { return mThreadManager; }
  // Tells the listener that a socket closed, and whether its connection had a session.
  void postCloseEvent(bool aHadSession);
  // Makes a session for an accepted socket; null when there is no factory or handler.
  Connection* newSession();
  // Joins the threads of sessions that have ended.
  void reapEndedSessions();

  static constexpr long GIVE_BACK_DELAY_US = 200000;
  // Ended sessions whose ids are remembered.
  static constexpr std::size_t MAX_ENDED_IDS = 1024;

private:
  unsigned short acceptStartLocked(unsigned short aPort, std::string const* apHost, bool aRetry);
  // A random id that no session in the set has, nor any ended one (under the index lock).
  std::uint32_t drawIdLocked() const;
  // The session of this id, claimed as holdWaitingSession does; the id alone.
  Connection* holdNamedSession(unsigned int aId, Connection const& arTaker) const;
  // The order in which the session was added; 0 when it is not in the set (under the index lock).
  std::uint64_t orderLocked(Connection const& arSession) const;

  // The reactor's timers run on the monotonic clock: a step of the wall clock fires none of them
  // early and holds none back. Made before the reactor, which does not own it.
  using TimerQueue = ACE_Timer_Heap_T<ACE_Event_Handler*, ACE_Event_Handler_Handle_Timeout_Upcall,
                                      ACE_SYNCH_RECURSIVE_MUTEX, ACE_Monotonic_Time_Policy>;
  TimerQueue mTimerQueue;
  ACE_Select_Reactor mReactorImpl;
  ACE_Reactor mReactor;
  ACE_Thread_Manager mThreadManager;
  class Retirer;

  Acceptor* mpAcceptor = nullptr;
  std::set<Connection*> mHandlers;
  mutable ACE_Recursive_Thread_Mutex mMutex;
  // Guarded by mIndexMutex, which is taken last and never held while calling out.
  mutable ACE_Thread_Mutex mIndexMutex;
  std::multimap<unsigned int, Connection*> mById;
  // Each session's id and the order in which sessions were added (ids are random, so only
  // the order tells which session is older).
  struct SessionKey {
    std::uint64_t mOrder;
    std::uint32_t mId;
  };
  std::unordered_map<ConnectionInterface const*, SessionKey> mKeys;
  std::unordered_set<std::uint32_t> mLiveIds;
  std::uint64_t mLastOrder = 0;
  // The sessions that wait for a reconnect (or have not opened yet), oldest first.
  std::set<std::pair<std::uint64_t, Connection*>> mWaiting;
  std::map<Connection*, std::uint64_t> mWaitingKeys;  // the key each waiting session is listed by
  std::deque<unsigned int> mEndedIds;  // the latest MAX_ENDED_IDS, in the order they ended
  // The ids a client may still hold after a Reconnect whose answer it has not acknowledged, with
  // the session that took its session over.
  std::map<unsigned int, Connection*> mTakers;
  std::vector<Connection*> mRetired;
  bool mRetirePosted = false;
  std::unique_ptr<Retirer> mpRetirer;
  std::atomic<int> mCounts[3] = {{0}, {0}, {0}};
  // Connected or waiting, in one count: a session moving between the two is never missed.
  std::atomic<int> mActive{0};
  std::atomic<bool> mGiveBackWanted{false};
  ACE_Thread_Mutex mPostMutex;
  bool mPostsEnded = false;
  bool mGiveBackTimerSet = false;  // reactor thread
  std::thread mTrimThread;         // started and joined by the reactor thread, then the destructor
  std::atomic<bool> mTrimming{false};
  bool mReactorRunning = false;
  bool mReactorEnded = false;
  bool mStarted = false;
  bool mFinalized = false;
  bool mReactorClosed = false;
  Listener* mpListener = nullptr;
  std::unique_ptr<SignalPipe> mpSignalPipe;
};

}  // namespace tessera_session

#endif
