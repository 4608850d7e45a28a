// A connection's life: opening on its first socket, states, the close of its socket, the wait
// for a reconnect, the holds that keep it, and its release.
#include "ses/session_connection.h"

#include <ace/Connector.h>
#include <ace/Guard_T.h>
#include <ace/INET_Addr.h>
#include <ace/OS_NS_sys_time.h>
#include <ace/OS_NS_unistd.h>
#include <ace/SOCK_Connector.h>

#include <algorithm>
#include <exception>

#include "com/common_exception.h"
#include "com/common_logger.h"
#include "ses/session_connection_impl.h"
#include "ses/session_connection_resumer.h"
#include "ses/session_input_budget.h"
#include "ses/session_manager_impl.h"
#include "ses/session_output_budget.h"

namespace tessera_session {

using tessera_utilities::Logger;
using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

std::atomic<std::uint32_t> Connection::msConnectAttempts{Connection::MAX_WAIT_ROUNDS};

char const* const Connection::msStateName[4] = {"InitialState", "OnState", "StoppingState", "ErrorState"};

Connection::Connection(SessionManagerImpl* apSessionManager)
    : mCondition(mMutex),
      mpCompression(new tessera_utilities::Compression()),
      mpSessionManager(apSessionManager),
      mFrameReader(QueueRoom::HIGH),
      mpInputRoom(new QueueRoom(0)),
      mpOutputRoom(new QueueRoom(0)),
      mpInputQueue(new IOQueue(*mpInputRoom)),
      mpOutputQueue(new OutputQueue(*mpOutputRoom)),
      mpResumer(new Resumer(*this)) {
  if (mpSessionManager != nullptr) {
    thr_mgr(&mpSessionManager->getThreadManager());
    reactor(&mpSessionManager->getReactor());
    mpResumer->reactor(&mpSessionManager->getReactor());
  }
  mpOutputQueue->setDrainListener(mpResumer.get());
  msg_queue()->high_water_mark(QueueRoom::HIGH);
  msg_queue()->low_water_mark(QueueRoom::HIGH);
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE, "Session " << mId << ". Connection member constructor.");
}

Connection::~Connection() {
  try {
    finalize(nullptr);
  } catch (...) {
    // a destructor must not throw
  }
  if (Connection* const taker = mpTakenOverBy.exchange(nullptr)) taker->releaseAsTaker();
  // finalize forgot the resumer before it purged its notifications; a finalize that gave up
  // early did not.
  InputBudget::instance().forget(*mpResumer);
  if (mpSessionManager != nullptr) {
    mpSessionManager->getReactor().cancel_timer(mpResumer.get());
    mpSessionManager->getReactor().purge_pending_notifications(mpResumer.get());
  }
  // Requests that failed after its socket went.
  mConduct.logLeftOut(mId);
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE, "Session " << mId << ". Connection deleted.");
}

char const* Connection::stateToString(State aState) {
  if (aState < InitialState || aState > ErrorState) return "IllegalState";
  return msStateName[aState];
}

Connection::State Connection::getState() const {
  ACE_Guard<ACE_Thread_Mutex> guard(mStateMutex);
  return mState;
}

void Connection::changeState(State aOld, State aNew) {
  State current;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(mStateMutex);
    current = mState;
    if (current == aOld) {
      if (aOld == aNew) return;
      mState = aNew;
    } else {
      mState = ErrorState;
    }
  }
  if (current != aOld) {
    updateCategory();
    TESSERA_THROW(ThrowException, "Error in state transition. Session " << mId << ", current state="
                                                                         << stateToString(current)
                                                                         << ", old state=" << stateToString(aOld)
                                                                         << ", new state=" << stateToString(aNew));
  }
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE,
              "Session " << mId << ". Old state=" << stateToString(aOld) << ", new state=" << stateToString(aNew) << ".");
  updateCategory();
}

void Connection::moveTo(State aNew) {
  State old;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(mStateMutex);
    old = mState;
    mState = aNew;
  }
  if (old != aNew) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE,
                "Session " << mId << ". Old state=" << stateToString(old) << ", new state=" << stateToString(aNew) << ".");
    updateCategory();
  }
}

void Connection::updateCategory() {
  ACE_Guard<ACE_Thread_Mutex> guard(mStateMutex);
  Category const now = mState == OnState ? CONNECTED : (mResponseQueue.isSessionClosed() ? CLOSED : WAITING);
  if (now == mCategory) return;
  if (mCounted && mpSessionManager != nullptr) mpSessionManager->moveCount(*this, mCategory, now);
  mCategory = now;
}

