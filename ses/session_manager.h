#ifndef TESSERA_SES_SESSION_MANAGER_H
#define TESSERA_SES_SESSION_MANAGER_H

#include <ace/Event_Handler.h>
#include <ace/Signal.h>

#include <string>
#include <vector>

namespace tessera_session {

class Connection;
class GraphServerEventHandler;

// Maker of the event handler of each accepted connection.
class Factory {
public:
  virtual ~Factory() = default;
  // A new handler for one session (the argument is not used); the session owns it.
  virtual GraphServerEventHandler* newEventHandler(GraphServerEventHandler* apUnused) = 0;
};

// The server's network front end: the reactor thread, the listening socket and the sessions.
// A session that can no longer be reconnected is deleted and only its id is kept.
//
// Use: newSessionManager, setFactory, setListener, start, setEventHandler(SIGINT, SIGTERM),
// acceptStart; at the end stop, finalize and delete. The listener hears of each closed socket
// (after its session has left OnState) and each signal registered with setEventHandler is
// delivered to its handler's handle_signal on the reactor thread, never in signal context.
class SessionManager {
public:
  // A walk over the sessions; returning true ends the walk.
  class Loop {
  public:
    virtual ~Loop() = default;
    virtual bool visit(Connection& arSession) = 0;
  };
  using LoopFunction = bool (*)(Connection& arSession, void* apArgument);

  // Events for the server's main loop, delivered on the reactor thread (or on the finalising
  // thread for sockets still open at the end).
  class Listener {
  public:
    virtual ~Listener() = default;
    // A socket closed; its session is no longer connected.
    virtual void closeConnectionEvent() = 0;
    // The same, telling whether the connection had a session (opened, taken over or closed by
    // its client): only such a close may end the server.
    virtual void connectionClosed(bool /*aHadSession*/) { closeConnectionEvent(); }
  };

  static SessionManager* newSessionManager();

  virtual ~SessionManager() = default;
  virtual void setFactory(Factory* apFactory) = 0;
  virtual void setListener(Listener* apListener) = 0;
  // Starts the reactor thread; allowed once.
  virtual void start() = 0;
  // Stops listening and the reactor; does not wait. May be repeated.
  virtual void stop() = 0;
  // stop, then joins the reactor thread, closes the sockets and waits up to 2 s for the
  // session threads.
  virtual void finalize() = 0;
  // Listens on host:port (every local address when host is null, a free port when port is 0,
  // a free port when the given one cannot be opened); returns the bound port. Throws
  // ListenPortException when nothing can be opened or the reactor has ended.
  virtual unsigned short acceptStart(unsigned short aPort, std::string const* apHost) = 0;
  virtual void acceptStop() = 0;
  virtual bool loopSessions(LoopFunction aFunction, void* apArgument) const = 0;
  virtual bool loopSessions(Loop& arLoop) const = 0;
  // Registers a handler for the signals; see the class comment.
  virtual void setEventHandler(ACE_Event_Handler& arHandler, ACE_Sig_Set& arSignals) = 0;
  // Ends the reconnect wait of every session older than the session with this id; ALL_SESSIONS
  // ends every wait, an id of no session none.
  virtual void cleanupDisconnected(unsigned int aId) = 0;
  static constexpr unsigned int ALL_SESSIONS = 0xFFFFFFFFu;
  // Sessions that are connected or wait for a reconnect.
  virtual unsigned int countActiveSessions() const = 0;
  virtual unsigned int countConnectedSessions() const = 0;
  // Sessions that ended (closed by their client, or their reconnect wait given up) are deleted
  // and known by their id only: the walks do not show them.
  virtual std::vector<unsigned int> endedIds() const = 0;
};

class AbstractSessionManager : public SessionManager {
public:
  void setFactory(Factory* apFactory) override { mpFactory = apFactory; }
  Factory* getFactory() const { return mpFactory; }

protected:
  Factory* mpFactory = nullptr;
};

}  // namespace tessera_session

#endif
