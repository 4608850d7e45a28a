// The In and Out threads of a connection.
#include <ace/Guard_T.h>
#include <ace/OS_NS_unistd.h>
#include <ace/Reverse_Lock_T.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <sstream>

#include "com/common_connection_log_budget.h"
#include "com/common_exception.h"
#include "com/common_logger.h"
#include "ses/session_connection.h"
#include "ses/session_connection_impl.h"
#include "ses/session_input_memory.h"
#include "ses/session_message_block_pool.h"
#include "ses/session_message_number.h"
#include "ses/session_message_text.h"
#include "sys/system.h"
#include "sys/system_initialization.h"

namespace tessera_session {

using tessera_utilities::Logger;
using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

namespace {

// Gives a block back to the pool unless it was handed on.
struct BlockHolder {
  ACE_Message_Block* mpBlock;
  ~BlockHolder() { MessageBlockPool::put(mpBlock); }
  ACE_Message_Block* release() {
    ACE_Message_Block* const block = mpBlock;
    mpBlock = nullptr;
    return block;
  }
};

// Longest wait for the socket to take output before the state is looked at again.
constexpr unsigned long SEND_SLICE_MS = 100;
// Longest wait for held output to drain before the state is looked at again.
constexpr unsigned long OUTPUT_WAIT_MS = 100;
// Longest wait for the requests in hand before they are looked at again.
constexpr unsigned long REQUESTS_WAIT_MS = 20;
// Longest wait of an idle Out thread before it looks at the connection again.
constexpr unsigned long IDLE_WAIT_MS = 10000;
// How often a connection that awaits answers after its peer's end of input looks whether the
// peer has reset it.
constexpr unsigned long PEER_LOOK_MS = 200;
using Clock = std::chrono::steady_clock;

}  // namespace

std::atomic<unsigned long> Connection::msSendGiveUpMs{Connection::SEND_GIVE_UP_MS};

int Connection::svc() {
  bool in = false;
  std::string name;
  {
    Guard guard(mMutex);
    in = mThreadsStarted == 0;
    ++mThreadsStarted;
    std::ostringstream text;
    text << "ConnectionThread" << (in ? "In" : "Out") << mId << "[" << system_namespace::Utility::getThreadId() << "]";
    name = text.str();
    if (mThreadsStarted > 2) {
      // A session runs exactly two threads, and only once.
      TESSERA_LOG(Logger::ALL_PACKAGES, LM_CRITICAL, name << ": This code should never have been reached.");
      return 0;
    }
  }
  system_namespace::ThreadInitializationObject threadName(name);
  // Whatever the threads of a connection write is the connection's.
  tessera_utilities::ConnectionLogScope connection;
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, name << ": Thread initialized.");
  bool failed = false;
  bool inputDone = false;
  try {
    {
      Guard guard(mMutex);
      ++mReferenceCount;
      // A session that was stopped before its threads came up stays stopped.
      if (mReferenceCount == 3 && getState() == InitialState) {
        moveTo(OnState);
        mOpening = false;
      }
    }
    if (in) {
      TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, name << ": Thread In begin");
      inputDone = svcIn();
      TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, name << ": Thread In end");
    } else {
      TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, name << ": Thread Out begin");
      svcOut();
      TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, name << ": Thread Out end");
    }
  } catch (std::exception const& e) {
    failed = true;
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, name << ": Exception while receiving message: " << e.what() << ".");
  } catch (...) {
    failed = true;
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, name << ": Unknown exception while receiving message.");
  }
  try {
    // A session with one thread gone cannot serve its client: close the socket so that the
    // reactor stops reading for it and the client sees the end. An In thread that ended because
    // nothing more can come leaves the answers to the Out thread.
    if (!inputDone) disconnect();
    Guard guard(mMutex);
    mOpening = false;
    --mReferenceCount;
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, name << ": Connection.svc: ref=" << mReferenceCount << ".");
    if (!inputDone && getState() != ErrorState) moveTo(StoppingState);
    wakeThreads();
    if (mReferenceCount == 0) finishLocked();
  } catch (std::exception const& e) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, name << ": Exception while receiving message: " << e.what() << ".");
  }
  if (failed) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_ERROR, "Session " << mId << ". Disconnected after a failed thread.");
  }
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, name << ": IO thread ended.");
  return 0;
}

