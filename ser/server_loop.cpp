/*
 * Runs the server's main loop, and sets up and takes down what it serves. init() opens the log,
 * reads the configuration, starts Main and then the console reader; loop() sleeps on a condition
 * and lets runEvents() execute what was queued through loopEvent(). The queue owns an event until
 * popFront() hands it out, and runEvents() deletes it after execution. An ExitEvent, posted for
 * the line quit, after the last session closed or by doIfEmpty(), makes runEvents() shut Main down
 * and loop() return.
 */
#include "ser/server_loop.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <iostream>

#include "com/common_connection_log_budget.h"
#include "com/common_constants.h"
#include "com/common_exception.h"
#include "com/common_logger.h"
#include "loc/local_manager.h"
#include "pag/page_manager.h"
#include "ser/server_configuration.h"
#include "ser/server_console_arguments.h"
#include "ser/server_console.h"
#include "ser/server_core.h"
#include "ser/server_main.h"
#include "ses/session_connection.h"
#include "ses/session_manager.h"

namespace server_namespace {

using tessera_utilities::Logger;

namespace {

char const* const VERSION_TEXT = "Version information: subversion $Id: server_namespace 31661 2015-08-31 06:41:08Z zembrak $";

// Keeps SIGINT and SIGTERM blocked on the calling thread while the server's threads are
// created, so that every one of them inherits the block: a signal then always arrives on the
// main thread, and never interrupts the reactor's wait or a worker's system call.
class ServerSignalsBlocked {
public:
  ServerSignalsBlocked() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, &mPrevious);
  }
  ~ServerSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &mPrevious, nullptr); }
  ServerSignalsBlocked(ServerSignalsBlocked const&) = delete;
  ServerSignalsBlocked& operator=(ServerSignalsBlocked const&) = delete;

private:
  sigset_t mPrevious;
};

}  // namespace

A* A::spA = nullptr;
// init_priority is a GCC extension: the string is built before static objects without a priority,
// also those of other source files, whose order would otherwise be unspecified.
std::string const A::CONSOLE_PROMPT __attribute__((init_priority(1040))) = "Waiting for input?";

std::ostream& operator<<(std::ostream& arStream, LoopEvent const& arEvent) { return arStream << arEvent.toString(); }

CloseConnectionEvent::CloseConnectionEvent() : LoopEvent("CloseConnectionEvent") {
  TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Close connection event.");
}

void CloseConnectionEvent::execute(A& arA) {
  // Closes from now on post an event of their own: this one's save may come too early for them.
  bool const sessionClosed = arA.closeEventBegins();
  Main* main = arA.getMain();
  if (main == nullptr || main->getCore().isNull() || main->isExiting()) return;
  local_management::Manager* local = main->getCore()->getLocalManager();
  if (local != nullptr) local->saveCritical();
  // A connection that never had a session leaves nothing behind, and does not end the server.
  if (sessionClosed && !arA.hasActiveConnections()) arA.loopEvent(new ExitEvent());
}

LoopEventQueue::~LoopEventQueue() {
  for (LoopEvent* event : mEvents) delete event;
}

void LoopEventQueue::pushBack(LoopEvent* apEvent) {
  std::lock_guard<std::mutex> lock(mMutex);
  mEvents.push_back(apEvent);
}

LoopEvent* LoopEventQueue::popFront() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mEvents.empty()) return nullptr;
  LoopEvent* event = mEvents.front();
  mEvents.pop_front();
  return event;
}

A::A() : mpConsole(nullptr), mpMain(nullptr), mLoopOn(true) { spA = this; }

// The order matters. Deleting the console joins the reader thread, which uses mpMain in
// onReadLine(), so Main goes after it. mpMain is already null while Main is destroyed, so
// doIfEmpty() and getMain() no longer reach it. The queue is emptied last, because events may be
// posted until Main is gone. Each step has its own try, so a failure in one does not skip the
// rest.
A::~A() {
  try {
    if (mpConsole != nullptr) {
      mpConsole->putLine("Main end.");
      delete mpConsole;
      mpConsole = nullptr;
    }
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Error in deleting A.");
  }
  try {
    Main* main = mpMain;
    mpMain = nullptr;
    delete main;
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Error in deleting A.");
  }
  try {
    while (LoopEvent* event = mEvents.popFront()) delete event;
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Error in deleting A.");
  }
  tessera_utilities::Logger::reportLeftOut(true);
}

void A::init() {
  using tessera_utilities::Constants;
  // Logs every package and level until the configuration is read; the second call below applies
  // the configured masks and mode.
  Logger::initialize(Logger::ALL_PACKAGES, ~0ul, Constants::LOG_FILE, Logger::MODE_APPEND, std::string());
  TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Server start. pid=" << ::getpid());
  Configuration configuration;
  configuration.parse();
  Logger::initialize(configuration.mCommon.mLogPackageMask, configuration.mCommon.mLogLevelMask, Constants::LOG_FILE,
                     configuration.mCommon.mLogTruncate != 0 ? Logger::MODE_TRUNCATE : Logger::MODE_APPEND,
                     configuration.mCommon.mLogFile);
  TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, VERSION_TEXT);
  configuration.log();
  // Declared before Main and the console, whose threads must inherit the blocked mask. The old
  // mask returns when init() ends, also by an exception.
  ServerSignalsBlocked blocked;
  mpMain = new Main();
  // Starts the guard file, which throws after a run that did not end in order, before the core is
  // made.
  mpMain->init(this, configuration);
  page_management::Manager::throwIfOldDatabase(configuration.mPage);
  mpMain->init(configuration);
  mpConsole = new Console(*this, 0, console_namespace::MAX_LINE_BYTES);
  mpConsole->start();
  mpConsole->putLine(CONSOLE_PROMPT);
}

