// The stepped wall clock: the wall clocks move by the steps, forward and back, and the
// monotonic clock does not; a preloading process follows the steps made in its file.
#include <gtest/gtest.h>

#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "stepped_clock.h"

namespace {

std::int64_t wallMicroseconds() {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  return std::int64_t(now.tv_sec) * stepped_clock::SECOND + now.tv_usec;
}

std::int64_t realtimeMicroseconds(clockid_t aClock) {
  timespec now{};
  ::clock_gettime(aClock, &now);
  return std::int64_t(now.tv_sec) * stepped_clock::SECOND + now.tv_nsec / 1000;
}

std::int64_t systemClockMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::int64_t steadyMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Undoes the steps of a test.
struct Restore {
  ~Restore() { stepped_clock::step(-stepped_clock::offset()); }
};

}  // namespace

TEST(SteppedClock, WallClocksMoveByTheStepsAndTheMonotonicClockDoesNot) {
  Restore restore;
  std::int64_t const day = 86400 * stepped_clock::SECOND;
  // Far more than the time the lines between two readings take, far less than any step.
  std::int64_t const slack = 60 * stepped_clock::SECOND;
  for (std::int64_t const step : {day, -2 * day, 600 * stepped_clock::SECOND, -4 * stepped_clock::SECOND + 1}) {
    SCOPED_TRACE(step);
    std::int64_t const wall = wallMicroseconds();
    std::int64_t const realtime = realtimeMicroseconds(CLOCK_REALTIME);
    std::int64_t const coarse = realtimeMicroseconds(CLOCK_REALTIME_COARSE);
    std::int64_t const system = systemClockMicroseconds();
    std::int64_t const seconds = std::int64_t(::time(nullptr));
    std::int64_t const steady = steadyMicroseconds();
    stepped_clock::step(step);
    EXPECT_NEAR(wall + step, wallMicroseconds(), slack);
    EXPECT_NEAR(realtime + step, realtimeMicroseconds(CLOCK_REALTIME), slack);
    EXPECT_NEAR(coarse + step, realtimeMicroseconds(CLOCK_REALTIME_COARSE), slack);
    EXPECT_NEAR(system + step, systemClockMicroseconds(), slack);
    EXPECT_NEAR(seconds + step / stepped_clock::SECOND, std::int64_t(::time(nullptr)), slack / stepped_clock::SECOND);
    std::int64_t const steadyAfter = steadyMicroseconds();
    EXPECT_LE(steady, steadyAfter);
    EXPECT_LT(steadyAfter - steady, slack);
  }
  // The microseconds carry into the seconds both ways.
  timeval now{};
  ::gettimeofday(&now, nullptr);
  EXPECT_GE(now.tv_usec, 0);
  EXPECT_LT(now.tv_usec, 1000000);
}

TEST(SteppedClock, PreloadingProcessFollowsTheStepsInItsFile) {
  std::string const path = ::testing::TempDir() + "stepped_clock_" + std::to_string(::getpid());
  stepped_clock::ClockFile file(path);
  auto const secondsOfDate = [&] {
    std::string const command =
        "LD_PRELOAD=" + std::string(STEPPED_CLOCK_PRELOAD) + " " + file.environment() + " date +%s";
    FILE* const pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::int64_t(-1);
    long long seconds = -1;
    if (std::fscanf(pipe, "%lld", &seconds) != 1) seconds = -1;
    ::pclose(pipe);
    return std::int64_t(seconds);
  };
  // This program's own clock is not the one stepped here.
  std::int64_t const slack = 60;
  std::int64_t const before = secondsOfDate();
  EXPECT_NEAR(std::int64_t(::time(nullptr)), before, slack);
  file.step(-86400 * stepped_clock::SECOND);
  EXPECT_NEAR(std::int64_t(::time(nullptr)) - 86400, secondsOfDate(), slack);
  file.step(86400 * stepped_clock::SECOND + 3600 * stepped_clock::SECOND);
  EXPECT_NEAR(std::int64_t(::time(nullptr)) + 3600, secondsOfDate(), slack);
  EXPECT_EQ(3600 * stepped_clock::SECOND, file.offset());
  ::unlink(path.c_str());
}
