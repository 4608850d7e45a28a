// Path speed, position and acceleration of the triangular or trapezoidal
// profile. Only the time-event steps on the branch taken run.
#include "armatura_path.h"

namespace armatura {
namespace {

// Evaluates a motion profile as a chain of early returns: the phase times are tested in ascending
// order and the first one still ahead picks the formula. Time comes from the shared modelTime,
// limits and phase times from the auxiliaries. Because each test is also a time-event step, an
// event is touched only after its predecessors on that branch are reached.
enum { kStart = 0, kTa1s = 1, kEnd = 2, kAccelerationEnd = 3, kDecelerationStart = 4 };

inline bool Reached(int entry, double t, const RealInfoBlock* realinfo) { return TimeEventStep(entry, t, realinfo); }

}  // namespace

double PathSpeed(const double* a, const RealInfoBlock* realinfo) {
  if (PathStill(a)) return 0;
  const double t = modelTime;
  if (!Reached(kStart, 0.0, realinfo)) return 0;
  // A non-zero a[2576] selects the profile without a constant-speed phase, which has one switch
  // time, a[2577], instead of two.
  if (a[2576] != 0) {
    if (!Reached(kTa1s, a[2577], realinfo)) return a[2559] * t;
    if (!Reached(kEnd, a[2523], realinfo)) return a[2580] - a[2559] * (t - a[2577]);
    return 0;
  }
  if (!Reached(kAccelerationEnd, a[2578], realinfo)) return a[2559] * t;
  if (!Reached(kDecelerationStart, a[2579], realinfo)) return a[2558];
  // With a[2558] = 1, a[2559] = 2 and a[2579] = 1.5, time 1.75 gives 1 - 2 * 0.25 = 0.5.
  if (!Reached(kEnd, a[2523], realinfo)) return a[2558] - a[2559] * (t - a[2579]);
  return 0;
}

double PathPosition(const double* a, const RealInfoBlock* realinfo) {
  if (PathStill(a)) return 0;
  const double t = modelTime;
  if (!Reached(kStart, 0.0, realinfo)) return 0;
  if (a[2576] != 0) {
    if (!Reached(kTa1s, a[2577], realinfo)) return 0.5 * a[2559] * t * t;
    // Counts time from a[2577], so a[2581] must be the position there or the path would jump.
    if (!Reached(kEnd, a[2523], realinfo))
      return a[2581] + a[2580] * (t - a[2577]) - 0.5 * a[2559] * (t - a[2577]) * (t - a[2577]);
    return a[2582];
  }
  if (!Reached(kAccelerationEnd, a[2578], realinfo)) return 0.5 * a[2559] * t * t;
  if (!Reached(kDecelerationStart, a[2579], realinfo)) return a[2581] + a[2558] * (t - a[2578]);
  if (!Reached(kEnd, a[2523], realinfo))
    return a[2582] + a[2558] * (t - a[2579]) - 0.5 * a[2559] * (t - a[2579]) * (t - a[2579]);
  return a[2583];
}

double PathAcceleration(const double* a, const RealInfoBlock* realinfo) {
  if (PathStill(a)) return 0;
  if (!Reached(kStart, 0.0, realinfo)) return 0;
  if (a[2576] != 0) {
    if (!Reached(kTa1s, a[2577], realinfo)) return a[2559];
    if (!Reached(kEnd, a[2523], realinfo)) return -a[2559];
    return 0;
  }
  if (!Reached(kAccelerationEnd, a[2578], realinfo)) return a[2559];
  if (!Reached(kDecelerationStart, a[2579], realinfo)) return 0;
  if (!Reached(kEnd, a[2523], realinfo)) return -a[2559];
  return 0;
}

}  // namespace armatura
