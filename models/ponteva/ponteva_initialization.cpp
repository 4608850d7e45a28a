// Section 2: the end of the parameter block, the initialization with the
// start modes of the diodes and the initial equations, the homotopy step
// request, and the first level-2 values (source phases 2 and 3).
#include "ponteva_model.h"

namespace ponteva {

namespace {

// Mode off and curve parameter s of the twelve diodes.
const int kModes[12] = {93, 103, 113, 140, 150, 160, 436, 446, 456, 483, 493, 503};

// Currents and powers that start at zero.
const int kZeroCurrents[] = {596, 568, 592, 561, 276, 248, 280, 255, 312, 345, 272, 241, 319, 326, 600,
                             575, 206, 523, 6,   207, 524, 7,   208, 525, 8,   65,  235, 236, 237, 203,
                             306, 307, 308, 204, 202, 379, 380, 382, 555, 556, 557, 520, 697};

// Leakage current x of one phase of transformer2 from
// -(1/n12 + 1/n13) x = 0; h[first], h[first + 1] hold the two inverses.
void InitialLeakageCurrent(double* x, double* w, double* h, int first, const char* name) {
  // The three calls use slots 12 to 17 of h, behind slots 0 to 11 that ParameterBlock fills. A
  // ratio of 0 ends in the model error of Divide.
  h[first] = Divide("1.0", 1.0, "transformer2.core.n12", w[669]);
  h[first + 1] = Divide("1.0", 1.0, "transformer2.core.n13", w[670]);
  *x = 0;
  // With both ratios 2, the result of equal transformer voltages, h holds 0.5 twice, the
  // coefficient is -1 and x stays zero. A sum of exactly 0 is reported as singular instead of
  // being divided by.
  const double coefficient = -(h[first] + h[first + 1]);
  if (coefficient == 0)
    ScalarSystemSingular(name, "0.0", " -(1.0/transformer2.core.n12+1.0/transformer2.core.n13)", 0, coefficient, 3);
  else
    *x = 0 / coefficient;
}

void InitialValues(double* x, double* w, double* h) {
  for (int i : kZeroCurrents) w[i] = 0;
  x[2] = 0;
  x[3] = 0;
  InitialLeakageCurrent(&x[5], w, h, 12, "transformer2.l2sigma.inductor[2].i");
  InitialLeakageCurrent(&x[4], w, h, 14, "transformer2.l2sigma.inductor[1].i");
  // w[1] is sqrt(3) times p[0]: the default 81.65 gives 141.42, so both states start at 70.71.
  x[0] = w[1] / 2;
  x[1] = w[1] / 2;
  InitialLeakageCurrent(&x[6], w, h, 16, "transformer2.l2sigma.inductor[3].i");
}

}  // namespace


extern "C" void section2_(ModelCallArguments) {
  if (!SectionEntry(QiErr)) {
    HandOverTermination(QiErr);
    return;
  }
  double* w = auxiliaries;
  double* x = states;
  double* h = intermediateValues;
  // blockFlag still carries the parametersChanged value stored by section1_. This block has to
  // come before ConstantTest, which overwrites the flag.
  if (blockFlag) {
    ActualResistance(w, 558, w[704]);
    ActualResistance(w, 565, w[704]);
    ActualResistance(w, 629, w[705]);
    ActualResistance(w, 636, w[705]);
  }
  if (ConstantTest(computedLevel)) {
    // Each entry is the start of a diode block, as laid out by Diodes, plus 6: block 87 has its
    // mode in w[93] and its s in w[94].
    for (int b : kModes) {
      w[b] = 1.0;
      w[b + 1] = 0.0;
    }
    w[272] = w[276] = w[280] = w[345] = 0;
    w[592] = w[596] = w[600] = 0;
  }
  ConstantTest(computedLevel);
  HomotopyStartTest(computedLevel);
  if (InitialEquationTest(computedLevel, intinfo)) {
    x[0] = w[1] / 2;
    x[1] = w[1] / 2;
  }
  ConstantTest(computedLevel);
  blockFlag = 1;
  updateprevalues_(time, states, unused5, inputs, parameters, unused8, unused9, derivatives, outputs, auxiliaries,
                   crossings, realinfo, intinfo, strings, kHistoryInitial, initialFlag, eventFlag, 0);
  ConstantTest(computedLevel);
  if (InitialEquationTest(computedLevel, intinfo)) InitialValues(x, w, h);
  if (ConstantTest(computedLevel)) {
    // The closing update runs with initialFlag at 0. The flag is back at 1 before any of the
    // returns below, and SourcePhase needs it at 1 to set its time events when eventFlag is 0.
    initialFlag = 0;
    const int f = inlineIntegration && intinfo[kIntInfoCosimCleared] != 0 && *demand == 4 ? 1 : 0;
    updateprevalues_(time, states, unused5, inputs, parameters, unused8, unused9, derivatives, outputs, auxiliaries,
                     crossings, realinfo, intinfo, strings, kHistoryInitialEnd, 0, eventFlag, f);
    initialFlag = 1;
    if (CallPhase != 0) {
      if (CallPhase == 4) CallPhase = 0;
      HandOverTermination(QiErr);
      return;
    }
    // Below lambda 1 the section stops and requests another step through terminationCode, but a
    // code already there is kept. Once lambda has reached 1 the homotopy ends and the section goes
    // on.
    if (homotopyRunning) {
      if (homotopyLambda < 1) {
        if (terminationCode == 0) terminationCode = kQiErrHomotopyStep;
        HandOverTermination(QiErr);
        return;
      }
      homotopyRunning = 0;
      homotopyLambda = 1;
    }
  }
  LevelTest(1, demand, computedLevel);
  // This has to remain the last block test here: sections such as section4_ read its result from
  // blockFlag without testing again.
  if (LevelTest(2, demand, computedLevel)) {
    w[596] = Divide("transformer2.l2sigma.inductor[2].i", x[5], "transformer2.core.n12", w[669]) +
             Divide("transformer2.l2sigma.inductor[2].i", x[5], "transformer2.core.n13", w[670]);
    w[568] = w[571] * w[596];
    w[4] = SourcePhase(2, w, realinfo);
    w[539] = w[4] - w[568];
    w[5] = SourcePhase(3, w, realinfo);
    w[528] = x[5] - x[6];
  }
  HandOverTermination(QiErr);
}

}  // namespace ponteva
