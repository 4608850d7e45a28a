// Top function of the coupled-clutches model and the order of its sections.
#include "gemello_model.h"

using namespace gemello;

namespace {

// Carries out one model call: constants and start values during initialization, parameter copies,
// pre values, initial equations and then sections 1 to 4. Each gate overwrites BlockActive and can
// set computedLevel back to 0, so the order of the gates is part of the logic even where their
// result is ignored. Discrete values are saved before the initial equations and partly restored in
// section 2. Errors and termination codes travel back through QiErr.
void SetConstants(double* a) {
  a[2] = a[30] = a[56] = a[83] = 3.0;
  a[3] = 1.0;
  a[4] = a[34] = a[60] = 0.0001;
  a[5] = a[35] = a[61] = 4.0;
  a[13] = a[43] = a[69] = 3.0;
  a[14] = a[44] = a[70] = 2.0;
  a[15] = a[45] = a[71] = 1.0;
  a[16] = a[46] = a[72] = 0.0;
  a[17] = a[47] = a[73] = -1.0;
  a[19] = a[20] = a[49] = a[50] = a[75] = a[76] = 1.0;
  a[21] = a[51] = a[77] = a[82] = 0.0;
  a[25] = a[88] = 3.141592653589793;
}

// The modes start at 3.0, the same as their default pre values, so the two agree on the first
// comparison.
void SetInitialDiscreteValues(double* a, double* derivatives) {
  a[10] = a[11] = a[12] = 0.0;
  a[18] = 3.0;
  a[40] = a[41] = a[42] = 0.0;
  a[48] = 3.0;
  a[66] = a[67] = a[68] = 0.0;
  a[74] = 3.0;
  a[31] = a[32] = a[57] = a[58] = a[84] = a[85] = 0.0;
  derivatives[3] = derivatives[5] = derivatives[7] = 0.0;
}

// Each clutch takes three elements: mode, startBackward, startForward. Section 2 reads the modes
// back from elements 0, 3 and 6, and this order differs from that of PreValues.
void SaveDiscreteValues(const double* a) {
  ValueStore[0] = a[18];
  ValueStore[1] = a[11];
  ValueStore[2] = a[10];
  ValueStore[3] = a[48];
  ValueStore[4] = a[41];
  ValueStore[5] = a[40];
  ValueStore[6] = a[74];
  ValueStore[7] = a[67];
  ValueStore[8] = a[66];
}

// The initial equations up to the clutches' fn relations; the block goes on in
// section 1 and ends at the head of section 2.
void InitialEquations(double* states, const double* p, double* a, double* crossings, const RealInfoBlock* realinfo,
                      const IntInfoBlock* intinfo) {
  // Turns absolute angles and speeds into the relative ones kept as states. With a[32] = 0 and the
  // default states[1] = 10, states[3] becomes -10, and the sum in section 4 gives 0 again.
  states[3] = a[32] - states[1];
  states[5] = a[58] - a[32];
  states[7] = a[85] - a[58];
  states[6] = a[84] - a[57];
  states[4] = a[57] - a[31];
  states[2] = a[31] - states[0];

  // This copy must come before the event check here, and section 2 later reads the same slot for
  // the same event.
  a[89] = p[2];
  CheckTimeEvent(0, a[89], realinfo);
  StepInputA(p, a);
  Clutch3NormalForce(p, a);
  Clutch3Torques(p, a);

  a[27] = p[1];
  CheckTimeEvent(1, a[27], realinfo);
  StepInputB(p, a);
  Clutch2NormalForce(p, a);

  CheckTimeEvent(2, p[14], realinfo);
  SineInputA(p, a);

  a[87] = p[0];
  CheckTimeEvent(3, p[35], realinfo);
  SineInputB(p, a);
  Clutch1NormalForce(p, a);
  Clutch1Torques(p, a);
  Clutch2Torques(p, a);

  Clutch2FreeRelation(a, crossings, intinfo);
  Clutch3FreeRelation(a, crossings, intinfo);
  Clutch1FreeRelation(a, crossings, intinfo);
}

}  // namespace

extern "C" void modelequations_(ModelCallArguments, int /*trailing*/) {
  double* a = auxiliaries;
  const double* p = parameters;

  if (InitializationGate(computedLevel)) SetConstants(a);
  if (ParameterChangeGate()) {
    a[27] = p[1];
    a[87] = p[0];
    a[89] = p[2];
  }
  if (InitializationGate(computedLevel)) SetInitialDiscreteValues(a, derivatives);
  InitializationGate(computedLevel);
  // Unlike the calls around it, this gate is also active in phase 5 of an initial call and then
  // resets computedLevel.
  SimplifiedInitializationGate(computedLevel);
  InitializationGate(computedLevel);

  // Runs after the start values are set and before the sections, because the mode equations in
  // section 4 read PreValues.
  updateprevalues_(time, states, unused5, inputs, parameters, unused8, unused9, derivatives, outputs, auxiliaries,
                   crossings, realinfo, intinfo, strings, kSiteTop, initialCall, eventCall, 0);

  if (InitializationGate(computedLevel)) SaveDiscreteValues(a);
  InitializationGate(computedLevel);
  if (InitialEquationsGate(computedLevel)) InitialEquations(states, p, a, crossings, realinfo, intinfo);

  equationsections_(ModelCallPass);
  HandOverPendingCode(QiErr);
}

// Sections 2 and 4 test the guard again, so an error or a pending restart from an earlier section
// makes them skip their equations.
extern "C" void equationsections_(ModelCallArguments) {
  if (SectionGuard(QiErr)) {
    section1_(ModelCallPass);
    section2_(ModelCallPass);
    section3_(ModelCallPass);
    section4_(ModelCallPass);
  }
  HandOverPendingCode(QiErr);
}
