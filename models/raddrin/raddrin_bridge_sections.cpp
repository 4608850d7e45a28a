// Sections 1 to 6 of the diode rectifier: the three diode pairs, the bridge
// potentials and line voltages, the diode power, then the sources (level 2).
#include <math.h>

#include "raddrin_model.h"

namespace raddrin {

namespace {

// Sine source with amplitude, frequency, phase, offset and start time at
// w[signal ..]; its time event flag is timeEventActive[entry].
double Source(const double* w, int signal, int entry, const RealInfoBlock* realinfo) {
  const double amplitude = w[signal], frequency = w[signal + 1], phase = w[signal + 2];
  const double offset = w[signal + 3], start = w[signal + 4];
  if (initialFlag || eventFlag) {
    // The margin absorbs rounding. At time 0 with a time scale of 1 it is 4e-14, so a start time
    // of 0 is active at once, while 0.5 schedules an event and leaves the source at its offset
    // until then.
    if (start - (fabs(modelTime) + realinfo[kRealInfoTimeScale]) * 4e-14 > modelTime) {
      ScheduleTimeEvent(start);
      timeEventActive[entry] = 0;
    } else {
      timeEventActive[entry] = 1;
    }
  }
  // The flag changes only in initialization and events, so the formula does not switch in the
  // middle of a continuous step.
  return offset +
         (timeEventActive[entry] ? amplitude * sin(6.28318530717959 * frequency * (modelTime - start) + phase) : 0);
}

}  // namespace

extern "C" {

// Each section calls the next one itself. A failed diode pair returns without that call, so no
// later section works with its values.
void section1_(ModelCallArguments) {
  if (SectionEntry(QiErr) && blockFlag &&
      !DiodePair(1, states, outputs, auxiliaries, crossings, intinfo, QiErr)) {
    HandOverTermination(QiErr);
    return;
  }
  section2_(ModelCallPass);
  HandOverTermination(QiErr);
}

void section2_(ModelCallArguments) {
  // w[41] is the voltage of diode 1, which DiodePair(1) has just written.
  if (SectionEntry(QiErr) && blockFlag) auxiliaries[33] = auxiliaries[41] + states[2];
  section3_(ModelCallPass);
  HandOverTermination(QiErr);
}

void section3_(ModelCallArguments) {
  if (SectionEntry(QiErr) && blockFlag &&
      !DiodePair(2, states, outputs, auxiliaries, crossings, intinfo, QiErr)) {
    HandOverTermination(QiErr);
    return;
  }
  section4_(ModelCallPass);
  HandOverTermination(QiErr);
}

void section4_(ModelCallArguments) {
  if (SectionEntry(QiErr) && blockFlag) {
    double* w = auxiliaries;
    w[36] = w[52] + states[2];
    outputs[4] = w[33] - w[36];
  }
  section5_(ModelCallPass);
  HandOverTermination(QiErr);
}

void section5_(ModelCallArguments) {
  if (SectionEntry(QiErr) && blockFlag &&
      !DiodePair(3, states, outputs, auxiliaries, crossings, intinfo, QiErr)) {
    HandOverTermination(QiErr);
    return;
  }
  section6_(ModelCallPass);
  HandOverTermination(QiErr);
}

void section6_(ModelCallArguments) {
  if (SectionEntry(QiErr)) {
    double* w = auxiliaries;
    if (blockFlag) {
      // The three line voltages sum to zero, since each potential enters once with plus and once
      // with minus.
      w[39] = w[63] + states[2];
      outputs[5] = w[36] - w[39];
      outputs[6] = w[39] - w[33];
      outputs[7] = w[41] * w[42] + w[52] * w[53] + w[63] * w[64] + w[74] * w[75] + w[85] * w[86] + w[96] * w[97];
    }
    // This replaces blockFlag, so the values of the earlier block must be finished first. Section
    // 7 and the first part of section 8 run under the new result.
    if (LevelTest(2, demand, computedLevel)) {
      // Event flags 0, 1 and 2 belong to sources 2, 3 and 1, in that order.
      w[13] = Source(w, 15, 0, realinfo);
      w[23] = Source(w, 25, 1, realinfo);
      w[2] = Source(w, 5, 2, realinfo);
    }
  }
  section7_(ModelCallPass);
  HandOverTermination(QiErr);
}

}  // extern "C"

}  // namespace raddrin
