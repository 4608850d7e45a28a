#ifndef TESSERA_SES_SESSION_ACCEPTOR_H
#define TESSERA_SES_SESSION_ACCEPTOR_H

#include <ace/Acceptor.h>
#include <ace/INET_Addr.h>
#include <ace/Reactor.h>
#include <ace/SOCK_Acceptor.h>

#include <cstddef>

#include "ses/session_connection_impl.h"

namespace tessera_session {

class SessionManagerImpl;

// The listening socket: each accepted socket gets a new session. A socket whose handle the
// reactor cannot watch, or that comes when the process has no descriptor left, is closed at
// once with a log record, so that the listening socket never stays ready for nothing.
class Acceptor : public ACE_Acceptor<ConnectionImpl, ACE_SOCK_Acceptor> {
public:
  explicit Acceptor(SessionManagerImpl& arManager);
  ~Acceptor() override;
  int make_svc_handler(ConnectionImpl*& arpHandler) override;
  // Opens the non-blocking listening socket with address reuse and registers it for
  // accepting; accepted sockets are non-blocking too.
  int openListening(ACE_INET_Addr const& arAddress, ACE_Reactor& arReactor, int aBacklog);

  int handle_input(ACE_HANDLE aListener) override;
  int handle_timeout(ACE_Time_Value const& arNow, void const* apArgument) override;
  int handle_close(ACE_HANDLE aHandle, ACE_Reactor_Mask aMask) override;

  // Sockets get handles below this; the ones above are refused.
  std::size_t getHandleLimit() const { return mHandleLimit; }

  // The first handle the server does not give to a socket: what the reactor can watch, and
  // no more than the open-file limit less the descriptors kept for files.
  static std::size_t handleLimit(std::size_t aReactorSize);
  // The soft open-file limit of the process; 0 when unlimited or unreadable.
  static std::size_t openFileLimit();

  // Connections that may wait in the kernel for the reactor thread: a burst of clients
  // connecting at once must not have its handshakes dropped.
  static constexpr int BACKLOG = 128;
  // Descriptors left to the server's files when the open-file limit is what bounds sockets.
  static constexpr std::size_t FILE_RESERVE = 64;
  // Accepts of one input event before the reactor serves other sockets.
  static constexpr int ACCEPTS_PER_EVENT = 32;
  // How long accepting pauses when no descriptor could be freed for a refusal.
  static constexpr int PAUSE_MS = 100;

private:
  void refuse(int aHandle, char const* apWhy);
  // Out of descriptors: frees the spare one to take the waiting socket and close it. False
  // when there is no spare.
  bool refuseWithSpare(ACE_HANDLE aListener);
  void pause();
  void openSpare();

  SessionManagerImpl& mManager;
  std::size_t mHandleLimit = 0;
  // An open descriptor of /dev/null held for the moment the process runs out of them.
  int mSpare = -1;
  bool mPaused = false;
};

}  // namespace tessera_session

#endif