void Connection::svcWait() {
  unsigned long pause = 1000;
  for (std::uint32_t round = 0; round < mMaxWaitRounds && getState() == InitialState; ++round) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE,
                system_namespace::ThreadInitializationObject::getThreadName() << ": Connection.svcWait: sleep.");
    ACE_OS::sleep(ACE_Time_Value(0, static_cast<suseconds_t>(pause)));
    if (pause < 500000) pause *= 2;
  }
  if (getState() == InitialState) {
    // The thread goes on and ends at once; its end closes the socket.
    TESSERA_LOG(Logger::ALL_PACKAGES, LM_CRITICAL, "Session " << mId << ". Failed to establish connection.");
  }
}

bool Connection::svcIn() {
  // What the client's requests write to the log is bounded by its quota.
  tessera_utilities::LogQuotaScope quota(&mConduct.logQuota());
  svcWait();
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, "Session " << mId << ". Input thread begin");
  while (getState() == OnState) {
    // The peer's end of input comes after every frame it sent: once they are all dispatched
    // nothing is left for this thread, however long their answers take.
    if (mEndOfInput && mFramesDispatched == mFramesQueued) {
      TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, "Session " << mId << ". Input thread end after the end of input.");
      return true;
    }
    std::uint64_t stamp = 0;
    // The output of all sessions tells nobody when it no longer holds this one: while its socket
    // waits for that, this thread looks often. A socket that is not read does not show its peer
    // gone to the reactor either, so this thread looks for a reset meanwhile.
    unsigned long const waitMs = mWaitsForOutput || isInputSuspended() ? OUTPUT_WAIT_MS : 10000;
    ACE_Message_Block* const block = mpInputQueue->waitFirst(waitMs, &stamp);
    if ((mWaitsForOutput || isInputSuspended()) && closeIfPeerReset()) {
      MessageBlockPool::put(block);
      break;
    }
    // After the peer's end of input the socket would only show that end again.
    if (!mEndOfInput && mpInputQueue->isLow() && !isInputQueueFull() && !mpOutputQueue->isHeld()) {
      Guard guard(mMutex);
      resumeInputLocked();
    }
    if (block == nullptr) continue;
    if (mConduct.isClosing()) {
      // The connection closes once its answers are out: what it still sends is not run.
      MessageBlockPool::put(block);
      ++mFramesDispatched;
      continue;
    }
    // Output at its mark: no request is dispatched until the client has taken it.
    if (!waitForOutputRoom()) {
      MessageBlockPool::put(block);
      break;
    }
    bool const reconnect = block->length() >= MessageHeader::SIZE &&
                           MessageHeader::read(block->rd_ptr()).mNumber == RECONNECT_REQUEST;
    dispatchFrame(block, stamp);
    ++mFramesDispatched;
    // Whether what follows a Reconnect runs at all depends on its outcome: a failed last try
    // closes the connection, and nothing sent after it is run.
    if (reconnect) waitForRequestsDone();
    if (mEndOfInput) {
      // The Out thread looks again whether everything before the end of input is answered.
      Guard guard(mMutex);
      mCondition.broadcast();
    }
  }
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, "Session " << mId << ". Input thread end.");
  return false;
}

void Connection::waitForRequestsDone() {
  Guard guard(mMutex);
  mAwaitsRequests = true;
  while (getState() == OnState && requestHoldsLocked() != 0) {
    // A release that came just before the mark was set is seen at the next look.
    mCondition.waitFor(REQUESTS_WAIT_MS);
  }
  mAwaitsRequests = false;
}

