#include "ses/session_connection.h"

#include <ace/Guard_T.h>
#include <ace/OS_NS_sys_time.h>
#include <ace/OS_NS_unistd.h>
#include <ace/Connector.h>
#include <ace/INET_Addr.h>
#include <ace/Reverse_Lock_T.h>
#include <ace/SOCK_Connector.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "com/common_exception.h"
#include "com/common_logger.h"
#include "ses/session_connection_impl.h"
#include "ses/session_input_memory.h"
#include "ses/session_manager_impl.h"
#include "ses/session_message_block_pool.h"
#include "ses/session_message_text.h"

namespace tessera_session {

using tessera_utilities::Logger;
using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

std::atomic<std::uint32_t> Connection::msConnectAttempts{Connection::MAX_WAIT_ROUNDS};
std::atomic<unsigned long> Connection::msStallMs{Connection::STALL_MS};

char const* const Connection::msStateName[4] = {"InitialState", "OnState", "StoppingState", "ErrorState"};

// Frames cut by the reactor thread go to the input queue, acknowledgements free output.
class Connection::InputSink : public FrameReader::Sink {
public:
  explicit InputSink(Connection& arConnection) : mConnection(arConnection) {}

  void onHeader(MessageHeader const& arHeader) override {
    mConnection.lastTokenIn = arHeader.mAckToken;
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, "handleInput: lastTokenIn=" << arHeader.mAckToken);
    mConnection.mpOutputQueue->freePending(arHeader.mAckToken);
    std::uint64_t const total = std::uint64_t(arHeader.frameSize()) + arHeader.mInflateSize;
    if (total > InputBudget::instance().getRoom().getHigh()) {
      TESSERA_THROW(ConnectionException, "Frame refused: frame size=" << arHeader.frameSize() << " inflate size="
                                             << arHeader.mInflateSize << " above the input budget");
    }
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE,
                "Session " << mConnection.mId << ". Lenght of incoming packet is " << arHeader.frameSize() << ".");
  }

  bool canTake(ACE_Message_Block const& arBlock, MessageHeader const& arHeader) override {
    return mConnection.chargeFrame(arBlock.size() + arHeader.mInflateSize);
  }

  void onFrame(ACE_Message_Block* apBlock, MessageHeader const& arHeader) override {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE, "Session " << mConnection.mId << ". Arrival of input message.");
    mConnection.lastTokenOut = arHeader.mToken;
    // From now on the frame's memory carries its count, until its last copy is gone.
    mConnection.handOnCharge(*apBlock);
    State const state = mConnection.getState();
    if (state != InitialState && state != OnState) {
      // Nobody reads the queue any more.
      MessageBlockPool::put(apBlock);
      return;
    }
    mConnection.mpInputQueue->addLast(apBlock);
    ++mConnection.mFramesQueued;
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, "handleInput: lastTokenOut=" << arHeader.mToken);
  }

private:
  Connection& mConnection;
};

// Resumes the socket handler on the reactor thread once there is room for more input, or its
// held output has drained, and watches a frame that stops coming.
class Connection::Resumer : public ACE_Event_Handler, public InputBudget::Waiter, public OutputQueue::DrainListener {
public:
  explicit Resumer(Connection& arConnection) : mConnection(arConnection) {}
  int handle_exception(ACE_HANDLE) override {
    mConnection.resumeNow();
    mConnection.notified();
    return 0;
  }
  int handle_timeout(ACE_Time_Value const&, void const*) override {
    mConnection.checkStall();
    return 0;
  }
  // Without the connection lock: the caller may hold another session's. The reactor thread
  // then looks at the suspension itself.
  void roomAvailable() override { mConnection.postResume(); }
  void outputDrained() override { roomAvailable(); }

private:
  Connection& mConnection;
};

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
  // finalize forgot the resumer before it purged its notifications; a finalize that gave up
  // early did not.
  InputBudget::instance().forget(*mpResumer);
  if (mpSessionManager != nullptr) {
    mpSessionManager->getReactor().cancel_timer(mpResumer.get());
    mpSessionManager->getReactor().purge_pending_notifications(mpResumer.get());
  }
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

