#ifndef TESSERA_SER_SERVER_MAIN_H
#define TESSERA_SER_SERVER_MAIN_H

#include <ace/Event_Handler.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "ser/server_core_handle.h"
#include "ser/server_guard_file.h"
#include "ses/session_manager.h"

namespace tessera_utilities {
class AbstractException;
}
namespace server_namespace {

class A;
class Configuration;
class Core;

// The process object: owns the core, the session factory and the guard file, builds the
// server in order, starts listening and runs the ordered stop at most once.
class Main : public ACE_Event_Handler, public tessera_session::SessionManager::Listener {
public:
  Main();
  ~Main() override;

  // Attaches the main loop and starts the guard file.
  void init(A* apA, Configuration const& arConfiguration);
  // Core, session manager with its reactor, signal handling, managers, recovery check, listening.
  void init(Configuration& arConfiguration);

  // The ordered stop; only the first call runs it.
  void exitWithStatus(int aStatus);
  void shutdownAndReturn(tessera_utilities::AbstractException const& arError);
  // Counts the detached shutdown threads; the destructor waits for them to end.
  void beginShutdownThread() { ++mShutdownThreads; }
  void endShutdownThread() { --mShutdownThreads; }

  int handle_signal(int aSignal, siginfo_t* apInfo, ucontext_t* apContext) override;
  // A client socket closed: the main loop checks whether any session is left.
  void closeConnectionEvent() override;
  void connectionClosed(bool aHadSession) override;

  bool isExiting() const { return mExiting.load(); }
  std::mutex& getMutex() { return mMutex; }
  unsigned short getPort() const { return mPort; }
  void clearWait4Quit() { mWait4Quit = false; }
  tessera_utilities::ProxyT<Core> const& getCore() const { return mCore; }

  static Main* mspMain;

private:
  void accept(Configuration& arConfiguration);
  void setExitStatus(int aStatus);

  tessera_utilities::ProxyT<Core> mCore;
  std::unique_ptr<tessera_session::Factory> mpFactory;
  bool mWait4Quit;
  GuardFile mGuard;
  unsigned short mPort;
  std::atomic<bool> mExiting;
  std::mutex mMutex;
  A* mpA;
  std::atomic<int> mShutdownThreads{0};
};

}  // namespace server_namespace

#endif
