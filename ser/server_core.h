#ifndef TESSERA_SER_SERVER_CORE_H
#define TESSERA_SER_SERVER_CORE_H

#include <memory>
#include <ostream>
#include <string>

#include "com/common_proxy.h"
#include "ser/server_configuration_page.h"
#include "ser/server_core_handle.h"

namespace page_management {
class Manager;
}
namespace local_management {
class Manager;
}
namespace journal_management {
class EngineBackend;
class Manager;
}
namespace tessera_session {
class SessionManager;
}
namespace tessera_utilities {
class AbstractException;
}
namespace console_namespace {
class ConsoleI;
}

namespace server_namespace {

class Configuration;
class Main;

// The server core: owns the page store, local storage and journal managers, the session
// manager and the operator console, and runs the recovery check of the previous run's end.
// Hold it through a counted handle and dispose (or stop) it before the last handle goes.
class Core : public tessera_utilities::ProxyRealT<Core> {
public:
  // The storage managers only, over the page section.
  explicit Core(ConfigurationPage const& arPage);
  // The whole server over a copy of the configuration; creates the operator console.
  Core(Configuration const& arConfiguration, Main* apMain);
  ~Core() override;

  // Creates and initialises the page, local and (for the server) journal managers, then runs
  // the recovery check when the database is not new.
  void initialize();
  // Finalises and deletes the managers, the session manager and the console; runs once.
  void dispose();
  void stop() { dispose(); }

  page_management::Manager* getPageManager() const { return mpPage; }
  local_management::Manager* getLocalManager() const { return mpLocal; }
  journal_management::Manager* getJournalManager() const { return mpJournal; }
  tessera_session::SessionManager* getSessionManager() const { return mpSessionManager; }
  // Takes ownership; a different one held before is deleted.
  void setSessionManager(tessera_session::SessionManager* apManager);
  console_namespace::ConsoleI* getConsole() const { return mpConsole; }
  ConfigurationPage const& getConfigurationPage() const { return mPage; }
  // Null for a storage-only core.
  Configuration const* getConfiguration() const { return mpConfiguration.get(); }
  Main* getMain() const { return mpMain; }

  // Runs one console line and returns its output.
  std::string execute(std::string const& arLine);
  // A console line sent by a client: refused unless common_remoteConsole is set.
  std::string executeRemote(std::string const& arLine);
  // A client connection closed; only the close of one that had a session may end the server.
  void closeConnectionEvent(bool aHadSession = true);
  void quitCommandFromClient();
  unsigned short getPort() const;
  void printClass(std::ostream& arOut) const;
  // Starts the ordered stop with the error's class on a detached thread; takes the error.
  void initiateShutdownAndReturn(tessera_utilities::AbstractException* apError);

private:
  void recoveryCheck();

  ConfigurationPage mPage;
  std::unique_ptr<Configuration> mpConfiguration;
  page_management::Manager* mpPage = nullptr;
  local_management::Manager* mpLocal = nullptr;
  journal_management::EngineBackend* mpBackend = nullptr;
  journal_management::Manager* mpJournal = nullptr;
  tessera_session::SessionManager* mpSessionManager = nullptr;
  console_namespace::ConsoleI* mpConsole = nullptr;
  Main* mpMain = nullptr;
  bool mDisposed = false;
  bool mBound = false;
};

}  // namespace server_namespace

#endif
