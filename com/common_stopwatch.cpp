/*
 * Measures up to now while running, else up to the stop.
 */
#include "com/common_stopwatch.h"

namespace tessera_utilities {

int64_t Stopwatch::elapsedTicks() const {
  Clock::time_point end = mRunning ? Clock::now() : mStop;
  return static_cast<int64_t>((end - mStart).count());
}

double Stopwatch::scaleFactor() {
  using Period = Clock::period;
  // For a nanosecond clock: 1000000000 / 1 / 1e6 = 1000 ticks per microsecond.
  return static_cast<double>(Period::den) / static_cast<double>(Period::num) / 1e6;
}

}  // namespace tessera_utilities