void Connection::setCounted(bool aCounted) {
  ACE_Guard<ACE_Thread_Mutex> guard(mStateMutex);
  if (mCounted == aCounted || mpSessionManager == nullptr) return;
  mCounted = aCounted;
  if (aCounted) {
    mpSessionManager->addCount(*this, mCategory);
  } else {
    mpSessionManager->removeCount(*this, mCategory);
  }
}

void Connection::holdSession() { mHoldState += 2; }

void Connection::releaseSession() {
  // Nothing of the session is touched after the count went down: the manager may delete it
  // at once. Only a session whose peer ended its input, and which therefore keeps its socket
  // until it is answered, tells its Out thread under its lock that a request is done; so too a
  // session whose In thread waits for its requests.
  SessionManagerImpl* const manager = mpSessionManager;
  int previous = 0;
  if ((mEndOfInput || mConduct.isClosing() || mAwaitsRequests) && manager != nullptr) {
    Guard guard(mMutex);
    previous = mHoldState.fetch_sub(2);
    mCondition.broadcast();
  } else {
    previous = mHoldState.fetch_sub(2);
  }
  if (previous == 3) {
    delete this;
  } else if (previous == 2 && manager != nullptr) {
    manager->retryRetired();
  }
}

void Connection::holdAsTaker() {
  Guard guard(mMutex);
  holdSession();
  ++mTakerHolds;
}

void Connection::releaseAsTaker() {
  {
    // Until the release below, a request more is seen in hand: never one less.
    Guard guard(mMutex);
    --mTakerHolds;
  }
  releaseSession();
}

bool Connection::orphanIfHeld() {
  mpSessionManager = nullptr;
  return (mHoldState.fetch_or(1) & ~1) != 0;
}

bool Connection::isEnded() const {
  Guard guard(mMutex);
  return mResponseQueue.isSessionClosed() && mpConnectionImpl == nullptr && !mOpening && (mFinished || !mActivated);
}

void Connection::retireIfEnded() {
  if (mpSessionManager != nullptr && isEnded()) mpSessionManager->retire(*this);
}

void Connection::releaseEndedLocked() {
  if (!mpOutputQueue || !mpInputQueue) return;
  std::uint64_t const before = outputBudgetUsed() + inputBudgetUsed();
  // Output that was never sent is never carried over; what was sent stays for a reconnect
  // unless the session is closed.
  mpOutputQueue->closeQueued();
  if (mResponseQueue.isSessionClosed()) mpOutputQueue->clear();
  if (mpInputQueue->clear() != 0) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_INFO, "~Connection: input messages were not handled because of shutdown.");
  }
  // Many small blocks freed at once stay with the allocator unless it is asked to give them back.
  if (before - std::min(before, outputBudgetUsed() + inputBudgetUsed()) >= GIVE_BACK_BYTES && mpSessionManager) {
    mpSessionManager->giveBackMemorySoon();
  }
}

bool Connection::isConnected() const { return getState() == OnState; }

bool Connection::isWaitingReconnect() const {
  Guard guard(mMutex);
  return !isConnected() && !mResponseQueue.isSessionClosed();
}

void Connection::wakeThreads() {
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE, "Session " << mId << ". Broadcasting state change.");
  mCondition.broadcast();
  if (mpInputQueue) mpInputQueue->addLast(nullptr);
  if (mpOutputQueue) mpOutputQueue->wake();
}

void Connection::handleOpen(ConnectionImpl& arImpl) {
  Guard guard(mMutex);
  if (mpConnectionImpl == &arImpl && getState() == OnState) return;
  if (arImpl.isAccepted()) mAccepted = true;
  mpConnectionImpl = &arImpl;
  std::uint32_t const previousId = mId;
  mId = arImpl.getId();
  if (mpSessionManager != nullptr && previousId != mId) mpSessionManager->reindex(*this, previousId);
  mpInputRoom->mSessionId = mId;
  mpOutputRoom->mSessionId = mId;
  ++mReferenceCount;
  if (mReferenceCount == 3) {
    moveTo(OnState);
    mOpening = false;
    return;
  }
  State const state = getState();
  if (state != InitialState && state != OnState) {
    // Ended before its socket said anything: the client must learn it now, not by silence.
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, "Session " << mId << ". Opened after its end; closing the socket.");
    arImpl.disconnect();
    return;
  }
  if (mActivated) return;
  mActivated = true;
  if (activate(THR_NEW_LWP | THR_JOINABLE, 2, 1, ACE_DEFAULT_THREAD_PRIORITY, -1, nullptr, nullptr, nullptr, nullptr,
               mThreadIds) == -1) {
    TESSERA_LOG(Logger::ALL_PACKAGES, LM_CRITICAL, "Session " << mId << ". Failed to establish connection.");
    arImpl.disconnect();
    moveTo(StoppingState);
  }
}

