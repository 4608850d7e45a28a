#include "com/common_logger.h"

#include <ace/ACE.h>
#include <ace/OS_NS_sys_time.h>
#include <ace/Time_Value.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <mutex>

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

void sFlushLocked(LogState& arState) {
  arState.mStream.clear();
  arState.mStream.flush();
  arState.mStreamExtra.clear();
  arState.mStreamExtra.flush();
}

void sFinalizeLocked(LogState& arState) {
  if (arState.mStream.is_open()) arState.mStream.close();
  if (arState.mStreamExtra.is_open()) arState.mStreamExtra.close();
  arState.mStream.clear();
  arState.mStreamExtra.clear();
}

}  // namespace

void Logger::initialize(unsigned int aPackages, unsigned long aLevels, std::string const& arFile, unsigned int aMode,
                        std::string const& arExtraFile) {
  finalize();
  LogState& state = sState();
  std::lock_guard<std::mutex> lock(state.mMutex);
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
}

void Logger::finalize() {
  LogState& state = sState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  sFinalizeLocked(state);
}

void Logger::flush() {
  LogState& state = sState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  sFlushLocked(state);
}

namespace {

// Writes one record as it is.
void sWrite(std::string aText, char const* aFile, unsigned long aLine) {
  for (std::string::size_type at = aText.find('\n'); at != std::string::npos; at = aText.find('\n', at + 2)) {
    aText.insert(at + 1, "\t");
  }
  LogState& state = sState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  if (!state.mHavePid) {
    state.mPid = static_cast<long>(::getpid());
    state.mHavePid = true;
  }
  ACE_Time_Value now;
  timeval tv;
  if (::gettimeofday(&tv, nullptr) == 0)
    now = ACE_Time_Value(tv);
  else
    now = ACE_Time_Value(-1, 0);
  char stamp[27] = {0};
  ACE::timestamp(now, stamp, sizeof(stamp), false);
  ++state.mCount;

  std::ostringstream header;
  header << stamp << ' ' << state.mPid << '.' << system_namespace::Utility::getThreadId() << ' ' << state.mCount;
  std::ostringstream record;
  if (aFile != nullptr)
    record << header.str() << ' ' << sTrimFileName(aFile) << '@' << aLine << ": " << aText;
  else
    record << header.str() << ": " << aText;
  std::string const line = record.str();
  if (state.mLogDefault) state.mStream << line << std::endl;
  if (state.mLogExtra) state.mStreamExtra << line << std::endl;
  sFlushLocked(state);
}

// The head of a record (time, process, thread, count, place) takes about this much.
constexpr std::uint64_t RECORD_HEAD_BYTES = 80;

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
    if (!report.empty()) sWrite(report, __FILE__, __LINE__);
    if (!admitted) return;
  }
  sWrite(std::move(text), aFile, aLine);
}

void Logger::log(ACE_Log_Priority aPriority, std::ostringstream const& arMessage, char const* aFile,
                 unsigned long aLine) {
  // A client's failures write what its quota admits.
  LogQuota* const quota = LogQuotaScope::current();
  if (quota != nullptr && LogQuotaScope::isLimited(aPriority) && !quota->admit(aFile, aLine)) return;
  sWrite(arMessage.str(), aFile, aLine);
}

void Logger::reportLeftOut(bool aNow) {
  std::string const report = ConnectionLogBudget::instance().takeReport(
      aNow ? ConnectionLogBudget::Clock::time_point::max() : ConnectionLogBudget::Clock::now());
  if (!report.empty()) sWrite(report, __FILE__, __LINE__);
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
