#ifndef TESSERA_SER_SERVER_INPUT_READER_H
#define TESSERA_SER_SERVER_INPUT_READER_H

#include <atomic>
#include <cstdint>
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
    // A line longer than the bound was dropped unread; the text says so. True keeps reading.
    virtual bool onRefusedLine(std::string const& arText) = 0;
  };

  // Reads the given descriptor (standard input by default). A line of more than aMostLineBytes
  // (its newline not counted) is dropped as it comes, up to its newline, and reported instead.
  explicit Console(Callback& arCallback, int aDescriptor = 0, std::size_t aMostLineBytes = 65536);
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
  // output went away) is logged once and otherwise ignored. Standard output that takes
  // nothing (a full pipe nobody reads) is waited for at most OUTPUT_WAIT_MS; then the text is
  // dropped with a log record, and later text is dropped at once until output moves again.
  void putLine(std::string const& arText);
  void putText(std::string const& arText);

  static constexpr int OUTPUT_WAIT_MS = 2000;
  // Pause before writing again when the output refused a write it had shown room for.
  static constexpr int RETRY_MS = 5;

private:
  void run();
  void writeLocked(std::string const& arText);

  Callback& mCallback;
  int mDescriptor;
  std::size_t mMostLineBytes;
  std::thread mThread;
  std::atomic<bool> mStopped{false};
  std::atomic<bool> mAtEnd{false};
  int mOutput = 1;
  std::mutex mOutputMutex;
  bool mOutputFailed = false;
  bool mOutputStalled = false;
  std::uint64_t mDropped = 0;
};

}  // namespace server_namespace

#endif