bool Connection::waitForOutputRoom() {
  bool waited = false;
  while (getState() == OnState && !mpOutputQueue->waitWhileHeld(OUTPUT_WAIT_MS)) {
    waited = true;
    if (closeIfPeerReset()) return false;
    // Everything is sent and only unacknowledged output holds the connection: a client with
    // nothing more to send cannot acknowledge it, so the oldest of it is given up.
    if (std::size_t const freed = mpOutputQueue->trimPending()) {
      TESSERA_LOG(Logger::PACKAGE_SESSION, LM_INFO, "Session " << mId << ". Gave up " << freed << " unacknowledged output frames.");
    }
  }
  if (waited && getState() == OnState) {
    // The socket stopped for the same hold; a drain below the connection's own mark resumes it
    // too, one of all sessions' output only here.
    Guard guard(mMutex);
    resumeInputLocked();
  }
  return getState() == OnState;
}

bool Connection::takeSendHeldOffLocked() {
  bool const heldOff = mSendHeldOff || (mInputSuspended && !mSuspendedForOutput);
  mSendHeldOff = false;
  return heldOff;
}

bool Connection::isInputSuspended() const { return mInputSuspended.load(); }

bool Connection::closeIfPeerReset() {
  bool reset = false;
  {
    Guard guard(mMutex);
    if (mpConnectionImpl == nullptr) return false;
    // A socket that is not read does not see its peer go; a reset (the peer closed with replies
    // unread) shows without reading. A half-close does not: it is still answered.
    pollfd descriptor{mpConnectionImpl->get_handle(), 0, 0};
    reset = ::poll(&descriptor, 1, 0) > 0 && (descriptor.revents & (POLLERR | POLLHUP)) != 0;
  }
  if (!reset) return false;
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, "Session " << mId << ". The peer reset the connection while its socket was not read.");
  disconnect();
  return true;
}

void Connection::dispatchFrame(ACE_Message_Block* apBlock, std::uint64_t aStamp) {
  BlockHolder holder{apBlock};
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE, "Session " << mId << ". New input event.");
  TESSERA_ASSERT(apBlock->length() >= MessageHeader::SIZE);
  MessageHeader const header = MessageHeader::read(apBlock->rd_ptr());
  apBlock->rd_ptr(MessageHeader::SIZE);
  // The decoded payload shares counted input memory, so that the journal keeps it without a copy.
  std::unique_ptr<tessera_utilities::DataBuffer> buffer(new tessera_utilities::DataBuffer(0u));
  if (header.mInflateSize != 0) {
    // Inflated into memory that takes over the inflated size counted for the frame.
    std::unique_ptr<ACE_Message_Block, void (*)(ACE_Message_Block*)> inflated(
        InputMemory::newBlock(header.mInflateSize), [](ACE_Message_Block* apInflated) { apInflated->release(); });
    if (InputMemory::charge(*apBlock) >= header.mInflateSize) {
      InputMemory::moveCharge(*apBlock, *inflated, header.mInflateSize);
    }
    InputMemory::share(*inflated, buffer->getMessageBlock(), 0, 0);
    // A payload that does not inflate to its announced size throws and ends this thread,
    // which closes the connection.
    mpCompression->inflate(*apBlock, header.mInflateSize, *buffer, QueueRoom::HIGH);
  } else {
    InputMemory::share(*apBlock, buffer->getMessageBlock(), MessageHeader::SIZE, apBlock->length() + MessageHeader::SIZE);
  }
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE,
              "Session " << mId << ". Input event created, token=" << header.mToken
                         << ", message=" << MessageText::get(header.mNumber) << ", size=" << buffer->length() << ".");
  InputEvent* const event = new InputEvent(aStamp, mId, this, holder.release(), buffer.release(), &mInputEvents);
  try {
    mInputEvents.start(event);
  } catch (...) {
    delete event;
    throw;
  }
  event->work();
}

