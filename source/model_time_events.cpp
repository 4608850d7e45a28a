// Time events and samples: candidates collected into the next time event.
#include <math.h>
#include "dsblock5.h"

namespace {
double sEarliest = 1e100;
}

extern "C" {

double ScheduleTimeEvent(double t) {
  double* info = RuntimeEventInfo();
  if (info == nullptr) return t;
  const double next = info[kRealInfoNextTimeEvent];
  const double tol = 1.3322676295501878e-15 * (fabs(t) + info[kRealInfoTimeScale]);
  if (next >= 1e30) sEarliest = next;
  if (t >= next + tol) return t;
  if (sEarliest > t) {
    sEarliest = t;
    if (next > t + tol) info[kRealInfoNextTimeEvent] = t;
  } else if (t <= sEarliest + tol && t > next) {
    info[kRealInfoNextTimeEvent] = t;
  }
  return t;
}

double SampleCount(double t, double start, double interval) { return floor((t - start) / interval); }

// The first count from `from` on whose instant start + count * interval lies
// beyond limit (from itself when its instant does). Computed, not counted up
// to: a host may move the time far ahead, and past 2^53 adding 1 to a count
// changes nothing.
static double sNextCount(double from, double start, double interval, double limit) {
  if (!(start + from * interval <= limit)) return from;
  const double kExact = 9007199254740992.0;  // 2^53: counts above it are not all representable
  double n = floor((limit - start) / interval) + 1;
  if (!(n > from)) n = from + 1;
  // The quotient can be one off the instants as the sum rounds them.
  for (int i = 0; i < 4 && n - 1 > from && !(start + (n - 1) * interval <= limit); ++i) n -= 1;
  for (int i = 0; i < 64 && start + n * interval <= limit; ++i) n = n < kExact ? n + 1 : nextafter(n, HUGE_VAL);
  return n;
}

static int sSample(double t, double start, double interval, int index, int init, int event, int advancing) {
  // The counter loops would never end without a positive interval.
  if (interval <= 0) {
    ModelicaError("Sample did not have positive sample interval");
    return 0;
  }
  ModelWorkArrays* work = modelworkarrays_();
  double* info = RuntimeEventInfo();
  int result = 0;
  if (work == nullptr || info == nullptr || index < 0 || index >= work->sampleCount) return 0;
  double* counter = &work->sampleCounter[index];
  const int restartCondition = advancing ? (init != 0 || (event != 0 && work->sampleStarted[index] == 0))
                                         : (init != 0 || (event != 0 && *counter == 0));
  if (restartCondition) {
    if (!advancing && init == 2) return 0;
    info[kRealInfoTimeScale] = fmax(info[kRealInfoTimeScale], fabs(start));
    const double k = SampleCount(fmax(t, start), start, interval);
    if (init != 0 || k > *counter) *counter = k;
    if (advancing) work->sampleStarted[index] = 1;
  }
  if (event != 0) {
    const double tol = 5e-14 * (fabs(t) + info[kRealInfoTimeScale]);
    result = start + *counter * interval <= t + tol;
    const double next = sNextCount(*counter, start, interval, t + tol);
    if (advancing) *counter = next;
    work->sampleNextCount[index] = next;
    work->sampleScheduled[index] = 1;
    ScheduleTimeEvent(start + work->sampleNextCount[index] * interval);
  }
  return result;
}

int sample(double t, double start, double interval, int index, int init, int event) {
  return sSample(t, start, interval, index, init, event, 0);
}

int SampleAdvancing(double t, double start, double interval, int index, int init, int event) {
  return sSample(t, start, interval, index, init, event, 1);
}

double InitialTime(void) { return initTime; }

}  // extern "C"
