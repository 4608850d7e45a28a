#ifndef TESSERA_SES_SESSION_MANAGER_IMPL_H
#define TESSERA_SES_SESSION_MANAGER_IMPL_H

#include <ace/Reactor.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Select_Reactor.h>
#include <ace/Task.h>
#include <ace/Thread_Manager.h>

#include <memory>
#include <set>

#include "ses/session_acceptor.h"
#include "ses/session_connection_impl.h"
#include "ses/session_manager.h"

namespace tessera_session {

class SignalPipe;

// The session manager over one select reactor run by one thread.
class SessionManagerImpl : public AbstractSessionManager, public ACE_Task<ACE_MT_SYNCH> {
public:
  SessionManagerImpl();
  ~SessionManagerImpl() override;

  void setListener(Listener* apListener) override;
  void start() override;
  void stop() override;
  void finalize() override;
  unsigned short acceptStart(unsigned short aPort, std::string const* apHost) override;
  void acceptStop() override;
  bool loopSessions(LoopFunction aFunction, void* apArgument) const override;
  bool loopSessions(Loop& arLoop) const override;
  void setEventHandler(ACE_Event_Handler& arHandler, ACE_Sig_Set& arSignals) override;
  void cleanupDisconnected(unsigned int aId) override;
  unsigned int countActiveSessions() const override;

  int svc() override;

  void addHandler(Connection& arConnection);
  // The first session with the id, connected or not; null when there is none.
  Connection* getDisconnected(unsigned int aId) const;
  void killHandlers();

  ACE_Reactor& getReactor() { return mReactor; }
  ACE_Thread_Manager& getThreadManager() { return mThreadManager; }
  // Tells the listener that a socket closed.
  void postCloseEvent();
  // Makes a session for an accepted socket; null when there is no factory or handler.
  Connection* newSession();
  // Joins the threads of sessions that have ended.
  void reapEndedSessions();

private:
  unsigned short acceptStartLocked(unsigned short aPort, std::string const* apHost, bool aRetry);

  ACE_Select_Reactor mReactorImpl;
  ACE_Reactor mReactor;
  ACE_Thread_Manager mThreadManager;
  Acceptor* mpAcceptor = nullptr;
  std::set<Connection*> mHandlers;
  mutable ACE_Recursive_Thread_Mutex mMutex;
  bool mReactorRunning = false;
  bool mReactorEnded = false;
  bool mStarted = false;
  bool mFinalized = false;
  bool mReactorClosed = false;
  Listener* mpListener = nullptr;
  std::unique_ptr<SignalPipe> mpSignalPipe;
};

}  // namespace tessera_session

#endif