void Connection::postResume() {
  if (mpSessionManager == nullptr) return;
  // Counted until delivered: the reactor cannot take a notification back, so the session
  // stays until it has been delivered.
  ++mNotifications;
  if (!mpSessionManager->post(*mpResumer)) --mNotifications;
}

void Connection::notified() {
  SessionManagerImpl* const manager = mpSessionManager;
  if (--mNotifications == 0 && manager != nullptr) manager->retryRetired();
}

void Connection::holdSession() { mHoldState += 2; }

void Connection::releaseSession() {
  // Nothing of the session is touched after the count went down: the manager may delete it
  // at once.
  SessionManagerImpl* const manager = mpSessionManager;
  int const previous = mHoldState.fetch_sub(2);
  if (previous == 3) {
    delete this;
  } else if (previous == 2 && manager != nullptr) {
    manager->retryRetired();
  }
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

bool Connection::isOpening() const {
  Guard guard(mMutex);
  return mOpening;
}

void Connection::handleClose(ConnectionImpl& arImpl, bool) {
  Guard guard(mMutex);
  // The socket that was to open the session is gone: from now on it may be ended like any
  // session that waits for a reconnect.
  if (mpConnectionImpl == nullptr) mOpening = false;
  if (&arImpl != mpConnectionImpl) return;
  mOpening = false;
  mpConnectionImpl = nullptr;
  mInputSuspended = false;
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

void Connection::finishLocked() {
  if (mFinished) return;
  mFinished = true;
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
  releaseEndedLocked();
  moveTo(ErrorState);
  // The manager joins the threads, and deletes the session once it has ended.
  if (mpSessionManager != nullptr) mpSessionManager->retire(*this);
}

std::uint64_t Connection::handleInput(ConnectionImpl&, char const* apData, unsigned int aLength) {
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE, "Session " << mId << ". In " << aLength << " bytes.");
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE,
              "Session " << mId << ". Length of collected input message is " << mFrameReader.collected() + aLength << ".");
  InputSink sink(*this);
  try {
    mLastInput = ACE_OS::gettimeofday();
    std::uint64_t const missing = mFrameReader.feed(apData, aLength, sink);
    watchStall();
    return missing;
  } catch (std::exception const& e) {
    // The stream cannot be cut any further: the socket handler closes the connection.
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, "Session " << mId << ". Exception while handling input: " << e.what() << ".");
    throw;
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, "Session " << mId << ". Unknown exception while receiving message.");
    throw;
  }
}

bool Connection::chargeFrame(std::uint64_t aNeeded) {
  // Reactor thread. The frame's memory and its inflated size are counted before it is handed on.
  if (aNeeded <= mGranted) {
    InputBudget::instance().release(mGranted - aNeeded);
    mGranted = aNeeded;
    return true;
  }
  std::uint64_t const want = aNeeded - mGranted;
  if (InputBudget::instance().take(*mpResumer, mGranted, aNeeded, want) == 0) return false;
  mGranted = aNeeded;
  return true;
}

void Connection::handOnCharge(ACE_Message_Block& arFrame) {
  InputMemory::addCharge(arFrame, mGranted);
  mGranted = 0;
  InputBudget::instance().done(*mpResumer);
}

