#ifndef TESSERA_SER_SERVER_INPUT_READER_H
#define TESSERA_SER_SERVER_INPUT_READER_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace server_namespace {

// The thread that reads operator lines from standard input. It waits for input in short
// slices, so stop() ends it promptly even while standard input is an open pipe that says
// nothing. Standard output is written under one mutex.
class Console {
public:
  class Callback {
  public:
    virtual ~Callback() = default;
    // At the end of input (a last line without newline is not passed on); true keeps reading.
    virtual bool onReadError() = 0;
    // One line without its newline; true keeps reading.
    virtual bool onReadLine(std::string const& arLine) = 0;
  };

  // Reads the given descriptor (standard input by default).
  explicit Console(Callback& arCallback, int aDescriptor = 0);
  ~Console();
  Console(Console const&) = delete;
  Console& operator=(Console const&) = delete;

  // Starts the reader thread; a second call only logs.
  void start();
  // Ends the reader; does not wait. Repeatable.
  void stop();
  bool isStopped() const { return mStopped.load(); }
  // True once the input reached its end.
  bool isAtEnd() const { return mAtEnd.load(); }

  // Write to standard output under the output mutex. A failed write (the reader of standard
  // output went away) is logged once and otherwise ignored.
  void putLine(std::string const& arText);
  void putText(std::string const& arText);

private:
  void run();
  void checkOutputLocked();

  Callback& mCallback;
  int mDescriptor;
  std::thread mThread;
  std::atomic<bool> mStopped{false};
  std::atomic<bool> mAtEnd{false};
  std::mutex mOutputMutex;
  bool mOutputFailed = false;
};

}  // namespace server_namespace

#endif
