// Top function of the friction model: constants, parameter-dependent values,
// start values and initial equations, the sources and the spring-damper,
// then the order of the four sections.
#include <math.h>

#include "attrico_model.h"

using namespace attrico;

namespace {

// Constants of the initialization block, there for the host to read.
void SetConstants(double* w) {
  w[0] = 1.0;
  w[1] = 3.0;
  w[2] = 0.0001;
  w[3] = 4.0;
  w[11] = 3.0;
  w[12] = 2.0;
  w[13] = 1.0;
  w[14] = 0.0;
  w[15] = -1.0;
  w[17] = 1.0;
  w[18] = 1.0;
  w[19] = 0.0;
  w[22] = 3.0;
  w[26] = 0.0001;
  w[27] = 4.0;
  w[28] = 0.0;
  w[33] = 0.0;
  w[34] = 3.0;
  w[38] = 1.0;
  w[47] = 3.0;
  w[48] = 2.0;
  w[49] = 1.0;
  w[50] = 0.0;
  w[51] = -1.0;
  w[53] = 1.0;
  w[54] = 1.0;
  w[55] = 0.0;
  w[64] = 3.141592653589793;
}

void ParameterValues(const double* p, double* w) {
  w[60] = p[0];
  w[62] = p[0];
  // With the start parameters w[21] = 160, w[4] = 0.5 * 1 * 160 = 80 and w[5] = 1 * 80 = 80. The
  // order matters, as the later values are built from the earlier ones.
  w[21] = p[6] * p[19];
  w[6] = w[21] <= 0 ? 1.0 : 0.0;
  w[4] = p[3] * p[5] * w[21];
  w[5] = p[4] * w[4];
}

void SetStartValues(double* w, double* dx) {
  w[8] = 0.0;
  w[9] = 0.0;
  w[10] = 0.0;
  // Mode does not return 3, so the first computed mode differs from it and leads to another pass.
  w[16] = 3.0;
  w[23] = 0.0;
  w[24] = 90.0;
  w[35] = 0.0;
  w[36] = 90.0;
  w[44] = 0.0;
  w[45] = 0.0;
  w[46] = 0.0;
  w[52] = 3.0;
  dx[3] = 0.0;
  dx[5] = 0.0;
}

// brake.mode, brake.startBackward, brake.startForward, clutch.mode,
// clutch.startBackward, clutch.startForward.
void SaveDiscreteValues(const double* w) {
  ValueStore[0] = w[52];
  ValueStore[1] = w[45];
  ValueStore[2] = w[44];
  ValueStore[3] = w[16];
  ValueStore[4] = w[9];
  ValueStore[5] = w[8];
}

// InitialEquationBlock ignores callPhase, so this can run in passes where SaveDiscreteValues is
// skipped; such a pass then starts from the values saved earlier.
void RestoreDiscreteValues(double* w) {
  w[44] = ValueStore[2];
  w[45] = ValueStore[1];
  w[52] = ValueStore[0];
  w[8] = ValueStore[5];
  w[9] = ValueStore[4];
  w[16] = ValueStore[3];
}

// The end of initialization; false when the call ends here.
bool EndOfInitialization(ModelCallArguments) {
  initialFlag = 0;
  // Passing init as 0 makes updateprevalues_ copy the discrete values in event calls instead of
  // resetting them to 3 and 0.
  updateprevalues_(time, states, unused5, inputs, parameters, unused8, unused9, derivatives, outputs, auxiliaries,
                   crossings, realinfo, intinfo, strings, kPreValuesEndOfInitialization, 0, eventCall,
                   ForceFlag(demand, intinfo));
  initialFlag = 1;
  if (callPhase != kCallPhaseNone) {
    if (callPhase == kCallPhaseExitInit) callPhase = kCallPhaseNone;
    return false;
  }
  // At a lambda of 0.5, say, the call ends with the homotopy code unless another code is already
  // pending. At 1 the homotopy is switched off and the equations go on.
  if (homotopyRunning == 1 && homotopyLambda < 1) {
    if (terminationCode == 0) terminationCode = kQiErrHomotopyStep;
    return false;
  }
  if (homotopyRunning == 1) {
    homotopyRunning = 0;
    homotopyLambda = 1;
  }
  return true;
}

// The sine and the torque step drive inertia3; the spring-damper torque.
void Outputs(const double* x, const double* p, double* w, double* y, const RealInfoBlock* realinfo) {
  const bool sine = TimeEvent(kTimerSine, p[28], realinfo);
  // With the start parameters 6.283185307179586 * p[25] is 100, so the sine term is 200 * sin(100
  // t).
  w[63] = p[27] + (sine ? p[24] * sin(6.283185307179586 * p[25] * (modelTime - p[28]) + p[26]) : 0.0);
  const bool torqueStep = TimeEvent(kTimerTorqueStep, w[62], realinfo);
  // The factor goes from 1 to 1 - 1 = 0 at time 0.5, which switches y[0] off.
  w[61] = p[23] + (torqueStep ? p[22] : 0.0);
  y[0] = w[63] * w[61];
  w[30] = (x[4] - p[11]) * p[9];
  w[31] = p[10] * x[5];
  y[3] = w[30] + w[31];
}

}  // namespace

// A false goOn skips the outputs and the sections, but a pending code still reaches QiErr at the
// end.
extern "C" void modelequations_(ModelCallArguments, int /*trailing*/) {
  double* x = states;
  double* w = auxiliaries;
  if (InitializationBlock(computedLevel)) SetConstants(w);
  if (parametersChanged == 1) ParameterValues(parameters, w);
  if (InitializationBlock(computedLevel)) SetStartValues(w, derivatives);
  // Mode and force are 0 here, so outside initialization this refreshes the pre values at events
  // and leaves the iteration history alone.
  updateprevalues_(time, states, unused5, inputs, parameters, unused8, unused9, derivatives, outputs, auxiliaries,
                   crossings, realinfo, intinfo, strings, kPreValuesTop, initialFlag, eventCall, 0);
  if (InitializationBlock(computedLevel)) SaveDiscreteValues(w);
  if (InitialEquationBlock(intinfo, computedLevel)) {
    // With the start values x[3] = 90 - 100 = -10 and x[5] = 90 - 90 = 0, so the clutch begins
    // with a negative relative speed.
    x[3] = w[24] - x[1];
    x[5] = w[36] - w[24];
    x[4] = w[35] - w[23];
    x[2] = w[23] - x[0];
  }
  if (InitialEquationBlock(intinfo, computedLevel)) RestoreDiscreteValues(w);
  bool goOn = true;
  if (InitializationBlock(computedLevel)) goOn = EndOfInitialization(ModelCallPass);
  if (goOn) {
    // The result stays in BlockFlag for sections 1 and 2, so no other block test may run in
    // between.
    if (LevelBlock(1, demand, computedLevel)) Outputs(x, parameters, w, outputs, realinfo);
    equationsections_(ModelCallPass);
  }
  HandOverPendingCode(QiErr);
}

// The order carries data: section 1 supplies w[25] and y[1], section 2 supplies w[36], and section
// 4 reads all three.
extern "C" void equationsections_(ModelCallArguments) {
  if (SectionGuard(QiErr)) {
    section1_(ModelCallPass);
    section2_(ModelCallPass);
    section3_(ModelCallPass);
    section4_(ModelCallPass);
  }
  HandOverPendingCode(QiErr);
}
