// Section 47: the current controller of axis 1 at initialization, the end of
// the initialization (modes restored, pre values, homotopy), and the opening
// of the output and derivative blocks with the joint kinematics.
#include "armatura_sections.h"

using namespace armatura;

namespace {

// Header 10: the modes of the mode record, in this order.
void RestoreModes(double* a) {
  a[2823] = valueStore[3];
  a[3001] = valueStore[6];
  a[3167] = valueStore[9];
  a[3333] = valueStore[12];
  a[3499] = valueStore[15];
  a[2645] = valueStore[0];
}

}  // namespace

extern "C" void section47_(ModelCallArguments) {
  if (SectionGuard(QiErr)) {
    double* a = auxiliaries;
    if (blockActive != 0) InitController(1, a, states, parameters, intinfo);
    if (OpenBlock(InitEquationCondition(intinfo), 0, computedLevel)) RestoreModes(a);
    if (OpenBlock(InitialCondition(), 0, computedLevel)) {
      armatura::initialPhase = 0;
      updateprevalues_(time, states, unused5, inputs, parameters, unused8, unused9, derivatives, outputs, auxiliaries,
                       crossings, realinfo, intinfo, strings, 2, 0, armatura::eventPhase, StepFlag(demand, intinfo));
      armatura::initialPhase = 1;
    }
    bool leave = false;
    if (OpenBlock(InitEquationCondition(intinfo), 0, computedLevel)) leave = EndOfInitialization(computedLevel) != 0;
    if (!leave) {
      OpenBlock(LevelCondition(1, demand, computedLevel), 1, computedLevel);
      if (OpenBlock(LevelCondition(2, demand, computedLevel), 2, computedLevel)) JointKinematics(a, states, parameters);
    }
  }
  HandOverPendingCode(QiErr);
}