std::size_t Connection::inputWindow(ConnectionImpl& arImpl, std::size_t aCapacity) {
  // Reactor thread, without the connection lock (the Out thread holds it while it writes): the
  // socket side, the frame reader and the counted size change only on this thread.
  if (mpConnectionImpl != &arImpl) return aCapacity;
  if (mpOutputQueue && mpOutputQueue->isHeld() && getState() == OnState) {
    // Nothing more is read until the client has taken (or acknowledged) enough output; the
    // drain resumes the socket. A session that is stopping reads on, to see the end.
    return suspendInput(arImpl, "its output drains");
  }
  if (isInputQueueFull()) {
    // Looked at again under the lock, which the In thread takes to resume after it has taken a
    // frame: either it sees the suspension, or this sees the frame gone.
    Guard guard(mMutex);
    if (isInputQueueFull()) return suspendInput(arImpl, "its queue drains");
  }
  static char const* const waitRoom = "the input of all sessions has room for its frame";
  if (mFrameReader.isHolding()) {
    InputSink sink(*this);
    mFrameReader.resume(sink);
    watchStall();
    if (mFrameReader.isHolding()) return suspendInput(arImpl, waitRoom);
  }
  std::uint64_t const collected = mFrameReader.collected();
  std::uint64_t const frame = mFrameReader.frameSize();
  std::uint64_t const allowance = InputBudget::ALLOWANCE;
  if (frame != 0 && frame + mFrameReader.inflateSize() > allowance && frame > collected) {
    // A large frame: read into what is counted for it, beyond the allowance; the room asked
    // for doubles, so that its block is copied a few times only.
    std::uint64_t room = std::max(allowance, mGranted);
    if (collected >= room) {
      std::uint64_t const target = std::min(frame, std::max(2 * allowance, 2 * mGranted));
      std::uint64_t const want = target - mGranted;
      if (InputBudget::instance().take(*mpResumer, mGranted, frame + mFrameReader.inflateSize(), want) == 0) {
        return suspendInput(arImpl, waitRoom);
      }
      mGranted = target;
      room = target;
    }
    mFrameReader.setRoom(room);
    // Up to the end of this frame: the next one is looked at on its own.
    return std::min<std::uint64_t>(aCapacity, std::min(frame, room) - collected);
  }
  // Between frames, or a frame within the allowance: a frame that follows in the same read
  // gets no more than the allowance either.
  std::uint64_t const held = std::min(collected, allowance);
  return std::min<std::uint64_t>(aCapacity, std::max<std::uint64_t>(allowance - held, 1));
}

bool Connection::isInputQueueFull() const {
  std::uint64_t const queued = mpInputRoom->mRoom.getUsed();
  if (queued >= mpInputRoom->mRoom.getHigh()) return true;
  // While the input of all sessions is at its high mark, each keeps no more than its allowance.
  return queued > InputBudget::ALLOWANCE && InputBudget::instance().isHigh();
}

std::size_t Connection::suspendInput(ConnectionImpl& arImpl, char const* apWhy) {
  Guard guard(mMutex);
  if (!mInputSuspended) {
    mInputSuspended = true;
    arImpl.reactor()->suspend_handler(&arImpl);
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, "Session " << mId << ". Input suspended until " << apWhy << ".");
  }
  return 0;
}

void Connection::releaseChargedLocked() {
  std::uint64_t const granted = mGranted;
  mGranted = 0;
  InputBudget::instance().forget(*mpResumer);
  InputBudget::instance().release(granted);
}

void Connection::watchStall() {
  // Reactor thread: a frame begun and not complete is watched until it completes.
  if (mStallWatched || mpSessionManager == nullptr || mFrameReader.collected() == 0 || mFrameReader.isHolding()) return;
  mStallWatched = true;
  unsigned long const ms = msStallMs.load();
  mpSessionManager->getReactor().schedule_timer(mpResumer.get(), nullptr,
                                                ACE_Time_Value(0, static_cast<suseconds_t>(ms * 1000)));
}

void Connection::checkStall() {
  // Reactor thread.
  mStallWatched = false;
  if (mpConnectionImpl == nullptr || mFrameReader.collected() == 0 || mFrameReader.isHolding()) return;
  unsigned long const ms = msStallMs.load();
  ACE_Time_Value const now = ACE_OS::gettimeofday();
  bool suspended = false;
  {
    Guard guard(mMutex);
    suspended = mInputSuspended;
  }
  if (suspended) mLastInput = now;  // not read by us, not a stall of the client's
  unsigned long const quiet = static_cast<unsigned long>((now - mLastInput).msec());
  if (quiet < ms) {
    mStallWatched = true;
    mpSessionManager->getReactor().schedule_timer(
        mpResumer.get(), nullptr, ACE_Time_Value(0, static_cast<suseconds_t>((ms - quiet) * 1000)));
    return;
  }
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_ERROR,
              "Session " << mId << ". No byte of its frame came for " << quiet << " ms (" << mFrameReader.collected()
                         << " of " << mFrameReader.frameSize() << " bytes); closing the connection.");
  mpConnectionImpl->disconnect();
}

