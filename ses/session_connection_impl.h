#ifndef TESSERA_SES_SESSION_CONNECTION_IMPL_H
#define TESSERA_SES_SESSION_CONNECTION_IMPL_H

#include <ace/Recursive_Thread_Mutex.h>
#include <ace/SOCK_Stream.h>
#include <ace/Svc_Handler.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace tessera_session {

class ConnectionInterface;
class SessionManagerImpl;

// The service handler of one socket; it lives exactly as long as the socket. Everything but
// send and disconnect runs on the reactor thread.
class ConnectionImpl : public ACE_Svc_Handler<ACE_SOCK_Stream, ACE_MT_SYNCH> {
public:
  using Base = ACE_Svc_Handler<ACE_SOCK_Stream, ACE_MT_SYNCH>;

  // The session to feed (not owned) and the manager to tell about closed sockets.
  ConnectionImpl(ConnectionInterface* apHandler, SessionManagerImpl* apManager);
  // Only for the acceptor template; the session manager always names the session.
  ConnectionImpl() : ConnectionImpl(nullptr, nullptr) {}
  ~ConnectionImpl() override;

  int open(void* apArgument) override;
  int handle_input(ACE_HANDLE aHandle) override;
  int handle_close(ACE_HANDLE aHandle, ACE_Reactor_Mask aMask) override;
  // The first frame's time is up: an accepted socket that has not opened or reconnected a
  // session is closed.
  int handle_timeout(ACE_Time_Value const& arNow, void const* apArgument) override;
  // An accepted socket (not a client's): it has msFirstFrameMs to send its first frame.
  void setAccepted() { mAccepted = true; }
  // Accepted by the server, not connected by a client.
  bool isAccepted() const { return mAccepted; }

  // Writes what the socket takes now; returns the bytes written (advancing the block's read
  // position), 0 when the socket takes nothing, -1 on failure.
  int send(ACE_Message_Block& arBlock);
  // Starts the session on this socket unless its first input did already (client side).
  void openSession();
  // Shuts the socket down; the reactor then delivers the close. Safe from any thread while the
  // handler is attached to its session.
  void disconnect();

  std::uint32_t getId() const { return mId; }
  std::size_t getReceiveCapacity() const { return mReceiveBuffer.size(); }

  // Receive buffer of a new socket, and the largest it grows to while a large frame arrives;
  // it goes back to the first size once the frame is done.
  static constexpr std::size_t INITIAL_CAPACITY = 64 * 1024;
  static constexpr std::size_t KEEP_CAPACITY = 1 << 20;
  // Reads of one input event before the reactor serves other sockets.
  static constexpr int READS_PER_EVENT = 16;
  // An accepted socket that has no session this long after the accept is closed.
  static constexpr unsigned long FIRST_FRAME_MS = 60000;
  static std::atomic<unsigned long> msFirstFrameMs;

private:
  std::uint32_t const mId;
  ConnectionInterface* mpHandler;
  SessionManagerImpl* mpManager;
  std::string mReceiveBuffer;
  bool mOpened = false;
  bool mAccepted = false;
  bool mTimerSet = false;
  ACE_Recursive_Thread_Mutex mMutex;

  static std::atomic<std::uint32_t> msId;
};

}  // namespace tessera_session

#endif
