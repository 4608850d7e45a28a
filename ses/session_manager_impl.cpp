#include "ses/session_manager_impl.h"

#include <ace/Guard_T.h>
#include <ace/INET_Addr.h>

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <iterator>
#include <sstream>
#include <vector>

#include "com/common_connection_log_budget.h"
#include "com/common_exception.h"
#include "com/common_logger.h"
#include "ses/session_abstract_graph_server.h"
#include "ses/session_message_number.h"
#include "ses/session_random_id.h"
#include "ses/session_signal_pipe.h"
#include "sys/system.h"
#include "sys/system_initialization.h"
#include "sys/system_thread_pool.h"

namespace tessera_session {

using tessera_utilities::Logger;
using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

SessionManager* SessionManager::newSessionManager() { return new SessionManagerImpl(); }

// Deletes retired sessions on the reactor thread.
class SessionManagerImpl::Retirer : public ACE_Event_Handler {
public:
  explicit Retirer(SessionManagerImpl& arManager) : mManager(arManager) {}
  int handle_exception(ACE_HANDLE) override {
    mManager.deleteRetired();
    mManager.scheduleGiveBack();
    return 0;
  }
  int handle_timeout(ACE_Time_Value const&, void const*) override {
    mManager.giveBackMemory();
    return 0;
  }

private:
  SessionManagerImpl& mManager;
};

SessionManagerImpl::SessionManagerImpl()
    : mReactorImpl(nullptr, &mTimerQueue), mReactor(&mReactorImpl, false), mpRetirer(new Retirer(*this)) {
  thr_mgr(&mThreadManager);
  mpRetirer->reactor(&mReactor);
}

SessionManagerImpl::~SessionManagerImpl() {
  finalize();
  killHandlers();
  joinTrimThread();
}

void SessionManagerImpl::setListener(Listener* apListener) {
  Guard guard(mMutex);
  mpListener = apListener;
}

void SessionManagerImpl::postCloseEvent(bool aHadSession) {
  Listener* listener = nullptr;
  {
    Guard guard(mMutex);
    listener = mpListener;
  }
  if (listener != nullptr) listener->connectionClosed(aHadSession);
}

void SessionManagerImpl::reapEndedSessions() { deleteRetired(); }

void SessionManagerImpl::giveBackMemorySoon() {
  // Only a notification: callers may hold a session's lock, which the reactor thread may be
  // waiting for, so they must not wait for the reactor.
  if (mGiveBackWanted.exchange(true)) return;
  post(*mpRetirer);
}

bool SessionManagerImpl::post(ACE_Event_Handler& arHandler) {
  ACE_Guard<ACE_Thread_Mutex> guard(mPostMutex);
  if (mPostsEnded) return false;
  return mReactor.notify(&arHandler) != -1;
}

void SessionManagerImpl::scheduleGiveBack() {
  if (mGiveBackTimerSet || !mGiveBackWanted.exchange(false)) return;
  // A little later, so that what is being freed together goes back together.
  if (mReactor.schedule_timer(mpRetirer.get(), nullptr, ACE_Time_Value(0, GIVE_BACK_DELAY_US)) != -1) {
    mGiveBackTimerSet = true;
  }
}

void SessionManagerImpl::giveBackMemory() {
  mGiveBackTimerSet = false;
  // On a thread of its own: trimming takes a while, and the reactor thread serves every socket.
  if (mTrimming.exchange(true)) {
    // Still trimming: looked at again later.
    mGiveBackWanted = true;
    scheduleGiveBack();
    return;
  }
  if (mTrimThread.joinable()) mTrimThread.join();
  try {
    mTrimThread = std::thread([this] {
      ::malloc_trim(0);
      mTrimming = false;
    });
  } catch (std::exception const&) {
    mTrimming = false;
  }
  scheduleGiveBack();
}

void SessionManagerImpl::joinTrimThread() {
  if (mTrimThread.joinable()) mTrimThread.join();
}

void SessionManagerImpl::retryRetired() {
  bool post = false;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(mIndexMutex);
    if (mRetired.empty() || mRetirePosted) return;
    post = mRetirePosted = true;
  }
  if (post && !this->post(*mpRetirer)) {
    ACE_Guard<ACE_Thread_Mutex> guard(mIndexMutex);
    mRetirePosted = false;
  }
}

