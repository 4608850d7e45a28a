/*
 * Checks that a stopwatch runs from construction, freezes its reading at stop() and begins again
 * from zero at start().
 */
#include "com/common_stopwatch.h"

#include <gtest/gtest.h>

#include <thread>

using tessera_utilities::Stopwatch;

TEST(Stopwatch, ElapsedMilliIsTicksOverScaleOverAThousand) {
  Stopwatch watch;
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  watch.stop();
  int64_t ticks = watch.elapsedTicks();
  EXPECT_GT(ticks, 0);
  // Ticks over the scale factor give microseconds, and a further 1000 gives milliseconds.
  EXPECT_DOUBLE_EQ(watch.elapsedMilli(), double(ticks) / Stopwatch::scaleFactor() / 1000.0);
  EXPECT_GE(watch.elapsedMilli(), 2.0);
  // Stopped: the reading stays.
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(watch.elapsedTicks(), ticks);
  // Started again: from zero.
  watch.start();
  watch.stop();
  EXPECT_LT(watch.elapsedTicks(), ticks);
}

TEST(Stopwatch, ScaleFactorIsTicksPerMicrosecond) {
  using Period = std::chrono::steady_clock::period;
  // With a nanosecond clock the period is 1/1000000000, giving 1000 ticks per microsecond.
  EXPECT_DOUBLE_EQ(Stopwatch::scaleFactor(), double(Period::den) / double(Period::num) / 1e6);
}
