/*
 * Runs one socket under the reactor: it sets the socket up, reads it in bounded rounds and hands
 * the bytes to the attached session, which decides through its input window how much may be read.
 * The reactor callbacks steer by their return value: 0 keeps the socket registered, -1 from open
 * or handle_input ends it. The session pointer, guarded by mMutex, is cleared on close, and the
 * callbacks then find nothing to feed. Closing from within goes through disconnect, whose shutdown
 * makes the next read meet the end of the stream, so that handle_close does the teardown.
 */
#include "ses/session_connection_impl.h"

#include <ace/Guard_T.h>
#include <ace/INET_Addr.h>
#include <ace/OS_NS_errno.h>
#include <ace/OS_NS_sys_socket.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <exception>

#include "com/common_exception.h"
#include "com/common_logger.h"
#include "ses/session_connection.h"
#include "ses/session_manager_impl.h"

namespace tessera_session {

using tessera_utilities::Logger;
using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

std::atomic<std::uint32_t> ConnectionImpl::msId{0};
std::atomic<unsigned long> ConnectionImpl::msFirstFrameMs{ConnectionImpl::FIRST_FRAME_MS};

// Without a manager the id comes from the counter, the first being 1. The default constructor
// passes two nulls and so always ends in the throw below.
ConnectionImpl::ConnectionImpl(ConnectionInterface* apHandler, SessionManagerImpl* apManager)
    : mId(apManager != nullptr ? apManager->sessionIdFor(apHandler) : ++msId), mpHandler(apHandler), mpManager(apManager) {
  if (mpHandler == nullptr) {
    TESSERA_THROW(ThrowException, "Session " << mId << ". Trying to create ConnectionImpl with null event handler. "
                                                       "This should not happen. Contact application support.");
  }
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE, "Session " << mId << ". ConnectionImpl created.");
}

// Tells the session of the close only if handle_close has not done so: that clears mpHandler, so
// handleClose is called once. The call is made after mMutex is released, and nothing it throws may
// leave a destructor.
ConnectionImpl::~ConnectionImpl() {
  ConnectionInterface* handler = nullptr;
  {
    Guard guard(mMutex);
    handler = mpHandler;
    mpHandler = nullptr;
  }
  if (handler != nullptr) {
    try {
      handler->handleClose(*this, true);
    } catch (...) {
      // the session logs its own failures
    }
  }
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE, "Session " << mId << ". ConnectionImpl deleted.");
}

int ConnectionImpl::open(void* apArgument) {
  try {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE,
                "Session " << mId << ". Connect event. Argument pointer is " << apArgument << ".");
    ACE_INET_Addr address;
    if (peer().get_remote_addr(address) == -1) {
      TESSERA_LOG(Logger::PACKAGE_SESSION, LM_ERROR,
                  "Session " << mId << ". Could not get client address. Will not accept client connection.");
      return -1;
    }
    char host[256] = {0};
    address.addr_to_string(host, sizeof(host));
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_INFO, "Session " << mId << ". Connected with " << host << ".");
    // Linger is on with a time of one second. A failure here or with keepalive is logged and the
    // connection goes on without the option.
    linger lingerOption{1, 1};
    if (peer().set_option(SOL_SOCKET, SO_LINGER, &lingerOption, sizeof(lingerOption)) == -1) {
      TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL,
                  "Session " << mId << ". Could not set linger option (e=" << errno << ").");
    }
    int keepAlive = 1;
    if (peer().set_option(SOL_SOCKET, SO_KEEPALIVE, &keepAlive, sizeof(keepAlive)) == -1) {
      TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, "Session " << mId << ". Could not set keepalive option.");
    }
    // Replies are small and latency matters more than packet count.
    int noDelay = 1;
    peer().set_option(IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
    // handle_input reads until the socket has nothing more and send writes until it takes nothing
    // more; on a blocking socket both would stall their thread.
    peer().enable(ACE_NONBLOCK);
    if (reactor() == nullptr || reactor()->register_handler(this, ACE_Event_Handler::READ_MASK) == -1) {
      TESSERA_LOG(Logger::PACKAGE_SESSION, LM_ERROR, "Session " << mId << ". Failed to register with reactor.");
      return -1;
    }
    // Armed after the registration, so a failed open leaves no timer behind. It fires once, as no
    // interval is given; 1500 ms would become 1 s and 500000 us.
    if (mAccepted) {
      unsigned long const ms = msFirstFrameMs.load();
      mTimerSet = reactor()->schedule_timer(this, nullptr, ACE_Time_Value(time_t(ms / 1000), suseconds_t(ms % 1000 * 1000))) != -1;
    }
    return 0;
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_ERROR, "Session " << mId << ". Unknown exception in connect event handler.");
    return -1;
  }
}

