/*
 * Runs a thread that cuts the bytes of a descriptor into lines and hands them to a callback, and
 * writes text to standard output for other threads. run() alternates between a short poll and a
 * read, keeps an unfinished line across reads and ends when the stop flag is set, the input ends
 * or a callback returns false. Output goes through writeLocked(), whose callers hold mOutputMutex;
 * that mutex also guards the failure, stall and drop fields. The callbacks run on the reader
 * thread, so nothing is read while a line is being handled.
 */
#include "ser/server_input_reader.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "com/common_logger.h"

namespace server_namespace {

using tessera_utilities::Logger;

namespace {
// While no input comes, run() looks at the stop flag once per slice, so stop() takes effect within
// about 100 ms.
int const WAIT_SLICE_MS = 100;
}

Console::Console(Callback& arCallback, int aDescriptor, std::size_t aMostLineBytes)
    : mCallback(arCallback), mDescriptor(aDescriptor), mMostLineBytes(aMostLineBytes) {}

Console::~Console() {
  stop();
  try {
    if (mThread.joinable()) {
      // A std::thread that is still joinable when destroyed ends the process, so it is joined or
      // detached here. The reader cannot join itself, hence the test.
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
  writeLocked(arText + "\n");
}

void Console::putText(std::string const& arText) {
  std::lock_guard<std::mutex> lock(mOutputMutex);
  writeLocked(arText);
}

void Console::writeLocked(std::string const& arText) {
  // The deadline covers the whole text, not each piece. Once it has passed, waitMs is 0 and the
  // rest goes out only as long as the output takes it without a pause.
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(OUTPUT_WAIT_MS);
  std::size_t done = 0;
  // A terminal or socket may refuse even after POLLOUT: the piece then shrinks, and the next
  // try waits a little instead of spinning.
  std::size_t pieceLimit = PIPE_BUF;
  while (done < arText.size()) {
    // Waits only while output moves; once it stalled, text is dropped without waiting.
    int waitMs = 0;
    if (!mOutputStalled) {
      auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      waitMs = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    pollfd descriptor{mOutput, POLLOUT, 0};
    int const ready = ::poll(&descriptor, 1, waitMs);
    if (ready < 0 && errno == EINTR) continue;
    bool full = ready == 0;
    if (ready != 0) {
      // No more than a pipe takes at once when it shows room: the write then never blocks.
      std::size_t const piece = std::min<std::size_t>(arText.size() - done, pieceLimit);
      // A poll error becomes -1 with errno untouched, so the tests below serve both calls.
      ssize_t const written = ready < 0 ? -1 : ::write(mOutput, arText.data() + done, piece);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // With no time left, a refusal counts as full. Otherwise the limit halves, for example
        // from 4096 to 2048, and never falls below one byte.
        full = waitMs == 0;
        if (!full) {
          pieceLimit = std::max<std::size_t>(1, pieceLimit / 2);
          std::this_thread::sleep_for(std::chrono::milliseconds(std::min(waitMs, RETRY_MS)));
        }
      } else if (written <= 0) {
        if (!mOutputFailed) {
          mOutputFailed = true;
          TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Failed to write to standard output.");
        }
        return;
      } else {
        done += static_cast<std::size_t>(written);
        mOutputFailed = false;
        if (mOutputStalled) {
          mOutputStalled = false;
          TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL,
                      "Standard output takes text again; " << mDropped << " bytes of console output were dropped.");
          mDropped = 0;
        }
      }
    }
    if (full) {
      // Of a text of 10000 bytes that stalled after 4096, 5904 are added here. A following text of
      // 100 bytes that finds the output still full makes it 6004, the figure logged when a write
      // succeeds again.
      mDropped += arText.size() - done;
      if (!mOutputStalled) {
        mOutputStalled = true;
        TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL,
                    "Standard output takes nothing for " << OUTPUT_WAIT_MS << " ms; console output is dropped until it does.");
      }
      return;
    }
  }
}

void Console::run() {
  try {
    // The line read so far; while a line too long is dropped, only its length is counted.
    std::string pending;
    std::uint64_t dropped = 0;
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
        // mAtEnd is set first, so the callback already sees isAtEnd() as true. The thread ends
        // whatever the callback returns.
        mCallback.onReadError();
        return;
      }
      // Each byte is looked at once: a long line costs its length, never its square.
      char const* at = buffer;
      char const* const end = buffer + count;
      // One read may hold several lines or only part of one: from "ab", a newline and "cd", the
      // line "ab" is passed on and "cd" waits in pending for the next read.
      while (at < end) {
        char const* const newline = static_cast<char const*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        char const* const stop = nullptr == newline ? end : newline;
        std::size_t const piece = static_cast<std::size_t>(stop - at);
        if (0 == dropped && pending.size() + piece > mMostLineBytes) {
          dropped = pending.size();
          pending.clear();
          pending.shrink_to_fit();
        }
        if (0 != dropped) {
          dropped += piece;
        } else {
          pending.append(at, piece);
        }
        at = stop;
        if (nullptr == newline) break;
        ++at;
        bool goOn = true;
        if (0 != dropped) {
          std::ostringstream text;
          text << "Console line refused: it has " << dropped << " bytes, more than " << mMostLineBytes
               << "; it was not executed.";
          TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, text.str());
          dropped = 0;
          goOn = !mStopped && mCallback.onRefusedLine(text.str());
        } else {
          std::string line;
          line.swap(pending);
          goOn = !mStopped && mCallback.onReadLine(line);
        }
        // Lines still in the buffer are discarded, so what follows a refusing callback is not
        // executed.
        if (!goOn) return;
      }
    }
  } catch (std::exception const& e) {
    // An exception that left the thread's function would end the process through std::terminate.
    TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Console run failed.");
    TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Thread excepted. " << e.what());
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Console run failed.");
    TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Thread excepted.");
  }
}

}  // namespace server_namespace
