/*
 * Accepts client sockets from the reactor and gives each a session and a connection handler.
 * openListening must come first, because it sets the handle limit, which is 0 until then and would
 * refuse every socket. handle_input accepts in a bounded loop; when descriptors run out it gives
 * up the spare one to refuse a client, and if that fails it suspends the listener until a timer
 * resumes it.
 */
#include "ses/session_acceptor.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "com/common_logger.h"
#include "ses/session_connection.h"
#include "ses/session_manager_impl.h"

namespace tessera_session {

using tessera_utilities::Logger;

Acceptor::Acceptor(SessionManagerImpl& arManager) : mManager(arManager) {}

Acceptor::~Acceptor() {
  if (mSpare >= 0) ::close(mSpare);
}

std::size_t Acceptor::openFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return std::size_t(limit.rlim_cur);
}

// With a reactor size of 1024, an open-file limit of 1024 gives 960 and one of 65536 gives 1024. A
// limit of 64 or less gives 0, so no socket is accepted.
std::size_t Acceptor::handleLimit(std::size_t aReactorSize) {
  std::size_t const limit = openFileLimit();
  if (limit == 0) return aReactorSize;
  return std::min(aReactorSize, limit > FILE_RESERVE ? limit - FILE_RESERVE : 0);
}

int Acceptor::openListening(ACE_INET_Addr const& arAddress, ACE_Reactor& arReactor, int aBacklog) {
  // The base class's open is not called, so its fields are set here; flags_ makes
  // activate_svc_handler switch the accepted socket to non-blocking.
  flags_ = ACE_NONBLOCK;
  use_select_ = 1;
  reuse_addr_ = 1;
  peer_acceptor_addr_ = arAddress;
  if (peer_acceptor_.open(arAddress, 1, PF_INET, aBacklog) == -1) return -1;
  peer_acceptor_.enable(ACE_NONBLOCK);
  // The limit and the spare are set before registering, since input events may arrive from then
  // on.
  mHandleLimit = handleLimit(arReactor.size());
  openSpare();
  if (arReactor.register_handler(this, ACE_Event_Handler::ACCEPT_MASK) == -1) {
    peer_acceptor_.close();
    return -1;
  }
  reactor(&arReactor);
  return 0;
}

// A handler passed in only gets the reactor, without a second session. On -1 arpHandler stays null
// and handle_input closes the socket.
int Acceptor::make_svc_handler(ConnectionImpl*& arpHandler) {
  if (arpHandler != nullptr) {
    arpHandler->reactor(&mManager.getReactor());
    return 0;
  }
  Connection* const session = mManager.newSession();
  if (session == nullptr) return -1;
  arpHandler = new ConnectionImpl(session, &mManager);
  arpHandler->setAccepted();
  arpHandler->reactor(&mManager.getReactor());
  return 0;
}

// Returns 0 on every path, because -1 would make the reactor remove the listener. Clients left
// after the last round wait in the backlog for the next event.
int Acceptor::handle_input(ACE_HANDLE aListener) {
  for (int round = 0; round < ACCEPTS_PER_EVENT; ++round) {
    int const handle = ::accept4(aListener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (handle < 0) {
      int const error = errno;
      // These concern one connection or a signal, not the listener, so the next round tries again.
      if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) return 0;
      if ((error == EMFILE || error == ENFILE) && refuseWithSpare(aListener)) continue;
      TESSERA_LOG(Logger::PACKAGE_SESSION, LM_ERROR,
                  "Failed to accept a connection (errno=" << error << "); accepting pauses for " << PAUSE_MS << " ms.");
      pause();
      return 0;
    }
    // With a limit of 960, handle 959 is kept and 960 refused.
    if (std::size_t(handle) >= mHandleLimit) {
      refuse(handle, "the server is at its connection limit");
      continue;
    }
    // The session is made only for a socket that was accepted and can be watched.
    ConnectionImpl* handler = nullptr;
    if (make_svc_handler(handler) == -1) {
      refuse(handle, "no session could be made for it");
      continue;
    }
    handler->peer().set_handle(handle);
    // Closes the handler when its open fails.
    activate_svc_handler(handler);
  }
  return 0;
}

void Acceptor::refuse(int aHandle, char const* apWhy) {
  ::close(aHandle);
  TESSERA_LOG(Logger::PACKAGE_SESSION, LM_ERROR,
              "Connection refused: " << apWhy << " (sockets get handles below " << mHandleLimit << ").");
}

// Also true when accept4 finds no client waiting any more; the caller's next accept then ends its
// loop.
bool Acceptor::refuseWithSpare(ACE_HANDLE aListener) {
  if (mSpare < 0) openSpare();
  if (mSpare < 0) return false;
  ::close(mSpare);
  mSpare = -1;
  int const handle = ::accept4(aListener, nullptr, nullptr, SOCK_CLOEXEC);
  // Saved at once, as the calls below can overwrite errno.
  int const error = errno;
  if (handle >= 0) {
    ::close(handle);
    TESSERA_LOG(Logger::PACKAGE_SESSION, LM_ERROR, "Connection refused: the process has no descriptor left for it.");
  }
  openSpare();
  // Another thread may have taken the freed descriptor: then accepting pauses.
  return handle >= 0 || error == EAGAIN || error == EWOULDBLOCK;
}

void Acceptor::openSpare() {
  if (mSpare < 0) mSpare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void Acceptor::pause() {
  if (mPaused || reactor() == nullptr) return;
  // The timer comes before the suspension: if it cannot be scheduled the listener stays active,
  // because nothing would resume it. 100 ms is passed as 100000 microseconds.
  if (reactor()->schedule_timer(this, nullptr, ACE_Time_Value(0, PAUSE_MS * 1000)) == -1) return;
  mPaused = true;
  reactor()->suspend_handler(this);
}

int Acceptor::handle_timeout(ACE_Time_Value const&, void const*) {
  if (mPaused && reactor() != nullptr) {
    mPaused = false;
    // Descriptors may have been freed during the pause, so a missing spare is tried again before
    // accepting resumes.
    openSpare();
    reactor()->resume_handler(this);
  }
  return 0;
}

int Acceptor::handle_close(ACE_HANDLE aHandle, ACE_Reactor_Mask aMask) {
  // Keeps the pause timer from firing on a closed acceptor.
  if (reactor() != nullptr) reactor()->cancel_timer(this);
  mPaused = false;
  return ACE_Acceptor<ConnectionImpl, ACE_SOCK_Acceptor>::handle_close(aHandle, aMask);
}

}  // namespace tessera_session
