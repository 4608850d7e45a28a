/*
 * Builds and tears down the server's storage stack. initialize() creates the page, local and,
 * given a configuration, journal managers, starts them in that order and then judges how the
 * previous run ended; dispose() takes them down once. Console lines go through execute(), those
 * from clients only after the check in executeRemote(). A stop caused by an error is handed to
 * Main on a thread of its own.
 */
#include "ser/server_core.h"

#include <fstream>
#include <memory>
#include <thread>

#include "com/common_constants.h"
#include "com/common_exception.h"
#include "com/common_file_util.h"
#include "com/common_logger.h"
#include <ace/Thread_Mutex.h>

#include "com/common_triplets.h"
#include "jou/journal_engine_backend.h"
#include "jou/journal_last_start.h"
#include "jou/journal_manager.h"
#include "loc/local_manager.h"
#include "loc/local_record_kinds.h"
#include "pag/page_manager.h"
#include "ser/server_configuration.h"
#include "ser/server_console.h"
#include "ser/server_loop.h"
#include "ser/server_main.h"
#include "ses/session_manager.h"

namespace server_namespace {

using tessera_utilities::Logger;

namespace {

std::string const RECOVERY_IGNORED = "recovery.ignored";
std::string const RECOVERY_NEEDED = "recovery.needed";

// Clears the caller's pointer first, so the field is already null while the destructor runs and
// stays null if it throws.
template <class T>
void deleteAndClear(T*& arPointer) {
  T* const object = arPointer;
  arPointer = nullptr;
  delete object;
}

}  // namespace

Core::Core(ConfigurationPage const& arPage) : mPage(arPage) {}

Core::Core(Configuration const& arConfiguration, Main* apMain)
    : mPage(arConfiguration.mPage), mpConfiguration(new Configuration(arConfiguration)), mpMain(apMain) {
  tessera_utilities::ProxyT<Core> self(this);
  mpConsole = new console_namespace::Console(self);
}

Core::~Core() {
  try {
    dispose();
  } catch (...) {
  }
  // Deletes a session manager that was set after dispose() had run, since a second dispose()
  // returns at once.
  try {
    deleteAndClear(mpSessionManager);
  } catch (...) {
  }
}

void Core::setSessionManager(tessera_session::SessionManager* apManager) {
  if (mpSessionManager != nullptr && mpSessionManager != apManager) delete mpSessionManager;
  mpSessionManager = apManager;
}

void Core::initialize() {
  tessera_utilities::ProxyT<Core> self(this);
  mpPage = new page_management::Manager(self, mPage);
  mpLocal = new local_management::Manager(self);
  // Set before the allocators are initialised, so that dispose() unbinds the record kinds even
  // when that call throws.
  mBound = true;
  mpLocal->initializeAllocators(self);
  if (mpConfiguration) {
    journal_management::EngineBackend::CoreHooks hooks;
    hooks.mExecute = [this](std::string const& arLine) { return executeRemote(arLine); };
    hooks.mShutdown = [this](tessera_utilities::AbstractException* apError) { initiateShutdownAndReturn(apError); };
    mpBackend = new journal_management::EngineBackend(*mpLocal, *mpPage, hooks);
    mpJournal = new journal_management::Manager(self, *mpBackend, mpConfiguration->mJournal.mReportFileMode,
                                                tessera_utilities::Constants::JOURNAL_FILE);
  }
  mpPage->initialize();
  if (mpJournal != nullptr &&
      mpConfiguration->mJournal.mReportFileMode != server_namespace::ConfigurationJournal::MODE_NO_FILE) {
    // The store is compared with what the journal says the last start found, before it is repaired.
    mpLocal->setJournalStartMark(
        journal_management::JournalLastStart::find(tessera_utilities::Constants::JOURNAL_FILE));
  }
  mpLocal->initialize();
  if (mpJournal != nullptr) {
    mpJournal->initialize();
    recoveryCheck();
  }
}

// Reads the exit status of the previous run and leaves -1 for this one, so a run that ends without
// storing 0 counts as unclean. For example, a stored 0 becomes -1 here; if the process then dies,
// the next start reads -1, logs it, and goes on only if getUpdateStatus() is false or
// recovery.ignored exists.
void Core::recoveryCheck() {
  if (mpPage->oneTimeInitializationNeeded()) return;
  int const status = mpLocal->getExitStatus();
  if (status == 0) {
    mpLocal->setExitStatus(-1);
    return;
  }
  TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Last exit not clean! Last exit status=" << status << ".");
  if (!mpLocal->getUpdateStatus()) {
    mpLocal->setExitStatus(-1);
    return;
  }
  TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Last commit not clean!");
  // The marker file is not removed here, so it keeps applying to later starts until something else
  // deletes it.
  if (tessera_utilities::File::exists(RECOVERY_IGNORED, tessera_utilities::File::ON_ERROR_REPORT)) {
    TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Ignoring failed commit!");
    return;
  }
  { std::ofstream needed(RECOVERY_NEEDED.c_str(), std::ios::out | std::ios::trunc); }
  // Finalises the managers before the throw; as dispose() runs once, this core is finished
  // afterwards.
  dispose();
  TESSERA_THROW(LastCommitNotCleanException, "Last commit not clean!");
}

void Core::dispose() {
  if (mDisposed) return;
  mDisposed = true;
  // Every object is deleted and the record kinds unbound even when a finalize step fails.
  std::unique_ptr<local_management::Manager> local(mpLocal);
  std::unique_ptr<journal_management::Manager> journal(mpJournal);
  std::unique_ptr<journal_management::EngineBackend> backend(mpBackend);
  std::unique_ptr<page_management::Manager> page(mpPage);
  std::unique_ptr<tessera_session::SessionManager> sessions(mpSessionManager);
  std::unique_ptr<console_namespace::ConsoleI> console(mpConsole);
  // The fields are cleared before the first finalize step, so from here on the getters return null
  // and execute() throws instead of reaching a console that is being deleted.
  mpLocal = nullptr;
  mpJournal = nullptr;
  mpBackend = nullptr;
  mpPage = nullptr;
  mpSessionManager = nullptr;
  mpConsole = nullptr;
  // A destructor does the unbinding so that it happens on return and on rethrow alike, after the
  // steps below have deleted the managers.
  struct Unbind {
    bool mBound;
    ~Unbind() {
      if (mBound) local_management::unbindRecordKinds();
    }
  } unbind{mBound};
  mBound = false;
  std::exception_ptr failure;
  // Keeps the first exception for the rethrow at the end and lets the remaining steps run.
  auto step = [&failure](auto&& aStep) {
    try {
      aStep();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  if (local) step([&] { local->finalize(); });
  if (journal) step([&] { journal->finalize(); });
  if (page) step([&] { page->finalize(); });
  if (sessions) step([&] { sessions->finalize(); });
  // Deletion follows the references: the journal manager was built over the backend, and the
  // backend over the local and page managers, so each user goes before what it uses.
  step([&] { sessions.reset(); });
  step([&] { console.reset(); });
  step([&] { journal.reset(); });
  step([&] { backend.reset(); });
  step([&] { local.reset(); });
  step([&] { page.reset(); });
  if (failure) std::rethrow_exception(failure);
}

std::string Core::execute(std::string const& arLine) {
  std::string output;
  console_namespace::ConsoleI* console = mpConsole;
  if (console == nullptr) TESSERA_THROW(ThrowException, "Console is not available.");
  console->execute(arLine, output);
  return output;
}

std::string Core::executeRemote(std::string const& arLine) {
  if (!mpConfiguration || mpConfiguration->mCommon.mRemoteConsole == 0) {
    TESSERA_THROW(CallException, "Console commands from clients are disabled; set common_remoteConsole=1 to allow them.");
  }
  return execute(arLine);
}

void Core::closeConnectionEvent(bool aHadSession) {
  if (A::spA != nullptr) A::spA->connectionClosed(aHadSession);
}

void Core::quitCommandFromClient() {
  if (mpMain != nullptr) mpMain->clearWait4Quit();
}

unsigned short Core::getPort() const { return mpMain != nullptr ? mpMain->getPort() : 0; }

void Core::printClass(std::ostream& arOut) const {
  arOut << "Size of com::TripletsBySubjectVector is " << sizeof(tessera_utilities::TripletsBySubjectVector) << "."
        << std::endl;
  arOut << "Size of com::Triplet is " << sizeof(tessera_utilities::Triplet) << "." << std::endl;
  arOut << "Size of ACE_Thread_Mutex is " << sizeof(ACE_Thread_Mutex) << "." << std::endl;
}

void Core::initiateShutdownAndReturn(tessera_utilities::AbstractException* apError) {
  std::unique_ptr<tessera_utilities::AbstractException> error(apError);
  Main* const main = mpMain;
  if (main == nullptr) return;
  // Announced before the thread exists and matched by one endShutdownThread(), called by the
  // thread or, if it cannot be started, by the outer catch.
  main->beginShutdownThread();
  try {
    // Captures Main but not this core, so the thread's own body does not need the core to exist
    // still. The inner catch is required because an exception leaving a thread function terminates
    // the process.
    std::thread([main](std::shared_ptr<tessera_utilities::AbstractException> aFailure) {
      try {
        main->shutdownAndReturn(*aFailure);
      } catch (...) {
        TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Shutdown failed with exception.");
      }
      main->endShutdownThread();
    }, std::shared_ptr<tessera_utilities::AbstractException>(error.release())).detach();
  } catch (...) {
    main->endShutdownThread();
    TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Shutdown failed with exception.");
  }
}

}  // namespace server_namespace
