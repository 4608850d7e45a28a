/*
 * Drives the process-wide Logger against real files in the working directory and checks the text
 * that reaches the disk. A typical test picks masks, file and mode with initialize, logs through
 * sLog, and reads the result back with sLines, which flushes before it opens the file. Masks,
 * record counter and open files are static state shared by the tests, so a test that depends on a
 * counter value sets it first. The fixture finalizes the logger and removes both files afterwards,
 * so that one test's records do not show up in the next.
 */
#include "com/common_logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "sys/system.h"

using namespace tessera_utilities;

namespace {

std::vector<std::string> sLines(std::string const& aName) {
  // Records are written by the log's writer thread.
  Logger::flush();
  // A file that cannot be opened gives an empty vector, not an error, so the tests assert the line
  // count before they index into the result.
  std::ifstream in(aName);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The default file and line are what the tests expect as "b/c.cpp@12". The priority is a plain
// number so that callers can pass any bit value; the cast turns it into the enumeration that
// Logger::log takes.
void sLog(PackageMasks aPackage, unsigned long aPriority, std::string const& aText, char const* aFile = "a/b/c.cpp",
          unsigned long aLine = 12) {
  std::ostringstream s;
  s << aText;
  Logger::log(aPackage, static_cast<ACE_Log_Priority>(aPriority), s, aFile, aLine);
}

class LoggerTest : public ::testing::Test {
protected:
  std::string mFile = "logger_test_main.log";
  std::string mExtra = "logger_test_extra.log";
  void SetUp() override {
    // Files left by an aborted run would add lines to the counts. Removing a file that does not
    // exist merely returns an error, which is ignored here.
    std::remove(mFile.c_str());
    std::remove(mExtra.c_str());
  }
  void TearDown() override {
    // The logger outlives the fixture object, so it is shut down before its files are removed.
    Logger::finalize();
    std::remove(mFile.c_str());
    std::remove(mExtra.c_str());
  }
};

}  // namespace

TEST_F(LoggerTest, RecordFormat) {
  Logger::initialize(4095, ~0UL, mFile, Logger::MODE_TRUNCATE, "");
  // The counter is raised before it is printed, so the first record after setCount(0) carries 1.
  Logger::setCount(0);
  sLog(1, LM_CRITICAL, "hello");
  auto lines = sLines(mFile);
  ASSERT_EQ(1u, lines.size());
  std::ostringstream pidTid;
  // The expected thread id is taken on the thread that calls log. A header filled in by the writer
  // thread would show a different id.
  pidTid << ::getpid() << '.' << system_namespace::Utility::getThreadId();
  std::string const& line = lines[0];
  // Guards the indexing and the substr(26) below: the timestamp alone takes 26 characters.
  ASSERT_GT(line.size(), 27u);
  // A pattern, not a value: '0' stands for any digit, and the other characters must match exactly.
  std::string const digits = "0000-00-00 00:00:00.000000";
  for (size_t i = 0; i < digits.size(); ++i) {
    if (digits[i] == '0')
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[i]))) << line;
    else
      EXPECT_EQ(digits[i], line[i]) << line;
  }
  EXPECT_EQ(" " + pidTid.str() + " 1 b/c.cpp@12: hello", line.substr(26));
}

TEST_F(LoggerTest, AlwaysPassingPrioritiesAtMasksZero) {
  Logger::initialize(0, 0, mFile, Logger::MODE_TRUNCATE, "");
  // These priorities pass with both masks at zero. The four in the next loop need their level bit,
  // and a full package mask on the record does not replace it.
  for (unsigned long p : {1UL, 16UL, 64UL, 128UL, 256UL, 512UL, 1024UL}) EXPECT_TRUE(Logger::isActive(0, p)) << p;
  for (unsigned long p : {2UL, 4UL, 8UL, 32UL}) EXPECT_FALSE(Logger::isActive(4095, p)) << p;
  sLog(0, LM_CRITICAL, "critical");
  sLog(4095, LM_TRACE, "trace");
  auto lines = sLines(mFile);
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find(": critical"));
}