void Connection::svcOut() {
  svcWait();
  Guard guard(mMutex);
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, "Session " << mId << ". Output thread begin.");
  while (getState() == OnState) {
    OutputBlock entry;
    mpOutputQueue->getFirst(entry);
    while (entry.mpBlock == nullptr && getState() == OnState) {
      // Everything is sent and only unacknowledged output holds the connection: a client
      // with nothing more to send cannot acknowledge it, so the oldest of it is given up.
      if (std::size_t const freed = mpOutputQueue->trimPending()) {
        TESSERA_LOG(Logger::PACKAGE_SESSION, LM_INFO,
                    "Session " << mId << ". Gave up " << freed << " unacknowledged output frames.");
        continue;
      }
      mOutputIdle = true;
      closeWhenAnsweredLocked();
      // After the peer's end of input its socket is not read while the answers are awaited: a
      // reset shows only when looked for.
      bool const awaitsAnswers = mEndOfInput && !mEndOfInputAnswered;
      if (mCondition.waitFor(awaitsAnswers ? PEER_LOOK_MS : IDLE_WAIT_MS) != 0) {
        if (errno != ETIME) {
          TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, "Session " << mId << "Wait on condition failed.");
          return;
        }
        closeWhenAnsweredLocked();
      }
      if (awaitsAnswers && closeIfPeerReset()) break;
      mpOutputQueue->getFirst(entry);
    }
    mOutputIdle = false;
    if (entry.mpBlock == nullptr) break;
    if (mpConnectionImpl == nullptr || getState() != OnState) {
      // Kept for a reconnect, freed with the session.
      mpOutputQueue->addToPending(entry);
      break;
    }
    // Measured on the monotonic clock: a step of the wall clock is no time without progress.
    Clock::time_point lastProgress = Clock::now();
    unsigned long pauseMs = 1;
    for (;;) {
      int const sent = mpConnectionImpl->send(*entry.mpBlock);
      if (sent < 0) {
        mpConnectionImpl->disconnect();
        entry.mpBlock->rd_ptr(entry.mpBlock->base());
        mpOutputQueue->addToPending(entry);
        return;
      }
      if (entry.mpBlock->length() == 0) {
        TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE, "Session " << mId << ". Output whole message (" << sent << " bytes).");
        // Rewound, so that a reconnect can send it again.
        entry.mpBlock->rd_ptr(entry.mpBlock->base());
        mpOutputQueue->sentWhole(entry);
        break;
      }
      Clock::time_point const now = Clock::now();
      // Time in which the server did not read the peer is not the peer's.
      if (takeSendHeldOffLocked()) lastProgress = now;
      if (sent > 0) {
        TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, "Session " << mId << ". Output part of message (" << sent << " bytes).");
        lastProgress = now;
        pauseMs = 1;
      } else if (now - lastProgress >= std::chrono::milliseconds(msSendGiveUpMs.load())) {
        TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL,
                    "Session " << mId << ". Output failed too many times. I will consider the connection broken.");
        mpConnectionImpl->disconnect();
        entry.mpBlock->rd_ptr(entry.mpBlock->base());
        mpOutputQueue->addToPending(entry);
        return;
      }
      // Wait for the socket to take more, without holding the connection lock.
      ACE_HANDLE const handle = mpConnectionImpl->get_handle();
      {
        ACE_Reverse_Lock<ACE_Recursive_Thread_Mutex> reverse(mMutex);
        ACE_Guard<ACE_Reverse_Lock<ACE_Recursive_Thread_Mutex>> unlocked(reverse);
        TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, "Connection.svcOut: sleep.");
        pollfd descriptor{handle, POLLOUT, 0};
        ::poll(&descriptor, 1, static_cast<int>(std::min(pauseMs, SEND_SLICE_MS)));
      }
      if (pauseMs < SEND_SLICE_MS) pauseMs *= 2;
      if (mpConnectionImpl == nullptr || getState() != OnState) {
        entry.mpBlock->rd_ptr(entry.mpBlock->base());
        mpOutputQueue->addToPending(entry);
        TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, "Session " << mId << ". Output thread end.");
        return;
      }
    }
  }
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, "Session " << mId << ". Output thread end.");
}

}  // namespace tessera_session
