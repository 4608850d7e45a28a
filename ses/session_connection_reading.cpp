// Reading a connection's socket: frames cut on the reactor thread, the input budgets, the
// suspension and resumption of the socket, and a frame that stops coming.
#include <ace/Guard_T.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "com/common_exception.h"
#include "com/common_logger.h"
#include "ses/session_connection.h"
#include "ses/session_connection_impl.h"
#include "ses/session_connection_resumer.h"
#include "ses/session_input_memory.h"
#include "ses/session_manager_impl.h"
#include "ses/session_message_block_pool.h"

namespace tessera_session {

using tessera_utilities::Logger;
using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

std::atomic<unsigned long> Connection::msStallMs{Connection::STALL_MS};

namespace {
// A small frame, charged whole once complete, counts with what its request takes beside the
// buffer until it is done; for a large frame that is a small part of what it counts already.
std::uint64_t withRequestCost(std::uint64_t aFrame) {
  return aFrame <= InputBudget::ALLOWANCE ? aFrame + InputBudget::REQUEST_COST : aFrame;
}
}  // namespace

// Frames cut by the reactor thread go to the input queue, acknowledgements free output.
class Connection::InputSink : public FrameReader::Sink {
public:
  explicit InputSink(Connection& arConnection) : mConnection(arConnection) {}

  void onHeader(MessageHeader const& arHeader) override {
    mConnection.lastTokenIn = arHeader.mAckToken;
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, "handleInput: lastTokenIn=" << arHeader.mAckToken);
    mConnection.mpOutputQueue->freePending(arHeader.mAckToken);
    mConnection.heardTakeover(arHeader.mAckToken);
    std::uint64_t const total = std::uint64_t(arHeader.frameSize()) + arHeader.mInflateSize;
    if (total > InputBudget::instance().getRoom().getHigh()) {
      TESSERA_THROW(ConnectionException, "Frame refused: frame size=" << arHeader.frameSize() << " inflate size="
                                             << arHeader.mInflateSize << " above the input budget");
    }
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE,
                "Session " << mConnection.mId << ". Lenght of incoming packet is " << arHeader.frameSize() << ".");
  }

  bool canTake(ACE_Message_Block const& arBlock, MessageHeader const& arHeader) override {
    return mConnection.chargeFrame(withRequestCost(arBlock.size() + arHeader.mInflateSize));
  }

  void onFrame(ACE_Message_Block* apBlock, MessageHeader const& arHeader) override {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE, "Session " << mConnection.mId << ". Arrival of input message.");
    mConnection.lastTokenOut = arHeader.mToken;
    mConnection.mFrameSeen = true;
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

void Connection::postResume() {
  if (mpSessionManager == nullptr) return;
  // One notification at a time: the reactor's channel, which only its own thread drains, then
  // never fills up, so no thread waits on it while the reactor thread waits for that thread
  // (InputBudget::forget).
  if (mResumeQueued.exchange(true)) return;
  // Counted until delivered: the reactor cannot take a notification back, so the session
  // stays until it has been delivered.
  ++mNotifications;
  if (!mpSessionManager->post(*mpResumer)) {
    mResumeQueued = false;
    --mNotifications;
  }
}

void Connection::notified() {
  SessionManagerImpl* const manager = mpSessionManager;
  if (--mNotifications == 0 && manager != nullptr) manager->retryRetired();
}

std::uint64_t Connection::handleInput(ConnectionImpl&, char const* apData, unsigned int aLength) {
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE, "Session " << mId << ". In " << aLength << " bytes.");
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE,
              "Session " << mId << ". Length of collected input message is " << mFrameReader.collected() + aLength << ".");
  InputSink sink(*this);
  try {
    mLastInput = std::chrono::steady_clock::now();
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
  InputMemory::addCharge(arFrame, mGranted, mpInHand);
  mGranted = 0;
  InputBudget::instance().done(*mpResumer);
}

std::size_t Connection::inputWindow(ConnectionImpl& arImpl, std::size_t aCapacity) {
  // Reactor thread, without the connection lock (the Out thread holds it while it writes): the
  // socket side, the frame reader and the counted size change only on this thread.
  if (mpConnectionImpl != &arImpl) return aCapacity;
  if (mpOutputQueue && mpOutputQueue->isHeld() && getState() == OnState) {
    // Nothing more is read until the client has taken (or acknowledged) enough output; the
    // drain resumes the socket, or the In thread once the output of all sessions no longer
    // holds it. A session that is stopping reads on, to see the end.
    mWaitsForOutput = true;
    // Room kept for its frame in the input of all sessions goes to the others meanwhile.
    InputBudget::instance().withdraw(*mpResumer);
    std::size_t const window = suspendInput(arImpl, "its output drains", true);
    // The In thread looks more often from now on; woken, it looks at once.
    if (mpInputQueue) mpInputQueue->addLast(nullptr);
    return window;
  }
  mWaitsForOutput = false;
  if (isInputQueueFull()) {
    InputBudget::instance().withdraw(*mpResumer);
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

std::size_t Connection::suspendInput(ConnectionImpl& arImpl, char const* apWhy, bool aForOutput) {
  Guard guard(mMutex);
  mHeldOff = true;
  mStallHeldOff = true;
  // A client the server does not read may be blocked in its send, and read nothing meanwhile.
  mSuspendedForOutput = aForOutput;
  if (!aForOutput) mSendHeldOff = true;
  if (!mInputSuspended) {
    mInputSuspended = true;
    arImpl.reactor()->suspend_handler(&arImpl);
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, "Session " << mId << ". Input suspended until " << apWhy << ".");
  }
  return 0;
}

bool Connection::takeHeldOff() {
  Guard guard(mMutex);
  bool const heldOff = mHeldOff || mInputSuspended;
  mHeldOff = false;
  return heldOff;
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
  std::chrono::steady_clock::time_point const now = std::chrono::steady_clock::now();
  bool suspended = false;
  {
    Guard guard(mMutex);
    // Held off since the last look, even if resumed meanwhile.
    suspended = mInputSuspended || mStallHeldOff;
    mStallHeldOff = false;
  }
  if (suspended) mLastInput = now;  // not read by us, not a stall of the client's
  unsigned long const quiet =
      static_cast<unsigned long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - mLastInput).count());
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
  // Cleared first: a resume wanted from now on is posted again.
  mResumeQueued = false;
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
    mLastInput = std::chrono::steady_clock::now();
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

std::uint64_t Connection::inputBudgetUsed() const { return mpInputRoom ? mpInputRoom->mRoom.getUsed() : 0; }

std::size_t Connection::receiveCapacity() const {
  Guard guard(mMutex);
  return mpConnectionImpl == nullptr ? 0 : mpConnectionImpl->getReceiveCapacity();
}

std::uint64_t Connection::inputBudgetMax() const { return mpInputRoom ? mpInputRoom->mRoom.getMax() : 0; }

}  // namespace tessera_session
