/*
 * Brings the server core up and takes it down, and records both in the guard file. The first
 * init() starts that file; the second builds the core with its session manager and then opens the
 * port through accept(). exitWithStatus() does the orderly shutdown once, for whichever caller
 * comes first, and the destructor disposes the core and completes the file. The first init() has
 * to run before the second, because the guard takes a port only after version and pid.
 */
#include "ser/server_main.h"

#include <ace/Signal.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "com/common_exception.h"
#include "com/common_logger.h"
#include "jou/journal_manager.h"
#include "loc/local_branch.h"
#include "loc/local_manager.h"
#include "pag/page_manager.h"
#include "ser/server_configuration.h"
#include "ser/server_core.h"
#include "ser/server_graph_server.h"
#include "ser/server_loop.h"
#include "ses/session_connection_impl.h"
#include "ses/session_output_budget.h"

namespace server_namespace {

using tessera_utilities::Logger;

Main* Main::mspMain = nullptr;

Main::Main() : mWait4Quit(true), mPort(0), mExiting(false), mpA(nullptr) {}

Main::~Main() {
  TESSERA_LOG(Logger::PACKAGE_MAIN, LM_INFO, "Main destructor begin.");
  // A shutdown thread that is still running uses this object; give it a bounded time to end.
  for (int i = 0; i < 3000 && mShutdownThreads.load() > 0; ++i) {
    // With 3000 rounds of 10 ms, the wait lasts about 30 seconds at most.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  try {
    if (!mCore.isNull()) mCore->dispose();
  } catch (std::exception const& e) {
    TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Disposing the core failed: " << e.what());
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Disposing the core failed.");
  }
  // Reached even when the disposal failed. If the guard was started but exitWithStatus() never
  // recorded a status, it writes -1 and the next start is refused.
  mGuard.stop();
  // The factory was built from the core and its journal manager, so it goes before the core is
  // released.
  mpFactory.reset();
  mspMain = nullptr;
  mCore = tessera_utilities::ProxyT<Core>();
  TESSERA_LOG(Logger::PACKAGE_MAIN, LM_INFO, "Main destructor end.");
}

void Main::init(A* apA, Configuration const&) {
  mpA = apA;
  mGuard.start();
}

void Main::init(Configuration& arConfiguration) {
  try {
    Core* core = new Core(arConfiguration, this);
    mCore = tessera_utilities::ProxyT<Core>(core);
    tessera_session::SessionManager* sessions = tessera_session::SessionManager::newSessionManager();
    mCore->setSessionManager(sessions);
    sessions->setListener(this);
    sessions->start();
    mspMain = this;
    ACE_Sig_Set signals;
    signals.sig_add(SIGINT);
    signals.sig_add(SIGTERM);
    sessions->setEventHandler(*this, signals);
    mCore->initialize();
    mpFactory.reset(new GraphServerFactory(mCore, *mCore->getJournalManager()));
    // In place before accept() opens the port, so that no client arrives without a factory.
    sessions->setFactory(mpFactory.get());
  } catch (...) {
    // A second failure while disposing is swallowed, so that the throw below passes on the first.
    // The emptied mCore keeps the destructor from disposing the core again.
    if (!mCore.isNull()) {
      try {
        mCore->dispose();
      } catch (...) {
      }
    }
    mCore = tessera_utilities::ProxyT<Core>();
    throw;
  }
  accept(arConfiguration);
}

void Main::accept(Configuration& arConfiguration) {
  if (arConfiguration.mTest.mSessionFirstFrameMs != 0) {
    tessera_session::ConnectionImpl::msFirstFrameMs = arConfiguration.mTest.mSessionFirstFrameMs;
  }
  if (arConfiguration.mTest.mSessionOutputBoundMiB != 0) {
    // Widened to 64 bits before the shift: 4096 MiB gives 4294967296 bytes, one more than 32 bits
    // can hold.
    tessera_session::OutputBudget::instance().setBound(std::uint64_t(arConfiguration.mTest.mSessionOutputBoundMiB) << 20);
  }
  std::string const host = arConfiguration.mCommon.mHost;
  bool const everyAddress = arConfiguration.mCommon.mTcpMode == "default";
  unsigned short const port =
      mCore->getSessionManager()->acceptStart(arConfiguration.mCommon.mPort, everyAddress ? nullptr : &host);
  arConfiguration.mCommon.mPort = port;
  mPort = port;
  mGuard.setPort(port);
}

void Main::setExitStatus(int aStatus) {
  if (mCore.isNull()) return;
  local_management::Manager* local = mCore->getLocalManager();
  if (local == nullptr) return;
  int const stored = local->getExitStatus();
  // Only 0 and -1 are replaced. With 3 stored, a later status of 0 changes nothing.
  if (stored == 0 || stored == -1) local->setExitStatus(aStatus);
}

void Main::exitWithStatus(int aStatus) {
  TESSERA_LOG(Logger::PACKAGE_MAIN, LM_DEBUG, "Exit with status " << aStatus);
  // The first caller does the work; a later one returns at once, possibly before the shutdown is
  // finished.
  if (mExiting.exchange(true)) return;
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mCore.isNull()) {
    if (mCore->getJournalManager() != nullptr) mCore->getJournalManager()->stopJournaling();
    if (mCore->getSessionManager() != nullptr) mCore->getSessionManager()->stop();
    if (mCore->getLocalManager() != nullptr) {
      tessera_utilities::ProxyT<local_management::Branch> branch = mCore->getLocalManager()->getBranchPtr();
      branch->cleanup();
    }
    if (mCore->getPageManager() != nullptr) mCore->getPageManager()->savePagingDataIfModified();
  }
  setExitStatus(aStatus);
  // Comes last: if a step above throws, no status is written here, and the guard's stop() later
  // records -1.
  mGuard.setExitStatus(aStatus);
}

void Main::shutdownAndReturn(tessera_utilities::AbstractException const& arError) {
  // The error class becomes the exit status; unless it is 0, the guard file makes the next start
  // refuse.
  exitWithStatus(arError.getErrorClass());
  TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, arError.what());
}

int Main::handle_signal(int aSignal, siginfo_t*, ucontext_t*) {
  if (mpA != nullptr) {
    mpA->loopEvent(new TerminateSignalEvent(aSignal));
    return 0;
  }
  std::ostringstream text;
  text << "Terminated with signal " << aSignal << ".";
  tessera_utilities::TerminatedException error(text.str(), false);
  shutdownAndReturn(error);
  TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, text.str());
  return 0;
}

void Main::closeConnectionEvent() { connectionClosed(true); }

void Main::connectionClosed(bool aHadSession) {
  // A close is passed on only while there is a core, so one that comes after a failed init() is
  // ignored.
  if (!mCore.isNull()) mCore->closeConnectionEvent(aHadSession);
}

}  // namespace server_namespace
