// Top function of the diode rectifier: constants, the parameter block, the
// initial capacitor voltages and the first outputs; then the chain of sections.
#include "raddrin_model.h"

namespace raddrin {

namespace {

const double kPi = 3.14159265358979;
const double kAmplitudeFactor = 0.816496580927726;
const double kInitialVoltageFactor = 0.707106781186548;

void Constants(double* w) {
  w[10] = w[20] = w[30] = kPi;
  w[108] = w[111] = w[113] = 0;
  for (int d = 1; d <= 6; ++d) {
    const int b = DiodeBlock(d);
    w[b + kZero] = 0;
    w[b + 9] = 1;
    w[b + 10] = 1;
  }
}

// Source k: amplitude and frequency at w[base], then from w[signal] the
// copies of both, the phase, the offset and the start time.
void SourceParameters(const double* p, double* w, int base, int signal, int firstParameter) {
  w[base] = p[0] * kAmplitudeFactor;
  w[base + 1] = p[1];
  w[signal] = w[base];
  w[signal + 1] = w[base + 1];
  w[signal + 2] = p[firstParameter];
  w[signal + 3] = p[firstParameter + 1];
  w[signal + 4] = p[firstParameter + 2];
}

void ParameterBlock(const double* p, double* w) {
  SourceParameters(p, w, 0, 5, 8);
  SourceParameters(p, w, 11, 15, 11);
  SourceParameters(p, w, 21, 25, 14);
  w[34] = w[37] = w[40] = p[2];
  for (int d = 1; d <= 6; ++d) {
    const int b = DiodeBlock(d);
    w[b + kR] = p[3];
    w[b + kG] = p[4];
    w[b + kKnee] = p[5];
  }
  w[109] = w[112] = 2 * p[6];
  w[116] = p[7];
}

}  // namespace

extern "C" void modelequations_(ModelCallArguments, int) {
  double* w = auxiliaries;
  double* x = states;
  if (ConstantTest(computedLevel)) Constants(w);
  if (parametersChanged) ParameterBlock(parameters, w);
  ConstantTest(computedLevel);
  blockFlag = 1;
  updateprevalues_(time, states, derivatives, auxiliaries, intinfo, 0, initialFlag, eventFlag, 0);
  ConstantTest(computedLevel);
  if (InitialEquationTest(computedLevel, intinfo)) x[3] = x[2] = parameters[0] * kInitialVoltageFactor;
  if (ConstantTest(computedLevel)) {
    initialFlag = 0;
    updateprevalues_(time, states, derivatives, auxiliaries, intinfo, 2, 0, eventFlag, 0);
    initialFlag = 1;
  }
  if (LevelTest(1, demand, computedLevel)) {
    outputs[0] = x[2] + x[3];
    outputs[1] = -(x[0] + x[1]);
    outputs[2] = x[0];
    outputs[3] = x[1];
  }
  section1_(ModelCallPass);
  HandOverTermination(QiErr);
}

}  // namespace raddrin