bool Connection::claimForReconnect() {
  Guard guard(mMutex);
  // Taken over once: its output went to the taker, whose new id the client goes on with. Its
  // threads put away the frames they had in hand as they end: only then is its output whole.
  if (mTakenOver || isConnected() || mResponseQueue.isSessionClosed() || !hasFinishedServingLocked()) return false;
  mTakenOver = true;
  return true;
}

bool Connection::hasFinishedServingLocked() const { return mFinished || !mActivated; }

bool Connection::hasFinishedServing() const {
  Guard guard(mMutex);
  return hasFinishedServingLocked();
}

bool Connection::isOpening() const {
  Guard guard(mMutex);
  return mOpening;
}

void Connection::handleClose(ConnectionImpl& arImpl, bool) {
  Guard guard(mMutex);
  if (arImpl.isAccepted()) mAccepted = true;
  // The socket that was to open the session is gone: from now on it may be ended like any
  // session that waits for a reconnect.
  if (mpConnectionImpl == nullptr) {
    mOpening = false;
    if (!mActivated) {
      // Its socket never said anything.
      endIfSessionlessLocked();
      retireIfEnded();
    }
  }
  if (&arImpl != mpConnectionImpl) return;
  mOpening = false;
  mpConnectionImpl = nullptr;
  mInputSuspended = false;
  endIfSessionlessLocked();
  // A partial frame can no longer be completed.
  mFrameReader.reset();
  releaseChargedLocked();
  if (mStallWatched && mpSessionManager != nullptr) mpSessionManager->getReactor().cancel_timer(mpResumer.get());
  mStallWatched = false;
  // Every state change happens under the connection lock, so this reads and moves at once.
  if (getState() != ErrorState) moveTo(StoppingState);
  if (mReferenceCount > 0) --mReferenceCount;
  wakeThreads();
  if (mReferenceCount == 0) finishLocked();
}

void Connection::endIfSessionlessLocked() {
  // A connection that never opened a session, nor took one over, has nothing to come back to.
  if (!mAccepted || mReconnecting || mConduct.hasSession() || mResponseQueue.isSessionClosed()) return;
  mEndedSessionless = true;
  mResponseQueue.closeSession();
  updateCategory();
}

void Connection::finishLocked() {
  if (mFinished) return;
  mFinished = true;
  endIfSessionlessLocked();
  mResponseQueue.close("Connection is closed.");
  try {
    mInputEvents.close();
  } catch (std::exception const&) {
    // logged where thrown
  }
  if (mResponseQueue.isSessionClosed()) {
    handleDisconnect();
  } else {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, "Session " << mId << " was not closed. waiting for reconnect.");
  }
  mConduct.logLeftOut(mId);
  releaseEndedLocked();
  // What it keeps for a reconnect counts in the output of all sessions; past that bound the
  // oldest waiting session's output is given up.
  if (mpOutputQueue && !mResponseQueue.isSessionClosed()) OutputBudget::instance().keep(*mpOutputQueue);
  moveTo(ErrorState);
  // The manager joins the threads, and deletes the session once it has ended.
  if (mpSessionManager != nullptr) mpSessionManager->retire(*this);
}

void Connection::connect(Address const& arAddress) {
  ConnectionImpl* connected = nullptr;
  {
    Guard guard(mMutex);
    TESSERA_ASSERT(0 == mReferenceCount);
    // A session runs on its threads once; a client connects a new session to reconnect.
    TESSERA_ASSERT(!mActivated);
    std::string const host = arAddress.mHost == nullptr ? std::string() : std::string(arAddress.mHost);
    ACE_INET_Addr address;
    if (mpSessionManager == nullptr || arAddress.mHost == nullptr ||
        address.set(arAddress.mPort, arAddress.mHost, 1, AF_INET) != 0) {
      TESSERA_THROW(ConnectionException,
                    "Session " << mId << ". Failed to parse address port=" << arAddress.mPort << " host=" << host);
    }
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_INFO, "Trying to connect to address " << host << ":" << arAddress.mPort << ".");
    mByteOrder = tessera_utilities::BYTE_ORDER_NATIVE;
    ACE_Connector<ConnectionImpl, ACE_SOCK_Connector> connector(&mpSessionManager->getReactor());
    unsigned long delay = 1000;
    for (std::uint32_t attempt = 0; attempt < msConnectAttempts && connected == nullptr; ++attempt) {
      if (attempt > 0) {
        TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE, "Connection.connect: sleep.");
        ACE_OS::sleep(ACE_Time_Value(0, static_cast<suseconds_t>(delay)));
        delay *= 2;
      }
      ConnectionImpl* handler = new ConnectionImpl(this, mpSessionManager);
      ACE_Synch_Options const options(ACE_Synch_Options::USE_TIMEOUT,
                                      ACE_Time_Value(0, static_cast<suseconds_t>(delay)));
      // A failed attempt closes and deletes its handler.
      if (connector.connect(handler, address, options) == 0) connected = handler;
    }
    if (connected == nullptr) TESSERA_THROW(ConnectionException, "Session " << mId << ". Failed to connect.");
  }
  connected->openSession();
}