int ConnectionImpl::handle_input(ACE_HANDLE aHandle) {
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE, "Session " << mId << ". Input event. Handle=" << aHandle << ".");
  Guard guard(mMutex);
  if (mpHandler == nullptr) return -1;
  try {
    // The buffer needs its size before the first read, since inputWindow is given that size as the
    // upper limit of the window.
    if (!mOpened) {
      mOpened = true;
      mReceiveBuffer.resize(INITIAL_CAPACITY);
      mpHandler->handleOpen(*this);
    }
    for (int round = 0; round < READS_PER_EVENT; ++round) {
      std::size_t const window = mpHandler->inputWindow(*this, mReceiveBuffer.size());
      // Zero means the session has suspended the socket. It must not reach recv, which would
      // return 0 for an empty buffer and look like the end of the stream.
      if (window == 0) return 0;
      if (window == ConnectionInterface::CLOSE_NOW) return -1;
      ssize_t const received = ACE_OS::recv(peer().get_handle(), &mReceiveBuffer[0], window, 0);
      if (received > 0) {
        std::uint64_t const missing = mpHandler->handleInput(*this, mReceiveBuffer.data(), unsigned(received));
        bool const filled = std::size_t(received) == window;
        // Example: a full 64 KiB read with 300 KiB missing grows the buffer to 128 KiB; if the
        // next read fills that too, 172 KiB are missing and become the new size. Once nothing is
        // missing it drops back to 64 KiB.
        if (missing == 0 && mReceiveBuffer.size() > INITIAL_CAPACITY) {
          // The large frame is done: an idle socket keeps a small buffer.
          std::string(INITIAL_CAPACITY, '\0').swap(mReceiveBuffer);
        } else if (filled && window == mReceiveBuffer.size() && missing > mReceiveBuffer.size() &&
                   mReceiveBuffer.size() < KEEP_CAPACITY) {
          // Grows only while reads fill it, so that a socket that announces much and sends
          // little keeps a small buffer.
          mReceiveBuffer.resize(std::min<std::size_t>({missing, 2 * mReceiveBuffer.size(), KEEP_CAPACITY}));
        }
        // A short read has emptied the socket for now, which spares a recv that would only report
        // EWOULDBLOCK.
        if (!filled) return 0;
        continue;
      }
      // When the session holds the close, it has suspended the socket. After the resumption recv
      // returns 0 again, the session then declines to hold, and -1 closes.
      if (received == 0) return mpHandler->holdAfterEndOfInput(*this) ? 0 : -1;
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK || errno == EAGAIN) return 0;
      return -1;
    }
    // All rounds are used; what is still unread keeps the socket readable, so the reactor calls
    // again after serving others.
    return 0;
  } catch (std::exception const& e) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_ERROR, "Session " << mId << ". Exception while receiving data: " << e.what() << ".");
    return -1;
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_ERROR, "Session " << mId << ". Unknown exception while receiving data.");
    return -1;
  }
}