void SessionManagerImpl::retire(Connection& arSession) {
  bool post = false;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(mIndexMutex);
    mRetired.push_back(&arSession);
    post = !mRetirePosted;
    mRetirePosted = true;
  }
  if (post && !this->post(*mpRetirer)) {
    // Deleted at the next accept or close instead.
    ACE_Guard<ACE_Thread_Mutex> guard(mIndexMutex);
    mRetirePosted = false;
  }
}

void SessionManagerImpl::deleteRetired() {
  std::vector<Connection*> retired;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(mIndexMutex);
    retired.swap(mRetired);
    mRetirePosted = false;
  }
  if (retired.empty()) return;
  std::sort(retired.begin(), retired.end());
  retired.erase(std::unique(retired.begin(), retired.end()), retired.end());
  std::vector<Connection*> gone;
  std::vector<Connection*> finished;
  {
    Guard guard(mMutex);
    for (Connection* session : retired) {
      if (mHandlers.count(session) == 0) continue;
      if (!session->isEnded()) {
        // Waits for a reconnect: only its threads go.
        finished.push_back(session);
        continue;
      }
      ACE_Guard<ACE_Thread_Mutex> index(mIndexMutex);
      // A session still held is looked at again when a hold goes.
      if (session->holdCount() != 0 || session->notificationCount() != 0) {
        finished.push_back(session);
        mRetired.push_back(session);
        continue;
      }
      unsigned int const id = session->getId();
      auto const range = mById.equal_range(id);
      for (auto at = range.first; at != range.second; ++at) {
        if (at->second == session) {
          mById.erase(at);
          break;
        }
      }
      for (auto at = mTakers.begin(); at != mTakers.end();) {
        at = at->second == session ? mTakers.erase(at) : std::next(at);
      }
      // The latest ones only: one entry per session ever would grow without end.
      mEndedIds.push_back(id);
      if (mEndedIds.size() > MAX_ENDED_IDS) mEndedIds.pop_front();
      listWaitingLocked(*session, false);
      auto const key = mKeys.find(session);
      if (key != mKeys.end()) {
        mLiveIds.erase(key->second.mId);
        mKeys.erase(key);
      }
      mHandlers.erase(session);
      gone.push_back(session);
    }
  }
  // Only this thread deletes sessions while the reactor runs.
  for (Connection* session : finished) session->reapThreads();
  for (Connection* session : gone) {
    try {
      session->setCounted(false);
      session->finalize(this);
      delete session;
    } catch (...) {
      TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, "Session " << session->getId() << ". Failed to delete ended session.");
    }
  }
}

void SessionManagerImpl::reindex(Connection& arSession, unsigned int aPreviousId) {
  ACE_Guard<ACE_Thread_Mutex> guard(mIndexMutex);
  auto const range = mById.equal_range(aPreviousId);
  for (auto at = range.first; at != range.second; ++at) {
    if (at->second == &arSession) {
      mById.erase(at);
      mById.emplace(arSession.getId(), &arSession);
      if (mWaitingKeys.count(&arSession) != 0) listWaitingLocked(arSession, true);
      return;
    }
  }
}

void SessionManagerImpl::listWaitingLocked(Connection& arSession, bool aWaiting) {
  auto const listed = mWaitingKeys.find(&arSession);
  if (listed != mWaitingKeys.end()) {
    mWaiting.erase(std::make_pair(listed->second, &arSession));
    mWaitingKeys.erase(listed);
  }
  if (aWaiting) {
    std::uint64_t const key = orderLocked(arSession);
    mWaiting.emplace(key, &arSession);
    mWaitingKeys.emplace(&arSession, key);
  }
}