TEST_F(LoggerTest, PackageAndLevelBothNeeded) {
  // A record passes when its package bit and its level bit are both set. For package 2048 and
  // level 4, masks {2048, 8} fail on the level and {1024, 4} fail on the package.
  struct Case {
    unsigned int mPackages;
    unsigned long mLevels;
    bool mActive;
  } cases[] = {{2048, 4, true}, {2048, 8, false}, {1024, 4, false}, {4095, ~0UL, true}, {0, 4, false}};
  for (auto const& c : cases) {
    Logger::initialize(c.mPackages, c.mLevels, mFile, Logger::MODE_TRUNCATE, "");
    EXPECT_EQ(c.mActive, Logger::isActive(2048, 4)) << c.mPackages << " " << c.mLevels;
  }
  Logger::initialize(2048, 4, mFile, Logger::MODE_TRUNCATE, "");
  sLog(2048, LM_DEBUG, "written");
  sLog(1024, LM_DEBUG, "filtered");
  auto lines = sLines(mFile);
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find(": written"));
}

TEST_F(LoggerTest, ContinuationLinesStartWithTab) {
  Logger::initialize(4095, ~0UL, mFile, Logger::MODE_TRUNCATE, "");
  // One record may span several lines. The tab in front of the later ones tells them apart from
  // the start of a new record, which begins with a digit.
  sLog(1, LM_CRITICAL, "first\nsecond\nthird");
  auto lines = sLines(mFile);
  ASSERT_EQ(3u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find(": first"));
  EXPECT_EQ("\tsecond", lines[1]);
  EXPECT_EQ("\tthird", lines[2]);
}

TEST_F(LoggerTest, CounterWrapsToZero) {
  Logger::initialize(4095, ~0UL, mFile, Logger::MODE_TRUNCATE, "");
  // Two below 2^32: the first record shows 4294967295 and the second wraps to 0.
  Logger::setCount(4294967294u);
  sLog(1, LM_CRITICAL, "a");
  sLog(1, LM_CRITICAL, "b");
  auto lines = sLines(mFile);
  ASSERT_EQ(2u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find(" 4294967295 b/c.cpp@12: a"));
  EXPECT_NE(std::string::npos, lines[1].find(" 0 b/c.cpp@12: b"));
}

TEST_F(LoggerTest, SourcePathShortening) {
  // The last folder and the file name are kept, with either slash as separator. A path with a
  // single leading slash, such as "/z.cpp", stays whole.
  struct Case {
    char const* mPath;
    char const* mShown;
  } cases[] = {{"/x/y/com/common.cpp", "com/common.cpp"},
               {"y/z.cpp", "y/z.cpp"},
               {"/z.cpp", "/z.cpp"},
               {"z.cpp", "z.cpp"},
               {"c:\\a\\b\\z.cpp", "b\\z.cpp"}};
  Logger::initialize(4095, ~0UL, mFile, Logger::MODE_TRUNCATE, "");
  for (auto const& c : cases) sLog(1, LM_CRITICAL, "m", c.mPath, 7);
  auto lines = sLines(mFile);
  ASSERT_EQ(5u, lines.size());
  for (size_t i = 0; i < 5; ++i) {
    // Only the end of the line is compared, since the time, process id and counter before it vary.
    std::string want = std::string(" ") + cases[i].mShown + "@7: m";
    EXPECT_EQ(want, lines[i].substr(lines[i].size() - want.size())) << lines[i];
  }
}

TEST_F(LoggerTest, NullFileGivesHeaderAndMessage) {
  Logger::initialize(4095, ~0UL, mFile, Logger::MODE_TRUNCATE, "");
  Logger::setCount(41);
  std::ostringstream s;
  s << "plain";
  // Without a file name the "file@line" part is left out, and the colon follows the counter
  // directly.
  Logger::log(LM_DEBUG, s, nullptr, 0);
  auto lines = sLines(mFile);
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find(" 42: plain"));
}