int ConnectionImpl::handle_timeout(ACE_Time_Value const&, void const*) {
  Guard guard(mMutex);
  // The timer fired and is gone, so handle_close has nothing to cancel unless it is armed again
  // below.
  mTimerSet = false;
  // Only a connection with a session may stay idle.
  if (mpHandler == nullptr || mpHandler->hasSession()) return 0;
  unsigned long const ms = msFirstFrameMs.load();
  // Asked first and every time: it clears its mark.
  bool const heldOff = mpHandler->takeHeldOff();
  if (heldOff || mpHandler->hasRequestsInHand()) {
    // Time the server held off reading, or took for the peer's requests, is not the peer's: it
    // gets a full period again.
    mTimerSet = reactor() != nullptr &&
                reactor()->schedule_timer(this, nullptr, ACE_Time_Value(time_t(ms / 1000), suseconds_t(ms % 1000 * 1000))) != -1;
    return 0;
  }
  // Only the log text depends on this; the connection is closed either way.
  if (mpHandler->hasSentFrame()) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_ERROR,
                "Session " << mId << ". No session was opened or reconnected within " << ms
                           << " ms of the accept; closing the connection.");
  } else {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_ERROR,
                "Session " << mId << ". No complete frame came within " << ms
                           << " ms of the accept; closing the connection.");
  }
  // The reactor then meets the end of the stream and closes the socket as for any other.
  disconnect();
  return 0;
}

int ConnectionImpl::handle_close(ACE_HANDLE aHandle, ACE_Reactor_Mask aMask) {
  ConnectionInterface* handler = nullptr;
  {
    Guard guard(mMutex);
    // A timer left behind would fire on a handler that the base class may have deleted.
    if (mTimerSet && reactor() != nullptr) reactor()->cancel_timer(this);
    mTimerSet = false;
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG,
                "Session " << mId << ". Close event, handle=" << aHandle << ", mask=" << aMask << ".");
    handler = mpHandler;
    mpHandler = nullptr;
  }
  bool hadSession = true;
  if (handler != nullptr) {
    try {
      handler->handleClose(*this, true);
    } catch (...) {
      TESSERA_LOG(Logger::PACKAGE_SESSION, LM_ERROR, "Session " << mId << ". Unknown exception in close event handler.");
    }
    // Asked on this thread, which alone deletes ended sessions.
    hadSession = !handler->endedWithoutSession();
  }
  // The main loop hears of the close only now, after the session has left OnState.
  SessionManagerImpl* const manager = mpManager;
  // This may delete the object, so from here on only locals are used, and the guard on mMutex had
  // to end before.
  int const result = Base::handle_close(aHandle, aMask);
  if (manager != nullptr) manager->postCloseEvent(hadSession);
  return result;
}

// An empty block returns 0 without a system call. If 1000 bytes are due and the socket takes 600,
// the result is 600 and the block still holds the other 400. A failure returns -1 even after a
// partial write, with the read position already moved past what was sent.
int ConnectionImpl::send(ACE_Message_Block& arBlock) {
  std::size_t const length = arBlock.length();
  std::size_t written = 0;
  while (written < length) {
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE, "Session " << mId << ". Sending " << (length - written) << ".");
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the process.
    ssize_t const sent = ACE_OS::send(peer().get_handle(), arBlock.rd_ptr(), length - written, MSG_NOSIGNAL);
    if (sent > 0) {
      TESSERA_LOG(Logger::PACKAGE_SESSION, LM_TRACE, "Session " << mId << ". Sent " << sent << ".");
      arBlock.rd_ptr(std::size_t(sent));
      written += std::size_t(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) return int(written);
    if (sent < 0) {
      TESSERA_LOG(Logger::PACKAGE_SESSION, LM_CRITICAL, "Session " << mId << ". Sent failed with errno=" << errno << ".");
    }
    return -1;
  }
  return int(written);
}

void ConnectionImpl::openSession() {
  Guard guard(mMutex);
  if (mOpened || mpHandler == nullptr) return;
  // Shared with handle_input under the same lock, so whichever comes first calls handleOpen and
  // the other skips it.
  mOpened = true;
  mReceiveBuffer.resize(INITIAL_CAPACITY);
  mpHandler->handleOpen(*this);
}

// Takes no lock: resumeNow calls it holding the session's mutex, while handle_input takes mMutex
// first and the session's after it, so locking here could deadlock. The handle is shut down but
// not closed, so it stays registered until the reactor closes it.
void ConnectionImpl::disconnect() {
  ACE_HANDLE const handle = peer().get_handle();
  if (handle != ACE_INVALID_HANDLE) ACE_OS::shutdown(handle, ACE_SHUTDOWN_BOTH);
}

}  // namespace tessera_session
