/*
 * Runs writes one at a time on a thread of its own. post queues under mMutex and wakes run through
 * mSignal; run executes without the lock and reports through mDone when nothing is queued or
 * running. write is a post whose outcome comes back through a promise, and stop lets the queue run
 * empty before the thread ends.
 */
#include "jou/journal_record_writer.h"

#include <exception>
#include <future>
#include <memory>

#include "com/common_logger.h"
#include "sys/system.h"
#include "sys/system_initialization.h"

namespace journal_management {

using tessera_utilities::Logger;

// mThread is declared last, so the members that run() uses exist before it starts.
RecordWriter::RecordWriter() : mThread([this] { run(); }) {}

RecordWriter::~RecordWriter() { stop(); }

void RecordWriter::post(std::function<void()> aWrite) {
  {
    std::unique_lock<std::mutex> lock(mMutex);
    if (!mStopped) {
      mWrites.push_back(std::move(aWrite));
      mSignal.notify_one();
      return;
    }
    // Nothing is queued any more: the order is kept by running it here, after what was.
    if (!isWriterThread()) mDone.wait(lock, [this] { return mWrites.empty() && !mBusy; });
  }
  try {
    aWrite();
  } catch (...) {
    TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL, "A journal write failed outside its request.");
  }
}

void RecordWriter::write(std::function<void()> aWrite) {
  // Queued from the writer thread, the work could not start before this call returned, and get()
  // would wait forever.
  if (isWriterThread()) {
    aWrite();
    return;
  }
  auto const done = std::make_shared<std::promise<void>>();
  std::future<void> result = done->get_future();
  post([done, work = std::move(aWrite)] {
    try {
      work();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  result.get();
}

void RecordWriter::drain() {
  if (isWriterThread()) return;
  std::unique_lock<std::mutex> lock(mMutex);
  // An empty queue is not enough: the last write has left it while it still runs.
  mDone.wait(lock, [this] { return mWrites.empty() && !mBusy; });
}

void RecordWriter::stop() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mStopped) return;
    mStopped = true;
  }
  mSignal.notify_one();
  if (!mThread.joinable()) return;
  if (isWriterThread()) {
    mThread.detach();
  } else {
    mThread.join();
  }
}

void RecordWriter::run() {
  std::string const name = "JournalWriterThread[" + std::to_string(system_namespace::Utility::getThreadId()) + "]";
  system_namespace::ThreadInitializationObject threadName(name);
  std::unique_lock<std::mutex> lock(mMutex);
  for (;;) {
    mSignal.wait(lock, [this] { return mStopped || !mWrites.empty(); });
    // Stopped: what is queued is written all the same.
    if (mWrites.empty()) break;
    std::function<void()> write = std::move(mWrites.front());
    mWrites.pop_front();
    mBusy = true;
    // Unlocked, so other threads can post during a slow write.
    lock.unlock();
    try {
      write();
    } catch (...) {
      TESSERA_LOG(Logger::PACKAGE_JOURNAL, LM_CRITICAL, name << ": a journal write failed outside its request.");
    }
    // Whatever it held goes before the writes behind it are counted done.
    write = nullptr;
    lock.lock();
    mBusy = false;
    if (mWrites.empty()) mDone.notify_all();
  }
  mDone.notify_all();
}

}  // namespace journal_management
