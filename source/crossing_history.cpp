// Crossing history: predicts crossings and time events so that an integrator
// with fixed steps can shorten its next step before them.
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include "dsblock5.h"

namespace {

// Forecasts the next zero crossing or time event from the values of earlier calls and makes a
// fixed-step integrator land near it. The step itself stays the same: the derivatives are scaled
// by phi for one step and by psi = 2 - phi for the next, so the pair covers two normal steps. The
// state is static and shared by all callers; an initial call resets it and sizes the arrays.
// Forecasting starts once an event call and a later call have given the step size h.
struct History {
  double h;
  double lastEventTime;
  double previousTime;
  double lowerBound;
  double upperBound;
  double acceptedTime;
  double olderTime;
  double rho;
  double previousRho;
  double phi;
  double psi;
  int count;
  double* current;
  double* previous;
  double* older;
  double* oldest;
};

History sHistory = {0, 1e30, -1e30, -1e30, -1e30, 0, 0, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr, nullptr};
// Fixed storage for the four arrays; grows only at an initial call.
double* sStorage = nullptr;
int sStorageCount = 0;

void sEnsureStorage(int n) {
  if (n <= sStorageCount) return;
  double* storage = static_cast<double*>(calloc(static_cast<size_t>(4 * n), sizeof(double)));
  if (storage == nullptr) return;
  free(sStorage);
  sStorage = storage;
  sStorageCount = n;
}

int sActive(int entry) {
  ModelWorkArrays* work = modelworkarrays_();
  if (work == nullptr || work->relationActive == nullptr) return 1;
  // Two entries belong to one relation and the flags count from 1: entries 4 and 5 both read flag
  // 3.
  return work->relationActive[entry / 2 + 1] != 0;
}

}  // namespace

extern "C" void CrossingHistory(double t, int initialCallFlag, int eventCallFlag, const double* crossings,
                                int relations, double* derivatives, int nScaled, double* realinfo) {
  History& s = sHistory;
  const int n = 2 * (relations > 0 ? relations : 0);
  if (initialCallFlag) {
    s.h = 0;
    s.lastEventTime = 1e30;
    s.lowerBound = s.upperBound = s.previousTime = -1e30;
    s.acceptedTime = t;
    s.olderTime = t;
    s.previousRho = s.phi = s.psi = s.rho = 1;
    sEnsureStorage(n);
    if (sStorageCount >= n && n > 0) {
      memset(sStorage, 0, sizeof(double) * static_cast<size_t>(4 * sStorageCount));
      s.current = sStorage;
      s.previous = sStorage + sStorageCount;
      s.older = sStorage + 2 * sStorageCount;
      s.oldest = sStorage + 3 * sStorageCount;
      s.count = n;
    } else {
      s.count = 0;
    }
  }
  const int m = n < s.count ? n : s.count;
  // The step size is taken once, from the first later call after an event: an event at 2.0 and a
  // call at 2.01 give h = 0.01.
  if (s.h == 0 && t > s.lastEventTime) s.h = t - s.lastEventTime;
  if (eventCallFlag) s.lastEventTime = t;
  if (t > s.previousTime) {
    s.olderTime = s.previousTime;
    s.previousRho = s.rho;
    if (s.h != 0) {
      const double w = (t >= s.lowerBound && t < s.upperBound) ? s.lowerBound : t;
      s.rho = (w - s.acceptedTime) / s.h;
    }
    // Rotating the pointers shifts the history without copying; a repeated call at the same time
    // skips this and overwrites only the newest values.
    double* recycled = s.oldest;
    s.oldest = s.older;
    s.older = s.previous;
    s.previous = s.current;
    s.current = recycled;
  }
  for (int i = 0; i < m; ++i) s.current[i] = sActive(i) ? crossings[i] : 0;
  if (s.h != 0 && t >= s.upperBound) {
    s.phi = 0;
    // Distance in steps: an event 0.004 ahead with h = 0.01 gives phi = 0.4, and psi = 1.6 below.
    const double e = (realinfo[kRealInfoNextTimeEvent] - t) / s.h;
    if (0 < e && e < 2 && e > s.phi) s.phi = e;
    for (int i = 0; i < m; ++i) {
      const double f = crossings[i];
      const double g = s.previous[i];
      const double l = (f - g) / s.rho;
      const int pair = i - (i % 2);
      if (!(f * (f + 1.2 * 2 * l) < 0) || !sActive(i) || (crossings[pair] < 0) != (crossings[pair + 1] < 0)) continue;
      // Zero of the straight line through the last two values, plus a margin of 0.2 steps: f =
      // 0.3, g = 0.8 and rho = 1 give l = -0.5 and 0.6 + 0.2 = 0.8.
      double mm = -f / l + 0.19999999999999996;
      const int toward = g > 0 ? s.older[i] > g : g > s.older[i];
      // When the values were already heading for zero, a parabola through the last three replaces
      // the line, provided it yields a real root in range.
      if (s.olderTime > -1e30 && toward) {
        const double o = s.previousRho;
        const double u = s.rho + o;
        const double c = s.older[i];
        const double v = 4 * f * ((-u * (g - f) + s.rho * (c - f)) / (s.rho * u * o));
        const double w = (u * u * (g - f) - s.rho * s.rho * (c - f)) / (s.rho * u * o);
        const double B = (g > 0 ? c < s.oldest[i] : s.oldest[i] < c) ? 0.4 : 0.7;
        const double d = w * w - (v > 0 ? v * (1 + B) : v * (1 - B));
        if (d >= 0) {
          const double sign = w > 0 ? 1 : -1;
          const double E = 0.040000000000000036 - 2 * f / (-w - sign * sqrt(d));
          if (-0.5 < E && E < 2.5) mm = E;
        }
      }
      // The largest forecast below 2 wins, so one between 1 and 2 leaves the next step unscaled.
      if (0 < mm && mm < 2 && mm > s.phi) s.phi = mm;
    }
    if (s.phi != 1e30 && s.phi != 0 && s.phi < 1) {
      s.psi = 2 - s.phi;
      // Both bounds lie just short of whole steps, so that slight rounding in t does not put a
      // call in the wrong half of the pair.
      s.lowerBound = t + 0.9999999999 * s.h;
      s.upperBound = t + 1.9999999999 * s.h;
    } else {
      s.psi = 1;
      s.lowerBound = s.upperBound = t;
    }
  }
  s.previousTime = t;
  s.acceptedTime = t;
  realinfo[kRealInfoStepFactor] = 1;
  if (t < s.lowerBound) {
    realinfo[kRealInfoStepFactor] = s.phi;
    for (int i = 0; i < nScaled; ++i) derivatives[i] *= s.phi;
  } else if (t < s.upperBound) {
    realinfo[kRealInfoStepFactor] = s.psi;
    for (int i = 0; i < nScaled; ++i) derivatives[i] *= s.psi;
    s.acceptedTime = s.lowerBound;
  }
}
