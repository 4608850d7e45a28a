#include "com/common_connection_log_budget.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "com/common_logger.h"
#include "log_capture_test_util.h"

using namespace tessera_utilities;

namespace {

using Clock = ConnectionLogBudget::Clock;

class ConnectionLogBudgetTest : public LogCaptureTest {
protected:
  ConnectionLogBudgetTest() : LogCaptureTest("common_connection_log_budget") {}

  static void write(unsigned int aPackage, unsigned long aPriority, std::string const& arText) {
    std::ostringstream text;
    text << arText;
    Logger::log(aPackage, static_cast<ACE_Log_Priority>(aPriority), text, "ses/a.cpp", 1);
  }

  static std::size_t count(std::string const& arText, std::string const& arWord) {
    std::size_t found = 0;
    for (std::size_t at = arText.find(arWord); at != std::string::npos; at = arText.find(arWord, at + 1)) ++found;
    return found;
  }
};

}  // namespace

// Within a minute the records share the budget's bytes; the ones past it are counted, and the
// count is told once the minute is over, or when asked at once. A new minute has the whole
// budget again.
TEST(ConnectionLogBudget, MinuteSharesItsBytesAndTellsWhatWasLeftOut) {
  struct Case {
    std::uint64_t mBytes;   // size of each record
    int mRecords;           // in the first minute
    int mAdmitted;
    char const* mReport;    // the report once the minute is over, empty when none
  };
  Case const cases[] = {
      {100, 10, 10, ""},
      {100, 11, 10, "1 log records (100 bytes) of client connections were left out: they write at most 1000 bytes a minute."},
      {300, 10, 3, "7 log records (2100 bytes) of client connections were left out: they write at most 1000 bytes a minute."},
      {1001, 2, 0, "2 log records (2002 bytes) of client connections were left out: they write at most 1000 bytes a minute."},
  };
  for (Case const& test : cases) {
    SCOPED_TRACE(test.mBytes);
    ConnectionLogBudget budget(1000);
    Clock::time_point const start = Clock::now();
    int admitted = 0;
    std::string report;
    for (int i = 0; i < test.mRecords; ++i) {
      if (budget.admit(test.mBytes, start + std::chrono::seconds(i), report)) ++admitted;
      EXPECT_EQ("", report);
    }
    EXPECT_EQ(test.mAdmitted, admitted);
    // Not before the minute is over.
    EXPECT_EQ("", budget.takeReport(start + std::chrono::seconds(59)));
    EXPECT_EQ(test.mReport, budget.takeReport(start + std::chrono::seconds(60)));
    EXPECT_EQ("", budget.takeReport(Clock::time_point::max()));
    // The next record begins a new minute with the whole budget.
    EXPECT_EQ(test.mBytes <= 1000, budget.admit(test.mBytes, start + std::chrono::seconds(61), report));
    EXPECT_EQ("", report);
  }
}

// A record past the budget in a new minute brings the report of the last one with it; asked at
// once, the report comes before the minute is over.
TEST(ConnectionLogBudget, NextMinuteOrShutdownTellsTheCount) {
  ConnectionLogBudget budget(100);
  Clock::time_point const start = Clock::now();
  std::string report;
  EXPECT_TRUE(budget.admit(100, start, report));
  EXPECT_FALSE(budget.admit(1, start + std::chrono::seconds(1), report));
  EXPECT_TRUE(budget.admit(50, start + std::chrono::seconds(90), report));
  EXPECT_EQ("1 log records (1 bytes) of client connections were left out: they write at most 100 bytes a minute.", report);
  report.clear();
  EXPECT_FALSE(budget.admit(51, start + std::chrono::seconds(91), report));
  EXPECT_EQ("", report);
  EXPECT_NE("", budget.takeReport(Clock::time_point::max()));
}

// Only the records of a thread that acts for a connection count, and among them not the
// start-up, shutdown, alert and emergency records, nor those of the stores.
TEST_F(ConnectionLogBudgetTest, OnlyRecordsForConnectionsCount) {
  struct Case {
    bool mScope;
    unsigned int mPackage;
    unsigned long mPriority;
    bool mCounts;
  };
  Case const cases[] = {
      {false, Logger::PACKAGE_SESSION, LM_CRITICAL, false}, {true, Logger::PACKAGE_SESSION, LM_CRITICAL, true},
      {true, Logger::ALL_PACKAGES, LM_CRITICAL, true},      {true, Logger::PACKAGE_JOURNAL, LM_ERROR, true},
      {true, Logger::PACKAGE_MAIN, LM_DEBUG, true},         {true, Logger::PACKAGE_LOCAL, LM_CRITICAL, false},
      {true, Logger::PACKAGE_PAGE, LM_ERROR, false},        {true, Logger::PACKAGE_SESSION, LM_STARTUP, false},
      {true, Logger::PACKAGE_SESSION, LM_SHUTDOWN, false},  {true, Logger::PACKAGE_SESSION, LM_EMERGENCY, false},
  };
  for (Case const& test : cases) {
    ConnectionLogScope scope(test.mScope);
    EXPECT_EQ(test.mCounts, ConnectionLogBudget::applies(test.mPackage, test.mPriority))
        << test.mPackage << " " << test.mPriority;
    {
      ConnectionLogScope own(false);
      EXPECT_FALSE(ConnectionLogBudget::applies(test.mPackage, test.mPriority));
    }
    EXPECT_EQ(test.mScope, ConnectionLogScope::isActive());
  }
  EXPECT_FALSE(ConnectionLogScope::isActive());
}

// Through the logger: connections' records stop at the budget of the process while the
// server's own go on, and the count of those left out is written when asked.
TEST_F(ConnectionLogBudgetTest, LoggerWritesTheBudgetAndTheCount) {
  std::string const big(4096, 'x');
  int const records = int(2 * ConnectionLogBudget::BYTES_PER_MINUTE / big.size());
  {
    ConnectionLogScope scope;
    for (int i = 0; i < records; ++i) {
      write(Logger::PACKAGE_SESSION, LM_CRITICAL, "guess " + big);
      write(Logger::PACKAGE_LOCAL, LM_CRITICAL, "store");
    }
  }
  write(Logger::PACKAGE_SESSION, LM_CRITICAL, "server");
  Logger::reportLeftOut(true);
  std::string const text = logText();
  std::size_t const written = count(text, "guess ");
  EXPECT_LT(written, std::size_t(records));
  EXPECT_LE(written * big.size(), ConnectionLogBudget::BYTES_PER_MINUTE);
  EXPECT_EQ(std::size_t(records), count(text, "store"));
  EXPECT_EQ(1u, count(text, "server"));
  EXPECT_EQ(1u, count(text, " log records (")) << text.substr(text.size() > 400 ? text.size() - 400 : 0);
}
