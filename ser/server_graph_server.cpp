/*
 * Connects client sessions to the journal and keeps a process-wide registry of the open ones. Each
 * event or disconnect first refreshes the session id and is then passed to the journal manager;
 * open and close requests also update the registry. Closing tells the session's listeners before
 * the entry goes.
 */
#include "ser/server_graph_server.h"

#include <ace/Guard_T.h>

#include <exception>

#include "com/common_exception.h"
#include "com/common_logger.h"
#include "jou/journal_manager.h"
#include "ses/session_events.h"

namespace server_namespace {

using tessera_utilities::Logger;
using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

// The priority has both statics constructed before objects of default priority in other files, so
// those can already use the registry.
std::set<SessionBase*> SessionBase::msOpenSessions __attribute__((init_priority(1033)));
ACE_Recursive_Thread_Mutex SessionBase::msMutex __attribute__((init_priority(1033)));

SessionBase::SessionBase(tessera_utilities::ProxyT<Core> const& arCore) : CoreBase(arCore) {}

SessionBase::~SessionBase() {
  // A registry entry must not outlive its session.
  Guard guard(msMutex);
  msOpenSessions.erase(this);
}

void SessionBase::addListener(ListenerI* apListener) {
  Guard guard(mMutex);
  mListeners.insert(apListener);
}

// Listeners run while the session is still registered, with msMutex held; being recursive, it lets
// them query the registry from the same thread, while other threads wait. The lock order is
// msMutex, then mMutex.
void SessionBase::removeOpenSession(SessionBase& arSession) {
  Guard guard(msMutex);
  arSession.notifyShutdown();
  msOpenSessions.erase(&arSession);
}

void SessionBase::addOpenSession(SessionBase& arSession) {
  Guard guard(msMutex);
  msOpenSessions.insert(&arSession);
}

bool SessionBase::isOpenSession(SessionBase const& arSession) {
  Guard guard(msMutex);
  return msOpenSessions.count(const_cast<SessionBase*>(&arSession)) != 0;
}

std::size_t SessionBase::countOpenSessions() {
  Guard guard(msMutex);
  return msOpenSessions.size();
}

void SessionBase::notifyShutdown() {
  Guard guard(mMutex);
  for (ListenerI* listener : mListeners) {
    // Caught per listener, so one that throws does not keep the others from being told.
    try {
      TESSERA_ASSERT(listener);
      listener->onShutdown(*this);
    } catch (...) {
      TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Exception while processing session shutdown.");
    }
  }
  mListeners.clear();
}

GraphServer::GraphServer(tessera_utilities::ProxyT<Core> const& arCore, journal_management::Manager& arJournal)
    : ServerBase(arCore), mJournal(arJournal) {}

GraphServer::~GraphServer() = default;

void GraphServer::onEvent(tessera_session::GraphServer& arSession, std::uint64_t aStamp, unsigned int aToken,
                          unsigned int aNumber, ACE_Message_Block const& arPayload, tessera_utilities::ByteOrder aOrder) {
  mId = arSession.getId();
  // A close leaves the registry before the journal sees it, and an open enters only after the
  // journal has returned without throwing. With a single client, countOpenSessions() is therefore
  // 0 while the journal handles either request. Registry failures are only logged, so the journal
  // still gets the event.
  if (aNumber == tessera_session::CLOSE_CLIENT_SESSION_REQUEST) {
    try {
      removeOpenSession(*this);
    } catch (...) {
      TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Failed to remove open session. id=" << getId());
    }
  }
  mJournal.onEvent(arSession, aStamp, aToken, aNumber, arPayload, aOrder);
  if (aNumber == tessera_session::OPEN_CLIENT_SESSION_REQUEST) {
    try {
      addOpenSession(*this);
    } catch (...) {
      TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Failed to add open session. id=" << getId());
    }
  }
}

void GraphServer::onDisconnect(tessera_session::GraphServer& arSession) {
  mId = arSession.getId();
  TESSERA_LOG(Logger::PACKAGE_MAIN, LM_TRACE, "Session " << getId() << ". onDisconnect() begin");
  mJournal.onDisconnect(getId(), &arSession);
  TESSERA_LOG(Logger::PACKAGE_MAIN, LM_TRACE, "Session " << getId() << ". onDisconnect() end");
}

void GraphServer::onException(tessera_session::GraphServer&, tessera_session::ExceptionFunction& arFunction) {
  TESSERA_LOG(Logger::PACKAGE_MAIN, LM_ERROR, "Exception for GraphServer session " << getId() << ": " << arFunction.mText);
}

tessera_session::GraphServerEventHandler* GraphServerFactory::newEventHandler(tessera_session::GraphServerEventHandler*) {
  // The argument is ignored, and the factory keeps no pointer to the new handler.
  return new GraphServer(mCore, mJournal);
}

}  // namespace server_namespace
