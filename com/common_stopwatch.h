#ifndef TESSERA_COM_COMMON_STOPWATCH_H
#define TESSERA_COM_COMMON_STOPWATCH_H

#include <chrono>
#include <cstdint>

namespace tessera_utilities {

// A high-resolution stopwatch over the steady clock. Started when made.
class Stopwatch {
public:
  Stopwatch() { start(); }

  void start() { mStart = Clock::now(); mStop = mStart; mRunning = true; }
  void stop() { mStop = Clock::now(); mRunning = false; }
  // Timer ticks between start and stop (or now, while running).
  int64_t elapsedTicks() const;
  // Timer ticks per microsecond.
  static double scaleFactor();
  // The elapsed ticks divided by the scale factor and by 1000: milliseconds.
  double elapsedMilli() const { return static_cast<double>(elapsedTicks()) / scaleFactor() / 1000.0; }

private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point mStart;
  Clock::time_point mStop;
  bool mRunning = false;
};

}  // namespace tessera_utilities

#endif
