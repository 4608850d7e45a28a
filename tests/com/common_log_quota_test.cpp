#include "com/common_log_quota.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "com/common_logger.h"
#include "log_capture_test_util.h"

using namespace tessera_utilities;

namespace {

class LogQuotaTest : public LogCaptureTest {
protected:
  LogQuotaTest() : LogCaptureTest("common_log_quota") {}

  // Writes one record from the given place of the code.
  static void write(unsigned long aPriority, char const* apText, char const* apFile, unsigned long aLine) {
    std::ostringstream text;
    text << apText;
    Logger::log(Logger::PACKAGE_SESSION, static_cast<ACE_Log_Priority>(aPriority), text, apFile, aLine);
  }

  static std::size_t count(std::string const& arText, std::string const& arWord) {
    std::size_t found = 0;
    for (std::size_t at = arText.find(arWord); at != std::string::npos; at = arText.find(arWord, at + 1)) ++found;
    return found;
  }
};

}  // namespace

// Within a client's scope the first warning-or-worse record of each place is written and the
// rest are counted; records below warning, and records outside the scope, are all written.
TEST_F(LogQuotaTest, FirstRecordOfEachPlaceIsWrittenTheRestCounted) {
  struct Case {
    unsigned long mPriority;
    char const* mFile;
    unsigned long mLine;
    int mTimes;
    std::size_t mWritten;  // within the scope
  };
  Case const cases[] = {
      {LM_CRITICAL, "ses/a.cpp", 10, 50, 1}, {LM_ERROR, "ses/a.cpp", 11, 50, 1}, {LM_WARNING, "jou/b.cpp", 10, 50, 1},
      {LM_DEBUG, "ses/a.cpp", 12, 50, 50},   {LM_INFO, "jou/b.cpp", 11, 5, 5},
  };
  LogQuota quota;
  std::uint64_t expectedLeftOut = 0;
  for (Case const& test : cases) {
    std::string const word = "record " + std::to_string(test.mLine) + " " + test.mFile + " ";
    {
      LogQuotaScope scope(&quota);
      for (int i = 0; i < test.mTimes; ++i) write(test.mPriority, (word + "in").c_str(), test.mFile, test.mLine);
      {
        // Records written for the server itself, within the client's scope.
        LogQuotaScope none(nullptr);
        write(test.mPriority, (word + "own").c_str(), test.mFile, test.mLine);
      }
    }
    write(test.mPriority, (word + "out").c_str(), test.mFile, test.mLine);
    std::string const text = logText();
    EXPECT_EQ(test.mWritten, count(text, word + "in")) << word;
    EXPECT_EQ(1u, count(text, word + "own")) << word;
    EXPECT_EQ(1u, count(text, word + "out")) << word;
    expectedLeftOut += std::uint64_t(test.mTimes) - test.mWritten;
  }
  EXPECT_EQ(nullptr, LogQuotaScope::current());
  EXPECT_EQ(expectedLeftOut, quota.takeLeftOut());
  EXPECT_EQ(0u, quota.takeLeftOut());
}
