// The three sine phases of the source, each switched on at its start time
// by a time event.
#include <math.h>

#include "ponteva_model.h"

namespace ponteva {

namespace {

struct Phase {
  int block;  // sine block
  int entry;  // timeEventActive entry
};
const Phase kPhases[3] = {{23, 2}, {35, 0}, {47, 1}};

}  // namespace

double SourcePhase(int phase, const double* w, const RealInfoBlock* realinfo) {
  const int b = kPhases[phase - 1].block;
  const int e = kPhases[phase - 1].entry;
  if (initialFlag || eventFlag) {
    if (modelTime < w[b + 10] - 4e-14 * (fabs(modelTime) + realinfo[kRealInfoTimeScale])) {
      ScheduleTimeEvent(w[b + 10]);
      timeEventActive[e] = 0;
    } else {
      timeEventActive[e] = 1;
    }
  }
  if (!timeEventActive[e]) return w[b + 9] + 0;
  const double argument = 6.283185307179586 * w[b + 7] * (modelTime - w[b + 10]);
  switch (phase) {
    case 2:
      return w[b + 9] + w[b + 6] * sin(argument - 2.0943951023931953);
    case 3:
      return w[b + 9] + w[b + 6] * sin(argument - 4.1887902047863905);
    default:
      return w[b + 9] + w[b + 6] * sin(argument);
  }
}

}  // namespace ponteva
