#ifndef TESSERA_JOU_JOURNAL_RECORD_WRITER_H
#define TESSERA_JOU_JOURNAL_RECORD_WRITER_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace journal_management {

// The thread that writes the journal: one queue, so the file holds the records in the order they
// were given. A slow write holds up only the writes behind it, not the thread that gave them.
// Nothing given is ever dropped: stop() writes what is queued first, and a write given after the
// stop runs on the caller.
class RecordWriter {
public:
  RecordWriter();
  RecordWriter(RecordWriter const&) = delete;
  RecordWriter& operator=(RecordWriter const&) = delete;
  ~RecordWriter();

  // Queues the write behind those given before. It must not throw; a throw is logged.
  void post(std::function<void()> aWrite);
  // Runs the write behind those given before and waits for it; its throw is thrown here.
  void write(std::function<void()> aWrite);
  // Returns once every write given before is done.
  void drain();
  // Drains, then ends the thread.
  void stop();
  bool isWriterThread() const { return std::this_thread::get_id() == mThread.get_id(); }

private:
  void run();

  std::mutex mMutex;
  std::condition_variable mSignal;
  std::condition_variable mDone;
  std::deque<std::function<void()>> mWrites;
  bool mBusy = false;
  bool mStopped = false;
  std::thread mThread;
};

}  // namespace journal_management

#endif
