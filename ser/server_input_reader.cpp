#include "ser/server_input_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "com/common_logger.h"

namespace server_namespace {

using tessera_utilities::Logger;

namespace {
int const WAIT_SLICE_MS = 100;
}

Console::Console(Callback& arCallback, int aDescriptor) : mCallback(arCallback), mDescriptor(aDescriptor) {}

Console::~Console() {
  stop();
  try {
    if (mThread.joinable()) {
      if (mThread.get_id() == std::this_thread::get_id()) {
        mThread.detach();
      } else {
        mThread.join();
      }
    }
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Failed to stop a thread.");
  }
}

void Console::start() {
  if (mThread.joinable()) {
    TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Trying to start a thread twice.");
    return;
  }
  try {
    mThread = std::thread([this] { run(); });
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Failed to start a thread.");
  }
}

void Console::stop() { mStopped = true; }

void Console::putLine(std::string const& arText) {
  std::lock_guard<std::mutex> lock(mOutputMutex);
  std::cout << arText << std::endl;
  checkOutputLocked();
}

void Console::putText(std::string const& arText) {
  std::lock_guard<std::mutex> lock(mOutputMutex);
  std::cout << arText << std::flush;
  checkOutputLocked();
}

void Console::checkOutputLocked() {
  if (std::cout.good()) {
    mOutputFailed = false;
    return;
  }
  // Cleared, so that a later write is tried again; reported once per run of failures.
  std::cout.clear();
  if (mOutputFailed) return;
  mOutputFailed = true;
  TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Failed to write to standard output.");
}

void Console::run() {
  try {
    std::string pending;
    char buffer[4096];
    while (!mStopped) {
      pollfd descriptor{mDescriptor, POLLIN, 0};
      int const ready = ::poll(&descriptor, 1, WAIT_SLICE_MS);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) continue;
      ssize_t const count = ready < 0 ? -1 : ::read(mDescriptor, buffer, sizeof(buffer));
      if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (count <= 0) {
        // End of input: a last line without its newline is not executed.
        mAtEnd = true;
        mCallback.onReadError();
        return;
      }
      pending.append(buffer, static_cast<std::size_t>(count));
      std::size_t start = 0;
      for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
        std::string const line = pending.substr(start, end - start);
        start = end + 1;
        if (mStopped || !mCallback.onReadLine(line)) {
          return;
        }
      }
      pending.erase(0, start);
    }
  } catch (std::exception const& e) {
    TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Console run failed.");
    TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Thread excepted. " << e.what());
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Console run failed.");
    TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Thread excepted.");
  }
}

}  // namespace server_namespace