void Connection::disconnect() {
  Guard guard(mMutex);
  if (mpConnectionImpl != nullptr) {
    mpConnectionImpl->disconnect();
    resumeInputLocked();
  }
  State const state = getState();
  if (state == OnState || state == InitialState) moveTo(StoppingState);
  wakeThreads();
}

bool Connection::endWaitingReconnect() {
  {
    // Ended once, even when two newer sessions open at the same time.
    Guard guard(mMutex);
    // Looked at again under the lock: the session may have come up since the caller asked.
    if (mWaitEnded || mOpening || isConnected() || mResponseQueue.isSessionClosed()) return false;
    mWaitEnded = true;
    mResponseQueue.closeSession();
    updateCategory();
    // Nobody can take the output over any more.
    if (mpOutputQueue) {
      std::uint64_t const before = outputBudgetUsed();
      mpOutputQueue->closeQueued();
      mpOutputQueue->clear();
      if (before >= GIVE_BACK_BYTES && mpSessionManager) mpSessionManager->giveBackMemorySoon();
    }
  }
  disconnect();
  onEndWaiting();
  retireIfEnded();
  return true;
}

void Connection::onEventInternalBefore(unsigned int aNumber) {
  if (aNumber == OPEN_CLIENT_SESSION_REQUEST) {
    mConduct.gotSession();
    if (mpSessionManager != nullptr) mpSessionManager->cleanupDisconnected(mId);
  }
  if (aNumber == CLOSE_CLIENT_SESSION_REQUEST) {
    // Marked before the request is handled: a client may close its socket as soon as the
    // reply arrives, and that close must not find the session waiting for a reconnect.
    Guard guard(mMutex);
    mResponseQueue.closeSession();
    updateCategory();
  }
}

void Connection::onEventInternalAfter(unsigned int aNumber) {
  if (aNumber == CLOSE_CLIENT_SESSION_REQUEST) {
    Guard guard(mMutex);
    mResponseQueue.closeSession();
    updateCategory();
  }
}

void Connection::reconnectImpl(ReconnectEvent& arEvent) {
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, "Reconnect event received. this=" << mId << " old=" << arEvent.mSessionId);
  // A connection gets a few tries, so that guessing an id costs a connection per few tries.
  if (mConduct.isClosing()) {
    TESSERA_THROW(ThrowException, "Could not reconnect. " << mConduct.failedReconnects()
                                      << " Reconnects failed on this connection; it closes.");
  }
  {
    // A connection whose socket went before its Reconnect ran could never answer it: the lost
    // session stays for the client's next try. From here on a close leaves the outcome to this.
    Guard guard(mMutex);
    if (mpConnectionImpl == nullptr || mResponseQueue.isSessionClosed()) {
      TESSERA_THROW(ThrowException, "Could not reconnect. The connection closed before its Reconnect ran. sid="
                                        << arEvent.mSessionId);
    }
    mReconnecting = true;
  }
  try {
    takeOver(arEvent);
  } catch (...) {
    endReconnecting();
    throw;
  }
  endReconnecting();
}