std::uint64_t SessionManagerImpl::orderLocked(Connection const& arSession) const {
  auto const found = mKeys.find(&arSession);
  return found == mKeys.end() ? 0 : found->second.mOrder;
}

std::uint32_t SessionManagerImpl::drawIdLocked() const {
  for (;;) {
    std::uint32_t const id = randomSessionId();
    if (mLiveIds.count(id) == 0 && std::find(mEndedIds.begin(), mEndedIds.end(), id) == mEndedIds.end()) return id;
  }
}

std::uint32_t SessionManagerImpl::sessionIdFor(ConnectionInterface const* apSession) {
  ACE_Guard<ACE_Thread_Mutex> guard(mIndexMutex);
  auto const found = mKeys.find(apSession);
  return found != mKeys.end() ? found->second.mId : drawIdLocked();
}

void SessionManagerImpl::addCount(Connection& arSession, Connection::Category aCategory) {
  ++mCounts[aCategory];
  if (aCategory != Connection::CLOSED) ++mActive;
  ACE_Guard<ACE_Thread_Mutex> guard(mIndexMutex);
  listWaitingLocked(arSession, aCategory == Connection::WAITING);
}

void SessionManagerImpl::removeCount(Connection& arSession, Connection::Category aCategory) {
  --mCounts[aCategory];
  if (aCategory != Connection::CLOSED) --mActive;
  ACE_Guard<ACE_Thread_Mutex> guard(mIndexMutex);
  listWaitingLocked(arSession, false);
}

void SessionManagerImpl::moveCount(Connection& arSession, Connection::Category aFrom, Connection::Category aTo) {
  // Counted in its new place first: a reader may count it twice, never not at all.
  ++mCounts[aTo];
  --mCounts[aFrom];
  mActive += int(aTo != Connection::CLOSED) - int(aFrom != Connection::CLOSED);
  ACE_Guard<ACE_Thread_Mutex> guard(mIndexMutex);
  listWaitingLocked(arSession, aTo == Connection::WAITING);
}

unsigned int SessionManagerImpl::countActiveSessions() const {
  int const active = mActive.load();
  return active < 0 ? 0u : static_cast<unsigned int>(active);
}

unsigned int SessionManagerImpl::countConnectedSessions() const {
  int const connected = mCounts[Connection::CONNECTED].load();
  return connected < 0 ? 0u : static_cast<unsigned int>(connected);
}

std::size_t SessionManagerImpl::sessionCount() const {
  Guard guard(mMutex);
  return mHandlers.size();
}

std::vector<unsigned int> SessionManagerImpl::endedIds() const {
  std::vector<unsigned int> ids;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(mIndexMutex);
    ids.assign(mEndedIds.begin(), mEndedIds.end());
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

Connection* SessionManagerImpl::holdNamedSession(unsigned int aId, Connection const& arTaker) const {
  // 0 is the id of every session that has not opened yet.
  if (aId == 0) return nullptr;
  Connection* session = nullptr;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(mIndexMutex);
    auto const found = mById.find(aId);
    if (found == mById.end() || found->second == &arTaker) return nullptr;
    session = found->second;
    session->holdSession();
  }
  // Looked at outside the index lock: the session's own lock comes first.
  if (session->claimForReconnect()) return session;
  session->releaseSession();
  return nullptr;
}

Connection* SessionManagerImpl::holdWaitingSession(unsigned int aId, Connection const& arTaker) const {
  if (Connection* const session = holdNamedSession(aId, arTaker)) return session;
  // A Reconnect whose answer was lost took the session over: its taker, once it waits itself,
  // is the session the client holds.
  Connection* taker = nullptr;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(mIndexMutex);
    auto const found = mTakers.find(aId);
    if (found == mTakers.end() || found->second == &arTaker) return nullptr;
    taker = found->second;
    taker->holdSession();
  }
  if (taker->claimForReconnect()) return taker;
  taker->releaseSession();
  return nullptr;
}

