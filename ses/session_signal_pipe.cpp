/*
 * Moves signal handling out of signal context by way of a pipe to itself. install points the
 * static write end at this object's pipe and swaps in onSignal, which writes one byte per signal;
 * the reactor then calls handle_input, which passes each byte to the target. uninstall undoes this
 * and also runs before a new install and on destruction.
 */
#include "ses/session_signal_pipe.h"

#include <ace/Reactor.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "com/common_exception.h"
#include "com/common_logger.h"

namespace tessera_session {

using tessera_utilities::Logger;

namespace {
// Write end of the pipe of the installed SignalPipe, -1 when none.
std::atomic<int> sWriteEnd{-1};
}  // namespace

SignalPipe::SignalPipe() {
  if (::pipe2(mPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    TESSERA_THROW(ThrowException, "Could not create the signal pipe (errno=" << errno << ").");
  }
}

SignalPipe::~SignalPipe() {
  uninstall();
  ::close(mPipe[0]);
  ::close(mPipe[1]);
}

void SignalPipe::onSignal(int aSignal) {
  // write may change errno, which the interrupted code may be about to read.
  int const saved = errno;
  int const fd = sWriteEnd.load();
  if (fd >= 0) {
    unsigned char const value = static_cast<unsigned char>(aSignal);
    // The pipe does not block, so when it is full the write fails and this signal is dropped
    // instead of hanging the process.
    ssize_t const ignored = ::write(fd, &value, 1);
    (void)ignored;
  }
  errno = saved;
}

void SignalPipe::install(ACE_Reactor& arReactor, ACE_Event_Handler& arTarget, ACE_Sig_Set const& arSignals) {
  uninstall();
  mpTarget = &arTarget;
  if (arReactor.register_handler(this, ACE_Event_Handler::READ_MASK) == -1) {
    TESSERA_THROW(ThrowException, "Could not register the signal pipe with the reactor.");
  }
  mpReactor = &arReactor;
  // Set before the handlers go in, since onSignal discards signals while this is -1.
  sWriteEnd = mPipe[1];
  for (int signal = 1; signal < ACE_NSIG; ++signal) {
    if (!arSignals.is_member(signal)) continue;
    struct sigaction action = {};
    action.sa_handler = &SignalPipe::onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction previous = {};
    if (::sigaction(signal, &action, &previous) == 0) mPrevious[signal] = previous;
  }
}

void SignalPipe::uninstall() {
  for (auto const& entry : mPrevious) ::sigaction(entry.first, &entry.second, nullptr);
  mPrevious.clear();
  // Another SignalPipe may have installed itself since; its write end then stays.
  if (sWriteEnd == mPipe[1]) sWriteEnd = -1;
  if (mpReactor != nullptr) {
    mpReactor->remove_handler(this, ACE_Event_Handler::READ_MASK | ACE_Event_Handler::DONT_CALL);
    mpReactor = nullptr;
  }
}

int SignalPipe::handle_input(ACE_HANDLE) {
  unsigned char signals[64];
  // Drains the pipe; once it is empty, the non-blocking read returns -1 and ends the loop.
  for (;;) {
    ssize_t const count = ::read(mPipe[0], signals, sizeof(signals));
    if (count <= 0) break;
    for (ssize_t i = 0; i < count; ++i) {
      TESSERA_LOG(Logger::PACKAGE_SESSION, LM_DEBUG, "Signal " << int(signals[i]) << " received.");
      if (mpTarget != nullptr) mpTarget->handle_signal(signals[i], nullptr, nullptr);
    }
  }
  return 0;
}

}  // namespace tessera_session
