// The log is written off the calling thread: a log file whose writes stall holds up no caller,
// records past the queue's bound are left out and counted, and the rest reach the file in order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "com/common_logger.h"
#include "delayed_calls.h"

using namespace tessera_utilities;

namespace {

bool exists(std::string const& arName) { return 0 == ::access(arName.c_str(), F_OK); }

// Polls the condition until it holds or the deadline passes.
template <class F>
bool eventually(F aCondition, int aTimeoutMs = 30000) {
  auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  while (!aCondition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void sLog(unsigned long aPriority, std::string const& aText) {
  std::ostringstream s;
  s << aText;
  Logger::log(Logger::PACKAGE_MAIN, static_cast<ACE_Log_Priority>(aPriority), s, "a/b/c.cpp", 1);
}

class LoggerStallTest : public ::testing::Test {
protected:
  std::string const mStem = ::testing::TempDir() + "logger_stall_" + std::to_string(::getpid());
  std::string const mFile = mStem + ".log";
  std::string const mGate = mStem + ".gate";
  void SetUp() override {
    std::remove(mFile.c_str());
    std::remove((mGate + ".reached").c_str());
    Logger::initialize(Logger::ALL_PACKAGES, ~0UL, mFile, Logger::MODE_TRUNCATE, "");
    failing_calls::holdWhileGate(failing_calls::Kind::WRITE, mGate, mFile);
  }
  void TearDown() override {
    std::remove(mGate.c_str());
    failing_calls::releaseHolds();
    Logger::finalize();
    std::remove(mFile.c_str());
    std::remove((mGate + ".reached").c_str());
  }
  std::string text() {
    std::ifstream in(mFile);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

}  // namespace

TEST_F(LoggerStallTest, AStalledWriteHoldsUpNoCallerAndRecordsPastTheBoundAreCounted) {
  { std::ofstream gate(mGate); }
  std::atomic<bool> done(false);
  std::uint64_t const record = 1000;
  std::uint64_t const count = 3 * Logger::QUEUE_BYTES / record;
  std::thread caller([&] {
    sLog(LM_CRITICAL, "first");
    // Waits for the writer to be held with the first record.
    eventually([&] { return exists(mGate + ".reached"); });
    for (std::uint64_t i = 0; i < count; ++i) sLog(LM_DEBUG, "filler " + std::string(record, 'x'));
    done = true;
  });
  bool const returned = eventually([&] { return done.load(); });
  EXPECT_TRUE(returned) << "a caller waited for the stalled log file";
  EXPECT_TRUE(exists(mGate + ".reached")) << "the log was not written through the held call";
  std::remove(mGate.c_str());
  caller.join();
  sLog(LM_CRITICAL, "last");
  Logger::flush();
  std::string const log = text();
  std::size_t const first = log.find(": first");
  std::size_t const leftOut = log.find(" log records (");
  std::size_t const last = log.find(": last");
  ASSERT_NE(std::string::npos, first);
  ASSERT_NE(std::string::npos, leftOut) << "no count of the records left out";
  ASSERT_NE(std::string::npos, last);
  EXPECT_LT(first, leftOut);
  EXPECT_LT(leftOut, last);
  // What waited stayed within the bound: most of the fillers were left out, not queued.
  EXPECT_LT(log.size(), 2 * Logger::QUEUE_BYTES + 4096);
  EXPECT_NE(std::string::npos, log.find("were left out: the log file took them too slowly"));
}

// Records that are always written wait for room instead of being left out; an ordered finalize
// writes every record queued.
TEST_F(LoggerStallTest, AlwaysWrittenRecordsReachTheFile) {
  { std::ofstream gate(mGate); }
  std::atomic<int> written(0);
  std::uint64_t const record = 1000;
  std::uint64_t const count = 2 * Logger::QUEUE_BYTES / record;
  std::thread caller([&] {
    for (std::uint64_t i = 0; i < count; ++i) {
      sLog(LM_ERROR, "error " + std::to_string(i) + " " + std::string(record, 'y'));
      ++written;
    }
  });
  ASSERT_TRUE(eventually([&] { return exists(mGate + ".reached"); }));
  std::remove(mGate.c_str());
  caller.join();
  Logger::finalize();
  std::string const log = text();
  EXPECT_NE(std::string::npos, log.find("error 0 "));
  EXPECT_NE(std::string::npos, log.find("error " + std::to_string(count - 1) + " "));
  EXPECT_EQ(std::string::npos, log.find("were left out"));
}
