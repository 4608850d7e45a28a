#ifndef TESSERA_SER_SERVER_GRAPH_SERVER_H
#define TESSERA_SER_SERVER_GRAPH_SERVER_H

#include <ace/Recursive_Thread_Mutex.h>

#include <atomic>
#include <cstddef>
#include <set>

#include "ser/server_manager_base.h"
#include "ses/session_abstract_graph_server.h"
#include "ses/session_manager.h"

namespace journal_management {
class Manager;
}

namespace server_namespace {

// The server side of one client session, with the registry of the sessions that opened a
// client session and have not closed it.
class SessionBase : public CoreBase {
public:
  class ListenerI {
  public:
    virtual ~ListenerI() = default;
    // The session leaves the open sessions.
    virtual void onShutdown(SessionBase& arSession) = 0;
  };

  explicit SessionBase(tessera_utilities::ProxyT<Core> const& arCore);
  ~SessionBase() override;

  virtual unsigned int getId() const { return mId; }
  void addListener(ListenerI* apListener);

  // Tells the session's listeners and removes it from the open sessions.
  static void removeOpenSession(SessionBase& arSession);
  static void addOpenSession(SessionBase& arSession);
  static bool isOpenSession(SessionBase const& arSession);
  static std::size_t countOpenSessions();
  // Tells every listener once, then forgets them.
  void notifyShutdown();

protected:
  std::atomic<unsigned int> mId{0};
  ACE_Recursive_Thread_Mutex mMutex;
  std::set<ListenerI*> mListeners;

  static std::set<SessionBase*> msOpenSessions;
  static ACE_Recursive_Thread_Mutex msMutex;
};

class ServerBase : public SessionBase {
public:
  explicit ServerBase(tessera_utilities::ProxyT<Core> const& arCore) : SessionBase(arCore) {}

  virtual bool notifyTransactionStarting(unsigned int, unsigned int) { return true; }
  virtual bool notifyTransactionCommitting(unsigned int, unsigned int) { return true; }
  virtual void notifyTransactionCancelled(unsigned int, unsigned int) {}
  virtual void notifyTransactionCommitted(unsigned int, unsigned int, long) {}
};

// Hands each request of its session to the journal, and the session's end.
class GraphServer : public virtual tessera_session::GraphServerEventHandler, public ServerBase {
public:
  GraphServer(tessera_utilities::ProxyT<Core> const& arCore, journal_management::Manager& arJournal);
  ~GraphServer() override;

  void onDisconnect(tessera_session::GraphServer& arSession) override;
  void onException(tessera_session::GraphServer& arSession, tessera_session::ExceptionFunction& arFunction) override;
  void onEvent(tessera_session::GraphServer& arSession, std::uint64_t aStamp, unsigned int aToken, unsigned int aNumber,
               ACE_Message_Block const& arPayload, tessera_utilities::ByteOrder aOrder) override;

private:
  journal_management::Manager& mJournal;
};

// Makes a GraphServer for each accepted connection.
class GraphServerFactory : public tessera_session::Factory {
public:
  GraphServerFactory(tessera_utilities::ProxyT<Core> const& arCore, journal_management::Manager& arJournal)
      : mCore(arCore), mJournal(arJournal) {}
  tessera_session::GraphServerEventHandler* newEventHandler(tessera_session::GraphServerEventHandler*) override;

private:
  tessera_utilities::ProxyT<Core> mCore;
  journal_management::Manager& mJournal;
};

}  // namespace server_namespace

#endif