long A::loop() {
  try {
    for (;;) {
      std::unique_lock<std::mutex> lock(mMutex);
      // The wait has no predicate, so a notify that comes while events run is missed. The limit of
      // one second bounds that delay, as a timeout runs the events too.
      bool const notified = mCondition.wait_for(lock, std::chrono::seconds(1)) == std::cv_status::no_timeout;
      bool result = false;
      if (notified || mLoopOn) result = runEvents(lock);
      // A minute of client connections' records that was cut short is told about once it is over.
      tessera_utilities::Logger::reportLeftOut(false);
      if (!result && !mLoopOn) return 0;
    }
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Main loop excepted.");
    throw;
  }
}

bool A::runEvents(std::unique_lock<std::mutex>& arLock) {
  // execute() may call loopEvent(), which takes this same mutex and would deadlock if it were
  // still held. The lock is taken again before returning, as loop() reads mLoopOn under it.
  arLock.unlock();
  bool exitSeen = false;
  while (LoopEvent* event = mEvents.popFront()) {
    std::unique_ptr<LoopEvent> owned(event);
    tessera_utilities::ConnectionLogScope scope(owned->forConnections());
    try {
      TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Main loop event=" << *owned);
      // Only noted here: events queued behind the exit event still run before the shutdown.
      if (owned->exit()) exitSeen = true;
      owned->execute(*this);
    } catch (...) {
      TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Error in deleting loop event.");
    }
  }
  if (exitSeen && mLoopOn) {
    tessera_utilities::Logger::reportLeftOut(true);
    if (mpConsole != nullptr) mpConsole->stop();
    // Called without the lock, so that events can still be posted during the shutdown. Those left
    // in the queue are deleted by the destructor.
    if (mpMain != nullptr) mpMain->exitWithStatus(0);
    arLock.lock();
    mLoopOn = false;
    mCondition.notify_all();
    arLock.unlock();
  }
  arLock.lock();
  return mLoopOn;
}

void A::connectionClosed(bool aHadSession) {
  // The flag is set before the exchange, and closeEventBegins() clears the two in the opposite
  // order. A close that finds an event already posted has therefore set its flag before that event
  // reads it. Three closes before the event begins thus post one event, and none is lost.
  if (aHadSession) mSessionClosed = true;
  if (mClosePosted.exchange(true)) return;
  loopEvent(new CloseConnectionEvent());
}

bool A::closeEventBegins() {
  mClosePosted = false;
  return mSessionClosed.exchange(false);
}

void A::loopEvent(LoopEvent* apEvent) {
  // A null event only wakes the loop.
  if (apEvent != nullptr) mEvents.pushBack(apEvent);
  std::lock_guard<std::mutex> lock(mMutex);
  mCondition.notify_all();
}

bool A::onReadLine(std::string const& arLine) {
  // Only the exact text matches; with a trailing space it is handled like other lines. Returning
  // false ends the reader thread.
  if (arLine == "quit") {
    loopEvent(new ExitEvent());
    return false;
  }
  if (mpMain == nullptr || mpMain->getCore().isNull()) return true;
  tessera_utilities::ProxyT<Core> core = mpMain->getCore();
  Configuration const* configuration = core->getConfiguration();
  if (configuration != nullptr && configuration->mCommon.mIoMode == 2) return true;
  std::string output;
  try {
    output = core->execute(arLine);
  } catch (std::exception const& e) {
    output = std::string("C++ exception was thrown:\n") + e.what() + "\n";
  }
  if (mpConsole != nullptr) {
    mpConsole->putLine(output);
    mpConsole->putLine(CONSOLE_PROMPT);
  }
  return true;
}

bool A::onRefusedLine(std::string const& arText) {
  if (mpConsole != nullptr) {
    mpConsole->putLine(arText);
    mpConsole->putLine(CONSOLE_PROMPT);
  }
  return true;
}

bool A::onReadError() {
  if (mpConsole != nullptr) mpConsole->putLine("Read error.");
  return true;
}

void A::doIfEmpty() {
  Main* main = mpMain;
  if (main == nullptr || main->isExiting()) return;
  // The manager keeps the counts: nothing here walks the sessions.
  unsigned int connected = 0;
  {
    std::lock_guard<std::mutex> lock(main->getMutex());
    // Tested again, because the shutdown may have begun while this call waited for the mutex.
    if (main->isExiting()) return;
    tessera_session::SessionManager* sessions = main->getCore()->getSessionManager();
    if (sessions != nullptr) connected = sessions->countConnectedSessions();
  }
  if (main->isExiting()) return;
  // While the console can still receive lines, the server stays up even with no session connected.
  bool const inputEnded = mpConsole == nullptr || mpConsole->isStopped() || mpConsole->isAtEnd();
  if (inputEnded && connected == 0) loopEvent(new ExitEvent());
}

bool A::hasActiveConnections() {
  if (mpMain == nullptr || mpMain->getCore().isNull()) return false;
  tessera_session::SessionManager* sessions = mpMain->getCore()->getSessionManager();
  if (sessions == nullptr) return false;
  return sessions->countActiveSessions() != 0;
}

}  // namespace server_namespace