void Connection::takeOver(ReconnectEvent& arEvent) {
  // Only a lost session that still waits for its client can be taken over, and only once.
  Connection* const old = mpSessionManager == nullptr ? nullptr : mpSessionManager->holdWaitingSession(arEvent.mSessionId, *this);
  if (old == nullptr) {
    if (mConduct.failedReconnect()) {
      TESSERA_LOG(Logger::PACKAGE_SESSION, LM_ERROR,
                  "Session " << mId << ". " << ClientConduct::MAX_FAILED_RECONNECTS
                             << " Reconnects failed; closing the connection once they are answered.");
    }
    TESSERA_THROW(ThrowException, "Could not reconnect. Session not found. sid=" << arEvent.mSessionId);
  }
  mConduct.gotSession();
  try {
    Guard guard(mMutex);
    if (old->mpOutputQueue) mpOutputQueue->getPending(*old->mpOutputQueue, lastTokenIn);
    arEvent.mSessionId = mId;
    arEvent.mTakenOver = old->getId();
  } catch (...) {
    old->releaseSession();
    throw;
  }
  // Its reads that wait for a connection are answered here from now on.
  holdAsTaker();
  if (Connection* const previous = old->mpTakenOverBy.exchange(this)) previous->releaseAsTaker();
  // The answer may never reach the client, whose socket can go at any moment: until the client
  // acknowledges it, the id it named reaches this session once it waits itself.
  mUnheardTakeover = std::max<std::uint32_t>(1, arEvent.getToken());
  mpSessionManager->noteTakeover(old->getId(), *old, *this);
  old->releaseSession();
  Guard guard(mMutex);
  mCondition.broadcast();
}

void Connection::heardTakeover(std::uint32_t aAckToken) {
  std::uint32_t unheard = mUnheardTakeover.load();
  if (unheard == 0 || aAckToken < unheard) return;
  if (!mUnheardTakeover.compare_exchange_strong(unheard, 0)) return;
  if (mpSessionManager != nullptr) mpSessionManager->forgetTakeovers(*this);
}

void Connection::endReconnecting() {
  {
    Guard guard(mMutex);
    mReconnecting = false;
    // The socket went while the Reconnect ran. Taken over, the session waits for a reconnect
    // like any whose reply was lost; otherwise it ends as the close would have ended it.
    if (mpConnectionImpl != nullptr || !mAccepted || mConduct.hasSession()) return;
    if (!mFinished) {
      endIfSessionlessLocked();
      return;
    }
    // Already finished as a session that waits for a reconnect: that wait ends.
    mEndedSessionless = true;
  }
  endWaitingReconnect();
}

bool Connection::reapThreads() {
  {
    Guard guard(mMutex);
    // Once finished, the threads only return; the join waits for that.
    if (mReaped || !mActivated || !mFinished) return mReaped;
    mReaped = true;
  }
  joinThreads();
  return true;
}

bool Connection::joinThreads() {
  {
    Guard guard(mMutex);
    if (!mActivated || mJoined) return false;
    mJoined = true;
  }
  // Joined one by one: a task-wide wait leaves threads that have already ended unjoined, and
  // with them their stacks.
  for (ACE_thread_t const id : mThreadIds) {
    if (thr_mgr() != nullptr) thr_mgr()->join(id);
  }
  return true;
}

bool Connection::threadsRunning() const { return thr_count() != 0; }

bool Connection::isReaped() const {
  Guard guard(mMutex);
  return mReaped;
}

void Connection::finalize(SessionManagerImpl* apManager) {
  {
    Guard guard(mMutex);
    if (getState() != ErrorState) moveTo(StoppingState);
    wakeThreads();
  }
  joinThreads();
  if (apManager != nullptr) {
    moveTo(ErrorState);
  } else {
    int sleeps = 0;
    while (getState() != ErrorState) {
      if (++sleeps > 29) {
        moveTo(ErrorState);
        TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, "Session " << mId << ". Connection finalize failed.");
        return;
      }
      TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE, "~Connection: sleep.");
      ACE_OS::sleep(ACE_Time_Value(0, 1000));
    }
  }
  {
    Guard guard(mMutex);
    mFrameReader.reset();
    // No call on the resumer runs or follows once it is forgotten; then its notifications go.
    releaseChargedLocked();
  }
  if (mpSessionManager != nullptr) {
    mpSessionManager->getReactor().cancel_timer(mpResumer.get());
    mpSessionManager->getReactor().purge_pending_notifications(mpResumer.get());
  }
  if (mpInputQueue) {
    if (mpInputQueue->clear() != 0) {
      TESSERA_LOG(Logger::PACKAGE_SESSION, LM_INFO, "~Connection: input messages were not handled because of shutdown.");
    }
    mpInputQueue.reset();
  }
  if (mpOutputQueue) {
    mpOutputQueue->clear();
    mpOutputQueue.reset();
  }
  mpCompression.reset();
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE, "Session " << mId << ". Connection deleted.\n");
}

}  // namespace tessera_session
