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
    if (advancing) {
      while (start + *counter * interval <= t + tol) {
        *counter += 1;
        result = 1;
      }
      work->sampleNextCount[index] = *counter;
    } else {
      double* next = &work->sampleNextCount[index];
      *next = *counter;
      while (start + *next * interval <= t + tol) {
        *next += 1;
        result = 1;
      }
    }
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