void SessionManagerImpl::noteTakeover(unsigned int aOldId, Connection const& arOld, Connection& arTaker) {
  ACE_Guard<ACE_Thread_Mutex> guard(mIndexMutex);
  for (auto& entry : mTakers) {
    if (entry.second == &arOld) entry.second = &arTaker;
  }
  mTakers[aOldId] = &arTaker;
}

void SessionManagerImpl::forgetTakeovers(Connection const& arTaker) {
  ACE_Guard<ACE_Thread_Mutex> guard(mIndexMutex);
  for (auto at = mTakers.begin(); at != mTakers.end();) {
    at = at->second == &arTaker ? mTakers.erase(at) : std::next(at);
  }
}

Connection* SessionManagerImpl::newSession() {
  reapEndedSessions();
  if (mpFactory == nullptr) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, "Could not create session. No factory.");
    return nullptr;
  }
  GraphServerEventHandler* const handler = mpFactory->newEventHandler(nullptr);
  if (handler == nullptr) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, "Could not create session. No event handler.");
    return nullptr;
  }
  Server* const session = new Server(this, handler);
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE, "Session " << session->getId() << ". Created.");
  try {
    addHandler(*session);
  } catch (...) {
    delete session;
    return nullptr;
  }
  return session;
}

void SessionManagerImpl::start() {
  Guard guard(mMutex);
  if (mStarted) TESSERA_THROW(ThrowException, "Allowed only once.");
  mStarted = true;
  if (activate(THR_NEW_LWP | THR_JOINABLE, 1) == -1) {
    TESSERA_THROW(ThrowException, "Failed to activate reactor loop task.");
  }
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, "Version information: protocol=" << PROTOCOL_ID << ".");
}

int SessionManagerImpl::svc() {
  {
    Guard guard(mMutex);
    mReactorRunning = true;
  }
  std::ostringstream name;
  name << "SessionManagerThread[" << system_namespace::Utility::getThreadId() << "]";
  system_namespace::ThreadInitializationObject threadName(name.str());
  int result = 0;
  try {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE, name.str() << ": Entering reactor loop.");
    mReactor.owner(ACE_Thread::self());
    // The loop serves the connections: what it writes for them shares their log budget.
    tessera_utilities::ConnectionLogScope connections;
    try {
      for (;;) {
        result = mReactor.run_reactor_event_loop();
        // A loop ended by stop() reports -1 only when it was deactivated before it ran.
        if (mReactor.reactor_event_loop_done()) {
          result = 0;
          break;
        }
        // A signal that lands on this thread interrupts the wait; the loop goes on.
        if (result == -1 && errno == EINTR) continue;
        break;
      }
    } catch (...) {
      TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, name.str() << ": Reactor loop has thrown an exception.");
      result = -2;
    }
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, "Reactor loop ended with an exception.");
    result = -3;
  }
  {
    Guard guard(mMutex);
    mReactorEnded = true;
  }
  if (result != 0) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL,
                "Reactor loop ended with error code=" << result << ", last system error=" << errno);
  }
  return result;
}

void SessionManagerImpl::stop() {
  try {
    acceptStop();
    tessera_utilities::ThreadPool::shutdown();
    mReactor.end_reactor_event_loop();
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, "SessionManagerImpl::stop: Exception during select task shutdown.");
  }
}

