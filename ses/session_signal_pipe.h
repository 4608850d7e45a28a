#ifndef TESSERA_SES_SESSION_SIGNAL_PIPE_H
#define TESSERA_SES_SESSION_SIGNAL_PIPE_H

#include <ace/Event_Handler.h>
#include <ace/Signal.h>

#include <signal.h>

#include <map>

namespace tessera_session {

// Delivers signals through a pipe: the signal handler only writes the signal number into
// the pipe, and the reactor thread reads it and calls the target's handle_signal. Nothing
// runs in signal context but one write.
class SignalPipe : public ACE_Event_Handler {
public:
  SignalPipe();
  ~SignalPipe() override;
  SignalPipe(SignalPipe const&) = delete;
  SignalPipe& operator=(SignalPipe const&) = delete;

  // Installs the signal handlers and registers the pipe with the reactor.
  void install(ACE_Reactor& arReactor, ACE_Event_Handler& arTarget, ACE_Sig_Set const& arSignals);
  // Restores the earlier signal handlers and leaves the reactor.
  void uninstall();

  ACE_HANDLE get_handle() const override { return mPipe[0]; }
  int handle_input(ACE_HANDLE aHandle) override;

private:
  static void onSignal(int aSignal);

  int mPipe[2];
  ACE_Event_Handler* mpTarget = nullptr;
  ACE_Reactor* mpReactor = nullptr;
  std::map<int, struct sigaction> mPrevious;
};

}  // namespace tessera_session

#endif
