#include "com/common_logger.h"

#include <ace/ACE.h>
#include <ace/OS_NS_sys_time.h>
#include <ace/Time_Value.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "com/common_connection_log_budget.h"
#include "com/common_log_quota.h"
#include "sys/system.h"

namespace tessera_utilities {

std::uint32_t Logger::mPackages = 0;
std::uint64_t Logger::mLevels = 0;
std::uint64_t const Logger::mUnmaskable = 2001;

namespace {

// Function-local statics: the log is used by other statics before main.
struct LogState {
  std::mutex mMutex;
  std::ofstream mStream;
  std::ofstream mStreamExtra;
  bool mLogDefault = false;
  bool mLogExtra = false;
  std::uint32_t mCount = 0;
  long mPid = 0;
  bool mHavePid = false;
  // Records made and not yet written, in their order; the writer thread writes them, so that no
  // caller waits for the log file.
  std::deque<std::string> mQueue;
  std::uint64_t mQueuedBytes = 0;
  // Records made and records written (and flushed), in all.
  std::uint64_t mMade = 0;
  std::uint64_t mWritten = 0;
  // Records left out for want of room in the queue, not yet told about.
  std::uint64_t mLeftOut = 0;
  std::uint64_t mLeftOutBytes = 0;
  std::condition_variable mWork;  // the writer has records to write
  std::condition_variable mDone;  // records were written, or room was made
  std::thread mWriter;
  bool mStopWriter = false;
  bool mExitHook = false;
};

LogState& sState() {
  static LogState* sp = new LogState();  // never destroyed: statics may log at exit
  return *sp;
}

std::string sTrimFileNameEx(std::string const& arPath, std::string aSeparator) {
  std::string::size_type last = arPath.rfind(aSeparator);
  if (last == std::string::npos || last == 0) return arPath;
  std::string::size_type before = arPath.rfind(aSeparator, last - 1);
  if (before == std::string::npos) return arPath;
  return arPath.substr(before + aSeparator.size());
}

std::string sTrimFileName(std::string const& arPath) {
  return sTrimFileNameEx(arPath, arPath.find('/') != std::string::npos ? "/" : "\\");
}

void sOpen(std::ofstream& arStream, std::string const& arFile, unsigned int aMode) {
  std::ios::openmode mode = std::ios::out | (aMode == Logger::MODE_APPEND ? std::ios::app : std::ios::trunc);
  arStream.open(arFile.c_str(), mode);
  if (!arStream.is_open()) std::cerr << "Failed to open log file " << arFile << std::endl;
}

void sFlushStreams(LogState& arState) {
  arState.mStream.clear();
  arState.mStream.flush();
  arState.mStreamExtra.clear();
  arState.mStreamExtra.flush();
}

std::string sLeftOutText(std::uint64_t aRecords, std::uint64_t aBytes) {
  return std::to_string(aRecords) + " log records (" + std::to_string(aBytes) +
         " bytes) were left out: the log file took them too slowly, and at most " +
         std::to_string(Logger::QUEUE_BYTES) + " bytes of records wait to be written.";
}

// The writer thread: writes what is queued, in its order, and flushes after each batch.
void sWriteQueued() {
  // Signals go to the server's own threads, never to this one.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  LogState& state = sState();
  std::unique_lock<std::mutex> lock(state.mMutex);
  for (;;) {
    state.mWork.wait(lock, [&state] { return state.mStopWriter || !state.mQueue.empty(); });
    if (state.mQueue.empty()) return;
    std::deque<std::string> batch;
    batch.swap(state.mQueue);
    state.mQueuedBytes = 0;
    lock.unlock();
    for (std::string const& line : batch) {
      if (state.mLogDefault) state.mStream << line << '\n';
      if (state.mLogExtra) state.mStreamExtra << line << '\n';
    }
    sFlushStreams(state);
    lock.lock();
    state.mWritten += batch.size();
    state.mDone.notify_all();
  }
}

// Waits until every record made so far is written (under the lock).
void sDrainLocked(LogState& arState, std::unique_lock<std::mutex>& arLock) {
  std::uint64_t const made = arState.mMade;
  if (!arState.mWriter.joinable()) return;
  arState.mWork.notify_one();
  arState.mDone.wait(arLock, [&arState, made] { return arState.mWritten >= made || !arState.mWriter.joinable(); });
}

// Writes what is queued on the calling thread (under the lock, while no writer runs).
void sWriteHereLocked(LogState& arState) {
  while (!arState.mQueue.empty()) {
    if (arState.mLogDefault) arState.mStream << arState.mQueue.front() << '\n';
    if (arState.mLogExtra) arState.mStreamExtra << arState.mQueue.front() << '\n';
    arState.mQueue.pop_front();
    ++arState.mWritten;
  }
  arState.mQueuedBytes = 0;
  sFlushStreams(arState);
}

// Ends the writer once it has written everything queued (under the lock).
void sStopWriterLocked(LogState& arState, std::unique_lock<std::mutex>& arLock) {
  if (!arState.mWriter.joinable()) return;
  // The writer itself cannot wait for its end.
  if (std::this_thread::get_id() == arState.mWriter.get_id()) return;
  if (arState.mStopWriter) {
    // Another thread ends it.
    arState.mDone.wait(arLock, [&arState] { return !arState.mWriter.joinable(); });
    return;
  }
  arState.mStopWriter = true;
  arState.mWork.notify_one();
  arLock.unlock();
  arState.mWriter.join();
  arLock.lock();
  arState.mStopWriter = false;
  // Records made while it ended.
  sWriteHereLocked(arState);
  arState.mDone.notify_all();
}

void sFinalizeLocked(LogState& arState, std::unique_lock<std::mutex>& arLock) {
  sStopWriterLocked(arState, arLock);
  if (arState.mLeftOut != 0) {
    std::string const text = sLeftOutText(arState.mLeftOut, arState.mLeftOutBytes);
    arState.mLeftOut = 0;
    arState.mLeftOutBytes = 0;
    if (arState.mLogDefault) arState.mStream << text << '\n';
    if (arState.mLogExtra) arState.mStreamExtra << text << '\n';
  }
  sFlushStreams(arState);
  if (arState.mStream.is_open()) arState.mStream.close();
  if (arState.mStreamExtra.is_open()) arState.mStreamExtra.close();
  arState.mStream.clear();
  arState.mStreamExtra.clear();
  arState.mLogDefault = false;
  arState.mLogExtra = false;
}

// At the process's exit the records still queued are written; later ones are written by the
// thread that makes them.
void sAtExit() {
  LogState& state = sState();
  std::unique_lock<std::mutex> lock(state.mMutex);
  sStopWriterLocked(state, lock);
}

}  // namespace

void Logger::initialize(unsigned int aPackages, unsigned long aLevels, std::string const& arFile, unsigned int aMode,
                        std::string const& arExtraFile) {
  finalize();
  LogState& state = sState();
  std::unique_lock<std::mutex> lock(state.mMutex);
  if (aMode == MODE_OFF) return;
  if (arFile.empty() && arExtraFile.empty()) return;
  mPackages = aPackages;
  mLevels = aLevels;
  if (aMode != MODE_APPEND && aMode != MODE_TRUNCATE) return;
  if (!arFile.empty()) {
    sOpen(state.mStream, arFile, aMode);
    state.mLogDefault = true;
  }
  if (!arExtraFile.empty()) {
    sOpen(state.mStreamExtra, arExtraFile, aMode);
    state.mLogExtra = true;
  }
  if (!state.mExitHook) {
    state.mExitHook = true;
    std::atexit(sAtExit);
  }
  state.mWriter = std::thread(sWriteQueued);
}

void Logger::finalize() {
  LogState& state = sState();
  std::unique_lock<std::mutex> lock(state.mMutex);
  sFinalizeLocked(state, lock);
}

void Logger::flush() {
  LogState& state = sState();
  std::unique_lock<std::mutex> lock(state.mMutex);
  // The writer's own records are written by it after this batch.
  if (state.mWriter.joinable() && std::this_thread::get_id() == state.mWriter.get_id()) return;
  sDrainLocked(state, lock);
}

namespace {

// The head of a record (time, process, thread, count, place) takes about this much.
constexpr std::uint64_t RECORD_HEAD_BYTES = 80;

// Makes one record as it is and queues it for the writer. Past the queue's bound a record is
// left out and counted, unless it is one that is always written: that waits for room.
void sWrite(std::string aText, char const* aFile, unsigned long aLine, bool aAlways) {
  for (std::string::size_type at = aText.find('\n'); at != std::string::npos; at = aText.find('\n', at + 2)) {
    aText.insert(at + 1, "\t");
  }
  LogState& state = sState();
  std::unique_lock<std::mutex> lock(state.mMutex);
  if (!state.mLogDefault && !state.mLogExtra) return;
  if (!state.mHavePid) {
    state.mPid = static_cast<long>(::getpid());
    state.mHavePid = true;
  }
  std::uint64_t const size = aText.size() + RECORD_HEAD_BYTES;
  if (state.mQueuedBytes + size > Logger::QUEUE_BYTES) {
    bool const writer = state.mWriter.joinable() && std::this_thread::get_id() == state.mWriter.get_id();
    if (!aAlways || writer || !state.mWriter.joinable()) {
      ++state.mLeftOut;
      state.mLeftOutBytes += size;
      return;
    }
    state.mDone.wait(lock, [&state, size] {
      return state.mQueuedBytes + size <= Logger::QUEUE_BYTES || !state.mWriter.joinable();
    });
    if (!state.mLogDefault && !state.mLogExtra) return;
  }
  ACE_Time_Value now;
  timeval tv;
  if (::gettimeofday(&tv, nullptr) == 0)
    now = ACE_Time_Value(tv);
  else
    now = ACE_Time_Value(-1, 0);
  char stamp[27] = {0};
  ACE::timestamp(now, stamp, sizeof(stamp), false);
  std::ostringstream thread;
  thread << stamp << ' ' << state.mPid << '.' << system_namespace::Utility::getThreadId() << ' ';
  // Records left out are told about before the next one that is written.
  if (state.mLeftOut != 0) {
    std::string const text = sLeftOutText(state.mLeftOut, state.mLeftOutBytes);
    state.mLeftOut = 0;
    state.mLeftOutBytes = 0;
    std::ostringstream report;
    report << thread.str() << ++state.mCount << ' ' << sTrimFileName(__FILE__) << '@' << __LINE__ << ": " << text;
    state.mQueuedBytes += report.str().size();
    state.mQueue.push_back(report.str());
    ++state.mMade;
  }
  ++state.mCount;

  std::ostringstream record;
  if (aFile != nullptr)
    record << thread.str() << state.mCount << ' ' << sTrimFileName(aFile) << '@' << aLine << ": " << aText;
  else
    record << thread.str() << state.mCount << ": " << aText;
  std::string line = record.str();
  state.mQueuedBytes += line.size();
  state.mQueue.push_back(std::move(line));
  ++state.mMade;
  // While the writer runs or ends, it writes the record.
  if (state.mWriter.joinable()) {
    state.mWork.notify_one();
    return;
  }
  // No writer runs (before it starts or after it ended): written here.
  sWriteHereLocked(state);
}

}  // namespace

void Logger::log(PackageMasks aPackage, ACE_Log_Priority aPriority, std::ostringstream const& arMessage,
                 char const* aFile, unsigned long aLine) {
  if (!isActive(aPackage, aPriority)) return;
  // A client's failures write what its quota admits.
  LogQuota* const quota = LogQuotaScope::current();
  if (quota != nullptr && LogQuotaScope::isLimited(aPriority) && !quota->admit(aFile, aLine)) return;
  std::string text = arMessage.str();
  if (ConnectionLogBudget::applies(aPackage, aPriority)) {
    // What all connections write shares one budget a minute.
    std::string report;
    bool const admitted = ConnectionLogBudget::instance().admit(text.size() + RECORD_HEAD_BYTES,
                                                                ConnectionLogBudget::Clock::now(), report);
    if (!report.empty()) sWrite(report, __FILE__, __LINE__, true);
    if (!admitted) return;
  }
  sWrite(std::move(text), aFile, aLine, (mUnmaskable & aPriority) != 0);
}

void Logger::log(ACE_Log_Priority aPriority, std::ostringstream const& arMessage, char const* aFile,
                 unsigned long aLine) {
  // A client's failures write what its quota admits.
  LogQuota* const quota = LogQuotaScope::current();
  if (quota != nullptr && LogQuotaScope::isLimited(aPriority) && !quota->admit(aFile, aLine)) return;
  sWrite(arMessage.str(), aFile, aLine, (mUnmaskable & aPriority) != 0);
}

void Logger::reportLeftOut(bool aNow) {
  std::string const report = ConnectionLogBudget::instance().takeReport(
      aNow ? ConnectionLogBudget::Clock::time_point::max() : ConnectionLogBudget::Clock::now());
  if (!report.empty()) sWrite(report, __FILE__, __LINE__, true);
}

std::uint32_t Logger::getCount() {
  LogState& state = sState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  return state.mCount;
}

void Logger::setCount(std::uint32_t aCount) {
  LogState& state = sState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  state.mCount = aCount;
}

}  // namespace tessera_utilities