void Connection::resumeInputLocked() {
  if (!mInputSuspended || mResumePosted) return;
  if (mpSessionManager == nullptr) return;
  mResumePosted = true;
  postResume();
}

void Connection::resumeNow() {
  Guard guard(mMutex);
  mResumePosted = false;
  if (mpConnectionImpl == nullptr || mpConnectionImpl->reactor() == nullptr) {
    mInputSuspended = false;
    return;
  }
  if (mInputSuspended) {
    mInputSuspended = false;
    mpConnectionImpl->reactor()->resume_handler(mpConnectionImpl);
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, "Session " << mId << ". Input resumed.");
    // The time the socket was not read is not the client's stall.
    mLastInput = ACE_OS::gettimeofday();
  }
  if (mFrameReader.isHolding()) {
    // A held frame's bytes are all here: the socket may have nothing more to say. Room may have
    // come back before the reader was suspended, or without a suspension at all.
    try {
      inputWindow(*mpConnectionImpl, 0);
    } catch (std::exception const& e) {
      TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL,
                  "Session " << mId << ". Exception while handling input: " << e.what() << ".");
      mpConnectionImpl->disconnect();
    }
  }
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

void Connection::sendReply(AbstractEvent& arEvent) { sendMessage(arEvent.getToken(), arEvent); }

void Connection::handleInput(std::uint64_t, MessageHeader const&, ACE_Message_Block const&,
                             tessera_utilities::DataBuffer&) {
  TESSERA_THROW(ThrowException, "This operation should not have been called. Contact application support.");
}

void Connection::onEventInternalBefore(unsigned int aNumber) {
  if (aNumber == OPEN_CLIENT_SESSION_REQUEST && mpSessionManager != nullptr) {
    mpSessionManager->cleanupDisconnected(mId);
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

AbstractFunction* Connection::getResponseForToken(unsigned int aToken) {
  Guard guard(mMutex);
  return mResponseQueue.remove(aToken);
}

void Connection::callImpl(AbstractFunction& arFunction, ReturnHandler* apHandler, unsigned int aToken) {
  arFunction.setReceivedNumber(0);
  arFunction.setInCall(true);
  arFunction.setWaitingForResponse(true);
  arFunction.setExceptionText("");
  arFunction.setReturnHandler(apHandler);
  {
    Guard guard(mMutex);
    sendMessage(aToken, arFunction);
  }
  arFunction.setInCall(false);
  if (arFunction.hasResponse()) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, "Function with response message not supported.");
  }
}

void Connection::reconnectImpl(ReconnectEvent& arEvent) {
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, "Reconnect event received. this=" << mId << " old=" << arEvent.mSessionId);
  // Only a lost session that still waits for its client can be taken over.
  Connection* const old = mpSessionManager == nullptr ? nullptr : mpSessionManager->holdWaitingSession(arEvent.mSessionId, *this);
  if (old == nullptr) TESSERA_THROW(ThrowException, "Could not reconnect. Session not found. sid=" << arEvent.mSessionId);
  try {
    Guard guard(mMutex);
    if (old != nullptr && old->mpOutputQueue) mpOutputQueue->getPending(*old->mpOutputQueue, lastTokenIn);
    arEvent.mSessionId = mId;
  } catch (...) {
    if (old != nullptr) old->releaseSession();
    throw;
  }
  if (old != nullptr) old->releaseSession();
  Guard guard(mMutex);
  mCondition.broadcast();
}

