// Top function of the heating-resistor model, its section sequence and the
// section that keeps the iteration history.
#include <math.h>

#include "caldoro_model.h"

namespace caldoro {

namespace {

// The sine source; its start time is a time event.
void SourceVoltage(double* w, const RealInfoBlock* realinfo) {
  const double t = modelTime;
  // Tolerance for comparing times, growing with their size: at t = 1 with a time scale of 1 it is
  // 8e-14.
  const double e = 4e-14 * (fabs(t) + realinfo[kRealInfoTimeScale]);
  // The switch changes only at initialization and events, so between events the source keeps one
  // formula and stays smooth for the integrator.
  if (initialFlag || eventFlag) {
    if (w[kStartTime] - e <= t && timeEventActive[0] == 0) {
      timeEventActive[0] = 1;
      timeEventFired = 1;
    }
    if (t < w[kStartTime] - e) {
      ScheduleTimeEvent(w[kStartTime]);
      timeEventActive[0] = 0;
    }
  }
  // Before the start time the source is just the offset. With the defaults, a quarter second after
  // the start gives 220 * sin(pi/2) = 220.
  w[kSourceVoltage] = w[kOffset];
  if (timeEventActive[0] == 1)
    w[kSourceVoltage] = w[kOffset] + w[kAmplitude] * sin(6.283185307179586 * w[kFrequency] * (t - w[kStartTime]) +
                                                         w[kPhase]);
}

bool HomotopyStepping() { return homotopyRunning && homotopyLambda > 0; }

}  // namespace

extern "C" void modelequations_(ModelCallArguments, int /*trailing*/) {
  double* w = auxiliaries;
  const double* p = parameters;

  if (InitialTest(computedLevel)) {
    w[3] = 1.0;
    w[kPi] = 3.141592653589793;
    w[2] = w[8] = w[10] = w[9] = 0.0;
  }
  if (parametersChanged) {
    w[kTemperatureStart] = p[1];
    w[kAmplitude] = p[3];
    w[kFrequency] = p[5];
    w[kPhase] = p[4];
    w[kOffset] = p[6];
    w[kStartTime] = p[7];
    w[kFixedTemperature] = p[9] + 273.15;
  }
  if (InitialTest(computedLevel)) w[kCurrent] = 0.0;
  InitialTest(computedLevel);
  if (!HomotopyStepping()) InitialTest(computedLevel);
  // The stored start value is used only outside later homotopy steps, which must go on from the
  // temperature already reached.
  if (!HomotopyStepping() && InitialEquationTest(computedLevel, intinfo)) w[kTemperature] = w[kTemperatureStart];
  InitialTest(computedLevel);
  blockFlag = 1;
  updateprevalues_(w, intinfo, 0, initialFlag, eventFlag, 0);
  InitialTest(computedLevel);
  if (InitialEquationTest(computedLevel, intinfo)) w[9] = 0.0;

  // End of initialization.
  if (InitialTest(computedLevel)) {
    *computedLevel = 0;
    initialFlag = 0;
    // Mode 2 puts the start temperature into the history before any early return below, so the
    // first solve finds it.
    updateprevalues_(w, intinfo, 2, 0, eventFlag,
                     inlineIntegration && intinfo[kIntInfoCosimCleared] != 0 && *demand == kDemandIndicators);
    initialFlag = 1;
    if (CallPhase != 0) {
      HandOverTermination(QiErr);
      return;
    }
    if (homotopyRunning) {
      // Below lambda 1 the step code asks for another pass, unless a termination code is already
      // set; at 1 the homotopy is finished and the equations go on.
      if (homotopyLambda < 1) {
        if (terminationCode == 0) terminationCode = kQiErrHomotopyStep;
        HandOverTermination(QiErr);
        return;
      }
      homotopyRunning = 0;
      homotopyLambda = 1;
    }
  }
  // Levels 1 and 2 have no equations here, so only the counter rises. Demand 3 from level 0 passes
  // 1 and 2, which then lets the test below select level 3. If level 3 is already reached and
  // there is no event, blockFlag is 0 and section1_ skips the solve.
  for (int k = 1; k <= 2; ++k)
    if ((*demand >= k && *computedLevel <= k - 1) || eventFlag || *demand == kDemandIndicators) *computedLevel = k;
  blockFlag = (*demand >= 3 && *computedLevel <= 2) || eventFlag || *demand == kDemandIndicators;
  if (blockFlag) {
    *computedLevel = 3;
    SourceVoltage(w, realinfo);
  }
  equationsections_(ModelCallPass);
  HandOverTermination(QiErr);
}

extern "C" void equationsections_(ModelCallArguments) {
  if (SectionEntry(QiErr)) {
    // The solve must come first, because section2_ stores its results as history; section2_ checks
    // the error state again, so a failed solve is not stored.
    section1_(ModelCallPass);
    section2_(ModelCallPass);
  }
  HandOverTermination(QiErr);
}

extern "C" void section2_(ModelCallArguments) {
  if (SectionEntry(QiErr)) {
    blockFlag = 1;
    updateprevalues_(auxiliaries, intinfo, 1, initialFlag, eventFlag,
                     inlineIntegration && intinfo[kIntInfoCosimCleared] != 0 && *demand == kDemandIndicators);
    ResetTemporaries();
  }
  HandOverTermination(QiErr);
}

}  // namespace caldoro