TEST_F(LoggerTest, ModeOffAndEmptyNamesKeepMasksAndWriteNothing) {
  Logger::initialize(32, 8, mFile, Logger::MODE_TRUNCATE, "");
  // MODE_OFF stops the output but leaves the masks of the previous call, 32 and 8, in place.
  // LM_CRITICAL passes at any mask, so the empty file at the end shows that output is off, not
  // that the records were filtered.
  Logger::initialize(4095, ~0UL, mFile, Logger::MODE_OFF, "");
  EXPECT_EQ(32u, Logger::mPackages);
  EXPECT_EQ(8u, Logger::mLevels);
  sLog(1, LM_CRITICAL, "lost");
  Logger::initialize(1, 1, "", Logger::MODE_APPEND, "");
  EXPECT_EQ(32u, Logger::mPackages);
  EXPECT_EQ(8u, Logger::mLevels);
  sLog(1, LM_CRITICAL, "lost too");
  EXPECT_TRUE(sLines(mFile).empty());
}

TEST_F(LoggerTest, AppendKeepsAndTruncateClears) {
  Logger::initialize(4095, ~0UL, mFile, Logger::MODE_TRUNCATE, "");
  sLog(1, LM_CRITICAL, "one");
  Logger::initialize(4095, ~0UL, mFile, Logger::MODE_APPEND, "");
  sLog(1, LM_CRITICAL, "two");
  EXPECT_EQ(2u, sLines(mFile).size());
  Logger::initialize(4095, ~0UL, mFile, Logger::MODE_TRUNCATE, "");
  sLog(1, LM_CRITICAL, "three");
  EXPECT_EQ(1u, sLines(mFile).size());
}

TEST_F(LoggerTest, ExtraFileGetsTheSameRecord) {
  Logger::initialize(4095, ~0UL, mFile, Logger::MODE_TRUNCATE, mExtra);
  sLog(4, LM_WARNING, "both");
  auto main = sLines(mFile);
  auto extra = sLines(mExtra);
  ASSERT_EQ(1u, main.size());
  // Whole lines are compared, so the time and the counter must agree in both files as well.
  ASSERT_EQ(main, extra);
}

TEST_F(LoggerTest, UnopenableFileIsReportedOnStandardError) {
  ::testing::internal::CaptureStderr();
  // The message is printed during initialize, so the capture has to start before this call.
  Logger::initialize(4095, ~0UL, "no_such_folder/x.log", Logger::MODE_TRUNCATE, "");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ("Failed to open log file no_such_folder/x.log\n", err);
  sLog(1, LM_CRITICAL, "nowhere");  // must not fail
}

TEST_F(LoggerTest, LogMacroBuildsOnlyActiveMessages) {
  Logger::initialize(1, 4, mFile, Logger::MODE_TRUNCATE, "");
  // Counts how often the message expression is evaluated. The macro skips it for package 2, which
  // mask 1 lacks, so side effects inside a log message happen only when the record is active.
  int built = 0;
  auto count = [&built]() { return ++built; };
  TESSERA_LOG(2, LM_DEBUG, "x" << count());
  EXPECT_EQ(0, built);
  TESSERA_LOG(1, LM_DEBUG, "x" << count());
  EXPECT_EQ(1, built);
  EXPECT_EQ(1u, sLines(mFile).size());
}

TEST_F(LoggerTest, RecordsFromManyThreadsNeverInterleaveAndCountInOrder) {
  Logger::initialize(4095, ~0UL, mFile, Logger::MODE_TRUNCATE, mExtra);
  Logger::setCount(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) sLog(1, LM_CRITICAL, "thread " + std::to_string(t) + " record " + std::to_string(i));
    });
  }
  for (auto& thread : threads) thread.join();
  auto lines = sLines(mFile);
  ASSERT_EQ(200u, lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    // Line i must carry counter i + 1, so numbers have to be given out in the same order in which
    // records are written. The order among the threads is left open.
    std::string const counter = " " + std::to_string(i + 1) + " b/c.cpp@12: thread ";
    EXPECT_NE(std::string::npos, lines[i].find(counter)) << lines[i];
  }
  EXPECT_EQ(lines, sLines(mExtra));
}