void SessionManagerImpl::finalize() {
  {
    Guard guard(mMutex);
    if (mFinalized) return;
    mFinalized = true;
  }
  stop();
  try {
    wait();
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, "SessionManagerImpl::stop: Exception during wait.");
  }
  {
    Guard guard(mMutex);
    mReactorEnded = true;
  }
  try {
    // The loop has ended: closing the reactor closes every socket still registered, which
    // makes the session threads end.
    if (mpSignalPipe) mpSignalPipe->uninstall();
    {
      // Session threads still ending must not post into the channel that closes now.
      ACE_Guard<ACE_Thread_Mutex> posts(mPostMutex);
      mPostsEnded = true;
    }
    mReactor.close();
    mReactorClosed = true;
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, "SessionManagerImpl::stop: Exception during selector shutdown.");
  }
  try {
    // The thread manager's own timed wait runs on the wall clock: its count is looked at instead.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (mThreadManager.count_threads() != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Joins the threads that have ended; returns at once when none is left running.
    if (mThreadManager.count_threads() == 0) mThreadManager.wait();
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, "SessionManagerImpl::stop: Exception during thread manager wait.");
  }
  Guard guard(mMutex);
  for (Connection* session : mHandlers) {
    if (session->threadsRunning()) {
      TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, "Session " << session->getId() << ". Failed to shut down cleanly.");
    }
  }
}

unsigned short SessionManagerImpl::acceptStart(unsigned short aPort, std::string const* apHost) {
  acceptStop();
  return acceptStartLocked(aPort, apHost, true);
}

unsigned short SessionManagerImpl::acceptStartLocked(unsigned short aPort, std::string const* apHost, bool aRetry) {
  std::string const host = apHost == nullptr ? std::string("*") : *apHost;
  {
    Guard guard(mMutex);
    if (mReactorEnded || mFinalized) {
      TESSERA_THROW(ListenPortException, "Accept port is not allowed after reactor loop has stoppped. host="
                                             << host << ":port=" << aPort << ".");
    }
  }
  ACE_INET_Addr address;
  int const set = apHost == nullptr ? address.set(aPort, static_cast<ACE_UINT32>(INADDR_ANY))
                                    : address.set(aPort, apHost->c_str(), 1, AF_INET);
  Acceptor* acceptor = new Acceptor(*this);
  if (set != 0 || acceptor->openListening(address, mReactor, Acceptor::BACKLOG) == -1) {
    delete acceptor;
    if (aPort != 0 && aRetry) return acceptStartLocked(0, apHost, false);
    TESSERA_THROW(ListenPortException, "Failed to open acceptor. host=" << host << ":port=" << 0 << ".");
  }
  ACE_INET_Addr bound;
  acceptor->acceptor().get_local_addr(bound);
  unsigned short const port = bound.get_port_number();
  if (aPort != 0 && port != aPort) {
    acceptor->close();
    delete acceptor;
    TESSERA_THROW(ListenPortException, "Failed to listen to given address. host=" << host << ":port=" << port << ".");
  }
  {
    Guard guard(mMutex);
    mpAcceptor = acceptor;
  }
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, "Listening at host=" << host << ":port=" << port << ".");
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL,
              "Connection limit: sockets get handles below " << acceptor->getHandleLimit() << " (open-file limit "
                                                              << Acceptor::openFileLimit()
                                                              << "); more connections are refused.");
  return port;
}

void SessionManagerImpl::acceptStop() {
  Acceptor* acceptor = nullptr;
  {
    Guard guard(mMutex);
    acceptor = mpAcceptor;
    mpAcceptor = nullptr;
  }
  if (acceptor == nullptr) return;
  // Closed outside the manager lock: closing takes the reactor, whose thread takes this lock.
  try {
    acceptor->close();
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, "SessionManagerImpl::stop: Exception during acceptor close.");
  }
  delete acceptor;
}

void SessionManagerImpl::addHandler(Connection& arConnection) {
  Guard guard(mMutex);
  if (!mReactorRunning || mReactorEnded) {
    TESSERA_THROW(ThrowException, "Can't add handler because reactor loop is not running.");
  }
  if (!mHandlers.insert(&arConnection).second) return;
  {
    ACE_Guard<ACE_Thread_Mutex> index(mIndexMutex);
    std::uint32_t const id = drawIdLocked();
    mLiveIds.insert(id);
    mKeys[&arConnection] = SessionKey{++mLastOrder, id};
    mById.emplace(arConnection.getId(), &arConnection);
  }
  arConnection.setCounted(true);
}