void Connection::sendMessage(unsigned int aToken, AbstractMessage& arMessage) {
  unsigned int const number = arMessage.isEvent() ? arMessage.getResponseNumber() : arMessage.getRequestNumber();
  if (!mpOutputQueue) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_ERROR,
                "Session " << mId << ". Output dropped, the session is released. token=" << aToken << ".");
    if (Message::RawResponseBuffer const* raw = arMessage.getRawResponseBuffer()) {
      arMessage.setRawResponseBuffer(nullptr);
      raw->done();
    }
    return;
  }
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE, "Send token=" << aToken << " msg=" << MessageText::get(number) << ".");
  ACE_Message_Block* block = nullptr;
  std::uint64_t payload = 0;
  if (Message::RawResponseBuffer const* raw = arMessage.getRawResponseBuffer()) {
    unsigned int const size = raw->getSize();
    arMessage.setRawResponseBuffer(nullptr);
    try {
      block = MessageBlockPool::get(std::size_t(size) + 8);
      std::uint32_t const tokens[2] = {lastTokenOut.load(), aToken};
      std::memcpy(block->wr_ptr(), tokens, 8);
      block->wr_ptr(8);
      raw->read(0, block->wr_ptr(), size);
      block->wr_ptr(size);
    } catch (...) {
      MessageBlockPool::put(block);
      raw->done();
      throw;
    }
    raw->done();
    payload = size >= 12 ? size - 12 : 0;
  } else {
    tessera_utilities::DataBuffer& body = arMessage.serialize(mByteOrder);
    ACE_Message_Block& bodyBlock = body.getMessageBlock();
    payload = bodyBlock.length();
    block = MessageBlockPool::get(MessageHeader::SIZE + payload);
    MessageHeader const header{lastTokenOut.load(), aToken, number, 0, static_cast<std::uint32_t>(payload)};
    header.write(block->wr_ptr());
    block->wr_ptr(MessageHeader::SIZE);
    if (payload > 0) std::memcpy(block->wr_ptr(), bodyBlock.rd_ptr(), payload);
    block->wr_ptr(payload);
  }
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE,
              "Session " << mId << ". Queuing output, token= " << aToken << ", message=" << MessageText::get(number)
                         << ", size=" << payload << ".");
  bool const queued = mpOutputQueue->addLast(OutputBlock{aToken, block});
  // Counted once queued: until then a peer that ended its input still waits for it.
  if (arMessage.isEvent()) noteReply();
  if (!queued) {
    // The session has ended: replies still coming from its requests are dropped, and what
    // those requests held goes back with them.
    if (mpSessionManager != nullptr) mpSessionManager->giveBackMemorySoon();
    return;
  }
  Guard guard(mMutex);
  mCondition.broadcast();
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE, "Session " << mId << ". Broadcasting arrival of output message.");
}

std::size_t Connection::pendingOutputCount() const { return mpOutputQueue ? mpOutputQueue->pendingCount() : 0; }
std::size_t Connection::queuedOutputCount() const { return mpOutputQueue ? mpOutputQueue->queuedCount() : 0; }
std::uint64_t Connection::inputBudgetUsed() const { return mpInputRoom ? mpInputRoom->mRoom.getUsed() : 0; }
std::size_t Connection::receiveCapacity() const {
  Guard guard(mMutex);
  return mpConnectionImpl == nullptr ? 0 : mpConnectionImpl->getReceiveCapacity();
}
std::uint64_t Connection::inputBudgetMax() const { return mpInputRoom ? mpInputRoom->mRoom.getMax() : 0; }

int Connection::checksum(char const* apData, int aLength) {
  if (aLength <= 0) return 0;
  signed char x = static_cast<signed char>(apData[0]);
  int sum = x;
  for (int i = 1; i < aLength; ++i) {
    x = static_cast<signed char>(x ^ apData[i]);
    sum += x;
  }
  return sum;
}

void Connection::traceLog(MessageHeader const& arHeader, char const* apData, unsigned int aCount,
                          unsigned int aLength) const {
  if (arHeader.mInflateSize != 0) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE,
                "Session " << mId << ". Inflate=" << arHeader.mInflateSize << ", deflate=" << arHeader.mDeflateSize
                           << ", ratio=" << double(arHeader.mInflateSize) / double(arHeader.mDeflateSize) << ".");
  }
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE,
              "Session " << mId << ". Sent " << aLength << " bytes. Token=" << arHeader.mToken
                         << ", message=" << MessageText::get(arHeader.mNumber) << ", deflate=" << arHeader.mDeflateSize
                         << ", checksum=" << checksum(apData, static_cast<int>(aCount)) << ".");
}

std::uint64_t Connection::outputBudgetUsed() const { return mpOutputRoom ? mpOutputRoom->mRoom.getUsed() : 0; }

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