Connection* SessionManagerImpl::getDisconnected(unsigned int aId) const {
  ACE_Guard<ACE_Thread_Mutex> guard(mIndexMutex);
  auto const found = mById.find(aId);
  return found == mById.end() ? nullptr : found->second;
}

void SessionManagerImpl::cleanupDisconnected(unsigned int aId) {
  // The sessions are ended outside the manager lock: ending one tells the journal, whose
  // thread may at that moment look up a session for a reconnect. Sessions are never deleted
  // while the manager lives, so the pointers stay valid.
  // Held meanwhile, so that none of them is deleted under the walk.
  std::vector<Connection*> waiting;
  {
    Guard guard(mMutex);
    ACE_Guard<ACE_Thread_Mutex> index(mIndexMutex);
    // Ids are random: the sessions older than the one of this id are those added before it.
    std::uint64_t newer = mLastOrder + 1;
    if (aId != ALL_SESSIONS) {
      auto const named = aId == 0 ? mById.end() : mById.find(aId);
      if (named == mById.end()) return;
      newer = orderLocked(*named->second);
    }
    // Only the sessions that wait are looked at, not every session there is.
    for (auto at = mWaiting.begin(); at != mWaiting.end() && at->first < newer; ++at) {
      at->second->holdSession();
      waiting.push_back(at->second);
    }
  }
  for (Connection* session : waiting) {
    try {
      // A session still opening has not lost anything: its client has only not spoken yet.
      if (session->isWaitingReconnect()) session->endWaitingReconnect();
    } catch (...) {
      TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, "Failed to end reconnect wait. session=" << session->getId());
    }
  }
  for (Connection* session : waiting) session->releaseSession();
}

bool SessionManagerImpl::loopSessions(LoopFunction aFunction, void* apArgument) const {
  Guard guard(mMutex);
  for (Connection* session : mHandlers) {
    try {
      if (aFunction(*session, apArgument)) return true;
    } catch (...) {
      TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, "SessionManagerImpl::LoopSession: Callback failed.");
    }
  }
  return false;
}

bool SessionManagerImpl::loopSessions(Loop& arLoop) const {
  Guard guard(mMutex);
  for (Connection* session : mHandlers) {
    try {
      if (arLoop.visit(*session)) return true;
    } catch (...) {
      TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, "SessionManagerImpl::LoopSession: Callback failed.");
    }
  }
  return false;
}


void SessionManagerImpl::setEventHandler(ACE_Event_Handler& arHandler, ACE_Sig_Set& arSignals) {
  if (!mpSignalPipe) mpSignalPipe.reset(new SignalPipe());
  mpSignalPipe->install(mReactor, arHandler, arSignals);
}

void SessionManagerImpl::killHandlers() {
  std::set<Connection*> handlers;
  {
    Guard guard(mMutex);
    handlers.swap(mHandlers);
    ACE_Guard<ACE_Thread_Mutex> index(mIndexMutex);
    mById.clear();
    mTakers.clear();
    mKeys.clear();
    mLiveIds.clear();
    mWaiting.clear();
    mWaitingKeys.clear();
    mRetired.clear();
  }
  mReactor.purge_pending_notifications(mpRetirer.get());
  mReactor.cancel_timer(mpRetirer.get());
  for (Connection* session : handlers) {
    try {
      session->setCounted(false);
      session->finalize(this);
      // A request still in the journal keeps its session until it is gone.
      if (!session->orphanIfHeld()) delete session;
    } catch (...) {
      TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, "SessionManagerImpl::killHandlers failed (1).");
    }
  }
}

}  // namespace tessera_session
